#pragma once
// A set of actions run together (animationType 8): subList, in order, may hold sets itself;
// subSetMode goes to the engine unchanged. A new set holds -1 in its six p_ fields, so it hands no
// timing, fill or repeat mode of its own to the engine. It has no dictionary form: its toDictionary
// is empty and initWithRestore ignores what it is given. A copy shares the member actions.
// Not thread-safe.

#include <cstdint>
#include <memory>
#include <vector>

#include "api/edit/objects/ZanfoAction.h"

namespace zanfo {

class ZanfoSetAction : public ZanfoAction {
  public:
    static constexpr int64_t kAnimationType = 8;
    // Sets nested deeper than this are refused by the readers and converters that walk them.
    static constexpr int kMaxNestingDepth = 16;

    ZanfoSetAction();
    int64_t animationType() const override { return kAnimationType; }

    // A new set; the dictionary is not read.
    static std::shared_ptr<ZanfoSetAction> initWithRestore(const KTPDictionary* dictionary);

    uint64_t subSetMode() const { return subSetMode_; }
    void setSubSetMode(uint64_t value) { subSetMode_ = value; }
    const std::vector<std::shared_ptr<ZanfoAction>>& subList() const { return subList_; }
    void setSubList(std::vector<std::shared_ptr<ZanfoAction>> value) {
        subList_ = std::move(value);
    }
    // How many sets deep the members nest, this one counted (1 without member sets); stops
    // counting past kMaxNestingDepth + 1, so a set that holds itself ends.
    int nestingDepth() const;

    void cloneFrom(const ZanfoJSONModel* source) override;
    std::shared_ptr<ZanfoAction> mutableCopy() const override;

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    std::shared_ptr<KTPDictionary> actionDictionary() const override;

  private:
    uint64_t subSetMode_ = 0;
    std::vector<std::shared_ptr<ZanfoAction>> subList_;
};

}  // namespace zanfo
