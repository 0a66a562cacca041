/*
 * Gathers one source's update and those of its children into a single result. Each child is linked
 * before its own update runs, so that update has a wrapper to work on.
 */
#include "engine/model/ActionWrapperUpdater.h"

namespace zerivo::nerbo {

// The qualified call bypasses virtual dispatch: a source creates this object inside its own
// updateAction override, which would otherwise call itself again.
ActionWrapperUpdater::ActionWrapperUpdater(ActionSource& source, ActionWrapper* wrapper,
                                           uint32_t width, uint32_t height)
    : result_(source.ActionSource::updateAction(wrapper, width, height)),
      wrapper_(wrapper),
      width_(width),
      height_(height) {}

ActionWrapperUpdater::ActionWrapperUpdater(ActionSource& source, ActionWrapper* wrapper,
                                           const std::set<uint64_t>& removedIds, uint32_t width,
                                           uint32_t height)
    : ActionWrapperUpdater(source, wrapper, width, height) {
    if (wrapper_ && wrapper_->removeWithIds(removedIds)) result_->markRebuild();
}

std::shared_ptr<ActionWrapper> ActionWrapperUpdater::update(
    uint32_t type, const std::shared_ptr<ActionWrapper>& sub, uint64_t id) {
    if (wrapper_ && wrapper_->add(type, sub, id)) result_->markRebuild();
    return sub;
}

std::shared_ptr<ActionWrapper> ActionWrapperUpdater::update(uint32_t type, ActionSource& source,
                                                            uint64_t id) {
    if (!wrapper_) return nullptr;
    const uint64_t before = source.getActionId();
    bool added = false;
    auto sub = wrapper_->add(type, source, id, &added);
    if (added || source.getActionId() != before) result_->markRebuild();
    // Runs even after a rebuild was marked: the child's options are then dropped by merge, but its
    // own sub-wrappers still get linked.
    if (sub) result_->merge(*source.updateAction(sub.get(), width_, height_));
    return sub;
}

}  // namespace zerivo::nerbo
