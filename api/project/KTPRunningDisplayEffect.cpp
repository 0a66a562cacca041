/*
 * Moves a display mode and its time range between the project object, a dictionary and a
 * ZanfoEffectRunningDisplayMode. Public values enter through updateWithEffect and leave through
 * toNativeEffect, while editorEffect gives a typed view of the object that nativeEffect returns.
 * The range is passed on as given, with no check that it starts before it ends.
 */
#include "api/project/KTPRunningDisplayEffect.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kRunningDisplayTag = "KTPRunningDisplayEffect";

}  // namespace

std::shared_ptr<KTPDictionary> KTPRunningDisplayEffect::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPEffect::saveToDictionary();
    dictionary->pemrik_setFloat(clipIn_, "In");
    dictionary->pemrik_setFloat(clipOut_, "Out");
    dictionary->pemrik_setInt(mode_, "Mode");
    return dictionary;
}

void KTPRunningDisplayEffect::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPEffect::loadFromDictionary(dictionary);
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    clipIn_ = stored.pemrik_floatValueForKey("In");
    clipOut_ = stored.pemrik_floatValueForKey("Out");
    mode_ = stored.pemrik_intValueForKey("Mode");
}

void KTPRunningDisplayEffect::updateWithEffect(const std::shared_ptr<ZanfoJSONModel>& effect) {
    // The kind is checked before the base is called, so a refused object leaves the base's state
    // untouched too.
    auto display = std::dynamic_pointer_cast<ZanfoEffectRunningDisplayMode>(effect);
    if (!display) {
        UMB_LOGW(kRunningDisplayTag, "update with %s refused", effect ? "another kind" : "nothing");
        return;
    }
    KTPEffect::updateWithEffect(effect);
    // Set after the base call, so effectVid is the id that remains.
    setEffectId(display->effectVid());
    clipIn_ = display->streamStartTime();
    clipOut_ = display->streamEndTime();
    mode_ = static_cast<int32_t>(display->mode());
}

std::shared_ptr<ZanfoJSONModel> KTPRunningDisplayEffect::toNativeEffect() const {
    auto display = std::make_shared<ZanfoEffectRunningDisplayMode>();
    display->setEffectVid(effectId());
    // Narrowing can shift a time slightly: 0.1 becomes about 0.1000000015.
    display->setStreamStartTime(static_cast<float>(clipIn_));
    display->setStreamEndTime(static_cast<float>(clipOut_));
    display->setMode(mode_);
    return display;
}

std::shared_ptr<ZanfoEffectRunningDisplayMode> KTPRunningDisplayEffect::editorEffect() {
    return std::dynamic_pointer_cast<ZanfoEffectRunningDisplayMode>(nativeEffect());
}

}  // namespace zanfo
