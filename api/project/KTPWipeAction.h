/*
 * Holds a wipe's two values as plain fields and overrides the KTPAction steps that save, load and
 * exchange them with the public action object.
 */
#pragma once
// The wipe ("wipe"): "Direction" and "WipeMode", the public direction and wipeMode.
// Not thread-safe.

#include <cstdint>
#include <memory>
#include <string>

#include "api/project/KTPAction.h"

namespace zanfo {

class KTPWipeAction : public KTPAction {
  public:
    // The same text is available without an object and through type().
    static constexpr const char* kType = "wipe";
    std::string type() const override { return kType; }

    // Held in 64 bits, though saveToDictionary stores 32; the setters check no range.
    uint64_t direction() const { return direction_; }
    void setDirection(uint64_t value) { direction_ = value; }
    uint64_t wipeMode() const { return wipeMode_; }
    void setWipeMode(uint64_t value) { wipeMode_ = value; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    void updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) override;
    void fillNativeAction(ZanfoAction& action) const override;
    std::shared_ptr<ZanfoAction> toNativeAction() const override;

  private:
    uint64_t direction_ = 0;
    uint64_t wipeMode_ = 0;
};

}  // namespace zanfo
