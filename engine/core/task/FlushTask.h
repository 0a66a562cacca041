#pragma once
// The marker a flush places behind the queued tasks: running it (once) fulfils a one-shot signal.
// A marker destroyed without having run fulfils the signal too, so a waiter is released even when
// the marker is discarded. Made only by SerialTaskQueue::Flush. Thread contract: Run and the
// destructor may race only as "ran on the queue thread, released elsewhere"; the signal fires once.

#include <atomic>
#include <future>

#include "engine/core/task/CoreTask.h"

namespace avbase {

class FlushTask final : public CoreTask {
  public:
    explicit FlushTask(const Location& location);
    ~FlushTask() override;

    bool Run() override;
    // The completion signal's future; call once.
    std::future<void> GetFuture() { return signal_.get_future(); }
    bool done() const { return done_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> done_{false};
    std::promise<void> signal_;
};

}  // namespace avbase
