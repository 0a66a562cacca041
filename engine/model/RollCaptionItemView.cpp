/*
 * Converts editor rectangles into animated caption views and keeps, for each view, the product of
 * the scales its animations end at.
 */
#include "engine/model/RollCaptionItemView.h"

#include <algorithm>

namespace zerivo::nerbo {

RollCaptionItemView::RollCaptionItemView(int32_t id, int64_t startTime, int64_t endTime)
    : VantelAnim_AnimView(id), startTime_(startTime), endTime_(endTime) {}

std::shared_ptr<RollCaptionItemView> RollCaptionItemView::FromEditorRect(
    int32_t id, int64_t startTime, int64_t endTime, float x, float y, float w, float h, float r) {
    auto item = std::make_shared<RollCaptionItemView>(id, startTime, endTime);
    // The 0 to 1 range doubles to span -1 to 1 and y flips: x 0.25 and y 0.25 give the centre
    // (-0.5, 0.5).
    item->setX(2 * x - 1);
    item->setY(1 - 2 * y);
    item->setSize(2 * w, 2 * h);
    item->setRotation(r);
    return item;
}

int64_t RollCaptionItemView::addAnimation(const VantelAnimActionRef& action) {
    const int64_t duration = VantelAnim_AnimView::addAnimation(action);
    if (!action) return duration;
    if (action->getType() == kVantelAnimScale) {
        animScaleVal_ *= static_cast<const VantelAnim_ScaleAction&>(*action).getToScale();
    } else if (action->getType() == kVantelAnimGroup) {
        for (const auto& member :
             static_cast<const VantelAnim_ActionGroup&>(*action).getActions()) {
            if (member->getType() != kVantelAnimScale) continue;
            animScaleVal_ *= static_cast<const VantelAnim_ScaleAction&>(*member).getToScale();
            // Later scale members of the same group do not count: 1.2 followed by 1.5 multiplies
            // by 1.2.
            break;
        }
    }
    return duration;
}

void RollCaptionItemViewList::add(int32_t, const std::shared_ptr<RollCaptionItemView>& item) {
    items_.push_back(item);
}

void RollCaptionItemViewList::sortByStartTime() {
    std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
        // Null sorts after non-null and two nulls count as equal, which keeps the ordering strict,
        // as stable_sort requires.
        if (!a || !b) return a && !b;
        return a->getStartTime() < b->getStartTime();
    });
}

}  // namespace zerivo::nerbo
