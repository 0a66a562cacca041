/*
 * Appends members to a group and raises its duration to the longest one's.
 */
#include "engine/model/VantelAnimActions.h"

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {

void VantelAnim_ActionGroup::addAction(const VantelAnimActionRef& action) {
    if (!action) {
        UMB_LOGW("VantelAnim_ActionGroup", "addAction IGNORE. action is null");
        return;
    }
    actions_.push_back(action);
    // Read once, here: a later setDuration on the member does not reach the group.
    if (action->getDuration() > getDuration()) setDuration(action->getDuration());
}

}  // namespace zerivo::nerbo
