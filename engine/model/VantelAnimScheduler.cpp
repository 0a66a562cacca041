/*
 * Hands actions to views on one clock, which moves only forward until createViewGroup restarts it.
 * The newest view is the target; when the next one comes, it moves to the group. The target is
 * padded at each accepted alignTime, the group's views only when awithGroup needs them.
 */
#include "engine/model/VantelAnimScheduler.h"

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kAnimSchedulerTag = "VantelAnim_Scheduler";
}  // namespace

std::shared_ptr<VantelAnim_AnimViewGroup> VantelAnim_Scheduler::createViewGroup() {
    group_ = std::make_shared<VantelAnim_AnimViewGroup>();
    target_.reset();
    time_ = 0;
    return group_;
}

void VantelAnim_Scheduler::alignTime(int64_t t) {
    if (t < time_) {
        UMB_LOGW(kAnimSchedulerTag, "alignTime REJECTED. pts %lld smaller than %lld",
                 static_cast<long long>(t), static_cast<long long>(time_));
        return;
    }
    time_ = t;
    if (target_) target_->alignTime(t);
}

void VantelAnim_Scheduler::setTargetView(const VantelAnimViewRef& view) {
    if (!view) {
        UMB_LOGW(kAnimSchedulerTag, "setTargetView IGNORE. view is null");
        return;
    }
    if (!group_) group_ = std::make_shared<VantelAnim_AnimViewGroup>();
    if (target_) {
        group_->addView(target_);
        target_->alignTime(time_);
    }
    target_ = view;
    target_->alignTime(time_);
}

void VantelAnim_Scheduler::anim(const VantelAnimActionRef& action) {
    if (!target_) {
        UMB_LOGW(kAnimSchedulerTag, "anim REJECTED. target view not found.");
        return;
    }
    if (!action) {
        UMB_LOGW(kAnimSchedulerTag, "anim IGNORE. action is null");
        return;
    }
    target_->addAnimation(action);
}

void VantelAnim_Scheduler::awithGroup(const VantelAnimActionRef& action) {
    if (!group_) {
        UMB_LOGW(kAnimSchedulerTag, "awithGroup REJECTED. viewGroup not found.");
        return;
    }
    if (!action) {
        UMB_LOGW(kAnimSchedulerTag, "awithGroup IGNORE. action is null");
        return;
    }
    // alignTime pads the target alone, so the group's views may lag; without this the action would
    // directly follow each view's own last one.
    group_->alignAll(time_);
    group_->animAll(action);
}

void VantelAnim_Scheduler::finishGroup() {
    // The last target has no successor to push it into the group, so it is filed here. Whoever
    // still needs the group must hold a pointer of its own.
    if (target_) {
        if (group_) group_->addView(target_);
        target_.reset();
    }
    group_.reset();
}

}  // namespace zerivo::nerbo
