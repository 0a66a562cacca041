#pragma once
// What runs a serial task queue. A queue that has become scheduled hands itself to its thread
// (AddQueue); the thread calls the queue's Run to drain it. Two kinds: TaskBaseFixedThread (an OS
// thread of its own) and TaskBaseInlineThread (runs the queue at once on the caller's thread).
// Ownership: queues hold their thread by std::shared_ptr; a thread never owns its queues (a queue
// removes itself with RemoveQueue before it goes away). Thread contract: every operation may be
// called from any thread.

#include <cstdint>
#include <string>

namespace avbase {

class SerialTaskQueue;

class TaskBaseThread {
  public:
    virtual ~TaskBaseThread() = default;

    // Ends the thread for good (the fixed thread joins its OS thread unless called on it).
    virtual void Stop() = 0;
    // Hands a scheduled queue to the thread: 0, or -1 once the thread has stopped.
    virtual int32_t AddQueue(SerialTaskQueue* queue) = 0;
    // Forgets every pending hand-over of `queue`; 0.
    virtual int32_t RemoveQueue(SerialTaskQueue* queue) = 0;
    // A shared-thread queue that stops says goodbye (nothing to do for the kinds here).
    virtual void DetachQueue(SerialTaskQueue* queue) = 0;
    // Switches busy/idle time keeping (off at construction).
    virtual void SetStatisticsEnabled(bool enabled) = 0;
    // Busy share in percent since the last call, or -1 when not measured; resets the figures.
    virtual int32_t GetLoadPercent() = 0;
    // The OS thread handle as hexadecimal text ("" for the inline thread).
    virtual std::string GetThreadIdText() const = 0;
    // The thread's name ("" for the inline thread).
    virtual std::string GetName() const = 0;
    // The thread body of the fixed thread (run by its OS thread only); nothing for the inline one.
    virtual void Run() = 0;
};

}  // namespace avbase
