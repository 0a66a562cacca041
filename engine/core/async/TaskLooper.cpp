/*
 * Ties a schedule, a record of the running task and an executor into one task queue. A post goes
 * through makeTask(), which queues the task, wakes the executor and runs checkBlock(). The
 * executor calls back into runOnce(), which takes one due task, runs it and returns the wait until
 * the next. checkBlock() works on the threads that post or cancel, so a stuck task comes to light
 * with a later call of theirs. The free functions at the end forward to a looper made on first
 * use.
 */
#include "engine/core/async/TaskLooper.h"

#include "engine/core/async/LooperStats.h"
#include "engine/core/async/SystemLog.h"
#include "engine/core/async/TaskTime.h"
#include "platform/NoDestructor.h"

namespace avbase::async_task {

// The executor is given name_ because name has been moved from by then. Its callback holds a bare
// pointer to this looper, so the executor's threads must end before the looper's members do.
TaskLooper::TaskLooper(std::string name, int64_t kind, uint64_t granularity_ms)
    : name_(std::move(name)),
      kind_(kind),
      granularity_(granularity_ms),
      schedule_(std::make_shared<TaskSchedule>(granularity_ms)),
      running_info_(std::make_shared<TaskRuningInfo>()),
      executor_(MakeTaskExecutor(kind, name_, granularity_ms, [this] { return runOnce(); })) {}

TaskLooper::~TaskLooper() {
    if (started()) executor_->stop();
}

bool TaskLooper::start() {
    bool expected = false;
    if (!started_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
    return executor_->start();
}

std::shared_ptr<Task> TaskLooper::makeTask(Task::Body body, int64_t interval_ms, int64_t count,
                                           bool run_now, TaskTag tag) {
    auto task = std::make_shared<Task>(schedule_->nextId(), interval_ms, count, std::move(tag),
                                       std::move(body));
    if (run_now) task->setNextRunTime(NowMs());
    // The task must be queued before the wake-up: a synchronous executor runs its step inside
    // wakeup(), on this thread, and would otherwise not find the task.
    schedule_->add(task);
    executor_->wakeup(false);
    checkBlock();
    return task;
}

std::shared_ptr<Task> TaskLooper::post(Task::Body body, TaskTag tag) {
    if (!started()) return nullptr;
    return makeTask(std::move(body), 0, 1, false, std::move(tag));
}

std::shared_ptr<Task> TaskLooper::postDelayed(Task::Body body, int64_t delay_ms, TaskTag tag) {
    if (!started() || kind_ == 0) return nullptr;
    return makeTask(std::move(body), delay_ms, 1, false, std::move(tag));
}

std::shared_ptr<Task> TaskLooper::postRepeating(Task::Body body, int64_t interval_ms, int64_t count,
                                                bool run_now, TaskTag tag) {
    if (!started() || kind_ == 0) return nullptr;
    return makeTask(std::move(body), interval_ms, count, run_now, std::move(tag));
}

size_t TaskLooper::cancel(const std::string& group, int64_t timeout_ms) {
    if (!started()) return 0;
    const auto tasks = schedule_->collectGroup(group);
    size_t cancelled = 0;
    // Tasks that are not running go first, because the second pass can wait up to the time-out on
    // a running one, and meanwhile the executor could start another task of the group.
    for (const auto& task : tasks) {
        if (task->state() != Task::kRunning && task->cancel(timeout_ms)) ++cancelled;
    }
    for (const auto& task : tasks) {
        if (task->cancel(timeout_ms)) ++cancelled;
    }
    if (cancelled > 0) schedule_->dropFinished();
    checkBlock();
    return cancelled;
}

void TaskLooper::checkBlock() {
    if (!running_info_->beginCheck()) return;  // another check is under way
    const TaskRuningInfo::Snapshot running = running_info_->running();
    const int64_t threshold = blockThreshold();
    // The tests run left to right. With a threshold of 3000, a task started at 10000 passes at
    // 13001 but not at 13000. It can then be reported even if nothing else is queued, while the
    // forced wake-up needs a queued task, due now or later.
    if (running.id != 0 && running.start >= 1 && NowMs() - running.start > threshold &&
        running_info_->blockConfirmAndReport(name_, running.id, running.start, threshold) &&
        schedule_->waitUntilNext(NowMs()) >= 0 && !executor_->wakeup(true)) {
        detail::SystemLog("[%s:%d] %s <%p> looper force wakeup error!", __func__, __LINE__,
                          name_.c_str(), static_cast<void*>(this));
    }
    running_info_->endCheck();
}

int64_t TaskLooper::runOnce() {
    if (auto task = schedule_->takeDue(NowMs())) {
        const int64_t planned = task->nextRunTime();
        running_info_->SetRunning(*task);
        const int64_t t0 = NowMs();
        const int result = task->run();
        const int64_t t1 = NowMs();
        // Must come before the task is added back: another pool thread could take it at once, and
        // SetFinished() matches on the id alone, so a late call would clear the record of the new
        // run.
        running_info_->SetFinished(*task);
        const int32_t period = cost_report_period_.load(std::memory_order_relaxed);
        if (period > 0) {
            detail::ReportCostEvent(name_, task->tag().group, task->tag().name, planned, t0, t1,
                                    period);
        }
        if (result == Task::kRunsAgain) {
            schedule_->add(task);
        } else {
            schedule_->removeRunning(task->id());
        }
    }
    return schedule_->waitUntilNext(NowMs());
}

std::shared_ptr<Task> TaskLooperHandle::post(Task::Body body, TaskTag tag) const {
    return looper ? looper->post(std::move(body), std::move(tag)) : nullptr;
}

std::shared_ptr<Task> TaskLooperHandle::postDelayed(Task::Body body, int64_t delay_ms,
                                                    TaskTag tag) const {
    return looper ? looper->postDelayed(std::move(body), delay_ms, std::move(tag)) : nullptr;
}

size_t TaskLooperHandle::cancel(const std::string& group, int64_t timeout_ms) const {
    return looper ? looper->cancel(group, timeout_ms) : 0;
}

TaskLooperHandle CreateTaskLooper(const std::string& name, int64_t kind, uint64_t granularity_ms) {
    auto looper = std::make_shared<TaskLooper>(name, kind, granularity_ms);
    looper->start();
    return TaskLooperHandle{name, std::move(looper)};
}

TaskLooper& GetDefaultLooper() {
    // Initialising a function-local static is thread-safe in C++, so concurrent first callers wait
    // until one of them has built and started the looper.
    static TaskLooper& looper = []() -> TaskLooper& {
        // Never destroyed: used until exit.
        static ::platform::NoDestructor<TaskLooper> storage("BaseATsk-DEF", 3, 0);
        storage->start();
        return *storage;
    }();
    return looper;
}

std::shared_ptr<Task> PostTask(Task::Body body, TaskTag tag) {
    return GetDefaultLooper().post(std::move(body), std::move(tag));
}

std::shared_ptr<Task> PostDelayedTask(Task::Body body, int64_t delay_ms, TaskTag tag) {
    return GetDefaultLooper().postDelayed(std::move(body), delay_ms, std::move(tag));
}

std::shared_ptr<Task> PostRepeatingTask(Task::Body body, int64_t interval_ms, int64_t count,
                                        bool run_now, TaskTag tag) {
    return GetDefaultLooper().postRepeating(std::move(body), interval_ms, count, run_now,
                                            std::move(tag));
}

size_t CancelTask(const std::string& group, int64_t timeout_ms) {
    return GetDefaultLooper().cancel(group, timeout_ms);
}

}  // namespace avbase::async_task
