/*
 * Declares a project action whose two single-precision values start at 0 and travel through the
 * overridden save, load, update and fill methods.
 */
#pragma once
// The opacity action ("alpha"): "From" and "To", the public fromAlpha and toAlpha.
// Not thread-safe.

#include <memory>
#include <string>

#include "api/project/KTPAction.h"

namespace zanfo {

class KTPAlphaAction : public KTPAction {
  public:
    static constexpr const char* kType = "alpha";
    std::string type() const override { return kType; }

    float from() const { return from_; }
    // Changes the stored value only; a public object already held keeps its own until
    // fillNativeAction is run on it.
    void setFrom(float value) { from_ = value; }
    float to() const { return to_; }
    void setTo(float value) { to_ = value; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    void updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) override;
    void fillNativeAction(ZanfoAction& action) const override;
    std::shared_ptr<ZanfoAction> toNativeAction() const override;

  private:
    float from_ = 0.0f;
    float to_ = 0.0f;
};

}  // namespace zanfo
