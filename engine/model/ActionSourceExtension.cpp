/*
 * Wraps another source and passes the update, group type and action id calls on to it, so the
 * wrapper and its origin share one id, stored at the end of the chain. Extensions can be stacked,
 * and setOrigin keeps the chain free of loops. Without an origin the calls answer neutral values.
 */
#include "engine/model/ActionSourceExtension.h"

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {

namespace {

ActionSourceExtension* asExtension(ActionSource* source) {
    if (!source) return nullptr;
    return static_cast<ActionSourceExtension*>(
        source->RTTI_CastTo(ActionSourceExtension::RTTI_GetClsId()));
}

}  // namespace

ActionSourceExtension::ActionSourceExtension(std::shared_ptr<ActionSource> origin) {
    setOrigin(std::move(origin));
}

ActionSourceExtension::~ActionSourceExtension() = default;

void* ActionSourceExtension::RTTI_CastTo(uint64_t clsId) {
    if (clsId == ActionSourceExtension::RTTI_GetClsId()) return this;
    return ActionSource::RTTI_CastTo(clsId);
}

bool ActionSourceExtension::setOrigin(std::shared_ptr<ActionSource> origin) {
    // A chain leading back here would make every forwarded call recurse without end.
    for (ActionSource* at = origin.get(); at;) {
        if (at == this) {
            UMB_LOGE("ActionSourceExtension",
                     "setOrigin refused: origin chain leads back to this source");
            return false;
        }
        ActionSourceExtension* ext = asExtension(at);
        // Only extensions forward calls, so the walk ends at a plain source or at an extension
        // without an origin. If A wraps B, then B.setOrigin(A) visits A, then B itself, and is
        // refused with the old origin kept.
        at = ext ? ext->origin_.get() : nullptr;
    }
    origin_ = std::move(origin);
    return true;
}

std::shared_ptr<ActionSource> ActionSourceExtension::getOriginSource() const {
    std::shared_ptr<ActionSource> at = origin_;
    while (at) {
        ActionSourceExtension* ext = asExtension(at.get());
        // An extension with no origin is itself the end of the chain and is returned, so the
        // answer is null only when this object has no origin.
        if (!ext || !ext->origin_) return at;
        at = ext->origin_;
    }
    return at;
}

uint64_t ActionSourceExtension::getActionId() const {
    return origin_ ? origin_->getActionId() : 0;
}

std::shared_ptr<ActionUpdateResult> ActionSourceExtension::updateAction(ActionWrapper* wrapper,
                                                                        uint32_t width,
                                                                        uint32_t height) {
    if (!origin_) return std::make_shared<ActionUpdateResult>();
    // The whole update runs on the origin, so the default updateAction calls the origin's
    // updateOption and not the one of this object.
    return origin_->updateAction(wrapper, width, height);
}

int32_t ActionSourceExtension::getGroupType() const {
    return origin_ ? origin_->getGroupType() : -1;
}

std::shared_ptr<Option> ActionSourceExtension::updateOption(const std::shared_ptr<Option>& option,
                                                            uint32_t width, uint32_t height,
                                                            ActionUpdateResult* result) {
    if (!origin_) return option;
    return origin_->updateOption(option, width, height, result);
}

void ActionSourceExtension::setActionId(uint64_t id) {
    // Without an origin the id is dropped, and getActionId goes on answering 0.
    if (origin_) origin_->setActionId(id);
}

}  // namespace zerivo::nerbo
