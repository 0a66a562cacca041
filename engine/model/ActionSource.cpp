/*
 * Refreshes a wrapper's option through the virtual updateOption, so a derived source can replace
 * that one step and keep the rebuild decision made here.
 */
#include "engine/model/ActionSource.h"

#include "engine/model/ActionWrapper.h"

namespace zerivo::nerbo {

ActionSource::~ActionSource() = default;

void* ActionSource::RTTI_CastTo(uint64_t clsId) {
    return clsId == ActionSource::RTTI_GetClsId() ? this : nullptr;
}

std::shared_ptr<ActionUpdateResult> ActionSource::updateAction(ActionWrapper* wrapper,
                                                               uint32_t width, uint32_t height) {
    auto result = std::make_shared<ActionUpdateResult>();
    if (!wrapper) return result;
    std::shared_ptr<Option> current = wrapper->getOption();
    std::shared_ptr<Option> next = updateOption(current, width, height, result.get());
    // Compares the pointers, not the contents: an equal but newly made option still causes a
    // rebuild, and an empty answer clears an option that was set.
    if (next != current) {
        wrapper->setOption(std::move(next));
        result->markRebuild();
    }
    return result;
}

std::shared_ptr<Option> ActionSource::updateOption(const std::shared_ptr<Option>& option, uint32_t,
                                                   uint32_t, ActionUpdateResult*) {
    return option;
}

}  // namespace zerivo::nerbo
