/*
 * Forwards part parameters to and from one action that is shared with the caller, not copied, so a
 * write through the wrapper changes the action that its other holders see.
 */
#include "api/edit/objects/ZanfoPartAction.h"

namespace zanfo {

std::shared_ptr<ZanfoPartAction> ZanfoPartAction::initWithAction(
    std::shared_ptr<ZanfoAction> action) {
    auto part = std::make_shared<ZanfoPartAction>();
    part->action_ = std::move(action);
    return part;
}

std::shared_ptr<ZanfoActionPartParam> ZanfoPartAction::partParam() const {
    return action_ ? action_->partParam() : nullptr;
}

void ZanfoPartAction::setPartParam(std::shared_ptr<ZanfoActionPartParam> partParam) {
    if (action_) action_->setPartParam(std::move(partParam));
}

}  // namespace zanfo
