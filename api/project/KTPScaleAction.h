#pragma once
// The scale action ("scale"): "From" and "To" scale factors, whether the anchor is used, its base
// scale, and the anchor itself centre-origin normalised (x -1 left to +1 right, y -1 bottom to +1
// top). The public anchor (a, b), top-left origin and y downwards, is (2a - 1, 1 - 2b) here.
// Not thread-safe.

#include <memory>
#include <string>

#include "api/edit/objects/ZanfoGeometry.h"
#include "api/project/KTPAction.h"

namespace zanfo {

class KTPScaleAction : public KTPAction {
  public:
    static constexpr const char* kType = "scale";
    std::string type() const override { return kType; }

    float from() const { return from_; }
    void setFrom(float value) { from_ = value; }
    float to() const { return to_; }
    void setTo(float value) { to_ = value; }
    bool scaleAnchorEnable() const { return scaleAnchorEnable_; }
    void setScaleAnchorEnable(bool value) { scaleAnchorEnable_ = value; }
    float anchorBaseScale() const { return anchorBaseScale_; }
    void setAnchorBaseScale(float value) { anchorBaseScale_ = value; }
    float anchorX() const { return anchorX_; }
    void setAnchorX(float value) { anchorX_ = value; }
    float anchorY() const { return anchorY_; }
    void setAnchorY(float value) { anchorY_ = value; }
    ZanfoPoint anchor() const { return {anchorX_, anchorY_}; }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    void updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) override;
    void fillNativeAction(ZanfoAction& action) const override;
    std::shared_ptr<ZanfoAction> toNativeAction() const override;

  private:
    float from_ = 0.0f;
    float to_ = 0.0f;
    bool scaleAnchorEnable_ = false;
    float anchorBaseScale_ = 0.0f;
    float anchorX_ = 0.0f;
    float anchorY_ = 0.0f;
};

}  // namespace zanfo
