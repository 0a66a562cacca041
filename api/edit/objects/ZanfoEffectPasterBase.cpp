/*
 * Keeps the box, the rotation and the action list of a positioned effect, and converts the box
 * between display points and fractions. Actions are held in an optional list that is made on first
 * use, so a list never made can be told from an empty one. Running or stopping an action changes
 * that list first and then notifies observers, while stopping all of them notifies first and
 * empties the list afterwards.
 */
#include "api/edit/objects/ZanfoEffectPasterBase.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "api/edit/objects/ZanfoActionNotifications.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kPasterBaseTag = "ZanfoEffectPasterBase";

// Infinity, NaN, zero and negative sides all fail, so a side that passes can be divided by.
bool PasterUsableSide(double side) {
    return std::isfinite(side) && side > 0.0;
}

}  // namespace

void ZanfoEffectPasterBase::readBaseDict(const KTPDictionary& dictionary) {
    const double w = dictionary.pemrik_doubleValueForKey("w");
    const double h = dictionary.pemrik_doubleValueForKey("h");
    const double x = dictionary.pemrik_doubleValueForKey("x");
    const double y = dictionary.pemrik_doubleValueForKey("y");
    size_ = {w, h};
    position_ = {x, y};
    // The dictionary holds the centre: x 100 with w 40 gives a left edge of 80.
    frame_ = {{x - w / 2.0, y - h / 2.0}, {w, h}};
    // Degrees become radians, so 90 is stored as about 1.5708.
    rotate_ = dictionary.pemrik_floatValueForKey("a") * std::numbers::pi / 180.0;
    setPath(dictionary.pemrik_stringValueForKey("path"));
}

void ZanfoEffectPasterBase::setFrame(const ZanfoRect& frame) {
    frame_ = frame;
    size_ = frame.size;
    position_ = {frame.origin.x + frame.size.width / 2.0, frame.origin.y + frame.size.height / 2.0};
}

ZanfoEffectPasterBase::ActionList& ZanfoEffectPasterBase::actions() {
    if (!actions_) actions_.emplace();
    return *actions_;
}

void ZanfoEffectPasterBase::addAction(const std::shared_ptr<ZanfoAction>& action) {
    if (!action) {
        UMB_LOGW(kPasterBaseTag, "no action to add to effect %d", effectVid());
        return;
    }
    ActionList& list = actions();
    // Compares the shared pointers, so two separate actions with equal contents are both kept.
    if (std::find(list.begin(), list.end(), action) == list.end()) list.push_back(action);
}

void ZanfoEffectPasterBase::removeAction(const std::shared_ptr<ZanfoAction>& action) {
    if (!actions_) return;
    // Drops every entry for this object, since setActions and resetActions can store duplicates.
    // An action not in the list changes nothing.
    actions_->erase(std::remove(actions_->begin(), actions_->end(), action), actions_->end());
}

void ZanfoEffectPasterBase::runAction(const std::shared_ptr<ZanfoAction>& action) {
    if (!action) {
        UMB_LOGW(kPasterBaseTag, "no action to run on effect %d", effectVid());
        return;
    }
    // Set before the post, so observers already see the target on the action they receive.
    action->setTargetID(effectVid());
    addAction(action);
    ZanfoPostActionNotification(kNotificationAddAction, action);
}

void ZanfoEffectPasterBase::stopAction(const std::shared_ptr<ZanfoAction>& action) {
    removeAction(action);
    ZanfoPostActionNotification(kNotificationRemoveAction, action);
}

void ZanfoEffectPasterBase::stopAllActions() {
    if (!actions_) return;
    // Observers may change the list while they are told.
    const ActionList stopped = *actions_;
    for (const auto& action : stopped)
        ZanfoPostActionNotification(kNotificationRemoveAction, action);
    // The list still holds its actions while the posts go out and is emptied only after the last
    // one.
    actions_->clear();
}

// On a display 400 wide, x 100 and width 40 give 0.25 and 0.1. An unusable axis keeps the 0 it
// starts with, while the other is still converted.
PasterPosition ZanfoEffectPasterBase::convertToRatioPasterSize() const {
    PasterPosition ratio;
    const bool wide = PasterUsableSide(displaySize_.width);
    const bool high = PasterUsableSide(displaySize_.height);
    if (wide) {
        ratio.x = position_.x / displaySize_.width;
        ratio.width = size_.width / displaySize_.width;
    }
    if (high) {
        ratio.y = position_.y / displaySize_.height;
        ratio.height = size_.height / displaySize_.height;
    }
    if (!wide || !high)
        UMB_LOGW(kPasterBaseTag, "effect %d: display %gx%g has no area; its axis reads 0",
                 effectVid(), displaySize_.width, displaySize_.height);
    return ratio;
}

// Multiplies width_ and height_, not size_, so setSize and setFrame have no effect on the
// resulting width and height.
PasterPosition ZanfoEffectPasterBase::convertToRatioDisplaySize() const {
    return {position_.x * displaySize_.width, position_.y * displaySize_.height,
            width_ * displaySize_.width, height_ * displaySize_.height};
}

std::shared_ptr<KTPArray> ZanfoEffectPasterBase::convertActions() const {
    auto array = std::make_shared<KTPArray>();
    // Callers get an empty array, not a null pointer, when no list was made.
    if (!actions_) return array;
    for (const auto& action : *actions_) {
        if (action) array->pemrik_addObject(KTPValue(action->toDictionary()));
    }
    return array;
}

void ZanfoEffectPasterBase::convertFromJsonActions(const KTPArray* array) {
    if (array == nullptr) return;
    for (const KTPValue& element : array->items()) {
        const std::shared_ptr<KTPDictionary> dictionary = element.dictionary();
        // Appends directly to whatever the list holds, without the duplicate check of addAction.
        // The list is made only once an action is actually restored.
        if (auto action = ZanfoAction::actionWithRestore(dictionary.get()))
            actions().push_back(std::move(action));
    }
}

}  // namespace zanfo
