#pragma once
// One module's settings and business sessions. A business session is the period during which the
// module's lines go to one session folder: it starts with the module's first line (or a refresh),
// takes a new business session id and a new file sink, and ends when the sink is dropped, which
// closes the session's files on the persist executor.
//
// Automatic renewal by time (refresh interval) and by size (session size threshold) is armed at
// every session start; both thresholds are 0 by default, so it stays dormant. Renewal tasks run
// on the default looper; atomic pending flags keep at most one of each kind queued.
//
// One controller per module, created by the log manager on demand and never destroyed.
// Thread contract: any thread; session start and end are serialised by the controller mutex.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/core/log/LogConfig.h"
#include "platform/Mutex.h"

namespace umb_logger {

class LogMessageController {
  public:
    explicit LogMessageController(uint32_t module) : config_(module) {}
    LogMessageController(const LogMessageController&) = delete;
    LogMessageController& operator=(const LogMessageController&) = delete;

    LogConfig& GetConfig() { return config_; }
    const LogConfig& GetConfig() const { return config_; }
    uint32_t module() const { return config_.module(); }
    bool started() const { return started_.load(std::memory_order_acquire); }
    int64_t lastSessionEnd() const { return last_session_end_.load(std::memory_order_relaxed); }

    void StartSession();
    void EndSession();
    // Closes the session written so far (handing it to the upload when allowed) and starts anew.
    void RefreshBusinessSession();

    void TryAutoRefreshBusinessSessionDelayAsync();
    void TryAutoRefreshBusinessSessionDelaySync();
    void TryAutoRefreshBusinessSessionAsync();
    void TryAutoRefreshBusinessSessionSync();

  private:
    LogConfig config_;
    platform::Mutex mutex_;
    std::atomic<bool> started_{false};
    std::atomic<int64_t> last_session_end_{0};  // wall-clock seconds
    std::atomic<bool> size_refresh_pending_{false};
    std::atomic<bool> interval_refresh_pending_{false};
};

}  // namespace umb_logger
