/*
 * Opens and closes a module's business session and renews it by age or size. Starting gives it a
 * fresh id and copies the settings into its file sink; ending drops that sink and notes the time,
 * from which the next renewal by age is reckoned. For each kind of renewal, the Async half claims
 * a pending flag and posts a task; the Sync half checks the condition again, refreshes if it holds
 * and releases the flag.
 */
#include "engine/core/log/LogMessageController.h"

#include <memory>

#include "engine/base/NtpManager.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/async/TaskLooper.h"
#include "engine/core/log/LogSinkRegistry.h"
#include "engine/core/log/LogSwitches.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/PersistentLogMessageObserver.h"
#include "engine/core/log/PersistentSpaceManager.h"
#include "platform/MutexLock.h"

namespace umb_logger {

void LogMessageController::StartSession() {
    if (started()) return;
    {
        platform::MutexLock lock(mutex_);
        if (started()) return;
        // Set before the sink is requested, so that a nested call on this thread, from a line
        // logged while the sink is created, returns at the first check instead of locking mutex_
        // again.
        started_.store(true, std::memory_order_release);
        config_.SetBusinessSessionId(avbase::util::CreateUuid());
        const bool synced = umb_stat::NtpManager::GetInstance().IsSynced();
        SetUseNetworkTime(module(), synced);
        auto sink = std::dynamic_pointer_cast<PersistentLogMessageObserver>(
            LogSinkRegistry::Instance().GetFileSink(module(), true));
        if (sink) {
            sink->SetAppIds(config_.GetAppIds());
            sink->SetBusinessSessionId(config_.GetBusinessSessionId());
            sink->SetTraceId(config_.GetTraceId());
            sink->SetUploadEnabled(config_.IsEffectiveUploadEnabled());
            sink->SetUseNetworkTime(synced);
        }
    }
    PersistentSpaceManager::Instance().EliminateLogsAsync();
    TryAutoRefreshBusinessSessionDelayAsync();
}

void LogMessageController::EndSession() {
    if (!started()) return;
    platform::MutexLock lock(mutex_);
    if (!started()) return;
    started_.store(false, std::memory_order_release);
    LogSinkRegistry::Instance().DropFileSink(module());
    last_session_end_.store(avbase::util::CurrentTimeSeconds(0), std::memory_order_relaxed);
}

void LogMessageController::RefreshBusinessSession() {
    // Each step locks by itself, so another thread may start the new session in between;
    // StartSession then returns at its check.
    EndSession();
    StartSession();
}

void LogMessageController::TryAutoRefreshBusinessSessionDelayAsync() {
    const uint32_t interval = config_.GetRefreshInterval();
    if (!config_.IsEffectiveUploadEnabled() || interval == 0) return;
    bool expected = false;
    if (!interval_refresh_pending_.compare_exchange_strong(expected, true)) return;
    // With interval 3600, a last end of 10000 and a clock at 10600, the delay is 3000 s; before
    // any session has ended it is the full 3600 s.
    const int64_t last_end = lastSessionEnd();
    const int64_t delay_s = last_end == 0
                                ? static_cast<int64_t>(interval)
                                : last_end + interval - avbase::util::CurrentTimeSeconds(0);
    auto task = avbase::async_task::PostDelayedTask(
        [this] { TryAutoRefreshBusinessSessionDelaySync(); }, delay_s * 1000,
        {"RefreshSessionByInterval", kUploadGroup});
    // Without a task nothing would clear the flag, and no later call could post one.
    if (!task) interval_refresh_pending_.store(false);
}

void LogMessageController::TryAutoRefreshBusinessSessionDelaySync() {
    const uint32_t interval = config_.GetRefreshInterval();
    if (config_.IsEffectiveUploadEnabled() && interval != 0 &&
        avbase::util::CurrentTimeSeconds(0) - lastSessionEnd() >= static_cast<int64_t>(interval)) {
        RefreshBusinessSession();
    }
    // Cleared before the call below, which would otherwise find the flag taken and end the chain
    // of timed checks.
    interval_refresh_pending_.store(false);
    TryAutoRefreshBusinessSessionDelayAsync();
}

void LogMessageController::TryAutoRefreshBusinessSessionAsync() {
    if (!config_.IsEffectiveUploadEnabled()) return;
    bool expected = false;
    if (!size_refresh_pending_.compare_exchange_strong(expected, true)) return;
    auto task = avbase::async_task::PostTask([this] { TryAutoRefreshBusinessSessionSync(); },
                                             {"RefreshSessionBySize", kUploadGroup});
    if (!task) size_refresh_pending_.store(false);
}

void LogMessageController::TryAutoRefreshBusinessSessionSync() {
    const uint64_t threshold = config_.GetSessionSizeThreshold();
    if (config_.IsEffectiveUploadEnabled() && threshold != 0) {
        // Asked for without creating: measuring must not open a sink for a module that has none.
        auto sink = std::dynamic_pointer_cast<PersistentLogMessageObserver>(
            LogSinkRegistry::Instance().GetFileSink(module(), false));
        if (sink && sink->sessionBytes() >= threshold) RefreshBusinessSession();
    }
    size_refresh_pending_.store(false);
}

}  // namespace umb_logger
