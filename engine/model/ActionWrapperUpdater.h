#pragma once
// ActionWrapperUpdater: the tool a source with children uses inside its updateAction. It starts
// with the base update of the source on its wrapper (ActionSource's default updateAction), may
// drop the sub-wrappers of removed children, then links each child (update) and merges the
// child's own update into the result. Any change of the action graph marks a rebuild.
// Thread contract: not locked; lives for one update pass on the layout's thread.

#include <cstdint>
#include <memory>
#include <set>

#include "engine/model/ActionSource.h"
#include "engine/model/ActionUpdateResult.h"
#include "engine/model/ActionWrapper.h"

namespace zerivo::nerbo {

class ActionWrapperUpdater {
  public:
    ActionWrapperUpdater(ActionSource& source, ActionWrapper* wrapper, uint32_t width,
                         uint32_t height);
    // Also removes the sub-wrappers whose action ids are in `removedIds` (a rebuild when any was).
    ActionWrapperUpdater(ActionSource& source, ActionWrapper* wrapper,
                         const std::set<uint64_t>& removedIds, uint32_t width, uint32_t height);

    // Links `sub` as `type` under `id`; a rebuild when it was linked. Answers `sub`.
    std::shared_ptr<ActionWrapper> update(uint32_t type, const std::shared_ptr<ActionWrapper>& sub,
                                          uint64_t id);
    // Finds or makes the source's sub-wrapper and links it; a rebuild when it was linked or the
    // source's action id changed; then merges the source's own updateAction on it. Answers the
    // sub-wrapper (null without a wrapper).
    std::shared_ptr<ActionWrapper> update(uint32_t type, ActionSource& source, uint64_t id);

    void markRebuild() { result_->markRebuild(); }
    const std::shared_ptr<ActionUpdateResult>& result() const { return result_; }

  private:
    std::shared_ptr<ActionUpdateResult> result_;
    ActionWrapper* wrapper_;
    uint32_t width_;
    uint32_t height_;
};

}  // namespace zerivo::nerbo
