#pragma once
// One module's log settings: which sinks are on and at which level, and the identity of its
// business sessions. Owned by the module's controller (LogMessageController). Every access takes
// the config's own mutex; setters release it before they touch a sink, and only look sinks up
// (never create them). The setters keep the switch tables of the central log function equal to
// the settings: module enabled = console on OR file on; minimum level = the smaller of the
// console and file levels. Defaults: console errors, file info. Levels outside 0..6 are ignored.
// Safe from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/log/LogTypes.h"
#include "platform/Mutex.h"

namespace umb_logger {

class LogConfig {
  public:
    static constexpr uint64_t kDefaultBusinessWriteQuota = 20971520;  // 20 MiB

    explicit LogConfig(uint32_t module) : module_(module) {}

    uint32_t module() const { return module_; }

    void SetConsoleLevel(int32_t level);
    void SetFileLevel(int32_t level);
    void SetConsoleEnabled(bool enabled);
    void SetFileEnabled(bool enabled);
    void SetUploadEnabled(bool enabled);
    void SetShowUptime(bool show);
    void SetShowPidTid(bool show);
    // A new business session id (at every session start).
    void SetBusinessSessionId(std::string id);

    int32_t GetConsoleLevel() const;
    int32_t GetFileLevel() const;
    bool IsConsoleEnabled() const;
    bool IsFileEnabled() const;
    bool IsUploadEnabled() const;
    // Upload enabled AND the environment's logger switch.
    bool IsEffectiveUploadEnabled() const;
    std::vector<std::string> GetAppIds() const;
    std::string GetTraceId() const;
    std::string GetBusinessSessionId() const;
    uint32_t GetRefreshInterval() const;
    uint64_t GetSessionSizeThreshold() const;
    uint64_t GetBusinessWriteQuota() const;
    uint32_t GetEncodingVersion() const;
    // The module's folder of session folders; empty before the log manager started.
    std::string GetLogFolder() const;

  private:
    const uint32_t module_;
    mutable platform::Mutex mutex_;
    std::vector<std::string> app_ids_ GUARDED_BY(mutex_);
    int32_t console_level_ GUARDED_BY(mutex_) = kLevelError;
    int32_t file_level_ GUARDED_BY(mutex_) = kLevelInfo;
    bool console_enabled_ GUARDED_BY(mutex_) = true;
    bool file_enabled_ GUARDED_BY(mutex_) = true;
    std::string trace_id_ GUARDED_BY(mutex_);
    std::string business_session_id_ GUARDED_BY(mutex_);
    bool upload_enabled_ GUARDED_BY(mutex_) = false;
    uint32_t refresh_interval_s_ GUARDED_BY(mutex_) = 0;
    uint64_t session_size_threshold_ GUARDED_BY(mutex_) = 0;
    uint64_t business_write_quota_ GUARDED_BY(mutex_) = kDefaultBusinessWriteQuota;
    uint32_t encoding_version_ GUARDED_BY(mutex_) = 1;
};

}  // namespace umb_logger
