/*
 * Sets up crash capture once per process and carries a crash from the faulting thread to an
 * ordinary worker thread. The fault side fills a description and an events record reserved
 * beforehand, writes the description file, sends one byte down the wake pipe and waits on the done
 * pipe until a deadline. The worker copies both records, sends the events, uploads the report,
 * runs the matching callbacks and answers. Atomics pass ownership: slot_busy_ covers the
 * description, events_state_ the events, and worker_busy_ admits one hand-over at a time.
 * Registered instances and the capture are kept under instances_mutex_, which the fault side does
 * not take here.
 */
#include "telemetry/crash/CrashSDKCore.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/EnvManager.h"
#include "engine/base/PlatformUtils.h"
#include "platform/MutexLock.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashFiles.h"
#include "telemetry/crash/CrashFormat.h"
#include "telemetry/crash/CrashLog.h"
#include "telemetry/crash/CrashSDK.h"
#include "telemetry/crash/CrashStat.h"
#include "telemetry/crash/CrashUploader.h"

namespace umb_crash {
namespace {

// Room reserved for each text of the crash-time description; longer texts are cut.
constexpr size_t kCrashCoreShortText = 64;
constexpr size_t kCrashCoreNameText = 1024;
constexpr size_t kCrashCorePathText = 4096;

// The capacity gained here is the limit CrashCoreAssign cuts to later. A text that
// CrashCoreFillDesc writes but that is not reserved here would be cut to whatever small capacity
// an empty string has.
void CrashCoreReserve(CrashDescInfo& info) {
    info.crashModule.reserve(kCrashCoreNameText);
    info.crashTime.reserve(kCrashCoreShortText);
    info.logName.reserve(kCrashCoreNameText);
    info.logPath.reserve(kCrashCorePathText);
    info.crashId.reserve(kCrashCoreShortText);
    info.crashTag.reserve(kCrashCoreShortText);
    info.crashMsg.reserve(kCrashCoreNameText);
    info.stackId.reserve(kCrashCoreShortText);
    info.launchTime.reserve(kCrashCoreShortText);
}

// Copies within the reserved capacity, so nothing is allocated.
void CrashCoreAssign(std::string& out, const std::string& text) {
    out.assign(text.data(), std::min(text.size(), out.capacity()));
}

// Fills the buffer from its end, lowest digit first: for 105 the digits land at 23, 22 and 21, so
// n ends at 21 and three characters are copied. The do-while makes 0 come out as "0", and 24 bytes
// hold the 20 digits of the largest uint64_t.
void CrashCoreAssignNumber(std::string& out, uint64_t value) {
    char digits[24];
    size_t n = sizeof(digits);
    do {
        digits[--n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out.assign(digits + n, std::min(sizeof(digits) - n, out.capacity()));
}

// What MakeCrashDescInfo builds, into texts reserved beforehand.
void CrashCoreFillDesc(CrashDescInfo& info, const CrashFileRecord& record, int32_t crashType,
                       const std::string& crashModule, const CrashStackMatch& match,
                       uint32_t captureResult) {
    CrashCoreAssign(info.crashModule, crashModule);
    CrashCoreAssignNumber(info.crashTime, record.crashTime);
    info.crashType = crashType;
    CrashCoreAssign(info.logName, record.fileName);
    CrashCoreAssign(info.logPath, record.filePath);
    info.captureResult = static_cast<int32_t>(captureResult);
    CrashCoreAssign(info.crashId, record.crashId);
    info.appFirstIndex = match.appFirstIndex;
    info.moduleFirstIndex = match.moduleFirstIndex;
    info.stackDeep = match.stackDeep;
    CrashCoreAssign(info.crashTag, match.crashTag);
    CrashCoreAssign(info.crashMsg, match.crashMsg);
    CrashCoreAssign(info.stackId, match.stackId);
    // Whole seconds, rounded down: 1700000000999 ms becomes "1700000000".
    CrashCoreAssignNumber(info.launchTime, GetLaunchTimeMs() / 1000);
}

// Copies what fits of `text` into fixed room; returns the length copied.
size_t CrashCoreCopy(char* out, size_t capacity, std::string_view text) {
    const size_t length = std::min(text.size(), capacity);
    // No terminator is written, so readers must use the returned length. The test keeps a null
    // view with length 0 away from memcpy.
    if (length != 0) std::memcpy(out, text.data(), length);
    return length;
}

// The crash parameters that travel with the long 20105 (as in the report's user info).
CrashStat::Params CrashCoreCrashParams(int32_t crash_type, const std::string& type_text,
                                       const std::string& log_name) {
    char launch_time[kCrashTimeTextBytes];
    char crash_time[kCrashTimeTextBytes];
    // Both times are kept in milliseconds and divided to whole seconds for the formatter. The
    // crash time comes from the dump context, not from the file record.
    FormatFourteenDigitTime(static_cast<int64_t>(GetLaunchTimeMs() / 1000), launch_time);
    FormatFourteenDigitTime(
        static_cast<int64_t>(CrashDumpContext::GetInstance().GetFirstCrashTimeMs() / 1000),
        crash_time);
    return {{"launch_time", launch_time},
            {"crash_time", crash_time},
            {"crash_type", std::to_string(crash_type)},
            {"crash_type_detail", type_text},
            {"log_name", log_name}};
}

// The monotonic clock keeps a change of the wall clock from stretching or cutting the wait. A
// reading of 12 s and 345678901 ns gives 12345.
int64_t CrashCoreMonotonicMs() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void CrashCoreAnswer(int fd) {
    // The waiting side checks only that a byte arrived, not which one.
    const char byte = 'd';
    if (write(fd, &byte, 1) != 1) {
        CRASH_LOG(kCrashLogError, "crash worker: done pipe failed, errno %d", errno);
    }
}

bool CrashCorePipe(avbase::util::UniqueFd& read_end, avbase::util::UniqueFd& write_end,
                   int read_flags) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    // The flags go on the read end only. The wake pipe passes 0 and stays blocking, so the worker
    // sleeps in read; the done pipe is non-blocking, so emptying it ends when no byte is left.
    return read_flags == 0 || fcntl(fds[0], F_SETFL, read_flags) == 0;
}

}  // namespace

CrashSDKCore& CrashSDKCore::GetInstance() {
    // The detached worker uses this object for as long as it runs, so the instance must outlive
    // it.
    static platform::NoDestructor<CrashSDKCore> core;
    return *core;
}

CrashSDKCore::CrashSDKCore() = default;

void CrashSDKCore::Setup(const CrashSDKConfig& config) {
    if (!avbase::EnvManager::GetInstance().IsCrashEnabled()) {
        CRASH_LOG(kCrashLogInfo, "crash capture is close");
        return;
    }
    // Checked once without the lock for the common repeated call and again under it, so that
    // callers racing on the first set-up run the steps below once.
    if (IsSetUp()) return;
    platform::MutexLock lock(setup_mutex_);
    if (IsSetUp()) return;
    if (!setupRootDir()) {
        CRASH_LOG(kCrashLogError, "Setup CrashSDK Error: CAN NOT SETUP CRASH ROOT DIR!");
        // setup_done_ is still unset here, so a later Create runs the set-up again.
        return;
    }
    InitTimeZoneOffset();
    CrashStat::Setup();
    setupCrashInfo(config, CrashStat::GetDeviceId(), CrashStat::GetSessionId(), writeLaunchRecords);
    readLastRunState();
    CrashStat::SendLastRunEvent();
    // Read here, not on the upload thread, so that the caller of Create finds it.
    CrashDescInfo last = parseCrashDescInfo();
    {
        // The parsing is done before this lock is taken, so GetLastCrashInfo waits only for the
        // move.
        platform::MutexLock last_lock(last_crash_mutex_);
        last_crash_info_ = std::move(last);
    }
    // Done once for the life of the process, even after ResetForTesting, because a crash or the
    // worker may already be using pending_. The release store pairs with the acquire load in
    // OnCrash, which must not touch the texts before they have their capacity.
    if (!pending_reserved_.load(std::memory_order_relaxed)) {
        CrashCoreReserve(pending_);
        pending_reserved_.store(true, std::memory_order_release);
    }
    // A failure does not end the set-up: worker_ready_ stays false, ClaimWorker refuses, and
    // OnCrash returns after writing the description file.
    if (!StartCrashWorker()) {
        CRASH_LOG(kCrashLogError,
                  "Setup CrashSDK: no crash worker, crashes only write a description");
    }
    std::shared_ptr<CrashCapture> capture = CreateCrashCapture(
        [this](const CrashFileRecord& record, int32_t crashType, const std::string& crashModule,
               const CrashStackMatch& match, uint32_t captureResult) {
            OnCrash(record, crashType, crashModule, match, captureResult);
        });
    {
        platform::MutexLock instances_lock(instances_mutex_);
        capture_ = std::move(capture);
    }
    // Stored after the reserved description and capture_ are in place; the release order shows
    // both to a thread that reads the flag with acquire.
    setup_done_.store(true, std::memory_order_release);
    StartUploadThread();
}

bool CrashSDKCore::StartCrashWorker() {
    // A worker from an earlier set-up is reused, since its thread and pipes outlive
    // ResetForTesting.
    if (worker_ready_.load(std::memory_order_acquire)) return true;
    // The pipes must exist before the thread, which reads from the wake pipe as soon as it runs.
    if (!CrashCorePipe(wake_read_, wake_write_, 0) ||
        !CrashCorePipe(done_read_, done_write_, O_NONBLOCK)) {
        CRASH_LOG(kCrashLogError, "crash worker: pipe failed, errno %d", errno);
        return false;
    }
    try {
        std::thread([this] { RunCrashWorker(); }).detach();
    } catch (const std::system_error& error) {
        CRASH_LOG(kCrashLogError, "crash worker: thread failed: %s", error.what());
        return false;
    }
    // Published last, so that a faulting thread that sees true in ClaimWorker also sees the open
    // pipes.
    worker_ready_.store(true, std::memory_order_release);
    return true;
}

void CrashSDKCore::StartUploadThread() {
    // Setup calls this with setup_mutex_ held, which guards the plain flag. It is set only once
    // the thread exists, so a failed start can be tried again by a later set-up, and
    // ResetForTesting leaves it set to avoid a second upload run.
    if (uploader_started_) return;
    try {
        std::thread([] {
            avbase::util::SetThreadName("BaseCrsh-Upload");
            CrashUploader::UploadAll();
        }).detach();
        uploader_started_ = true;
    } catch (const std::system_error& error) {
        CRASH_LOG(kCrashLogError, "upload thread failed: %s", error.what());
    }
}

bool CrashSDKCore::RegisterInstance(const std::shared_ptr<CrashSDK>& instance) {
    if (!IsSetUp() || !instance) return false;
    {
        platform::MutexLock lock(instances_mutex_);
        // A repeated registration succeeds without a second Attach, which keeps Attach and Detach
        // paired per instance.
        if (instances_.count(instance) != 0) return true;
        // Only the first instance starts the capture; if that fails nothing is inserted, and the
        // next registrant tries again. With A then B registered, there is one start and two Attach
        // calls.
        if (instances_.empty() && !(capture_ && capture_->StartIfInited())) return false;
        if (capture_) capture_->Attach();
        instances_.insert(instance);
    }
    // Runs after the lock is released, as GetModules takes the instance's own mutex.
    CrashDumpContext::GetInstance().AddModules(instance->GetModules());
    return true;
}

void CrashSDKCore::UnregisterInstance(const std::shared_ptr<CrashSDK>& instance) {
    if (!IsSetUp() || !instance) return;
    platform::MutexLock lock(instances_mutex_);
    // An instance that was not registered ends here, so it cannot take away another's Attach.
    if (instances_.erase(instance) == 0 || !capture_) return;
    capture_->Detach();
    // Stops the capture after the last Detach: with A and B registered, removing A only detaches
    // and removing B also stops.
    if (instances_.empty()) capture_->StopIfInited();
}

CrashDescInfo CrashSDKCore::GetLastCrashInfo() const {
    platform::MutexLock lock(last_crash_mutex_);
    return last_crash_info_;
}

std::shared_ptr<CrashCapture> CrashSDKCore::GetCapture() const {
    // The caller gets its own reference, so the capture stays alive even if ResetForTesting drops
    // this one.
    platform::MutexLock lock(instances_mutex_);
    return capture_;
}

void CrashSDKCore::SetCrashWorkerDeadline(std::chrono::milliseconds deadline) {
    // Zero or a negative value brings back the default. A wait already under way keeps the end
    // time it worked out at its start.
    deadline_ms_.store(deadline.count() > 0 ? deadline.count()
                                            : kDefaultCrashWorkerDeadline.count());
}

// Async-signal-safe: atomics, the reserved description, write, poll, read, clock_gettime.
void CrashSDKCore::OnCrash(const CrashFileRecord& record, int32_t crashType,
                           const std::string& crashModule, const CrashStackMatch& match,
                           uint32_t captureResult) {
    // Without a crash module no callback could be chosen, and without reserved texts the fill
    // could allocate. The events gathered so far are dropped so they do not join a later crash.
    if (crashModule.empty() || !pending_reserved_.load(std::memory_order_acquire)) {
        DropEvents();
        return;
    }
    // The system calls below may change errno, which the interrupted code could still read, so the
    // later exits restore it.
    const int saved_errno = errno;
    // Taking slot_busy_ gives this thread pending_ until ServeCrash has copied it, or until a path
    // below that does not reach the worker gives it back.
    bool expected = false;
    // Another thread's crash fills the description: this one is left to the capture's ordering.
    if (!slot_busy_.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
        DropEvents();
        errno = saved_errno;
        return;
    }
    CrashCoreFillDesc(pending_, record, crashType, crashModule, match, captureResult);
    // Kept as a number next to the description, which holds the time only as text; the worker
    // needs it for the upload record and event.
    pending_crash_time_ = record.crashTime;
    // Written before the worker is involved, so the description does not depend on the worker
    // being free or answering in time.
    WriteCrashDescFile(pending_);
    // Passing false keeps the begin and stack facts already gathered for this crash. The claim
    // fails while the worker has yet to take earlier events; the description is then handed over
    // without events.
    const bool events = ClaimEvents(false);
    if (events) {
        events_.form = HandleForm::kLong;
        events_.handleType = crashType;
        events_.handled = captureResult == 0;
    }
    // Without a worker the slot is given back here, since ServeCrash will not run to do it.
    if (!pending_.IsValid() || !ClaimWorker()) {
        DropEvents();
        slot_busy_.store(false, std::memory_order_release);
        errno = saved_errno;
        return;
    }
    // Both flags must be set before the wake byte is written: the worker looks at each once per
    // byte and would otherwise miss the crash or its events.
    pending_ready_.store(true, std::memory_order_release);
    if (events) events_state_.store(kEventsHanded, std::memory_order_release);
    // False means no byte was sent, so the worker will not run for this crash and each claim is
    // undone. After true, even when the deadline passed, the worker owns the records and releases
    // the flags itself.
    if (!WakeWorkerAndWait()) {
        pending_ready_.store(false, std::memory_order_relaxed);
        if (events) events_state_.store(kEventsFree, std::memory_order_release);
        worker_busy_.store(false, std::memory_order_release);
        slot_busy_.store(false, std::memory_order_release);
    }
    errno = saved_errno;
}

// Starts a fresh record, discarding facts left by a crash that never reached the hand-over. The
// moment is taken here because the worker sends the event later; 5 s and 250 ns are stored as
// 5000000250. A long detail is cut to the fixed buffer.
void CrashSDKCore::OnCrashBegin(int32_t crashType, std::string_view detail) {
    if (!ClaimEvents(true)) return;
    events_.begun = true;
    events_.beginType = crashType;
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    events_.beginSteadyNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    events_.detailLength = CrashCoreCopy(events_.detail, sizeof(events_.detail), detail);
}

void CrashSDKCore::OnCrashStack(std::string_view stackText, std::string_view exceptionTypeText) {
    // Adds to the record OnCrashBegin opened. If none is open the claim clears the old fields
    // first, and begun stays false.
    if (!ClaimEvents(false)) return;
    events_.stackLength = CrashCoreCopy(events_.stack, sizeof(events_.stack), stackText);
    events_.typeTextLength =
        CrashCoreCopy(events_.typeText, sizeof(events_.typeText), exceptionTypeText);
}

// Hands over events alone. pending_ready_ is not set, so ServeCrash sends the begin event, if
// there was one, and the short handle event, then answers without upload or callbacks.
void CrashSDKCore::OnCrashUnmatched(int32_t crashType) {
    const int saved_errno = errno;
    if (!ClaimEvents(false)) return;  // the worker still sends an earlier crash's events
    events_.form = HandleForm::kShort;
    events_.handleType = crashType;
    if (!ClaimWorker()) {
        DropEvents();
        errno = saved_errno;
        return;
    }
    events_state_.store(kEventsHanded, std::memory_order_release);
    if (!WakeWorkerAndWait()) {
        events_state_.store(kEventsFree, std::memory_order_release);
        worker_busy_.store(false, std::memory_order_release);
    }
    errno = saved_errno;
}

// Only the fault path moves the events out of free or filling, one fault at a time (the
// capture lets one writer through); only the worker moves them out of handed.
bool CrashSDKCore::ClaimEvents(bool fresh) {
    // Handed events belong to the worker, so they are left untouched even when a fresh record is
    // asked for.
    const int32_t state = events_state_.load(std::memory_order_acquire);
    if (state == kEventsHanded) return false;
    // A free record is cleared even without fresh, so texts of an earlier crash cannot mix in. A
    // typical run is begin (cleared, filling), stack (kept, filling), then OnCrash adding the form
    // before the state becomes handed.
    if (fresh || state == kEventsFree) {
        events_.begun = false;
        events_.detailLength = 0;
        events_.form = HandleForm::kNone;
        events_.handled = false;
        events_.stackLength = 0;
        events_.typeTextLength = 0;
    }
    events_state_.store(kEventsFilling, std::memory_order_release);
    return true;
}

void CrashSDKCore::DropEvents() {
    // Only filling goes back to free. If the state is handed the exchange fails, and the worker
    // can go on reading.
    int32_t expected = kEventsFilling;
    events_state_.compare_exchange_strong(expected, kEventsFree, std::memory_order_release);
}

// Refuses a crash on the worker's own thread, for instance inside a callback, because that thread
// would wait for an answer only it can give. The busy flag is tried last, so an earlier refusal
// leaves it unchanged.
bool CrashSDKCore::ClaimWorker() {
    bool expected = false;
    return worker_ready_.load(std::memory_order_acquire) &&
           static_cast<int32_t>(syscall(SYS_gettid)) !=
               worker_tid_.load(std::memory_order_relaxed) &&
           worker_busy_.compare_exchange_strong(expected, true, std::memory_order_acquire);
}

bool CrashSDKCore::WakeWorkerAndWait() {
    char byte = 0;
    while (read(done_read_.get(), &byte, 1) == 1) {
    }  // an answer to an earlier crash that came after its deadline
    byte = 'c';
    // The only path that returns false: nothing reached the worker, and the caller must take its
    // claims back.
    if (write(wake_write_.get(), &byte, 1) != 1) return false;
    // The end is fixed once, so interrupted waits do not add up. With a 500 ms deadline starting
    // at 12000, a signal at 12200 leaves 300 ms for the next poll.
    const int64_t end = CrashCoreMonotonicMs() + deadline_ms_.load(std::memory_order_relaxed);
    for (int64_t left = end - CrashCoreMonotonicMs(); left > 0;
         left = end - CrashCoreMonotonicMs()) {
        pollfd answer = {done_read_.get(), POLLIN, 0};
        // poll takes an int, so a longer remainder is clamped and the loop waits again.
        const int ready = poll(&answer, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
        if (ready > 0 && read(done_read_.get(), &byte, 1) == 1) break;
        // An interrupted poll is repeated with the time left; another error ends the wait, though
        // the worker keeps what it was handed.
        if (ready < 0 && errno != EINTR) break;
    }
    return true;
}

void CrashSDKCore::RunCrashWorker() {
    avbase::util::SetThreadName("BaseCrsh-Crash");
    // ClaimWorker compares against this id to recognise a crash on this thread.
    worker_tid_.store(static_cast<int32_t>(syscall(SYS_gettid)), std::memory_order_relaxed);
    for (;;) {
        char byte = 0;
        // Blocks until a crash is handed over; one byte stands for one call of ServeCrash.
        const ssize_t got = read(wake_read_.get(), &byte, 1);
        if (got == 1) {
            ServeCrash();
        } else if (got == 0 || errno != EINTR) {
            // Reached when the write end is closed (0) or read fails for a reason other than a
            // signal.
            CRASH_LOG(kCrashLogError, "crash worker: wake pipe failed, errno %d", errno);
            return;
        }
    }
}

void CrashSDKCore::ServeCrash() {
    // Takes the flag and clears it in one step; acquire pairs with the release store in OnCrash,
    // so pending_ is complete when read.
    const bool has_crash = pending_ready_.exchange(false, std::memory_order_acquire);
    CrashDescInfo info;
    uint64_t crash_time = 0;
    if (has_crash) {
        info = pending_;
        crash_time = pending_crash_time_;
        // Released right after the copy, so another crash can fill and write its description
        // during the upload. It cannot reach the worker until worker_busy_ is cleared below.
        slot_busy_.store(false, std::memory_order_release);
    }
    // Events go out before the upload, which may outlast the waiting thread's deadline.
    const bool had_events = SendHandedEvents(has_crash ? &info : nullptr);
    if (!has_crash) {
        if (had_events) CrashCoreAnswer(done_write_.get());
        worker_busy_.store(false, std::memory_order_release);
        return;
    }
    CRASH_LOG(kCrashLogInfo, "callback in async thread");
    // A non-zero capture result skips the upload, but the callbacks below still run, as they do
    // after a failed upload.
    if (info.captureResult == 0) {
        CrashFileRecord record;
        record.fileName = info.logName;
        record.crashTime = crash_time;
        record.filePath = info.logPath;
        record.crashId = info.crashId;
        const CrashUploadResult result = CrashUploader::UploadOne(record);
        CRASH_LOG(kCrashLogInfo, "upload to remote finish:(%d) %s, file = %s",
                  static_cast<int>(result.code), result.message.c_str(), record.filePath.c_str());
        CrashStat::SendCrashUploadEvent(record.fileName, crash_time, result.code == 200);
    }
    // Callbacks are collected under the lock and called after it, since a callback may stop its
    // instance, and UnregisterInstance takes the same mutex.
    std::vector<CrashSDK::CrashCallback> callbacks;
    {
        platform::MutexLock lock(instances_mutex_);
        for (const std::shared_ptr<CrashSDK>& instance : instances_) {
            if (CrashSDK::CrashCallback callback = instance->CallbackFor(info.crashModule)) {
                callbacks.push_back(std::move(callback));
            }
        }
    }
    for (const CrashSDK::CrashCallback& callback : callbacks) {
        // An exception leaving the thread function would end the process; caught here, it also
        // lets the remaining callbacks run.
        try {
            callback(info);
        } catch (const std::exception& error) {
            CRASH_LOG(kCrashLogError, "crash callback threw: %s", error.what());
        } catch (...) {
            CRASH_LOG(kCrashLogError, "crash callback threw");
        }
    }
    // The answer is written before worker_busy_ is cleared. If the waiter already gave up, the
    // stale byte is then in the pipe before the next crash can claim the worker, and the emptying
    // loop in WakeWorkerAndWait removes it.
    CrashCoreAnswer(done_write_.get());
    worker_busy_.store(false, std::memory_order_release);
}

bool CrashSDKCore::SendHandedEvents(const CrashDescInfo* crash) {
    if (events_state_.load(std::memory_order_acquire) != kEventsHanded) return false;
    const bool begun = events_.begun;
    const int32_t begin_type = events_.beginType;
    const int64_t begin_ns = events_.beginSteadyNs;
    // The buffers have no terminator, so the stored lengths set where each text ends.
    const std::string detail(events_.detail, events_.detailLength);
    const HandleForm form = events_.form;
    const int32_t handle_type = events_.handleType;
    const bool handled = events_.handled;
    const std::string stack(events_.stack, events_.stackLength);
    const std::string type_text(events_.typeText, events_.typeTextLength);
    // From here on only the local copies are used, so a new crash can record its events while
    // these are being sent.
    events_state_.store(kEventsFree, std::memory_order_release);

    // The begin event goes first, followed by at most one handle event.
    if (begun) CrashStat::SendCrashBeginEvent(begin_type, detail, begin_ns);
    if (form == HandleForm::kShort) {
        CrashStat::SendCrashHandleEvent(handle_type);
    } else if (form == HandleForm::kLong && crash != nullptr) {
        // The match is rebuilt from the worker's copy of the description, as the capture's own may
        // be gone once the waiter's deadline passed. Its texts may have been cut to the reserved
        // capacity.
        CrashStackMatch match;
        match.appFirstIndex = crash->appFirstIndex;
        match.moduleFirstIndex = crash->moduleFirstIndex;
        match.stackDeep = crash->stackDeep;
        match.crashTag = crash->crashTag;
        match.crashMsg = crash->crashMsg;
        match.stackId = crash->stackId;
        CrashFileRecord record;
        record.fileName = crash->logName;
        CrashStat::SendCrashHandleEvent(
            handle_type, handled, &match, stack, record,
            CrashCoreCrashParams(handle_type, type_text, crash->logName));
    }
    return true;
}

// Takes the locks in the same order as Setup. The worker, its pipes, the reserved description and
// the upload flag are kept, so the next Setup builds a new capture around them.
void CrashSDKCore::ResetForTesting() {
    platform::MutexLock lock(setup_mutex_);
    setup_done_.store(false, std::memory_order_release);
    {
        platform::MutexLock instances_lock(instances_mutex_);
        instances_.clear();
        capture_.reset();
    }
    events_state_.store(kEventsFree, std::memory_order_release);
    platform::MutexLock last_lock(last_crash_mutex_);
    last_crash_info_ = {};
}

}  // namespace umb_crash
