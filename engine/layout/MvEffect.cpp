/*
 * Builds and tears down a display's graph of MV items, stored by item id in the layout's slots.
 * add enters items one at a time without wiring them; link later resolves the input ids to actions
 * and returns the end of the chain. Items can therefore be added in any order, as long as they are
 * present when link runs. removeAll deletes the actions and forgets the display's target entry.
 */
#include "engine/layout/MvEffect.h"

#include <set>
#include <vector>

#include "engine/layout/OptionCast.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {
namespace {

ActionGroup* AsGroup(Action* action) {
    return static_cast<ActionGroup*>(action->RTTI_CastTo(ActionGroup::RTTI_GetClsId()));
}

bool IsMain(const Action* action) {
    const auto* option = OptionAs<MvBlendOption>(action->getOption());
    return option && option->itemName == "main";
}

}  // namespace

Action* MvEffect::add(BaseLayout& layout, std::shared_ptr<MvBlendOption> option, int32_t displayId,
                      int32_t groupType) {
    if (!option) return nullptr;
    // Replacing an item deletes its old action first. For a group the inner actions go too, walked
    // over a copy so that the loop does not depend on the group's own list while actions are
    // removed.
    auto& graph = layout.slots().mvGraphs[displayId];
    if (auto old = graph.find(option->itemId); old != graph.end()) {
        if (auto* group = AsGroup(old->second)) {
            for (Action* inner : std::vector<Action*>(group->getInnerActions()))
                layout.removeAction(inner);
        }
        layout.removeAction(old->second);
        graph.erase(old);
    }
    Action* action = groupType >= 0 ? layout.createActionGroup(static_cast<uint32_t>(groupType))
                                    : layout.createAction();
    // The id is read before the option is moved away, as the pointer is empty afterwards.
    const int32_t itemId = option->itemId;
    action->setOption(std::move(option));
    graph[itemId] = action;
    return action;
}

// Example: item 1 is "main", item 2 has a named output and inputs {1}, item 3 has inputs {2}. Only
// 2 is a referenced feeder, so 3 is the candidate and the order is 2, 3. Item 2 gets the stream
// layer in slot 0, item 3 gets item 2 in slot 0, and 3 is returned.
Action* MvEffect::link(BaseLayout& layout, ActionGroup* streamLayer, int32_t displayId) {
    auto graphIt = layout.slots().mvGraphs.find(displayId);
    if (graphIt == layout.slots().mvGraphs.end() || graphIt->second.empty()) return streamLayer;
    const auto& graph = graphIt->second;

    std::set<int32_t> referenced;
    for (const auto& [id, action] : graph) {
        if (const auto* option = OptionAs<MvBlendOption>(action->getOption()))
            referenced.insert(option->inputIds.begin(), option->inputIds.end());
    }
    std::vector<Action*> linking;
    Action* candidate = nullptr;
    for (const auto& [id, action] : graph) {
        // The "main" item stands for the stream layer: it is bound, never linked itself.
        if (IsMain(action)) continue;
        const auto* option = OptionAs<MvBlendOption>(action->getOption());
        if (option && !option->outputName.empty() && referenced.count(id)) {
            linking.push_back(action);
        } else {
            // A later item overwrites an earlier one, so of several non-feeders just the one with
            // the highest id is linked.
            candidate = action;
        }
    }
    if (candidate) linking.push_back(candidate);

    auto target = layout.slots().mvTargets.find(displayId);
    Action* targetAction = target == layout.slots().mvTargets.end() ? nullptr : target->second;
    Action* last = streamLayer;
    for (Action* action : linking) {
        const auto* option = OptionAs<MvBlendOption>(action->getOption());
        if (option) {
            for (size_t slot = 0; slot < option->inputIds.size(); ++slot) {
                auto input = graph.find(option->inputIds[slot]);
                // A missing input leaves its slot unbound and does not shift the rest: for inputs
                // {7, 2} without an item 7, item 2 still goes to slot 1. The stream layer is found
                // the same way, so the "main" item must be in the graph.
                if (input == graph.end()) continue;
                Action* bound = IsMain(input->second) ? streamLayer : input->second;
                action->setInput(bound, static_cast<uint32_t>(slot));
            }
        }
        if (auto* group = AsGroup(action)) {
            for (Action* inner : group->getInnerActions()) {
                if (!inner->getOption() || inner->getOption()->tag != kTagOfAlphaTrack) continue;
                // Written on each link, so a display without a target entry sets null here and no
                // earlier target lingers.
                if (auto* track = OptionAs<MvBlendOption>(inner->getOption()))
                    track->targetAction = targetAction;
            }
        }
        last = action;
    }
    return last;
}

bool MvEffect::removeAll(BaseLayout& layout, int32_t displayId) {
    auto graphIt = layout.slots().mvGraphs.find(displayId);
    if (graphIt != layout.slots().mvGraphs.end()) {
        for (const auto& [id, action] : graphIt->second) {
            if (auto* group = AsGroup(action)) {
                for (Action* inner : std::vector<Action*>(group->getInnerActions()))
                    layout.removeAction(inner);
                // The group must not keep pointers to the inner actions just removed when it is
                // removed itself.
                group->clearInnerActions();
            }
            layout.removeAction(action);
        }
        layout.slots().mvGraphs.erase(graphIt);
    }
    // Runs even without a graph. Only the map entry goes; the target action is not deleted here.
    layout.slots().mvTargets.erase(displayId);
    return true;
}

}  // namespace zerivo::nerbo
