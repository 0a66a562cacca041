#pragma once
// The set of actions run together ("action_set"): "Mode" (the public subSetMode) and
// "ActionList", the complete dictionaries of the nested actions of any kind, in order. Loading
// hands the set's own output size on to the nested actions; an element that is no object is
// skipped, one of an unknown tag kept raw. A set whose nested sets reach deeper than
// kMaxSetDepth, counting itself, is refused (with a log line) when read, when made from a public
// set, when saved and when filling a public set: the deeper members are left out.
// The public set made from it shares its members' public objects. Not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/project/KTPAction.h"

namespace zanfo {

class KTPSetAction : public KTPAction {
  public:
    static constexpr const char* kType = "action_set";
    std::string type() const override { return kType; }

    uint64_t subSetMode() const { return subSetMode_; }
    void setSubSetMode(uint64_t value) { subSetMode_ = value; }
    const std::vector<std::shared_ptr<KTPAction>>& subList() const { return subList_; }
    void setSubList(std::vector<std::shared_ptr<KTPAction>> value) { subList_ = std::move(value); }
    // How many sets deep the nested actions reach, this one counted; stops counting past
    // kMaxSetDepth + 1.
    int nestingDepth() const;

    // The level at which the set is read, 1 at the top: its nested actions are read one deeper.
    void setNestingLevel(int level) { level_ = level; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    void updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) override;
    void fillNativeAction(ZanfoAction& action) const override;
    std::shared_ptr<ZanfoAction> toNativeAction() const override;

  private:
    uint64_t subSetMode_ = 0;
    std::vector<std::shared_ptr<KTPAction>> subList_;
    int level_ = 1;
};

}  // namespace zanfo
