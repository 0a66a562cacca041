#pragma once
// The options block that tunes a statistics manager, shared between the caller and the manager
// through a handle. The setters change the shared block and return the handle so that calls chain.
// Every field is atomic: a change made after the manager was set up is seen where the manager reads
// the block at run time (ignoreEnvStatSwitch). Safe from any thread.

#include <atomic>
#include <cstdint>
#include <memory>

namespace umb_stat {

class StatManagerOptions {
  public:
    using Handle = std::shared_ptr<StatManagerOptions>;

    static Handle Create();  // the defaults below

    // Scales of record counts and byte limits, and of flush intervals: at most 1000.
    static Handle SetCountScale(Handle h, uint32_t value);
    static Handle SetIntervalScale(Handle h, uint32_t value);
    static Handle SetRecordParamsForCrash(Handle h, bool value);
    static Handle SetUploadSpeedLimit(Handle h, uint32_t value);
    static Handle SetMaxMemoryRetryCount(Handle h, uint32_t value);
    // Most bytes the retry files may take; past it the oldest files are removed. 0: no cap.
    static Handle SetRetryFolderMaxBytes(Handle h, uint64_t value);
    static Handle SetKeepConfiguredDestination(Handle h, bool value);
    // Record events although the environment's statistics switch is off.
    static Handle SetIgnoreEnvStatSwitch(Handle h, bool value);
    static const StatManagerOptions& Get(const Handle& h) { return *h; }

    uint32_t countScale() const { return count_scale_.load(); }
    uint32_t intervalScale() const { return interval_scale_.load(); }
    bool recordParamsForCrash() const { return record_params_for_crash_.load(); }
    uint32_t uploadSpeedLimit() const { return upload_speed_limit_.load(); }
    uint32_t maxMemoryRetryCount() const { return max_memory_retry_count_.load(); }
    uint64_t retryFolderMaxBytes() const { return retry_folder_max_bytes_.load(); }
    bool keepConfiguredDestination() const { return keep_configured_destination_.load(); }
    bool ignoreEnvStatSwitch() const { return ignore_env_stat_switch_.load(); }

  private:
    std::atomic<uint32_t> count_scale_{1};
    std::atomic<uint32_t> interval_scale_{1};
    std::atomic<bool> record_params_for_crash_{false};
    std::atomic<uint32_t> upload_speed_limit_{0};
    std::atomic<uint32_t> max_memory_retry_count_{0};
    std::atomic<uint64_t> retry_folder_max_bytes_{uint64_t{64} << 20};
    std::atomic<bool> keep_configured_destination_{false};
    std::atomic<bool> ignore_env_stat_switch_{false};
};

}  // namespace umb_stat
