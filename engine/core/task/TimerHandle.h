#pragma once
// The handle of a timer registered with the dispatcher (SerialTaskQueue::StartTimerTask); give it
// back to StopTimerTask to cancel. Holding it keeps the timer's task object, not the timer, alive.
// Only the dispatcher makes handles.

#include <cstdint>

namespace avbase {

class TaskBaseDispatcher;
namespace detail {
class TimerTask;
}  // namespace detail

class TimerHandle {
  public:
    virtual ~TimerHandle() = default;
    virtual uint64_t GetId() const = 0;

  private:
    friend class TaskBaseDispatcher;
    virtual detail::TimerTask* AsTimerTask() { return nullptr; }
};

}  // namespace avbase
