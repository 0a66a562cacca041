/*
 * Holds the start and stop transitions of the running flag, the step that a synchronous wake-up
 * runs on its caller's thread, and the factory that picks an executor class from the kind value.
 */
#include "engine/core/async/TaskExecutor.h"

#include "engine/core/async/TaskDynamicThreadExecutor.h"

namespace avbase::async_task {

bool TaskExecutor::start() {
    // The compare-and-swap lets just one of several concurrent callers get true, which the thread
    // executor relies on to do its own start or stop work once.
    bool expected = false;
    return running_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

bool TaskExecutor::stop() {
    bool expected = true;
    return running_.compare_exchange_strong(expected, false, std::memory_order_acq_rel);
}

std::string TaskExecutor::threadName(uint64_t) const {
    return name_;
}

bool TaskSyncExecutor::wakeup(bool) {
    if (!running()) return false;
    runOnce();
    return true;
}

std::shared_ptr<TaskExecutor> MakeTaskExecutor(int64_t kind, const std::string& name,
                                               uint64_t granularity_ms,
                                               TaskExecutor::RunFunction run) {
    if (kind < 0) return std::make_shared<TaskManualExecutor>(name, std::move(run));
    if (kind == 0) return std::make_shared<TaskSyncExecutor>(name, std::move(run));
    return std::make_shared<TaskDynamicThreadExecutor>(
        name, std::move(run), static_cast<uint64_t>(kind), static_cast<int64_t>(granularity_ms));
}

}  // namespace avbase::async_task
