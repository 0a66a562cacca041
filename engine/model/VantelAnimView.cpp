/*
 * Builds the action lists of views and keeps their total durations in step with them. Single
 * actions and padding delays both go through addAnimation, which is where the total changes. A
 * group only passes calls on to its children, so its own list and total stay untouched by animAll
 * and alignAll.
 */
#include "engine/model/VantelAnimView.h"

#include <algorithm>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kAnimViewTag = "VantelAnim_AnimView";
}  // namespace

int64_t VantelAnim_AnimView::addAnimation(const VantelAnimActionRef& action) {
    if (!action) {
        UMB_LOGW(kAnimViewTag, "addAnimation IGNORE. view %d, action is null", id_);
        return 0;
    }
    animations_.push_back(action);
    totalDuration_ += action->getDuration();
    return action->getDuration();
}

void VantelAnim_AnimView::alignTime(int64_t t) {
    const int64_t delta = t - totalDuration_;
    if (delta == 0) return;
    if (delta < 0) {
        UMB_LOGW(kAnimViewTag, "alignTime view %d 's duration overflow. deltaPts:% lld", id_,
                 static_cast<long long>(delta));
    }
    // With a total of 300, t = 500 appends a delay of 200; with a total of 500, t = 300 still
    // appends one, of -200.
    addAnimation(std::make_shared<VantelAnim_DelayAction>(delta));
}

void VantelAnim_AnimViewGroup::addView(const VantelAnimViewRef& view) {
    if (!view) {
        UMB_LOGW(kAnimViewTag, "addView IGNORE. view is null");
        return;
    }
    views_.push_back(view);
    // Seeded from the first child, not from 0, so that a group away from the origin is not
    // stretched to it. Spans of -0.5 to 0 and 0.2 to 0.6 give centre 0.05 and width 1.1. A child
    // moved later counts only at the next addView.
    float left = views_.front()->getLeft(), right = views_.front()->getRight();
    float bottom = views_.front()->getBottom(), top = views_.front()->getTop();
    for (const auto& child : views_) {
        left = std::min(left, child->getLeft());
        right = std::max(right, child->getRight());
        bottom = std::min(bottom, child->getBottom());
        top = std::max(top, child->getTop());
    }
    x_ = (left + right) / 2;
    y_ = (bottom + top) / 2;
    width_ = right - left;
    height_ = top - bottom;
}

void VantelAnim_AnimViewGroup::animAll(const VantelAnimActionRef& action) {
    for (const auto& view : views_) view->addAnimation(action);
}

void VantelAnim_AnimViewGroup::alignAll(int64_t t) {
    for (const auto& view : views_) view->alignTime(t);
}

}  // namespace zerivo::nerbo
