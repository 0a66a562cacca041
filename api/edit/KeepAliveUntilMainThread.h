#pragma once
// Moves the release of an object's last reference to the library's main queue: the holder takes
// the reference and a task posted to the main queue drops it there, so the object's destructor
// runs on the main queue. When the queue refuses the task (shut down, full), the reference is
// dropped on the calling thread, as before.
//
// Thread contract: Hold may be called from any thread. The holder itself is reached only by the
// posted task.

#include <memory>

namespace zanfo {

class KeepAliveUntilMainThread {
  public:
    // Takes `target`; true when its release was posted to the main queue.
    static bool Hold(std::shared_ptr<void> target);

    const std::shared_ptr<void>& target() const { return target_; }
    void setTarget(std::shared_ptr<void> target) { target_ = std::move(target); }

  private:
    std::shared_ptr<void> target_;
};

}  // namespace zanfo
