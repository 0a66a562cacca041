/*
 * Keeps each display's animation effects as inner actions of one group in the layout's
 * animationFilterGroups slot. Adding makes the group on first use and appends the new action; the
 * id handed back is what removal and parameter edits later search for. The group is deleted with
 * its last effect, so the next add starts a new one. BaseLayout::Request links the group as the
 * last effect of the display's chain.
 */
#include "engine/layout/AnimationEffect.h"

#include <algorithm>

#include "engine/layout/OptionCast.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/OptionTags.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {

void AnimationEffect::apply(BaseLayout& layout, uint32_t* outId, std::shared_ptr<Option> option,
                            int32_t displayId) {
    if (!option) {
        if (!outId) return;
        TOLM_LOG(tolm::kLogDebug)("remove animation effect id:%d", static_cast<int>(*outId));
        remove(layout, *outId, displayId);
        return;
    }
    // The tag is checked before the slot is touched, because operator[] below would otherwise
    // leave a null entry for a refused option.
    if (option->tag < 40 || option->tag > 45) {
        TOLM_LOG(tolm::kLogWarning)("option is invalid");
        return;
    }
    // A negative side becomes 0 before the cast; without that, -1 would turn into 4294967295.
    const auto width = static_cast<uint32_t>(std::max(layout.getOutputWidth(), 0));
    const auto height = static_cast<uint32_t>(std::max(layout.getOutputHeight(), 0));
    ActionGroup*& group = layout.slots().animationFilterGroups[displayId];
    if (!group) {
        group = layout.createActionGroup(1);
        auto groupOption = std::make_shared<Option>(kTagOfPlain);
        groupOption->width = width;
        groupOption->height = height;
        group->setOption(std::move(groupOption));
        TOLM_LOG(tolm::kLogInfo)("create AnimationFilterGroup width %u height %u", width, height);
    }
    option->width = width;
    option->height = height;
    const auto* animation = OptionAs<AnimationFilterOption>(option);
    TOLM_LOG(tolm::kLogDebug)
    ("apply animation effect path:%s width %u height %u",
     animation ? animation->extraText.c_str() : "", width, height);
    Action* action = layout.createAction();
    action->setOption(std::move(option));
    if (outId) *outId = action->getId();
    group->addInnerAction(action);
}

void AnimationEffect::remove(BaseLayout& layout, uint32_t actionId, int32_t displayId) {
    auto& groups = layout.slots().animationFilterGroups;
    auto it = groups.find(displayId);
    if (it == groups.end() || !it->second) return;
    ActionGroup* group = it->second;
    const bool removed = group->RemoveInnerActionById(actionId);
    TOLM_LOG(tolm::kLogInfo)
    ("animation filter group remove inner action by id(%u) succuess %d", actionId, removed ? 1 : 0);
    // Only an id found in this display's group is deleted from the layout, so the id of another
    // display's effect or of some other action deletes nothing.
    if (removed) layout.removeActionById(actionId);
    if (group->getInnerActions().empty()) {
        layout.removeAction(group);
        groups.erase(it);
    }
}

bool AnimationEffect::setParams(BaseLayout& layout, uint32_t actionId,
                                std::shared_ptr<Params> params, int32_t displayId) {
    auto& groups = layout.slots().animationFilterGroups;
    auto it = groups.find(displayId);
    if (it == groups.end() || !it->second) return false;
    for (Action* inner : it->second->getInnerActions()) {
        if (inner->getId() != actionId) continue;
        auto* option = OptionAs<AnimationFilterOption>(inner->getOption());
        if (!option) return false;
        // The whole list is swapped, not merged; null leaves the effect without parameters.
        option->params = std::move(params);
        return true;
    }
    return false;
}

void AnimationEffect::removeAll(BaseLayout& layout, int32_t displayId) {
    auto& groups = layout.slots().animationFilterGroups;
    auto it = groups.find(displayId);
    if (it == groups.end()) return;
    if (ActionGroup* group = it->second) {
        // A copy is walked, so the loop holds whatever removeAction does to the group's own list;
        // the group then drops its pointers before it is deleted itself.
        for (Action* inner : std::vector<Action*>(group->getInnerActions()))
            layout.removeAction(inner);
        group->clear();
        layout.removeAction(group);
    }
    groups.erase(it);
}

}  // namespace zerivo::nerbo
