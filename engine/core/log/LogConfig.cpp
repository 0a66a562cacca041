/*
 * Stores one module's log settings and passes each change on to the code that acts on it. A level
 * or on/off setter writes its field under the mutex, derives the combined value for both sinks in
 * the same locked block, and then updates the module's switch table and the sink concerned.
 * Getters return copies taken under the mutex, so a caller never holds a reference into guarded
 * state. Calls that need another locking getter are made with the mutex free.
 */
#include "engine/core/log/LogConfig.h"

#include <algorithm>

#include "engine/base/EnvManager.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/LogSinkRegistry.h"
#include "engine/core/log/LogSwitches.h"
#include "engine/core/log/PersistentLogMessageObserver.h"
#include "platform/MutexLock.h"

namespace umb_logger {

void LogConfig::SetConsoleLevel(int32_t level) {
    if (!IsValidLevel(level)) return;
    int32_t min_level;
    {
        platform::MutexLock lock(mutex_);
        console_level_ = level;
        // The table must let through what either sink wants: with console at 4 and file at 2 it
        // gets 2, and each sink then filters by its own level.
        min_level = std::min(console_level_, file_level_);
    }
    SetModuleMinLevel(module_, min_level);
    // With false the lookup yields null when no sink exists yet; the stored level is then picked
    // up when LogManager builds the console settings or the file sink.
    if (auto sink = LogSinkRegistry::Instance().GetConsoleSink(module_, false))
        sink->SetLevel(level);
}

void LogConfig::SetFileLevel(int32_t level) {
    if (!IsValidLevel(level)) return;
    int32_t min_level;
    {
        platform::MutexLock lock(mutex_);
        file_level_ = level;
        min_level = std::min(console_level_, file_level_);
    }
    SetModuleMinLevel(module_, min_level);
    if (auto sink = LogSinkRegistry::Instance().GetFileSink(module_, false)) sink->SetLevel(level);
}

void LogConfig::SetConsoleEnabled(bool enabled) {
    bool any;
    {
        platform::MutexLock lock(mutex_);
        console_enabled_ = enabled;
        // Switching one sink off leaves the module on while the other is still on; only both off
        // turns the module off.
        any = console_enabled_ || file_enabled_;
    }
    SetModuleEnabled(module_, any);
    if (auto sink = LogSinkRegistry::Instance().GetConsoleSink(module_, false)) {
        sink->SetEnabled(enabled);
    }
}

void LogConfig::SetFileEnabled(bool enabled) {
    bool any;
    {
        platform::MutexLock lock(mutex_);
        file_enabled_ = enabled;
        any = console_enabled_ || file_enabled_;
    }
    SetModuleEnabled(module_, any);
    if (auto sink = LogSinkRegistry::Instance().GetFileSink(module_, false))
        sink->SetEnabled(enabled);
}

void LogConfig::SetUploadEnabled(bool enabled) {
    {
        platform::MutexLock lock(mutex_);
        upload_enabled_ = enabled;
    }
    // Computed after the block above because IsEffectiveUploadEnabled locks the same mutex through
    // IsUploadEnabled.
    const bool effective = IsEffectiveUploadEnabled();
    // The registry hands out the general sink type, and the upload switch belongs to the
    // persistent observer; a missing sink or one of another type gives null and is skipped.
    auto sink = std::dynamic_pointer_cast<PersistentLogMessageObserver>(
        LogSinkRegistry::Instance().GetFileSink(module_, false));
    if (sink) sink->SetUploadEnabled(effective);
}

void LogConfig::SetShowUptime(bool show) {
    // The namespace prefix is required: the bare name would find this one-argument member instead
    // of the free function.
    umb_logger::SetShowUptime(module_, show);
}

void LogConfig::SetShowPidTid(bool show) {
    umb_logger::SetShowPidTid(module_, show);
}

void LogConfig::SetBusinessSessionId(std::string id) {
    platform::MutexLock lock(mutex_);
    business_session_id_ = std::move(id);
}

int32_t LogConfig::GetConsoleLevel() const {
    platform::MutexLock lock(mutex_);
    return console_level_;
}

int32_t LogConfig::GetFileLevel() const {
    platform::MutexLock lock(mutex_);
    return file_level_;
}

bool LogConfig::IsConsoleEnabled() const {
    platform::MutexLock lock(mutex_);
    return console_enabled_;
}

bool LogConfig::IsFileEnabled() const {
    platform::MutexLock lock(mutex_);
    return file_enabled_;
}

bool LogConfig::IsUploadEnabled() const {
    platform::MutexLock lock(mutex_);
    return upload_enabled_;
}

bool LogConfig::IsEffectiveUploadEnabled() const {
    // The environment switch is read afresh on each call, while a sink gets the result only when
    // SetUploadEnabled runs.
    return IsUploadEnabled() && avbase::EnvManager::GetInstance().IsLoggerEnabled();
}

std::vector<std::string> LogConfig::GetAppIds() const {
    platform::MutexLock lock(mutex_);
    return app_ids_;
}

std::string LogConfig::GetTraceId() const {
    platform::MutexLock lock(mutex_);
    return trace_id_;
}

std::string LogConfig::GetBusinessSessionId() const {
    platform::MutexLock lock(mutex_);
    return business_session_id_;
}

uint32_t LogConfig::GetRefreshInterval() const {
    platform::MutexLock lock(mutex_);
    return refresh_interval_s_;
}

uint64_t LogConfig::GetSessionSizeThreshold() const {
    platform::MutexLock lock(mutex_);
    return session_size_threshold_;
}

uint64_t LogConfig::GetBusinessWriteQuota() const {
    platform::MutexLock lock(mutex_);
    return business_write_quota_;
}

uint32_t LogConfig::GetEncodingVersion() const {
    platform::MutexLock lock(mutex_);
    return encoding_version_;
}

// Not a stored setting: the path is built from the global configuration on each call, so it
// becomes non-empty once the log folder is set.
std::string LogConfig::GetLogFolder() const {
    return LogManager::GetInstance().GetGlobalConfig().GetModuleFolder(module_);
}

}  // namespace umb_logger
