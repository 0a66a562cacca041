/*
 * Holds a looper's tasks in a heap ordered by due time, with two maps by id for the waiting and
 * the running ones. add() puts a task in the heap and the waiting map together; takeDue() moves
 * the earliest due one to the running map, from where add() brings a repeating task back or
 * removeRunning() lets it go. Finished tasks are dropped from the heap once they reach its top.
 */
#include "engine/core/async/TaskSchedule.h"

#include <algorithm>
#include "platform/MutexLock.h"

namespace avbase::async_task {
namespace {

// std::push_heap keeps the greatest element first, so "greater" puts the earliest task on top.
struct LaterFirst {
    bool operator()(const std::shared_ptr<Task>& a, const std::shared_ptr<Task>& b) const {
        const int64_t ta = a->nextRunTime();
        const int64_t tb = b->nextRunTime();
        if (ta != tb) return ta > tb;
        return a->id() > b->id();
    }
};

bool Finished(const Task& task) {
    const Task::State s = task.state();
    return s == Task::kDone || s == Task::kCancelled;
}

}  // namespace

bool TaskSchedule::add(const std::shared_ptr<Task>& task) {
    if (!task) return false;
    platform::MutexLock lock(mutex_);
    // A repeating task changes maps under one lock, so collectGroup() finds it in one or the
    // other.
    running_.erase(task->id());
    if (!waiting_.emplace(task->id(), task).second) return false;
    heap_.push_back(task);
    std::push_heap(heap_.begin(), heap_.end(), LaterFirst{});
    heap_count_.fetch_add(1, std::memory_order_release);
    return true;
}

void TaskSchedule::dropFinishedLocked() {
    while (!heap_.empty() && Finished(*heap_.front())) {
        std::pop_heap(heap_.begin(), heap_.end(), LaterFirst{});
        waiting_.erase(heap_.back()->id());
        heap_.pop_back();
        heap_count_.fetch_sub(1, std::memory_order_release);
    }
}

void TaskSchedule::dropFinished() {
    platform::MutexLock lock(mutex_);
    dropFinishedLocked();
}

std::shared_ptr<Task> TaskSchedule::takeDue(int64_t now) {
    if (heapCount() == 0) return nullptr;
    platform::MutexLock lock(mutex_);
    dropFinishedLocked();
    if (heap_.empty()) return nullptr;
    const std::shared_ptr<Task>& top = heap_.front();
    if (top->state() > Task::kWaiting) return nullptr;
    // With ahead_ at 10 and now at 1000, a task due at 1010 is taken and one due at 1011 is left.
    if (top->nextRunTime() > now + static_cast<int64_t>(ahead_)) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), LaterFirst{});
    std::shared_ptr<Task> task = std::move(heap_.back());
    heap_.pop_back();
    heap_count_.fetch_sub(1, std::memory_order_release);
    waiting_.erase(task->id());
    running_[task->id()] = task;
    return task;
}

int64_t TaskSchedule::waitUntilNext(int64_t now) {
    platform::MutexLock lock(mutex_);
    dropFinishedLocked();
    if (heap_.empty()) return -1;
    const int64_t next = heap_.front()->nextRunTime();
    if (next < 1) return 0;
    // An overdue task gives 0, since the thread executor takes a negative wait as a sleep until
    // signalled: due at 950 and asked at 1000, the result is 0 and not -50.
    return std::max<int64_t>(next - now, 0);
}

void TaskSchedule::removeRunning(Task::Id id) {
    platform::MutexLock lock(mutex_);
    running_.erase(id);
}

// Returns shared pointers, so the caller can wait on a task without holding the mutex that add()
// and takeDue() need.
std::vector<std::shared_ptr<Task>> TaskSchedule::collectGroup(const std::string& group) {
    std::vector<std::shared_ptr<Task>> found;
    platform::MutexLock lock(mutex_);
    for (const auto* map : {&waiting_, &running_}) {
        for (const auto& [id, task] : *map) {
            if (task->tag().group == group) found.push_back(task);
        }
    }
    return found;
}

}  // namespace avbase::async_task
