#pragma once
// The logger-wide settings, owned by the log manager. The log folder is empty until the manager
// starts (Documents + "/umb_logger"); each module's files live in its module folder, the log
// folder + "/umb_logger/" + the module's name. Thread-safe: texts under the mutex, flags atomic.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include "platform/Mutex.h"

namespace umb_logger {

class LogGlobalConfig {
  public:
    static constexpr uint64_t kDefaultExpiryMinutes = 20160;      // 14 days
    static constexpr uint64_t kDefaultTotalSizeLimit = 52428800;  // 50 MiB
    static constexpr int64_t kNoProcessWriteQuota = -1;

    std::string GetLogFolder() const;
    // Sets the log folder when none is set yet; returns the folder in use.
    std::string SetLogFolderIfEmpty(const std::string& folder);
    // "" when the log folder is not known yet or the module is out of range.
    std::string GetModuleFolder(uint32_t module) const;

    bool IsRemoteConfigEnabled() const { return remote_config_.load(std::memory_order_relaxed); }
    void SetRemoteConfigEnabled(bool on) { remote_config_.store(on, std::memory_order_relaxed); }
    bool IsNetworkTimeRequestEnabled() const { return true; }
    std::string GetSdkName() const;
    std::string GetSdkVersion() const;
    uint64_t GetExpiryMinutes() const { return kDefaultExpiryMinutes; }
    uint64_t GetTotalSizeLimit() const { return kDefaultTotalSizeLimit; }
    bool IsCrashDumpEnabled() const { return true; }
    uint32_t GetStatStrategy() const { return 0; }
    int64_t GetProcessWriteQuota() const { return kNoProcessWriteQuota; }

    // Forgets the log folder. For tests.
    void ResetLogFolderForTesting();

  private:
    mutable platform::Mutex mutex_;
    std::string log_folder_ GUARDED_BY(mutex_);
    std::string sdk_name_ GUARDED_BY(mutex_);
    std::string sdk_version_ GUARDED_BY(mutex_);
    std::atomic<bool> remote_config_{true};
};

}  // namespace umb_logger
