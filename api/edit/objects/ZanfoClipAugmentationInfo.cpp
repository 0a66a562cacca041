/*
 * Stores a clip's colour adjustments and passes each property's name to an overridable hook, from
 * single setters and cloning alike.
 */
#include "api/edit/objects/ZanfoClipAugmentationInfo.h"

namespace zanfo {

const std::vector<std::string>& ZanfoClipAugmentationInfo::AllPropertyList() {
    // These names must match the keys the setters pass to didSetValueForKey.
    static const std::vector<std::string> kList{
        "brightnessValue", "contrastValue", "saturationValue", "sharpnessValue", "vignetteValue"};
    return kList;
}

void ZanfoClipAugmentationInfo::setBrightnessValue(float value) {
    brightnessValue_ = value;
    // Called after the store, so an override that reads the getter sees the new value; the other
    // setters keep this order.
    didSetValueForKey("brightnessValue");
}

void ZanfoClipAugmentationInfo::setContrastValue(float value) {
    contrastValue_ = value;
    didSetValueForKey("contrastValue");
}

void ZanfoClipAugmentationInfo::setSaturationValue(float value) {
    saturationValue_ = value;
    didSetValueForKey("saturationValue");
}

void ZanfoClipAugmentationInfo::setSharpnessValue(float value) {
    sharpnessValue_ = value;
    didSetValueForKey("sharpnessValue");
}

void ZanfoClipAugmentationInfo::setVignetteValue(float value) {
    vignetteValue_ = value;
    didSetValueForKey("vignetteValue");
}

void ZanfoClipAugmentationInfo::cloneFrom(
    const std::shared_ptr<const ZanfoClipAugmentationInfo>& other) {
    // Cloning from itself would change no value yet still raise five notices.
    if (!other || other.get() == this) return;
    setBrightnessValue(other->brightnessValue());
    setContrastValue(other->contrastValue());
    setSaturationValue(other->saturationValue());
    setSharpnessValue(other->sharpnessValue());
    setVignetteValue(other->vignetteValue());
}

void ZanfoClipAugmentationInfo::didSetValueForKey(const std::string&) {}

}  // namespace zanfo
