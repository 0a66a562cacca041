#pragma once
// The colour adjustments of a picture-in-picture clip: five single-precision values stored as
// given (no range is enforced). A clip makes one and changes it in place. Not thread-safe.

#include <memory>
#include <string>
#include <vector>

namespace zanfo {

inline constexpr float ZanfoVideoBrightnessDefaultValue = 0.5f;
inline constexpr float ZanfoVideoContrastDefaultValue = 0.25f;
inline constexpr float ZanfoVideoSaturationDefaultValue = 0.5f;
inline constexpr float ZanfoVideoSharpnessDefaultValue = 0.0f;
inline constexpr float ZanfoVideoVignetteDefaultValue = 0.0f;

class ZanfoClipAugmentationInfo {
  public:
    virtual ~ZanfoClipAugmentationInfo() = default;

    // The property names, in the order the setters of cloneFrom run.
    static const std::vector<std::string>& AllPropertyList();

    float brightnessValue() const { return brightnessValue_; }
    void setBrightnessValue(float value);
    float contrastValue() const { return contrastValue_; }
    void setContrastValue(float value);
    float saturationValue() const { return saturationValue_; }
    void setSaturationValue(float value);
    float sharpnessValue() const { return sharpnessValue_; }
    void setSharpnessValue(float value);
    float vignetteValue() const { return vignetteValue_; }
    void setVignetteValue(float value);

    // All five values of another object through the setters; itself or none is ignored.
    void cloneFrom(const std::shared_ptr<const ZanfoClipAugmentationInfo>& other);

  protected:
    // Called by every setter once the value is stored, changed or not. The base does nothing.
    virtual void didSetValueForKey(const std::string& key);

  private:
    float brightnessValue_ = ZanfoVideoBrightnessDefaultValue;
    float contrastValue_ = ZanfoVideoContrastDefaultValue;
    float saturationValue_ = ZanfoVideoSaturationDefaultValue;
    float sharpnessValue_ = ZanfoVideoSharpnessDefaultValue;
    float vignetteValue_ = ZanfoVideoVignetteDefaultValue;
};

}  // namespace zanfo
