/*
 * Holds each action through a unique_ptr in one list and hands out raw pointers to it. Lookups are
 * linear scans of that list, and removal also visits each remaining action to cut its links.
 */
#include "engine/model/ActionFactory.h"

#include <algorithm>

#include "engine/model/ActionId.h"

namespace zerivo::nerbo {

ActionFactory::~ActionFactory() {
    deleteAll();
}

Action* ActionFactory::createAction() {
    actions_.push_back(std::make_unique<Action>(nextActionId()));
    return actions_.back().get();
}

ActionGroup* ActionFactory::createActionGroup(uint32_t groupType) {
    auto group = std::make_unique<ActionGroup>(nextActionId(), groupType);
    ActionGroup* raw = group.get();
    actions_.push_back(std::move(group));
    return raw;
}

void ActionFactory::removeAction(const Action* action) {
    if (!action) return;
    auto it = std::find_if(actions_.begin(), actions_.end(),
                           [action](const auto& owned) { return owned.get() == action; });
    if (it == actions_.end()) return;
    // Taking ownership out before the erase keeps the action alive until the others have unlinked
    // it; it is deleted when this function returns.
    std::unique_ptr<Action> removed = std::move(*it);
    actions_.erase(it);
    for (const auto& owned : actions_) owned->unlink(removed.get());
}

void ActionFactory::removeActionById(uint32_t id) {
    removeAction(findActionById(id));
}

Action* ActionFactory::findActionById(uint32_t id) const {
    auto it = std::find_if(actions_.begin(), actions_.end(),
                           [id](const auto& owned) { return owned->getId() == id; });
    return it == actions_.end() ? nullptr : it->get();
}

void ActionFactory::deleteAll() {
    // No unlinking is needed: links own nothing and the action destructors do not follow them.
    actions_.clear();
}

}  // namespace zerivo::nerbo
