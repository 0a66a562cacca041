#pragma once
// The process-wide crash core behind every CrashSDK instance. Its set-up (once per process, when
// the environment's crash switch is on) prepares the crash folders, the statistics, the dump
// context and the last-run state, sends 20101, reads the previous run's crash description (so
// GetLastCrashInfo has it when CrashSDK::Create returns), reserves what a fault handler needs,
// starts the crash worker thread, obtains the capture (CreateCrashCapture) and starts the upload
// thread "BaseCrsh-Upload", which uploads the stored reports (CrashUploader::UploadAll) and ends.
// Both threads are started at most once per process.
//
// A fault: the capture calls OnCrash on the thread that handles it, usually inside a signal
// handler. OnCrash only uses async-signal-safe calls: it fills a description reserved at set-up,
// writes it (WriteCrashDescFile), wakes the crash worker through a pipe and waits for it with poll
// up to the crash deadline. The worker uploads a written report (UploadOne), sends 20106 and calls
// the callbacks of the started instances that list the crashing module, in address order. Past
// the deadline OnCrash returns and the fault goes on; the report stays for the next start's
// upload. A crash on the worker itself, while it still serves an earlier crash, or when the
// worker could not start, only writes the description.
//
// Crash events: the fault path only copies their facts into memory reserved here (OnCrashBegin,
// OnCrashStack); the worker sends them to the crash record first, 20104 then 20105, before the
// upload, 20106 and the callbacks. A crash the SDK does not own (no backtrace, no registered
// module) reaches the worker through OnCrashUnmatched, which has it send 20104 and the short
// 20105 only, under the same deadline. Facts of a crash that is never handed over are dropped.
//
// Thread contract: every operation from any thread; OnCrash on a fault-handling thread. The core
// is never destroyed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "engine/base/UniqueFd.h"
#include "platform/Mutex.h"
#include "platform/NoDestructor.h"
#include "telemetry/crash/CrashCapture.h"
#include "telemetry/crash/CrashDescInfo.h"
#include "telemetry/crash/CrashSDKConfig.h"
#include "telemetry/crash/CrashStat.h"

namespace umb_crash {

class CrashSDK;

// How long a fault waits for the crash worker (events, upload, 20106, callbacks) in all.
inline constexpr std::chrono::milliseconds kDefaultCrashWorkerDeadline{10000};
// Room for the long 20105's texts; longer ones are cut.
inline constexpr size_t kCrashStackTextBytes = 4096;
inline constexpr size_t kCrashTypeTextBytes = 128;

class CrashSDKCore {
  public:
    static CrashSDKCore& GetInstance();

    // Logs "crash capture is close" and returns when the crash switch is off; otherwise sets up
    // once. A failure at the crash folders leaves the core not set up, for a later call to retry.
    void Setup(const CrashSDKConfig& config);
    bool IsSetUp() const { return setup_done_.load(std::memory_order_acquire); }

    // False when not set up, for null, or when the first registrant cannot start the capture.
    // Adds the instance's modules to the dump context's module set.
    bool RegisterInstance(const std::shared_ptr<CrashSDK>& instance);
    // The last registrant leaving stops the capture; module names stay in the dump context.
    void UnregisterInstance(const std::shared_ptr<CrashSDK>& instance);

    CrashDescInfo GetLastCrashInfo() const;
    std::shared_ptr<CrashCapture> GetCapture() const;

    // The capture's callback. Async-signal-safe; blocks up to the crash deadline.
    void OnCrash(const CrashFileRecord& record, int32_t crashType, const std::string& crashModule,
                 const CrashStackMatch& match, uint32_t captureResult);

    // The start of a crash's handling: 20104's crash type and detail (cut to
    // kCrashDetailMaxBytes). Async-signal-safe; ignored while the worker sends an earlier crash's.
    void OnCrashBegin(int32_t crashType, std::string_view detail);
    // The long 20105's texts that OnCrash's arguments lack: the frame list text of the stack
    // match and the exception type text ("crash_type_detail"). Cut to the reserved room.
    // Async-signal-safe; call before OnCrash.
    void OnCrashStack(std::string_view stackText, std::string_view exceptionTypeText);
    // A crash without backtrace or registered module: the worker sends 20104 (when begun) and the
    // short 20105 of `crashType`. Async-signal-safe; blocks up to the crash deadline.
    void OnCrashUnmatched(int32_t crashType);

    // Read at each crash; 0 or less: kDefaultCrashWorkerDeadline.
    void SetCrashWorkerDeadline(std::chrono::milliseconds deadline);

    // Forgets the set-up, the capture, the instances and the last crash; the threads stay. Tests
    // only, with no crash being handled.
    void ResetForTesting();

  private:
    friend class platform::NoDestructor<CrashSDKCore>;
    CrashSDKCore();

    // Both threads are detached: the worker serves until the process ends, the upload thread ends
    // after its one pass.
    bool StartCrashWorker() REQUIRES(setup_mutex_);
    void RunCrashWorker();
    void ServeCrash();
    // The worker's side of the events: 20104 and 20105 of the handed facts; `crash` is the
    // handed description, null for an unmatched crash. False when no facts were handed.
    bool SendHandedEvents(const CrashDescInfo* crash);
    // The fault path's side of the events: claims them (cleared when `fresh` or free; false while
    // the worker holds an earlier crash's) or drops them.
    bool ClaimEvents(bool fresh);
    void DropEvents();
    // The fault path's claim on the worker: false on the worker itself, without worker, or while
    // it serves an earlier crash.
    bool ClaimWorker();
    // Wakes the worker and waits for its answer up to the deadline; false when it was not woken.
    bool WakeWorkerAndWait();
    void StartUploadThread() REQUIRES(setup_mutex_);

    std::atomic<bool> setup_done_{false};
    platform::Mutex setup_mutex_;

    mutable platform::Mutex instances_mutex_;
    std::set<std::shared_ptr<CrashSDK>> instances_ GUARDED_BY(instances_mutex_);
    std::shared_ptr<CrashCapture> capture_ GUARDED_BY(instances_mutex_);

    mutable platform::Mutex last_crash_mutex_;
    CrashDescInfo last_crash_info_ GUARDED_BY(last_crash_mutex_);

    std::atomic<int64_t> deadline_ms_{kDefaultCrashWorkerDeadline.count()};

    // The crash worker: woken through wake_ (one byte per crash), answers through done_.
    avbase::util::UniqueFd wake_read_, wake_write_, done_read_, done_write_;
    bool uploader_started_ GUARDED_BY(setup_mutex_) = false;
    std::atomic<bool> worker_ready_{false};
    std::atomic<bool> pending_reserved_{false};
    std::atomic<int32_t> worker_tid_{0};
    std::atomic<bool> slot_busy_{false};    // pending_ is being filled or not yet taken
    std::atomic<bool> worker_busy_{false};  // a crash is handed to the worker and not yet served
    std::atomic<bool> pending_ready_{false};
    // The description the fault handler fills; its texts are reserved by the set-up.
    CrashDescInfo pending_;
    uint64_t pending_crash_time_ = 0;

    // The crash events' facts, in fixed room; owned by the fault path while kEventsFilling, by
    // the worker while kEventsHanded.
    enum EventsState : int32_t { kEventsFree, kEventsFilling, kEventsHanded };
    enum class HandleForm : int32_t { kNone, kShort, kLong };
    struct PendingEvents {
        bool begun = false;
        int32_t beginType = 0;
        int64_t beginSteadyNs = 0;  // CLOCK_MONOTONIC at the fault, for handle_cost
        char detail[kCrashDetailMaxBytes];
        size_t detailLength = 0;
        HandleForm form = HandleForm::kNone;
        int32_t handleType = 0;
        bool handled = false;
        char stack[kCrashStackTextBytes];
        size_t stackLength = 0;
        char typeText[kCrashTypeTextBytes];
        size_t typeTextLength = 0;
    };
    std::atomic<int32_t> events_state_{kEventsFree};
    PendingEvents events_;
};

}  // namespace umb_crash
