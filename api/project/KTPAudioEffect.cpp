/*
 * Converts a voice effect between its dictionary, two stored numbers and a public
 * ZanfoAudioEffect. Loading also replaces the held public object, while an update checks the kind
 * of the given object before it copies anything.
 */
#include "api/project/KTPAudioEffect.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kAudioEffectTag = "KTPAudioEffect";

}  // namespace

std::shared_ptr<KTPDictionary> KTPAudioEffect::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPEffect::saveToDictionary();
    // The cast keeps the low 32 bits: 4294967298 (2^32 + 2) is written as 2.
    dictionary->pemrik_setInt(static_cast<int32_t>(effectType_), "EffectType");
    dictionary->pemrik_setInt(effectParam_, "EffectParam");
    return dictionary;
}

void KTPAudioEffect::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPEffect::loadFromDictionary(dictionary);
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    effectType_ = stored.pemrik_intValueForKey("EffectType");
    effectParam_ = stored.pemrik_intValueForKey("EffectParam");
    // Has to follow the two reads above, since the new object is built from those fields.
    setNativeEffect(toNativeAudioEffect());
}

void KTPAudioEffect::updateWithEffect(const std::shared_ptr<ZanfoJSONModel>& effect) {
    auto audio = std::dynamic_pointer_cast<ZanfoAudioEffect>(effect);
    if (!audio) {
        UMB_LOGW(kAudioEffectTag, "update with %s refused", effect ? "another kind" : "nothing");
        return;
    }
    // Runs only after the kind check, so a refused object leaves the base part unchanged too.
    KTPEffect::updateWithEffect(effect);
    effectType_ = audio->type();
    effectParam_ = audio->weight();
}

std::shared_ptr<ZanfoAudioEffect> KTPAudioEffect::toNativeAudioEffect() const {
    auto effect = std::make_shared<ZanfoAudioEffect>();
    effect->setType(effectType_);
    effect->setWeight(effectParam_);
    return effect;
}

std::shared_ptr<ZanfoAudioEffect> KTPAudioEffect::editorEffect() {
    return std::dynamic_pointer_cast<ZanfoAudioEffect>(nativeEffect());
}

}  // namespace zanfo
