/*
 * Runs tasks one at a time, commands ahead of data, on a thread that is shared, owned or the
 * poster's own. PostTask puts a task in one of two rings and hands the queue to the thread, which
 * calls Run; that pass claims tasks in batches until both rings are empty. queue_mutex_ guards the
 * rings, the held lists and the scheduled flag, while run_mutex_ is held for a whole pass. Flush
 * diverts new posts to the held lists while older tasks run, and Stop empties everything, then
 * waits for the pass. Where two locks are needed, queue_mutex_ is taken last.
 */
#include "engine/core/task/SerialTaskQueue.h"

#include <algorithm>
#include <future>
#include <system_error>

#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/rtc/RtcLog.h"
#include "engine/core/task/FlushTask.h"
#include "engine/core/task/InvokeTask.h"
#include "engine/core/task/TaskBaseDispatcher.h"
#include "engine/core/task/TaskBaseFixedThread.h"
#include "engine/core/task/TaskBaseInlineThread.h"
#include "platform/MutexLock.h"

namespace avbase {
namespace {

constexpr int32_t kCommand = TaskQueueStatistics::kKindCommand;

// Moves every task of `from`, in order, before those of `to`.
void MoveToFront(TaskRing& from, std::deque<std::shared_ptr<CoreTask>>& to) {
    // With `from` holding a, b and `to` holding c, `to` ends as a, b, c. The older tasks go in
    // front so that posting order survives the move.
    std::deque<std::shared_ptr<CoreTask>> moved;
    from.MoveAllTo(moved);
    to.insert(to.begin(), std::make_move_iterator(moved.begin()),
              std::make_move_iterator(moved.end()));
}

}  // namespace

// Marks the calling thread as the one inside a run pass of `queue`, holding its run mutex. Used
// when the queue's own thread calls in from outside a pass (its idle function).
class SCOPED_CAPABILITY SerialTaskQueueRunScope {
  public:
    explicit SerialTaskQueueRunScope(platform::Mutex& run_mutex,
                                     std::atomic<std::thread::id>& running_thread)
        ACQUIRE(run_mutex)
        : lock_(run_mutex), running_thread_(running_thread) {
        running_thread_.store(std::this_thread::get_id());
    }
    // The body runs before the members are destroyed, so the thread id is cleared while run_mutex_
    // is still held. Clearing it after the unlock could wipe the id of a pass that had just begun
    // on another thread.
    ~SerialTaskQueueRunScope() RELEASE() { running_thread_.store(std::thread::id()); }

  private:
    platform::MutexLock lock_;
    std::atomic<std::thread::id>& running_thread_;
};

// Shared ownership matters: Run and the looper and timer starters obtain the queue through
// weak_from_this(), which gives nothing for a queue that no shared pointer owns.
std::shared_ptr<SerialTaskQueue> SerialTaskQueue::Create(
    uint32_t mode, std::string name, std::shared_ptr<TaskBaseThread> thread,
    std::shared_ptr<TaskQueueStatistics> statistics) {
    return std::make_shared<SerialTaskQueue>(mode, std::move(name), std::move(thread),
                                             std::move(statistics));
}

SerialTaskQueue::SerialTaskQueue(uint32_t mode, std::string name,
                                 std::shared_ptr<TaskBaseThread> thread,
                                 std::shared_ptr<TaskQueueStatistics> statistics)
    : mode_(mode),
      name_(std::move(name)),
      statistics_(statistics ? std::move(statistics) : std::make_shared<TaskQueueStatistics>()) {
    switch (mode_) {
        case kQueueModeOwnThread:
            try {
                own_thread_ = std::make_shared<TaskBaseFixedThread>(name_);
            } catch (const std::system_error& e) {
                // Out of threads or memory: the queue is made stopped instead of throwing.
                RTC_LOG(kRtcLsError) << "SerialTaskQueue thread start failed: this=" << this
                                     << ", name=" << name_ << ", error=" << e.what();
            }
            // Still null when the start failed above, which leads to the stopped state set below.
            thread_ = own_thread_;
            break;
        case kQueueModeInline:
            thread_ = std::make_shared<TaskBaseInlineThread>();
            break;
        case kQueueModeSharedThread:
        case kQueueModeSharedThreadNoDetach:
            thread_ = std::move(thread);
            break;
        default:
            break;
    }
    if (!thread_) {
        // Nothing could ever run its tasks: refuse all work from the start.
        is_valid_.store(false);
        // With this already set, the destructor skips Stop, and an explicit Stop only logs and
        // returns before it touches the missing thread.
        is_stopped_.store(true);
        RTC_LOG(kRtcLsError) << "SerialTaskQueue create without a thread: this=" << this
                             << ", mode=" << mode_ << ", name=" << name_;
    }
    RTC_LOG(kRtcLsInfo) << "SerialTaskQueue create: this=" << this << ", thread=" << thread_.get()
                        << ", name=" << name_;
}

SerialTaskQueue::~SerialTaskQueue() {
    if (!is_stopped_.load()) Stop();
}

// Outside a pass running_thread_ holds a default id, which matches no running thread, so the
// comparison is then false for every caller.
bool SerialTaskQueue::IsRunningOnCurrentThread() const {
    return running_thread_.load() == std::this_thread::get_id();
}

// True for the idle function, for example. Such a caller must not post and wait, because the
// thread that would run the task is the one waiting; InvokeInternal and Flush enter a run scope
// instead.
bool SerialTaskQueue::OnOwnThreadOutsideRun() const {
    return own_thread_ && own_thread_->IsCurrentThread() && !IsRunningOnCurrentThread();
}

// Call this without queue_mutex_: a drop function may post to or query this queue, which would
// lock it again.
void SerialTaskQueue::DropAll(TaskDeque& tasks) {
    for (const auto& task : tasks) task->RunDropFunction();
    tasks.clear();
}

void SerialTaskQueue::NoteRefusalLocked(const CoreTask& task, bool data) {
    uint32_t& count = data ? data_drop_count_ : command_drop_count_;
    int64_t& warned_ms = data ? data_drop_warning_ms_ : command_drop_warning_ms_;
    ++count;
    const int64_t now = TimeMillis();
    // Zero means no warning has been written yet. After a warning at 10000 ms, refusals up to and
    // including 12000 ms are only counted; the one at 12001 ms logs again, and its total includes
    // the silent ones.
    if (warned_ms != 0 && now - warned_ms <= kDropWarningIntervalMs) return;
    warned_ms = now;
    if (data) {
        RTC_LOG(kRtcLsError) << "tq:" << this << ", name:" << name_
                             << ",data task queue is too long than " << data_task_limit_
                             << ", now data_task_queue_.size="
                             << data_task_queue_.size() + BatchRemainingLocked(true)
                             << ", drop task:" << task.name() << "-" << task.location().file_line()
                             << ", total drop " << count;
    } else {
        RTC_LOG(kRtcLsError) << "tq:" << this << ", name:" << name_
                             << "command task queue is too long than " << kCommandTaskLimit
                             << ", drop task:" << task.name() << "-" << task.location().file_line()
                             << ", total drop " << count;
    }
}

int32_t SerialTaskQueue::PostTask(const std::shared_ptr<CoreTask>& task) {
    if (!task) return kTaskErrorInvalidParam;
    if (!is_valid_.load()) {
        task->RunDropFunction();
        return kTaskErrorNotReady;
    }
    // Stamped and counted before the lock, to keep the section that the queue's thread contends
    // for short.
    const bool data = task->is_data();
    task->set_post_time_us(TimeMicros());
    if (!data) statistics_->CountIn(kCommand);
    platform::MutexLock lock(queue_mutex_);
    // Checked again because Stop clears the flag under this mutex. Without the second look, a post
    // that passed the first check could queue its task after Stop had emptied the rings, and an
    // invoker would wait for ever.
    if (!is_valid_.load()) {
        lock.unlock();
        task->RunDropFunction();
        return kTaskErrorNotReady;
    }
    const size_t limit = static_cast<size_t>(data ? data_task_limit_ : kCommandTaskLimit);
    const size_t queued = data ? data_task_queue_.size() : command_task_queue_.size();
    // The batch under way counts as queued; it is only looked at near the limit.
    const bool refused = queued >= limit || (queued + batch_.size() >= limit &&
                                             queued + BatchRemainingLocked(data) >= limit);
    if (refused) {
        NoteRefusalLocked(*task, data);
        lock.unlock();
        task->RunDropFunction();
        return kTaskRefused;
    }
    // A flush of one kind holds back new posts of both kinds. A data task posted during a command
    // flush thus lands behind the older data tasks that the flush moved to the held list.
    const bool holding = hold_commands_ || hold_data_;
    if (holding) {
        (data ? held_data_tasks_ : held_command_tasks_).push_back(task);
    } else {
        (data ? data_task_queue_ : command_task_queue_).push_back(task);
    }
    // A command overtakes the data batch under way: put its rest back so the pass comes back for
    // the command after the current task.
    if (!data && !holding && batch_data_ && !batch_.empty()) ReclaimBatchLocked();
    // A scheduled queue is already with its thread and needs no second hand-over. Inline mode goes
    // on regardless, since its posts are meant to return after the queue has run.
    if (scheduled_ && mode_ != kQueueModeInline) return kTaskOk;
    scheduled_ = true;
    // Released first because a thread that runs the queue from within AddQueue comes back into
    // ExecuteTasks, which locks this mutex itself.
    lock.unlock();
    if (thread_->AddQueue(this) == 0) return kTaskOk;
    DiscardAfterThreadRefusal(task.get());
    return kTaskRefused;
}

void SerialTaskQueue::DiscardAfterThreadRefusal(const CoreTask* posted) {
    // The thread has stopped for good, so nothing queued here can run any more. Discard it all
    // (tasks that other posters queued meanwhile included) so no invoker waits for ever, and
    // unschedule so that later posts are refused too.
    TaskDeque dropped;
    {
        platform::MutexLock lock(queue_mutex_);
        ReclaimBatchLocked();
        command_task_queue_.MoveAllTo(dropped);
        data_task_queue_.MoveAllTo(dropped);
        // The refused task may sit in a held list when a flush is under way. Only that one is
        // taken out, as its poster is told of the refusal; the other held tasks stay for the flush
        // to restore. `posted` is compared but not dereferenced, and null matches nothing.
        for (TaskDeque* held : {&held_command_tasks_, &held_data_tasks_}) {
            std::erase_if(*held, [&](const auto& t) {
                if (t.get() != posted) return false;
                dropped.push_back(t);
                return true;
            });
        }
        scheduled_ = false;
    }
    RTC_LOG(kRtcLsError) << "tq:" << this << ", name:" << name_
                         << " thread refused the queue, dropped " << dropped.size() << " tasks";
    DropAll(dropped);
}

void SerialTaskQueue::Run() {
    if (is_stopped_.load()) return;
    // A post from inside one of this queue's own tasks (inline mode): the pass under way on this
    // thread picks the task up, and the run mutex is already ours.
    if (IsRunningOnCurrentThread()) return;
    // A task may release the last outside reference to the queue. This one is declared before the
    // lock, so it is destroyed after it, and run_mutex_ is still alive when it is unlocked.
    const auto keep_alive = weak_from_this().lock();
    platform::MutexLock run_lock(run_mutex_);
    running_thread_.store(std::this_thread::get_id());
    ExecuteTasks(true);
    running_thread_.store(std::thread::id());
}

// Works in two ways: a normal pass claims from the batch and locks only to refill it, while
// kinds_only locks for each task and takes a single one, commands first. The caller must hold
// run_mutex_, directly or through the pass it is called from.
void SerialTaskQueue::ExecuteTasks(bool clear_scheduled, bool commands, bool data,
                                   bool kinds_only) {
    if (kinds_only) {
        // A flush of some kinds from inside a task: one task per turn, so a batch of the other
        // kind never runs here.
        platform::MutexLock lock(queue_mutex_);
        ReclaimBatchLocked();
    }
    int64_t now = TimeMicros();
    for (;;) {
        // Looked at before each task, so a Stop from another thread or from the task just run ends
        // the pass here.
        if (!is_valid_.load()) {
            statistics_->Publish(run_totals_);
            return;
        }
        std::shared_ptr<CoreTask> task = kinds_only ? nullptr : ClaimBatchedTask();
        // batch_data_ can be read without queue_mutex_ because only the thread holding run_mutex_,
        // this one, changes it.
        bool command = task && !batch_data_;
        if (!task) {
            statistics_->Publish(run_totals_);
            platform::MutexLock lock(queue_mutex_);
            if (kinds_only) {
                if (!command_task_queue_.empty() && commands) {
                    task = std::move(command_task_queue_.front());
                    command_task_queue_.pop_front();
                    command = true;
                } else if (!data_task_queue_.empty() && data) {
                    task = std::move(data_task_queue_.front());
                    data_task_queue_.pop_front();
                }
            } else {
                RefillBatchLocked();
                task = ClaimBatchedTask();
                command = task && !batch_data_;
            }
            if (!task) {
                // Cleared under the same lock that found nothing to run. A post therefore either
                // comes earlier and is seen by this pass, or comes later, finds the flag false and
                // wakes the thread; no task is left stranded. Nested runs leave the flag to the
                // pass that owns it.
                if (clear_scheduled) scheduled_ = false;
                return;
            }
            lock.unlock();
            // Read afresh so that time spent publishing and waiting for the lock is not charged to
            // the next task.
            now = TimeMicros();
        }
        if (command) ++run_totals_.commands_out;
        if (task->type() == kTaskTypeFlush || task->type() == kTaskTypeInvoke) {
            statistics_->Publish(run_totals_);
        }
        // One clock read per task: the end of one run is the start of the next.
        const int64_t t0 = now;
        // No queue_mutex_ is held here, so the task is free to post to, flush or stop this queue.
        task->Run();
        now = TimeMicros();
        statistics_->AccumulateRun(now - t0, now, *task, run_totals_);
    }
}

void SerialTaskQueue::RefillBatchLocked() {
    // Loses nothing: a refill happens only after a claim found the batch used up, and claimed
    // tasks were moved out.
    batch_.clear();
    // Data is chosen only when no command waits. With 70 commands and 5 data tasks the batches are
    // 64 commands, 6 commands, then 5 data tasks. With both rings empty the batch stays empty and
    // the next claim gives null.
    TaskRing& source = command_task_queue_.empty() ? data_task_queue_ : command_task_queue_;
    batch_data_ = &source == &data_task_queue_;
    const size_t n = std::min(source.size(), kMaxBatch);
    for (size_t i = 0; i < n; ++i) {
        batch_.push_back(std::move(source.front()));
        source.pop_front();
    }
    batch_next_.store(0, std::memory_order_release);
}

void SerialTaskQueue::ReclaimBatchLocked() {
    const size_t n = batch_.size();
    if (n == 0) return;
    // The exchange takes all unclaimed indexes in one step. A claimer running at the same moment
    // either got its index before, and `from` lies past it, or gets n or more and backs off, so no
    // task is taken twice or lost.
    const size_t from = batch_next_.exchange(n, std::memory_order_acq_rel);
    if (from >= n) return;
    TaskRing& target = batch_data_ ? data_task_queue_ : command_task_queue_;
    // Goes backwards because each push lands in front. For a batch of 10 with 3 claimed, indexes 9
    // down to 3 are pushed and the ring then starts 3, 4, 5, in the original order.
    for (size_t i = n; i-- > from;) target.push_front(std::move(batch_[i]));
}

size_t SerialTaskQueue::BatchRemainingLocked(bool data) const {
    const size_t n = batch_.size();
    if (n == 0 || batch_data_ != data) return 0;
    const size_t next = batch_next_.load(std::memory_order_acquire);
    // A claim that loses to a reclaim can leave the index past n, for example 65 for 64. Without
    // the check the unsigned subtraction would wrap to a huge count.
    return next >= n ? 0 : n - next;
}

std::shared_ptr<CoreTask> SerialTaskQueue::ClaimBatchedTask() {
    const size_t n = batch_.size();
    if (batch_next_.load(std::memory_order_relaxed) >= n) return nullptr;
    // This step alone decides who owns the element; the load above just spares the increment on a
    // used-up batch. An index of n or more here means a reclaim came in between.
    const size_t i = batch_next_.fetch_add(1, std::memory_order_acq_rel);
    if (i >= n) return nullptr;
    return std::move(batch_[i]);
}

void SerialTaskQueue::InvokeInternal(const Location& location, void* context,
                                     void (*thunk)(void*)) {
    if (!thunk) return;
    if (!is_valid_.load()) {
        RTC_LOG(kRtcLsError) << "in SerialTaskQueue::InvokeInternal, state error, is_valid_="
                             << (is_valid_.load() ? 1 : 0);
        return;
    }
    if (OnOwnThreadOutsideRun()) {
        SerialTaskQueueRunScope scope(run_mutex_, running_thread_);
        // The scope has marked this thread as running, so the second call takes the direct branch
        // below and does not recurse further.
        InvokeInternal(location, context, thunk);
        return;
    }
    // Queuing and waiting here would deadlock: the new task could not start until the current one
    // returned. The direct call is still counted in and out as a command.
    if (IsRunningOnCurrentThread()) {
        statistics_->CountIn(kCommand);
        const int64_t t0 = TimeMicros();
        thunk(context);
        statistics_->CountOut(kCommand);
        statistics_->RecordDirectRun(TimeMicros() - t0);
        return;
    }
    const auto task = std::make_shared<InvokeTask>(location, context, thunk);
    // `context` usually points into the caller's stack, so a queued task must have run or been
    // dropped before this returns. A post that failed has nothing to wait for.
    if (PostTask(task) == kTaskOk) task->Wait();
}

// Puts a marker behind the queued tasks of each asked kind and waits until the markers have run.
// The other kind and all new posts are parked in the held lists meanwhile, and RestoreHeldTasks
// puts them back.
void SerialTaskQueue::Flush(bool flush_commands, bool flush_data) {
    if (!flush_commands && !flush_data) return;
    if (!is_valid_.load()) return;
    if (OnOwnThreadOutsideRun()) {
        SerialTaskQueueRunScope scope(run_mutex_, running_thread_);
        Flush(flush_commands, flush_data);
        return;
    }
    const std::thread::id self = std::this_thread::get_id();
    const bool in_task = IsRunningOnCurrentThread();
    // Taken conditionally, so outside the analysis; it guards no data, only one flush at a time.
    std::unique_lock<platform::Mutex> flush_lock(flush_mutex_, std::defer_lock);
    if (in_task) {
        // Never wait for the flush mutex from inside a task: its holder may be waiting for this
        // very task (for its marker to run, or for the run pass to end). Run the queued tasks of
        // the asked kinds here instead; that also runs the other flush's markers.
        if (flush_owner_.load() == self || !flush_lock.try_lock()) {
            ExecuteTasks(false, flush_commands, flush_data, true);
            return;
        }
    } else {
        flush_lock.lock();
    }
    flush_owner_.store(self);

    std::future<void> commands_done;
    std::future<void> data_done;
    bool wait_current_pass = false;
    {
        platform::MutexLock lock(queue_mutex_);
        hold_commands_ = flush_commands;
        hold_data_ = flush_data;
        // Brings the unclaimed batch back first, so the emptiness test sees those tasks and the
        // markers land behind them.
        ReclaimBatchLocked();
        if (!is_valid_.load()) {
            // Stopped meanwhile: nothing will run; restore below drops what is held.
        } else if (command_task_queue_.empty() && data_task_queue_.empty()) {
            // Empty rings do not mean idle: the last task may still be running. New posts are held
            // back, so they cannot prolong the pass being waited for.
            wait_current_pass = !in_task && scheduled_;
        } else {
            if (flush_commands) {
                auto marker = std::make_shared<FlushTask>(AVBASE_LOCATION("Flush"));
                commands_done = marker->GetFuture();
                command_task_queue_.push_back(std::move(marker));
            } else {
                // Leaves only the asked kind in the rings. Flush(false, true) with command c1 and
                // data d1, d2 parks c1 and leaves d1, d2 and the marker to run.
                MoveToFront(command_task_queue_, held_command_tasks_);
            }
            if (flush_data) {
                auto marker = std::make_shared<FlushTask>(AVBASE_LOCATION("Flush"));
                data_done = marker->GetFuture();
                data_task_queue_.push_back(std::move(marker));
            } else {
                MoveToFront(data_task_queue_, held_data_tasks_);
            }
            // No wake-up needed: a queue with queued tasks is scheduled or being run.
        }
    }
    if (wait_current_pass) {
        WaitCurrentTaskExit();
    } else if (in_task) {
        // A caller inside a task cannot wait for its own pass, so it drains the rings here,
        // markers included. The scheduled flag is left alone.
        ExecuteTasks(false);
    } else {
        if (commands_done.valid()) commands_done.wait();
        if (data_done.valid()) data_done.wait();
    }
    RestoreHeldTasks();
    // Cleared while flush_lock is still held, so the id of the next flush cannot be overwritten.
    flush_owner_.store(std::thread::id());
}

void SerialTaskQueue::RestoreHeldTasks() {
    TaskDeque dropped_commands;
    TaskDeque dropped_data;
    bool hand_over = false;
    {
        platform::MutexLock lock(queue_mutex_);
        ReclaimBatchLocked();
        if (!is_valid_.load()) {
            dropped_commands.swap(held_command_tasks_);
            dropped_data.swap(held_data_tasks_);
        } else {
            // Held tasks return and the hold flags drop under one lock, so any later post lands
            // behind them.
            command_task_queue_.PrependAll(held_command_tasks_);
            data_task_queue_.PrependAll(held_data_tasks_);
        }
        hold_commands_ = false;
        hold_data_ = false;
        // A pass may have found the rings empty and unscheduled the queue while these tasks were
        // held. Nobody would come back for them without a new hand-over.
        if (!scheduled_ && (!command_task_queue_.empty() || !data_task_queue_.empty())) {
            scheduled_ = true;
            hand_over = true;
        }
    }
    DropAll(dropped_commands);
    dropped_data.clear();
    if (hand_over && thread_->AddQueue(this) != 0) DiscardAfterThreadRefusal(nullptr);
}

void SerialTaskQueue::WaitCurrentTaskExit() {
    if (IsRunningOnCurrentThread()) {
        RTC_LOG(kRtcLsError) << "call WaitCurrentTaskExit in task queue thread , will dead lock!!!";
        return;
    }
    // Takes the mutex only to let it go again. It waits for the whole pass, not just one task:
    // with five tasks queued on a live queue, the pass normally runs them all first.
    platform::MutexLock wait(run_mutex_);
}

void SerialTaskQueue::ClearDataTasks() {
    // Declared outside the locked block so that the tasks are destroyed after the unlock; their
    // destructors may call into this queue.
    TaskDeque discarded;
    {
        platform::MutexLock lock(queue_mutex_);
        ReclaimBatchLocked();
        data_task_queue_.MoveAllTo(discarded);
    }
}

int32_t SerialTaskQueue::GetDataTaskCount() {
    platform::MutexLock lock(queue_mutex_);
    // With 10 tasks in the ring and a data batch of 64 of which 60 are claimed, this gives 14. The
    // running task and tasks held by a flush are not included.
    return static_cast<int32_t>(data_task_queue_.size() + BatchRemainingLocked(true));
}

int32_t SerialTaskQueue::GetCommandTaskCount() {
    platform::MutexLock lock(queue_mutex_);
    return static_cast<int32_t>(command_task_queue_.size() + BatchRemainingLocked(false));
}

uint32_t SerialTaskQueue::GetDataDropCount() {
    platform::MutexLock lock(queue_mutex_);
    return data_drop_count_;
}

uint32_t SerialTaskQueue::GetCommandDropCount() {
    platform::MutexLock lock(queue_mutex_);
    return command_drop_count_;
}

void SerialTaskQueue::Stop() {
    TaskDeque commands;
    TaskDeque data;
    TaskDeque held_commands;
    TaskDeque held_data;
    {
        platform::MutexLock lock(queue_mutex_);
        // Tested under the lock, so when two threads stop the queue at once only one carries on.
        if (is_stopped_.load()) {
            RTC_LOG(kRtcLsError) << "serial task queue stop, is_stopped_ is true, this=" << this;
            return;
        }
        is_stopped_.store(true);
        is_valid_.store(false);
        // Takes the unclaimed rest away from a pass under way, so those tasks are dropped here and
        // not run.
        ReclaimBatchLocked();
        RTC_LOG(kRtcLsInfo) << "serial task queue stop begine: this=" << this
                            << ", thread=" << thread_.get()
                            << ",command_size=" << command_task_queue_.size()
                            << ", data_size=" << data_task_queue_.size();
        command_task_queue_.MoveAllTo(commands);
        data_task_queue_.MoveAllTo(data);
        // Tasks held back by a flush in progress are ended too, so their invokers are released.
        held_commands.swap(held_command_tasks_);
        held_data.swap(held_data_tasks_);
    }
    // Drop functions and task destructors run outside the lock (they may reach this queue).
    DropAll(commands);
    DropAll(held_commands);
    data.clear();
    held_data.clear();

    // Registered loopers and timers go before the thread is released, so the dispatcher stops
    // feeding a queue that has ended.
    TaskBaseDispatcher::GetInstance().RemoveQueue(this);
    if (thread_) {
        thread_->RemoveQueue(this);
        if (mode_ == kQueueModeSharedThread) {
            thread_->DetachQueue(this);
        } else if (mode_ == kQueueModeOwnThread) {
            thread_->Stop();
        }
    }
    // Comes last: once it returns, no task of this queue is running. When Stop is called from
    // inside a task, it logs and returns at once, and that task is still finishing.
    WaitCurrentTaskExit();
    RTC_LOG(kRtcLsInfo) << "serial task queue stop success: this=" << this;
}

int32_t SerialTaskQueue::SetThreadIdleFunction(std::function<int32_t()> fn) {
    // own_thread_ is also null in mode 1 when the thread could not be started.
    if (mode_ != kQueueModeOwnThread || !own_thread_) return kTaskErrorInvalidParam;
    own_thread_->SetIdleFunction(std::move(fn));
    return kTaskOk;
}

std::string SerialTaskQueue::GetThreadName() const {
    switch (mode_) {
        case kQueueModeOwnThread:
            return name_;
        case kQueueModeInline:
            return {};
        default:
            return thread_ ? thread_->GetName() : std::string();
    }
}

bool SerialTaskQueue::HasThreadName(const std::string& name) const {
    return GetThreadName() == name;
}

LooperHandle SerialTaskQueue::StartLooperTask(int32_t period_ms, std::function<void()> body) {
    if (!is_valid_.load()) {
        RTC_LOG(kRtcLsError) << "StartLooperTask on a stopped queue, this=" << this;
        return nullptr;
    }
    return TaskBaseDispatcher::GetInstance().RegisterLoop(
        weak_from_this().lock(), period_ms, std::move(body), AVBASE_LOCATION("StartLooperTask"),
        false);
}

int32_t SerialTaskQueue::StopLooperTask(const LooperHandle& handle) {
    return TaskBaseDispatcher::GetInstance().UnregisterLoop(this, handle);
}

std::shared_ptr<TimerHandle> SerialTaskQueue::StartTimerTask(const std::shared_ptr<CoreTask>& task,
                                                             int32_t interval_ms, uint64_t* id,
                                                             bool repeat, int32_t* error) {
    if (!is_valid_.load()) {
        RTC_LOG(kRtcLsError) << "StartTimerTask on a stopped queue, this=" << this;
        // `error` may be null. On this path *id is not written.
        if (error) *error = kTaskErrorNotReady;
        return nullptr;
    }
    return TaskBaseDispatcher::GetInstance().RegisterTimer(weak_from_this().lock(), task,
                                                           interval_ms, id, repeat, error);
}

int32_t SerialTaskQueue::StopTimerTask(const std::shared_ptr<TimerHandle>& handle) {
    // No state check here: the handle alone names the timer, so the call is passed on for a
    // stopped queue as well.
    return TaskBaseDispatcher::GetInstance().UnregisterTimer(handle);
}

}  // namespace avbase
