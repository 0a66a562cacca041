#include "engine/core/task/InvokeTask.h"

namespace avbase {

InvokeTask::InvokeTask(const Location& location, void* context, void (*thunk)(void*))
    : CoreTask(location, "invoke", kTaskTypeInvoke), context_(context), thunk_(thunk) {
    // The queue calls the drop function while it holds the task, so `this` is alive then.
    set_drop_function([this] { Release(); });
}

InvokeTask::~InvokeTask() {
    Release();
}

bool InvokeTask::Run() {
    if (!released_.load(std::memory_order_acquire)) thunk_(context_);
    Release();
    return true;
}

void InvokeTask::Wait() const {
    released_.wait(false, std::memory_order_acquire);
}

void InvokeTask::Release() {
    if (!released_.exchange(true, std::memory_order_acq_rel)) released_.notify_all();
}

}  // namespace avbase
