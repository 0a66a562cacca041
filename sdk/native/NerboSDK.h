#pragma once
// The native one-time initialisation of the toolkit: under the root path it prepares "crash/"
// and "umb_stat/" (0755, writable), points every report object's statistics cache at
// "umb_stat/", starts the product log module and sets up the crash capturer of this module
// (events 11101, and 11104/11105 for the previous run's crash; later crashes 11102/11103).
// Succeeds at most once per process; a failure leaves the state as before, so it may be retried.
// Two callers never initialise at once: the loser returns at once.
//
// Process-wide singleton, made on first use; every operation is safe from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "platform/NoDestructor.h"
#include "telemetry/crash/CrashDescInfo.h"

namespace umb_crash {
class CrashSDK;
}

namespace zerivo::nerbo {

// What Init answers.
enum class NerboInitResult {
    kInitialised,     // this call initialised the toolkit
    kAlreadyDone,     // an earlier call did
    kUnderWay,        // another thread is initialising now
    kFolderNotReady,  // a folder could not be made or written (see FailedPath)
};

class NerboSDK {
  public:
    static NerboSDK& GetInstance();

    NerboInitResult Init(const std::string& rootPath, bool enableCrash, int64_t reportId);
    // The folder of the last kFolderNotReady, and the system's reason.
    std::string FailedPath() const;
    std::string FailedReason() const;

    bool IsInitialised() const { return state_.load() == 2; }
    int64_t GetReportId() const { return report_id_.load(); }
    std::shared_ptr<umb_crash::CrashSDK> GetCrashSDK() const;

    void InitCrash();
    void ReportCrashEvent(bool afterCapture, const umb_crash::CrashDescInfo& info);
    int32_t sendReportEvent(uint32_t eventId, const std::string& text, int priority);

    // Back to "not initialised", the crash capturer stopped and dropped (tests only).
    void ResetForTesting();

  private:
    friend class platform::NoDestructor<NerboSDK>;
    NerboSDK() = default;

    std::atomic<uint8_t> state_{0};
    std::atomic<int64_t> report_id_{-1};
    mutable platform::Mutex mutex_;
    std::shared_ptr<umb_crash::CrashSDK> crash_sdk_ GUARDED_BY(mutex_);
    std::string failed_path_ GUARDED_BY(mutex_);
    std::string failed_reason_ GUARDED_BY(mutex_);
};

}  // namespace zerivo::nerbo

// Runs NerboSDK::Init on the singleton.
zerivo::nerbo::NerboInitResult nerbo_TesqoInit(const std::string& rootPath, bool enableCrash,
                                               int64_t reportId);
