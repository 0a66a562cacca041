/*
 * Converts an audio fade between its dictionary, its stored fields and a public ZanfoAudioFade.
 * The direction lives only in the dictionary and the stored field, so it survives saving and
 * loading but not a trip through the public object.
 */
#include "api/project/KTPAudioFadeEffect.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kAudioFadeTag = "KTPAudioFadeEffect";

}  // namespace

std::shared_ptr<KTPDictionary> KTPAudioFadeEffect::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPEffect::saveToDictionary();
    dictionary->pemrik_setBool(fadeIn_, "FadeIn");
    dictionary->pemrik_setInt(static_cast<int32_t>(shapeType_), "ShapeType");
    dictionary->pemrik_setFloat(duration_, "Duration");
    return dictionary;
}

void KTPAudioFadeEffect::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPEffect::loadFromDictionary(dictionary);
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    fadeIn_ = stored.pemrik_boolValueForKey("FadeIn");
    // A negative stored number wraps to the top of the unsigned range: -1 becomes 2^64 - 1.
    shapeType_ = static_cast<uint64_t>(stored.pemrik_intValueForKey("ShapeType"));
    duration_ = stored.pemrik_floatValueForKey("Duration");
}

void KTPAudioFadeEffect::updateWithEffect(const std::shared_ptr<ZanfoJSONModel>& effect) {
    auto fade = std::dynamic_pointer_cast<ZanfoAudioFade>(effect);
    if (!fade) {
        UMB_LOGW(kAudioFadeTag, "update with %s refused", effect ? "another kind" : "nothing");
        return;
    }
    // The base is updated only once the cast has succeeded, so a refusal leaves it untouched.
    KTPEffect::updateWithEffect(effect);
    shapeType_ = fade->shape();
    duration_ = fade->duration();
}

std::shared_ptr<ZanfoJSONModel> KTPAudioFadeEffect::toNativeEffect() const {
    // Each call makes another fade, and later changes to the stored fields do not reach it.
    auto fade = std::make_shared<ZanfoAudioFade>();
    fade->setShape(shapeType_);
    fade->setDuration(static_cast<float>(duration_));
    return fade;
}

std::shared_ptr<ZanfoAudioFade> KTPAudioFadeEffect::editorEffect() {
    return std::dynamic_pointer_cast<ZanfoAudioFade>(nativeEffect());
}

}  // namespace zanfo
