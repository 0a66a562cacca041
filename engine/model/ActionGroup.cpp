/*
 * Adds an ordered list of inner actions to the links of the base class. Each override runs the
 * base version and then treats the inner list the same way, so clearing, unlinking and cycle
 * checks cover all three kinds of link.
 */
#include "engine/model/ActionGroup.h"

#include <algorithm>

#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {

ActionGroup::ActionGroup(uint32_t id, uint32_t groupType) : Action(id), groupType_(groupType) {}

ActionGroup::~ActionGroup() = default;

void* ActionGroup::RTTI_CastTo(uint64_t clsId) {
    if (clsId == ActionGroup::RTTI_GetClsId()) return this;
    return Action::RTTI_CastTo(clsId);
}

void ActionGroup::clear() {
    Action::clear();
    clearInnerActions();
}

void ActionGroup::unlink(const Action* action) {
    Action::unlink(action);
    std::erase(inner_, action);
}

bool ActionGroup::addInnerAction(Action* action) {
    if (!action) return false;
    if (closesCycle(action, "addInnerAction")) return false;
    inner_.push_back(action);
    return true;
}

bool ActionGroup::replaceInnerAction(const Action* old, Action* replacement) {
    if (!replacement) {
        // Removal goes by id and takes out only the first match, unlike unlink, which drops every
        // occurrence. Here old is dereferenced and must still be alive; with a replacement it is
        // only compared. The answer is true even when nothing matched.
        if (old) RemoveInnerActionById(old->getId());
        return true;
    }
    if (closesCycle(replacement, "replaceInnerAction")) return false;
    auto it = std::find(inner_.begin(), inner_.end(), old);
    if (it != inner_.end()) {
        *it = replacement;
    } else {
        inner_.push_back(replacement);
    }
    return true;
}

bool ActionGroup::RemoveInnerActionById(uint32_t id) {
    auto it = std::find_if(inner_.begin(), inner_.end(),
                           [id](const Action* a) { return a->getId() == id; });
    if (it == inner_.end()) {
        TOLM_LOG_AS("action_group", ::tolm::kLogWarning)("RemoveInnerActionById(%d) failed", id);
        return false;
    }
    inner_.erase(it);
    TOLM_LOG_AS("action_group", ::tolm::kLogInfo)("RemoveInnerActionById(%d) success", id);
    return true;
}

void ActionGroup::collectLinks(std::vector<const Action*>& out) const {
    Action::collectLinks(out);
    // Without the inner actions here, reaches would not see a cycle that runs through a group
    // member.
    out.insert(out.end(), inner_.begin(), inner_.end());
}

}  // namespace zerivo::nerbo
