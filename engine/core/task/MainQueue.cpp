#include "engine/core/task/MainQueue.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "engine/core/rtc/RtcLog.h"
#include "engine/core/task/CoreTask.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/core/task/TaskBaseThread.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace avbase {
namespace detail {

// The "thread" of the host-drained main queue: nothing runs the queue on its own; handing it the
// queue (idle to scheduled) only calls the host's wake function. The host calls Run through
// MainQueue::RunPending.
class MainQueueHostThread final : public TaskBaseThread {
  public:
    explicit MainQueueHostThread(std::function<void()> wake) : wake_(std::move(wake)) {}

    void Stop() override {}
    int32_t AddQueue(SerialTaskQueue*) override {
        if (wake_) wake_();
        return kTaskOk;
    }
    int32_t RemoveQueue(SerialTaskQueue*) override { return kTaskOk; }
    void DetachQueue(SerialTaskQueue*) override {}
    void SetStatisticsEnabled(bool) override {}
    int32_t GetLoadPercent() override { return -1; }
    std::string GetThreadIdText() const override { return {}; }
    std::string GetName() const override { return {}; }
    void Run() override {}

  private:
    const std::function<void()> wake_;
};

// Never destroyed: threads may post until the very end of the process; the exit hook stops the
// queue itself.
struct MainQueueState {
    platform::Mutex mutex;
    MainQueue::Mode mode GUARDED_BY(mutex) = MainQueue::Mode::kLibraryThread;
    std::function<void()> wake GUARDED_BY(mutex);
    std::shared_ptr<SerialTaskQueue> queue GUARDED_BY(mutex);
    bool shut_down GUARDED_BY(mutex) = false;
    bool exit_hook_installed GUARDED_BY(mutex) = false;
    // One RunPending at a time, so that each answers the count of its own pass.
    platform::Mutex drain_mutex;
    // A post after shutdown is logged once, not once per post.
    std::atomic<bool> late_post_logged{false};
};

MainQueueState& MainQueueStateInstance() {
    static platform::NoDestructor<MainQueueState> state;
    return *state;
}

void ShutDownMainQueueAtExit() {
    MainQueue::Shutdown();
}

// The queue, made on first use when `create`; null before that (without `create`) and after
// shutdown.
std::shared_ptr<SerialTaskQueue> MainQueueGet(bool create) {
    MainQueueState& s = MainQueueStateInstance();
    bool hook_failed = false;
    std::shared_ptr<SerialTaskQueue> queue;
    {
        platform::MutexLock lock(s.mutex);
        if (s.queue || s.shut_down || !create) return s.queue;
        if (s.mode == MainQueue::Mode::kLibraryThread) {
            s.queue = SerialTaskQueue::Create(kQueueModeOwnThread, MainQueue::kThreadName);
        } else {
            s.queue = SerialTaskQueue::Create(kQueueModeSharedThread, MainQueue::kThreadName,
                                              std::make_shared<MainQueueHostThread>(s.wake));
        }
        if (!s.exit_hook_installed) {
            // What Stop reaches at exit (the dispatcher, the logger) is never destroyed.
            s.exit_hook_installed = true;
            hook_failed = std::atexit(&ShutDownMainQueueAtExit) != 0;
        }
        queue = s.queue;
    }
    if (hook_failed) {
        RTC_LOG(kRtcLsError) << "MainQueue: no exit hook, the queue is not stopped at exit";
    }
    return queue;
}

void LogLatePost(const Location& from) {
    if (MainQueueStateInstance().late_post_logged.exchange(true)) return;
    RTC_LOG(kRtcLsWarning) << "MainQueue: task dropped, the queue is shut down; from "
                           << from.function_name() << " " << from.file_line();
}

}  // namespace detail

bool MainQueue::SetMode(Mode mode, std::function<void()> wake) {
    detail::MainQueueState& s = detail::MainQueueStateInstance();
    {
        platform::MutexLock lock(s.mutex);
        if (!s.queue && !s.shut_down) {
            s.mode = mode;
            s.wake = mode == Mode::kHostDrained ? std::move(wake) : nullptr;
            return true;
        }
    }
    RTC_LOG(kRtcLsError) << "MainQueue::SetMode refused: the queue is already in use";
    return false;
}

MainQueue::Mode MainQueue::GetMode() {
    detail::MainQueueState& s = detail::MainQueueStateInstance();
    platform::MutexLock lock(s.mutex);
    return s.mode;
}

int32_t MainQueue::Async(const Location& from, std::function<void()> task) {
    if (!task) {
        RTC_LOG(kRtcLsError) << "MainQueue::Async without a task, from " << from.function_name()
                             << " " << from.file_line();
        return kTaskErrorInvalidParam;
    }
    const std::shared_ptr<SerialTaskQueue> queue = detail::MainQueueGet(true);
    if (!queue) {
        detail::LogLatePost(from);
        return kTaskErrorNotReady;
    }
    const int32_t result =
        queue->PostTask(CoreTask::create(from, "main_async", kTaskTypeCommand, std::move(task)));
    if (result == kTaskErrorNotReady) detail::LogLatePost(from);
    return result;
}

int32_t MainQueue::RunOrAsync(const Location& from, std::function<void()> task) {
    if (task && IsCurrent()) {
        task();
        return kTaskOk;
    }
    return Async(from, std::move(task));
}

bool MainQueue::IsCurrent() {
    const std::shared_ptr<SerialTaskQueue> queue = detail::MainQueueGet(false);
    return queue && queue->IsRunningOnCurrentThread();
}

size_t MainQueue::RunPending() {
    detail::MainQueueState& s = detail::MainQueueStateInstance();
    std::shared_ptr<SerialTaskQueue> queue;
    {
        platform::MutexLock lock(s.mutex);
        if (s.mode != Mode::kHostDrained) return 0;
        queue = s.queue;
    }
    // From inside a task the pass under way goes on after it; waiting for the drain mutex here
    // would wait for ourselves.
    if (!queue || queue->IsRunningOnCurrentThread()) return 0;
    platform::MutexLock drain(s.drain_mutex);
    // Only RunPending runs this queue, and the run figures are published before Run returns.
    const int64_t before = queue->statistics()->RunCount();
    queue->Run();
    return static_cast<size_t>(queue->statistics()->RunCount() - before);
}

void MainQueue::Shutdown() {
    detail::MainQueueState& s = detail::MainQueueStateInstance();
    std::shared_ptr<SerialTaskQueue> queue;
    {
        platform::MutexLock lock(s.mutex);
        if (s.shut_down) return;
        s.shut_down = true;
        queue = std::move(s.queue);
    }
    // Outside the lock: the task under way may still post (and be refused) while Stop waits.
    if (queue) queue->Stop();
}

void MainQueue::ResetForTesting() {
    Shutdown();
    detail::MainQueueState& s = detail::MainQueueStateInstance();
    platform::MutexLock lock(s.mutex);
    s.mode = Mode::kLibraryThread;
    s.wake = nullptr;
    s.queue = nullptr;
    s.shut_down = false;
    s.late_post_logged.store(false);
}

}  // namespace avbase
