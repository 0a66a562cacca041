#pragma once
// VantelAnim_Scheduler keeps the views of one pass on a common time line (microseconds). A pass:
// createViewGroup, then per step alignTime (t), setTargetView (view), anim (action) for the
// target and awithGroup (action) for every view filed before it, and finally finishGroup. A
// view leaves the target place for the group when the next one takes it; every view is padded
// with delays so that its next action starts at the scheduler's time.
//
// Refusals (a time before the scheduler's, no target, no group, a null action) are warnings and
// change nothing. Thread contract: no locks; one thread at a time.

#include <cstdint>
#include <memory>

#include "engine/model/VantelAnimView.h"

namespace zerivo::nerbo {

class VantelAnim_Scheduler {
  public:
    // A new empty group (the old one is released), no target, time 0.
    std::shared_ptr<VantelAnim_AnimViewGroup> createViewGroup();
    // Moves the time forward to t and aligns the target.
    void alignTime(int64_t t);
    // Files the current target into the group (aligned to the time), then takes `view` as the
    // target, aligned to the time. Makes a group when there is none.
    void setTargetView(const VantelAnimViewRef& view);
    void anim(const VantelAnimActionRef& action);
    // Aligns every view of the group to the time, then hands them the action.
    void awithGroup(const VantelAnimActionRef& action);
    // Files the target into the group, then drops both.
    void finishGroup();

    int64_t getTime() const { return time_; }
    const std::shared_ptr<VantelAnim_AnimViewGroup>& getGroup() const { return group_; }
    const VantelAnimViewRef& getTargetView() const { return target_; }

  private:
    std::shared_ptr<VantelAnim_AnimViewGroup> group_;
    VantelAnimViewRef target_;
    int64_t time_ = 0;
};

}  // namespace zerivo::nerbo
