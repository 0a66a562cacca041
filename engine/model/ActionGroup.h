#pragma once
// ActionGroup: an action that stands for a group node: a group type (0 plain node group, 1 to 4
// the special group kinds) and inner actions in order, which the group node draws. Inner actions
// are links, like inputs and attachments: not owned, and refused when they would close a cycle.
// Thread contract and casts as Action; RTTI_CastTo also answers ActionGroup's class id.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/model/Action.h"

namespace zerivo::nerbo {

class ActionGroup : public Action {
  public:
    AVBASE_RTTI_CLASS_ID(ActionGroup)

    ActionGroup(uint32_t id, uint32_t groupType);
    ~ActionGroup() override;

    void* RTTI_CastTo(uint64_t clsId) override;
    std::string_view getClassName() const override { return "ActionGroup"; }
    void clear() override;
    void unlink(const Action* action) override;

    uint32_t getGroupType() const { return groupType_; }

    // Appends `action` and answers true; null or a cycle answers false and changes nothing.
    bool addInnerAction(Action* action);
    // With `replacement` null: RemoveInnerActionById(old's id) (nothing when `old` is null).
    // Otherwise replaces the first occurrence of `old`, or appends when `old` is absent. Answers
    // false (nothing changes) when `replacement` would close a cycle.
    bool replaceInnerAction(const Action* old, Action* replacement);
    // Removes the first inner action with `id`; logs success (info) or failure (warning).
    bool RemoveInnerActionById(uint32_t id);
    void clearInnerActions() { inner_.clear(); }
    const std::vector<Action*>& getInnerActions() const { return inner_; }

  protected:
    void collectLinks(std::vector<const Action*>& out) const override;

  private:
    uint32_t groupType_;
    std::vector<Action*> inner_;
};

}  // namespace zerivo::nerbo
