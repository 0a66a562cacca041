/*
 * Keeps the record of the current task and decides when a long run is reported. The thread running
 * the loop fills it in before a task and clears the id after it. A checking thread takes a
 * snapshot with running() and hands it to blockConfirmAndReport(), which compares it with the
 * record again.
 */
#include "engine/core/async/TaskRuningInfo.h"

#include "engine/core/async/LooperStats.h"
#include "engine/core/async/SystemLog.h"
#include "engine/core/async/TaskTime.h"
#include "platform/MutexLock.h"

namespace avbase::async_task {

void TaskRuningInfo::SetRunning(const Task& task) {
    const int64_t now = NowMs();
    platform::MutexLock lock(mutex_);
    running_id_ = task.id();
    planned_ = task.nextRunTime();
    start_ = now;
    end_ = -1;
    group_ = task.tag().group;
    name_ = task.tag().name;
}

void TaskRuningInfo::SetFinished(const Task& task) {
    const int64_t now = NowMs();
    platform::MutexLock lock(mutex_);
    // After a takeover the record can belong to the newer thread's task, so a blocked task that
    // returns late leaves it alone.
    if (running_id_ != task.id()) return;
    end_ = now;
    running_id_ = 0;
}

TaskRuningInfo::Snapshot TaskRuningInfo::running() const {
    platform::MutexLock lock(mutex_);
    return Snapshot{running_id_, start_};
}

bool TaskRuningInfo::blockConfirmAndReport(const std::string& looper_name, Task::Id id,
                                           int64_t start, int64_t threshold_ms) {
    const int64_t now = NowMs();
    std::string group;
    std::string name;
    int64_t planned = 0;
    {
        platform::MutexLock lock(mutex_);
        // The start is compared as well because a repeating task keeps its id from run to run.
        if (running_id_ != id || start_ != start) return false;
        // A report at 20000 with a threshold of 3000 holds back others until 23000.
        if (last_reported_id_ == id || next_report_time_ > now) return false;
        group = group_;
        name = name_;
        planned = planned_;
        last_reported_id_ = id;
        next_report_time_ = now + threshold_ms;
    }
    const int64_t cost = now - start;
    detail::SystemLog("[%s:%d] %s looper block case task[%s, %s] runTime(%lld)! ", __func__,
                      __LINE__, looper_name.c_str(), group.c_str(), name.c_str(),
                      static_cast<long long>(cost));
    detail::ReportBlockEvent(looper_name, group, name, planned, start, cost);
    return true;
}

}  // namespace avbase::async_task
