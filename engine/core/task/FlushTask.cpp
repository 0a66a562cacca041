#include "engine/core/task/FlushTask.h"

namespace avbase {

FlushTask::FlushTask(const Location& location) : CoreTask(location, "flush_task", kTaskTypeFlush) {}

FlushTask::~FlushTask() {
    // A marker discarded unrun still releases its waiter.
    if (!done_.exchange(true, std::memory_order_acq_rel)) signal_.set_value();
}

bool FlushTask::Run() {
    if (!done_.exchange(true, std::memory_order_acq_rel)) signal_.set_value();
    return true;
}

}  // namespace avbase
