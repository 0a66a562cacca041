#include "telemetry/crash/CrashSDKCore.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/EnvManager.h"
#include "engine/base/PlatformUtils.h"
#include "platform/MutexLock.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashFiles.h"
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
    CrashCoreAssignNumber(info.launchTime, GetLaunchTimeMs() / 1000);
}

int64_t CrashCoreMonotonicMs() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool CrashCorePipe(avbase::util::UniqueFd& read_end, avbase::util::UniqueFd& write_end,
                   int read_flags) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return read_flags == 0 || fcntl(fds[0], F_SETFL, read_flags) == 0;
}

}  // namespace

CrashSDKCore& CrashSDKCore::GetInstance() {
    static platform::NoDestructor<CrashSDKCore> core;
    return *core;
}

CrashSDKCore::CrashSDKCore() = default;

void CrashSDKCore::Setup(const CrashSDKConfig& config) {
    if (!avbase::EnvManager::GetInstance().IsCrashEnabled()) {
        CRASH_LOG(kCrashLogInfo, "crash capture is close");
        return;
    }
    if (IsSetUp()) return;
    platform::MutexLock lock(setup_mutex_);
    if (IsSetUp()) return;
    if (!setupRootDir()) {
        CRASH_LOG(kCrashLogError, "Setup CrashSDK Error: CAN NOT SETUP CRASH ROOT DIR!");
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
        platform::MutexLock last_lock(last_crash_mutex_);
        last_crash_info_ = std::move(last);
    }
    if (!pending_reserved_.load(std::memory_order_relaxed)) {
        CrashCoreReserve(pending_);
        pending_reserved_.store(true, std::memory_order_release);
    }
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
    setup_done_.store(true, std::memory_order_release);
    StartUploadThread();
}

bool CrashSDKCore::StartCrashWorker() {
    if (worker_ready_.load(std::memory_order_acquire)) return true;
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
    worker_ready_.store(true, std::memory_order_release);
    return true;
}

void CrashSDKCore::StartUploadThread() {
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
        if (instances_.count(instance) != 0) return true;
        if (instances_.empty() && !(capture_ && capture_->StartIfInited())) return false;
        if (capture_) capture_->Attach();
        instances_.insert(instance);
    }
    CrashDumpContext::GetInstance().AddModules(instance->GetModules());
    return true;
}

void CrashSDKCore::UnregisterInstance(const std::shared_ptr<CrashSDK>& instance) {
    if (!IsSetUp() || !instance) return;
    platform::MutexLock lock(instances_mutex_);
    if (instances_.erase(instance) == 0 || !capture_) return;
    capture_->Detach();
    if (instances_.empty()) capture_->StopIfInited();
}

CrashDescInfo CrashSDKCore::GetLastCrashInfo() const {
    platform::MutexLock lock(last_crash_mutex_);
    return last_crash_info_;
}

std::shared_ptr<CrashCapture> CrashSDKCore::GetCapture() const {
    platform::MutexLock lock(instances_mutex_);
    return capture_;
}

void CrashSDKCore::SetCrashWorkerDeadline(std::chrono::milliseconds deadline) {
    deadline_ms_.store(deadline.count() > 0 ? deadline.count()
                                            : kDefaultCrashWorkerDeadline.count());
}

// Async-signal-safe: atomics, the reserved description, write, poll, read, clock_gettime.
void CrashSDKCore::OnCrash(const CrashFileRecord& record, int32_t crashType,
                           const std::string& crashModule, const CrashStackMatch& match,
                           uint32_t captureResult) {
    if (crashModule.empty() || !pending_reserved_.load(std::memory_order_acquire)) return;
    const int saved_errno = errno;
    bool expected = false;
    // Another thread's crash fills the description: this one is left to the capture's ordering.
    if (!slot_busy_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return;
    CrashCoreFillDesc(pending_, record, crashType, crashModule, match, captureResult);
    pending_crash_time_ = record.crashTime;
    WriteCrashDescFile(pending_);
    expected = false;
    const bool hand_over =
        pending_.IsValid() && worker_ready_.load(std::memory_order_acquire) &&
        static_cast<int32_t>(syscall(SYS_gettid)) != worker_tid_.load(std::memory_order_relaxed) &&
        worker_busy_.compare_exchange_strong(expected, true, std::memory_order_acquire);
    if (!hand_over) {
        slot_busy_.store(false, std::memory_order_release);
        errno = saved_errno;
        return;
    }
    char byte = 0;
    while (read(done_read_.get(), &byte, 1) == 1) {
    }  // an answer to an earlier crash that came after its deadline
    pending_ready_.store(true, std::memory_order_release);
    byte = 'c';
    if (write(wake_write_.get(), &byte, 1) != 1) {
        pending_ready_.store(false, std::memory_order_relaxed);
        worker_busy_.store(false, std::memory_order_release);
        slot_busy_.store(false, std::memory_order_release);
        errno = saved_errno;
        return;
    }
    const int64_t end = CrashCoreMonotonicMs() + deadline_ms_.load(std::memory_order_relaxed);
    for (int64_t left = end - CrashCoreMonotonicMs(); left > 0;
         left = end - CrashCoreMonotonicMs()) {
        pollfd answer = {done_read_.get(), POLLIN, 0};
        const int ready = poll(&answer, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
        if (ready > 0 && read(done_read_.get(), &byte, 1) == 1) break;
        if (ready < 0 && errno != EINTR) break;
    }
    errno = saved_errno;
}

void CrashSDKCore::RunCrashWorker() {
    avbase::util::SetThreadName("BaseCrsh-Crash");
    worker_tid_.store(static_cast<int32_t>(syscall(SYS_gettid)), std::memory_order_relaxed);
    for (;;) {
        char byte = 0;
        const ssize_t got = read(wake_read_.get(), &byte, 1);
        if (got == 1) {
            ServeCrash();
        } else if (got == 0 || errno != EINTR) {
            CRASH_LOG(kCrashLogError, "crash worker: wake pipe failed, errno %d", errno);
            return;
        }
    }
}

void CrashSDKCore::ServeCrash() {
    if (!pending_ready_.exchange(false, std::memory_order_acquire)) {
        worker_busy_.store(false, std::memory_order_release);
        return;
    }
    const CrashDescInfo info = pending_;
    const uint64_t crash_time = pending_crash_time_;
    slot_busy_.store(false, std::memory_order_release);
    CRASH_LOG(kCrashLogInfo, "callback in async thread");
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
        try {
            callback(info);
        } catch (const std::exception& error) {
            CRASH_LOG(kCrashLogError, "crash callback threw: %s", error.what());
        } catch (...) {
            CRASH_LOG(kCrashLogError, "crash callback threw");
        }
    }
    const char byte = 'd';
    if (write(done_write_.get(), &byte, 1) != 1) {
        CRASH_LOG(kCrashLogError, "crash worker: done pipe failed, errno %d", errno);
    }
    worker_busy_.store(false, std::memory_order_release);
}

void CrashSDKCore::ResetForTesting() {
    platform::MutexLock lock(setup_mutex_);
    setup_done_.store(false, std::memory_order_release);
    {
        platform::MutexLock instances_lock(instances_mutex_);
        instances_.clear();
        capture_.reset();
    }
    platform::MutexLock last_lock(last_crash_mutex_);
    last_crash_info_ = {};
}

}  // namespace umb_crash
