#pragma once
// The task of SerialTaskQueue::InvokeInternal: runs a caller's thunk(context) once and then
// releases the caller waiting in Wait. Its drop function (set at construction) and its destructor
// release the caller too, so a refused or discarded invoke never leaves it waiting; the thunk has
// then not run. One allocation per invoke: the signal lives in the task.
// Thread contract: Wait on the invoking thread; Run, the drop function and the destructor on any
// thread; the release happens once and makes the thunk's effects visible to the waiter.

#include <atomic>

#include "engine/core/task/CoreTask.h"

namespace avbase {

class InvokeTask final : public CoreTask {
  public:
    InvokeTask(const Location& location, void* context, void (*thunk)(void*));
    ~InvokeTask() override;

    bool Run() override;
    // Returns once the thunk has run or the task has been dropped.
    void Wait() const;

  private:
    void Release();

    void* const context_;
    void (*const thunk_)(void*);
    std::atomic<bool> released_{false};
};

}  // namespace avbase
