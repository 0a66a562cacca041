#pragma once
// Runs tasks one at a time, in order, on one thread. Every plugin owns one.
//
// Order: FIFO within each kind. Command tasks (every type but data) always run before the queue's
// data tasks: the command deque is looked at again before every task, so a command posted behind
// many data tasks runs next. A task never runs inside another task of the same queue, except that
// InvokeInternal and Flush called from inside a task of this queue run at once on that thread.
// Visibility: everything a poster wrote before PostTask is visible to the task when it runs.
// Limits: at most 100000 queued commands and 256 queued data tasks; a post beyond them returns -1,
// runs the task's drop function and writes a warning on the stream log (one per kind per 2 s).
// Stop: the queue ends for good. Posts return 0x800003E9 after running the drop function; queued
// commands are discarded through their drop functions (every waiting invoker is released), queued
// data tasks are discarded without them; invokes return at once without running; a run pass ends
// after its current task.
// Modes: 0 a shared thread given by the creator (Stop also detaches from it), 1 an own
// TaskBaseFixedThread named after the queue, 2 inline on the posting thread (PostTask returns after
// the queue, this task included, has run - except when posted from inside one of its own tasks,
// where the running pass picks it up, or while a flush holds new posts back), 3 like 0 without
// the detach. Modes 0 and 3 without a thread, unknown modes, and a mode-1 queue whose thread
// cannot be started (out of threads or memory) make a queue that is stopped from the start.
// Ownership: always owned by std::shared_ptr (use Create or std::make_shared); tasks are held by
// shared pointer until run or dropped. The owner calls Stop before releasing the queue; the
// destructor stops a queue that was not stopped. Looper and timer registrations keep the queue
// alive until they are removed (Stop removes them).
// Thread contract: every operation may be called from any thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/core/rtc/Location.h"
#include "engine/core/task/CoreTask.h"
#include "engine/core/task/TaskErrors.h"
#include "engine/core/task/TaskQueueStatistics.h"
#include "engine/core/task/TaskRing.h"
#include "engine/core/task/TimerHandle.h"
#include "platform/Mutex.h"

namespace avbase {

class TaskBaseThread;
class TaskBaseFixedThread;

// Modes of SerialTaskQueue.
enum SerialTaskQueueMode : uint32_t {
    kQueueModeSharedThread = 0,
    kQueueModeOwnThread = 1,
    kQueueModeInline = 2,
    kQueueModeSharedThreadNoDetach = 3,
};

// A looper registration: a shared pointer to the looper's id; empty on failure.
using LooperHandle = std::shared_ptr<uint64_t>;

class SerialTaskQueue : public std::enable_shared_from_this<SerialTaskQueue> {
  public:
    static constexpr int32_t kCommandTaskLimit = 100000;
    static constexpr int32_t kDataTaskLimit = 256;
    // Least time between two limit warnings of one kind.
    static constexpr int64_t kDropWarningIntervalMs = 2000;

    // thread: the shared thread for modes 0 and 3 (ignored otherwise). statistics: shared with
    // the creator, or made by the queue when empty.
    static std::shared_ptr<SerialTaskQueue> Create(
        uint32_t mode, std::string name, std::shared_ptr<TaskBaseThread> thread = nullptr,
        std::shared_ptr<TaskQueueStatistics> statistics = nullptr);
    SerialTaskQueue(uint32_t mode, std::string name, std::shared_ptr<TaskBaseThread> thread,
                    std::shared_ptr<TaskQueueStatistics> statistics);
    virtual ~SerialTaskQueue();
    SerialTaskQueue(const SerialTaskQueue&) = delete;
    SerialTaskQueue& operator=(const SerialTaskQueue&) = delete;

    // Queues a task: 0 queued; -1 refused at a limit or because the thread refused the queue (the
    // task is then discarded and its drop function has run); 0x800003E9 the queue is stopped (the
    // drop function has run). Stamps the task's post time. A null task gives 0x80000066.
    int32_t PostTask(const std::shared_ptr<CoreTask>& task);

    // Runs thunk(context) on the queue's thread and returns once it has run, or at once when it
    // cannot run (queue stopped, task refused or discarded: the thunk then has not run). From
    // inside a task of this queue, or from the queue's own thread outside a task (its idle
    // function), the thunk runs at once on the caller's thread.
    void InvokeInternal(const Location& location, void* context, void (*thunk)(void*));
    // InvokeInternal over any callable; a callable with a result returns it (value-initialised
    // when the call could not run).
    template <typename F>
    auto Invoke(const Location& location, F&& fn) -> std::invoke_result_t<F&>;

    // Runs every task of the chosen kinds queued so far and returns when they have run; tasks
    // posted meanwhile wait until the flush ends and then keep their posting order. From inside a
    // task of this queue the queued tasks of those kinds run at once on the caller's thread (also
    // while another thread is flushing: the two never wait for each other). Returns at once with
    // neither flag, on a stopped queue, or on an empty idle queue.
    void Flush(bool flush_commands, bool flush_data);

    // Discards the queued data tasks (not those held back by a flush) without drop functions.
    void ClearDataTasks();
    int32_t GetDataTaskCount();
    int32_t GetCommandTaskCount();

    // Ends the queue for good (see the header comment). A second call writes an error line.
    void Stop();
    // Returns when the run pass under way, if any, has ended (at once when called from it).
    void WaitCurrentTaskExit();
    // Called by the thread to drain the queue; a no-op when called from inside a run pass.
    virtual void Run();

    // Mode 1 only: the function the own thread calls when idle (see TaskBaseFixedThread); 0.
    // Other modes: 0x80000066, nothing changes.
    int32_t SetThreadIdleFunction(std::function<int32_t()> fn);
    // The queue's thread name: the queue's own name in mode 1, "" in mode 2, the shared thread's
    // name in modes 0 and 3.
    std::string GetThreadName() const;
    bool HasThreadName(const std::string& name) const;

    // Runs `body` on this queue once every period_ms (>= 1) through the dispatcher, which must be
    // running; a run is not posted again while the previous one is still queued. Empty on failure.
    LooperHandle StartLooperTask(int32_t period_ms, std::function<void()> body);
    // 0, 0x80000066 (no handle), 0x800003E9 (dispatcher stopped), 0x800003EA (not a looper of
    // this queue, or already stopped).
    int32_t StopLooperTask(const LooperHandle& handle);
    // Posts `task` to this queue after interval_ms (>= 1), and every interval_ms when repeating.
    // *id receives the timer id; *error receives -1 for bad arguments or 0x800003E9 when the
    // dispatcher is not running (left alone on success). Empty on failure.
    std::shared_ptr<TimerHandle> StartTimerTask(const std::shared_ptr<CoreTask>& task,
                                                int32_t interval_ms, uint64_t* id = nullptr,
                                                bool repeat = false, int32_t* error = nullptr);
    // 0 cancelled: the task is not posted again and a run already queued does nothing (for a
    // repeating timer a run already under way still finishes); 0x80000066 empty handle;
    // 0x800003E9 a one-shot timer that already fired or is firing (it is not reported cancelled).
    int32_t StopTimerTask(const std::shared_ptr<TimerHandle>& handle);

    const std::string& name() const { return name_; }
    uint32_t mode() const { return mode_; }
    bool IsValid() const { return is_valid_.load(std::memory_order_acquire); }
    // Whether the caller is inside a run pass of this queue.
    bool IsRunningOnCurrentThread() const;
    const std::shared_ptr<TaskBaseThread>& thread() const { return thread_; }
    const std::shared_ptr<TaskQueueStatistics>& statistics() const { return statistics_; }
    // Tasks refused at each limit so far.
    uint32_t GetDataDropCount();
    uint32_t GetCommandDropCount();

  private:
    using TaskDeque = std::deque<std::shared_ptr<CoreTask>>;
    // Most tasks a run pass takes from one deque under one lock.
    static constexpr size_t kMaxBatch = 64;

    // Runs tasks until the main deques are empty or the queue stops; with kinds_only, only the
    // kinds asked for. Clears scheduled at the end when asked.
    void ExecuteTasks(bool clear_scheduled, bool commands = true, bool data = true,
                      bool kinds_only = false);
    void RestoreHeldTasks();
    // The batch: a run pass moves up to kMaxBatch tasks of one kind from the front of their deque
    // into batch_ under the queue mutex, then claims them one by one without it (batch_next_).
    // The batch stays the logical front of its deque: every other operation that looks at the
    // deques first puts the unclaimed rest back (ReclaimBatchLocked) or counts it, so sizes,
    // limits, order, flushes, clearing and stopping behave as if the tasks were still queued.
    // batch_ and batch_data_ change only under the queue mutex and only on the thread holding the
    // run mutex; other threads only move elements at or after the index they reclaimed from.
    void RefillBatchLocked() REQUIRES(queue_mutex_);
    void ReclaimBatchLocked() REQUIRES(queue_mutex_);
    size_t BatchRemainingLocked(bool data) const REQUIRES(queue_mutex_);
    std::shared_ptr<CoreTask> ClaimBatchedTask();
    // The thread refused the queue (it has stopped for good): discards every queued task, and
    // `posted` wherever it waits, through the drop functions, and unschedules the queue.
    void DiscardAfterThreadRefusal(const CoreTask* posted);
    // Refusal at a limit: counts, rate-limits the warning. Under queue_mutex_.
    void NoteRefusalLocked(const CoreTask& task, bool data) REQUIRES(queue_mutex_);
    // The caller is the own thread of a mode-1 queue but outside a run pass.
    bool OnOwnThreadOutsideRun() const;
    static void DropAll(TaskDeque& tasks);

    const uint32_t mode_;
    const std::string name_;
    std::shared_ptr<TaskBaseThread> thread_;
    std::shared_ptr<TaskBaseFixedThread> own_thread_;  // mode 1
    const std::shared_ptr<TaskQueueStatistics> statistics_;
    const int32_t data_task_limit_ = kDataTaskLimit;

    alignas(64) std::atomic<bool> is_valid_{true};
    std::atomic<bool> is_stopped_{false};

    // Posters write the lines from here on; is_valid_ above, read by everyone on every task and
    // post, stays on a line of its own.
    alignas(64) platform::Mutex queue_mutex_;
    bool scheduled_ GUARDED_BY(queue_mutex_) = false;
    TaskRing command_task_queue_ GUARDED_BY(queue_mutex_);
    TaskRing data_task_queue_ GUARDED_BY(queue_mutex_);
    bool hold_commands_ GUARDED_BY(queue_mutex_) = false;
    bool hold_data_ GUARDED_BY(queue_mutex_) = false;
    TaskDeque held_command_tasks_ GUARDED_BY(queue_mutex_);
    TaskDeque held_data_tasks_ GUARDED_BY(queue_mutex_);
    int64_t data_drop_warning_ms_ GUARDED_BY(queue_mutex_) = 0;
    uint32_t data_drop_count_ GUARDED_BY(queue_mutex_) = 0;
    int64_t command_drop_warning_ms_ GUARDED_BY(queue_mutex_) = 0;
    uint32_t command_drop_count_ GUARDED_BY(queue_mutex_) = 0;

    // Written by the run pass on every task: kept off the posters' lines.
    alignas(64) std::vector<std::shared_ptr<CoreTask>> batch_;
    bool batch_data_ = false;
    std::atomic<size_t> batch_next_{0};  // next index to claim; >= batch_.size(): nothing left
    // Run figures not yet added to statistics_; only the run mutex holder touches them. Published
    // before the queue waits or returns and before a task that releases a waiter (flush marker,
    // invoke), so that whoever it releases sees every earlier run counted.
    TaskQueueStatistics::RunTotals run_totals_;
    platform::Mutex run_mutex_;  // held for a whole run pass
    std::atomic<std::thread::id> running_thread_{};
    platform::Mutex flush_mutex_;  // one flush at a time
    std::atomic<std::thread::id> flush_owner_{};
};

template <typename F>
auto SerialTaskQueue::Invoke(const Location& location, F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        InvokeInternal(location, &fn,
                       [](void* ctx) { (*static_cast<std::remove_reference_t<F>*>(ctx))(); });
    } else {
        struct Call {
            std::remove_reference_t<F>* fn;
            R result{};
        } call{&fn};
        InvokeInternal(location, &call, [](void* ctx) {
            auto* c = static_cast<Call*>(ctx);
            c->result = (*c->fn)();
        });
        return std::move(call.result);
    }
}

}  // namespace avbase
