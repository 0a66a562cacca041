#pragma once
// An opacity animation from fromAlpha to toAlpha (animationType 0). Its dictionary form is tagged
// "alpha". Not thread-safe.

#include <memory>

#include "api/edit/objects/ZanfoAction.h"

namespace zanfo {

class ZanfoAlphaAction : public ZanfoAction {
  public:
    static constexpr int64_t kAnimationType = 0;
    int64_t animationType() const override { return kAnimationType; }

    // From "targetID", "isStream", "startTime", "duration", "fromAlpha", "toAlpha"; missing keys
    // read as 0.
    static std::shared_ptr<ZanfoAlphaAction> initWithRestore(const KTPDictionary* dictionary);

    float fromAlpha() const { return fromAlpha_; }
    void setFromAlpha(float value) { fromAlpha_ = value; }
    float toAlpha() const { return toAlpha_; }
    void setToAlpha(float value) { toAlpha_ = value; }

    void cloneFrom(const ZanfoJSONModel* source) override;
    std::shared_ptr<ZanfoAction> mutableCopy() const override;

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    std::shared_ptr<KTPDictionary> actionDictionary() const override;

  private:
    float fromAlpha_ = 0.0f;
    float toAlpha_ = 0.0f;
};

}  // namespace zanfo
