/*
 * Stores a clip's audio values and, after each store, passes the property's name to a hook that
 * subclasses can override. Cloning runs through the same setters, so it raises the same five
 * notices.
 */
#include "api/edit/objects/ZanfoClipAudioInfo.h"

namespace zanfo {

const std::vector<std::string>& ZanfoClipAudioInfo::AllPropertyList() {
    // Each name must match the key its setter passes to didSetValueForKey.
    static const std::vector<std::string> kList{"volume", "denoiseWeight", "effect", "fadeIn",
                                                "fadeOut"};
    return kList;
}

void ZanfoClipAudioInfo::setVolume(int32_t volume) {
    volume_ = volume;
    didSetValueForKey("volume");
}

void ZanfoClipAudioInfo::setDenoiseWeight(int32_t denoiseWeight) {
    denoiseWeight_ = denoiseWeight;
    didSetValueForKey("denoiseWeight");
}

void ZanfoClipAudioInfo::setEffect(const std::shared_ptr<const ZanfoAudioEffect>& effect) {
    effect_ = effect ? effect->copy() : nullptr;
    didSetValueForKey("effect");
}

void ZanfoClipAudioInfo::setFadeIn(const std::shared_ptr<const ZanfoAudioFade>& fadeIn) {
    fadeIn_ = fadeIn ? fadeIn->copy() : nullptr;
    didSetValueForKey("fadeIn");
}

void ZanfoClipAudioInfo::setFadeOut(const std::shared_ptr<const ZanfoAudioFade>& fadeOut) {
    fadeOut_ = fadeOut ? fadeOut->copy() : nullptr;
    didSetValueForKey("fadeOut");
}

void ZanfoClipAudioInfo::cloneFrom(const std::shared_ptr<const ZanfoClipAudioInfo>& other) {
    if (!other || other.get() == this) return;
    // The getter answers 50 for a negative stored volume, so a source holding -1 leaves 50 here.
    setVolume(other->volume());
    setDenoiseWeight(other->denoiseWeight());
    // The setter copies, so the two objects do not share an effect.
    setEffect(other->effect());
    setFadeIn(other->fadeIn());
    setFadeOut(other->fadeOut());
}

void ZanfoClipAudioInfo::didSetValueForKey(const std::string&) {}

}  // namespace zanfo
