/*
 * Carries a blurred background between three forms: the project dictionary, the fields held here
 * and the public effect object. Saving and loading run the base class first, then handle the three
 * keys of this kind. updateWithEffect copies a public object into the fields, and toNativeEffect
 * builds a new one from them.
 */
#include "api/project/KTPBlurBackgroundEffect.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kBlurBackgroundTag = "KTPBlurBackgroundEffect";

}  // namespace

std::shared_ptr<KTPDictionary> KTPBlurBackgroundEffect::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPEffect::saveToDictionary();
    dictionary->pemrik_setFloat(clipIn_, "In");
    dictionary->pemrik_setFloat(clipOut_, "Out");
    dictionary->pemrik_setFloat(blurRadius_, "BlurRadius");
    return dictionary;
}

void KTPBlurBackgroundEffect::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPEffect::loadFromDictionary(dictionary);
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    clipIn_ = stored.pemrik_floatValueForKey("In");
    clipOut_ = stored.pemrik_floatValueForKey("Out");
    blurRadius_ = static_cast<float>(stored.pemrik_floatValueForKey("BlurRadius"));
}

void KTPBlurBackgroundEffect::updateWithEffect(const std::shared_ptr<ZanfoJSONModel>& effect) {
    // The cast gives null both for a null pointer and for another kind, so this one test refuses
    // both before the base class or a field has changed.
    auto blur = std::dynamic_pointer_cast<ZanfoEffectBlurBackground>(effect);
    if (!blur) {
        UMB_LOGW(kBlurBackgroundTag, "update with %s refused", effect ? "another kind" : "nothing");
        return;
    }
    KTPEffect::updateWithEffect(effect);
    setEffectId(blur->effectVid());
    clipIn_ = blur->streamStartTime();
    clipOut_ = blur->streamEndTime();
    blurRadius_ = blur->blurRadius();
}

std::shared_ptr<ZanfoJSONModel> KTPBlurBackgroundEffect::toNativeEffect() const {
    auto blur = std::make_shared<ZanfoEffectBlurBackground>();
    blur->setEffectVid(effectId());
    // Narrowing can shift a time slightly: 0.1 becomes about 0.1000000015, so compare times that
    // went through the public object with a tolerance.
    blur->setStreamStartTime(static_cast<float>(clipIn_));
    blur->setStreamEndTime(static_cast<float>(clipOut_));
    blur->setBlurRadius(blurRadius_);
    return blur;
}

std::shared_ptr<ZanfoEffectBlurBackground> KTPBlurBackgroundEffect::editorEffect() {
    return std::dynamic_pointer_cast<ZanfoEffectBlurBackground>(nativeEffect());
}

}  // namespace zanfo
