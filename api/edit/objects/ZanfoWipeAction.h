#pragma once
// A wipe (animationType 6): wipeMode 0 reveals the target, 1 hides it; direction 0 left, 1 top,
// 2 right, 3 bottom, as the engine's wipe shader names them. It has no dictionary form: its
// toDictionary is empty and initWithRestore ignores what it is given. Not thread-safe.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoAction.h"

namespace zanfo {

class ZanfoWipeAction : public ZanfoAction {
  public:
    static constexpr int64_t kAnimationType = 6;
    int64_t animationType() const override { return kAnimationType; }

    // A new wipe; the dictionary is not read.
    static std::shared_ptr<ZanfoWipeAction> initWithRestore(const KTPDictionary* dictionary);

    uint64_t wipeMode() const { return wipeMode_; }
    void setWipeMode(uint64_t value) { wipeMode_ = value; }
    uint64_t direction() const { return direction_; }
    void setDirection(uint64_t value) { direction_ = value; }

    void cloneFrom(const ZanfoJSONModel* source) override;
    std::shared_ptr<ZanfoAction> mutableCopy() const override;

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    std::shared_ptr<KTPDictionary> actionDictionary() const override;

  private:
    uint64_t wipeMode_ = 0;
    uint64_t direction_ = 0;
};

}  // namespace zanfo
