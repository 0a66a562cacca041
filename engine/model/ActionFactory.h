#pragma once
// ActionFactory: owns the actions and action groups of one layout, in creation order, each with
// a fresh id from nextActionId. Removing an action deletes it and drops every link to it from the
// other actions of this factory, so none is left pointing at a deleted action (links from actions
// of another factory are the layout's to clear).
// Thread contract: not locked; used by the layout that owns it, on that layout's thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/Action.h"
#include "engine/model/ActionGroup.h"

namespace zerivo::nerbo {

class ActionFactory {
  public:
    ActionFactory() = default;
    ~ActionFactory();
    ActionFactory(const ActionFactory&) = delete;
    ActionFactory& operator=(const ActionFactory&) = delete;

    // A new action / group with the next id, kept here; the pointer lives until it is removed
    // or the factory is emptied.
    Action* createAction();
    ActionGroup* createActionGroup(uint32_t groupType);

    // Deletes `action` when this factory holds it, after unlinking it from the others; null or a
    // foreign action is ignored.
    void removeAction(const Action* action);
    // Deletes the first action with `id`; nothing when none has it.
    void removeActionById(uint32_t id);
    // The first action with `id`, or null.
    Action* findActionById(uint32_t id) const;
    // Deletes every action.
    void deleteAll();

    size_t size() const { return actions_.size(); }

  private:
    std::vector<std::unique_ptr<Action>> actions_;
};

}  // namespace zerivo::nerbo
