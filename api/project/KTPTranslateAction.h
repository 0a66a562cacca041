#pragma once
// The translation ("translate"), the public move: start and end positions centre-origin
// normalised (x -1 left to +1 right, y -1 bottom to +1 top) and the public translateType.
// outputSize, the output in pixels that public positions refer to, is never saved: it is read
// from the transient "OutputWidth" and "OutputHeight" the factory adds, or taken from the public
// object's displaySize. A display side of 0 or less is reported ("非法displaySize") and its
// positions normalise to 0, never NaN. Not thread-safe.

#include <memory>
#include <string>

#include "api/edit/objects/ZanfoGeometry.h"
#include "api/project/KTPAction.h"

namespace zanfo {

class KTPTranslateAction : public KTPAction {
  public:
    static constexpr const char* kType = "translate";
    std::string type() const override { return kType; }

    float fromX() const { return fromX_; }
    void setFromX(float value) { fromX_ = value; }
    float fromY() const { return fromY_; }
    void setFromY(float value) { fromY_ = value; }
    float toX() const { return toX_; }
    void setToX(float value) { toX_ = value; }
    float toY() const { return toY_; }
    void setToY(float value) { toY_ = value; }
    int64_t translateType() const { return translateType_; }
    void setTranslateType(int64_t value) { translateType_ = value; }
    ZanfoSize outputSize() const { return outputSize_; }
    void setOutputSize(ZanfoSize value) { outputSize_ = value; }
    // The positions in output pixels, origin at the top left, y downwards.
    ZanfoPoint from() const;
    ZanfoPoint to() const;

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    void updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) override;
    void fillNativeAction(ZanfoAction& action) const override;
    std::shared_ptr<ZanfoAction> toNativeAction() const override;

  private:
    float fromX_ = 0.0f;
    float fromY_ = 0.0f;
    float toX_ = 0.0f;
    float toY_ = 0.0f;
    int64_t translateType_ = 0;
    ZanfoSize outputSize_;
};

}  // namespace zanfo
