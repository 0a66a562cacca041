#pragma once
// A scale animation from fromScale to toScale (animationType 1), about the target's centre or,
// when enabledAnchor, about anchor (normalized, 0 to 1 on each axis from the top left, y
// downwards) with anchorBaseScale. A new one has anchor (0.5, 0.5) and anchorBaseScale 1. Its
// dictionary form is tagged "scale" and holds no anchor: a restored scale has the default anchor.
// Not thread-safe.

#include <memory>

#include "api/edit/objects/ZanfoAction.h"
#include "api/edit/objects/ZanfoGeometry.h"

namespace zanfo {

class ZanfoScaleAction : public ZanfoAction {
  public:
    static constexpr int64_t kAnimationType = 1;
    int64_t animationType() const override { return kAnimationType; }

    // From "targetID", "isStream", "startTime", "duration", "fromScale", "toScale".
    static std::shared_ptr<ZanfoScaleAction> initWithRestore(const KTPDictionary* dictionary);

    float fromScale() const { return fromScale_; }
    void setFromScale(float value) { fromScale_ = value; }
    float toScale() const { return toScale_; }
    void setToScale(float value) { toScale_ = value; }
    bool enabledAnchor() const { return enabledAnchor_; }
    void setEnabledAnchor(bool value) { enabledAnchor_ = value; }
    ZanfoPoint anchor() const { return anchor_; }
    void setAnchor(ZanfoPoint value) { anchor_ = value; }
    double anchorBaseScale() const { return anchorBaseScale_; }
    void setAnchorBaseScale(double value) { anchorBaseScale_ = value; }

    void cloneFrom(const ZanfoJSONModel* source) override;
    std::shared_ptr<ZanfoAction> mutableCopy() const override;

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    std::shared_ptr<KTPDictionary> actionDictionary() const override;

  private:
    float fromScale_ = 0.0f;
    float toScale_ = 0.0f;
    bool enabledAnchor_ = false;
    ZanfoPoint anchor_{0.5, 0.5};
    double anchorBaseScale_ = 1.0;
};

}  // namespace zanfo
