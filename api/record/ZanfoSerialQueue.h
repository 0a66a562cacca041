#pragma once
// ZanfoSerialQueue: a named serial queue of the recording layer (the counterpart of a private
// serial dispatch queue). Tasks run one at a time, in post order, on one thread of its own named
// after the label (cut to the kernel's 15 characters). A task never runs inside another of the same
// queue: `sync` called from a task of this queue runs its task at once on that thread.
// Destruction runs the tasks already queued, then joins the thread; posts after that are refused
// (false) and their task is destroyed on the caller's thread. When the last owner lets go from a
// task of the queue itself, the thread is detached and ends after the queued tasks.
// Thread contract: every function from any thread. Everything a poster wrote before `async` is
// visible to the task.

#include <functional>
#include <memory>
#include <string>

namespace zanfo {

class ZanfoSerialQueue {
  public:
    explicit ZanfoSerialQueue(std::string label);
    ~ZanfoSerialQueue();
    ZanfoSerialQueue(const ZanfoSerialQueue&) = delete;
    ZanfoSerialQueue& operator=(const ZanfoSerialQueue&) = delete;

    // Queues `task`; false (task destroyed at once) for an empty task or a queue that ended.
    bool async(std::function<void()> task);
    // Runs `task` on the queue and waits for it; at once when called from the queue's thread.
    // False when it could not run.
    bool sync(const std::function<void()>& task);
    // Whether the caller runs on this queue's thread.
    bool isCurrent() const;
    const std::string& label() const { return label_; }

  private:
    struct Shared;
    const std::string label_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace zanfo
