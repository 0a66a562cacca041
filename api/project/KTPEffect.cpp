/*
 * Loads and saves lists of effects and manages the native object each effect holds. On load each
 * object goes to the factory first and falls back to a raw effect; on save the virtual
 * saveToDictionary of each effect is called, so raw and known kinds mix freely in one list and
 * keep their order. The base itself adds just the type tag and the id.
 */
#include "api/project/KTPEffect.h"

#include "api/project/KTPIDGenerator.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kEffectTag = "KTPEffect";
constexpr std::string_view kEffectTypeKey = "Type";

}  // namespace

KTPEffect::KTPEffect() : effectId_(static_cast<int32_t>(KTPIDGenerator::GenerateNextId())) {}

std::shared_ptr<KTPEffect> KTPEffect::effectOrRawWithDictionary(
    const std::shared_ptr<KTPDictionary>& dictionary) {
    if (!dictionary) return nullptr;
    if (std::shared_ptr<KTPEffect> effect = effectWithDictionary(dictionary.get())) return effect;
    std::optional<std::string> type = dictionary->pemrik_stringValueForKey(kEffectTypeKey);
    UMB_LOGW(kEffectTag, "effect of unknown type \"%s\" kept as it was read",
             type ? type->c_str() : "(none)");
    // The raw effect shares this dictionary instead of copying it, so a change made through
    // another holder shows up in what it saves.
    return std::make_shared<KTPRawEffect>(dictionary);
}

std::vector<std::shared_ptr<KTPEffect>> KTPEffect::effectsWithArray(const KTPArray* array) {
    std::vector<std::shared_ptr<KTPEffect>> effects;
    if (!array) return effects;
    for (size_t i = 0; i < array->size(); ++i) {
        std::shared_ptr<KTPDictionary> dictionary = (*array)[i].dictionary();
        if (!dictionary) {
            UMB_LOGW(kEffectTag, "effect %zu of a list is no object; skipped", i);
            // Positions in the result can differ from those in the array: an object, a number and
            // an object give two effects, the second from index 2.
            continue;
        }
        if (std::shared_ptr<KTPEffect> effect = effectOrRawWithDictionary(dictionary))
            effects.push_back(std::move(effect));
    }
    return effects;
}

std::shared_ptr<KTPArray> KTPEffect::saveEffects(
    const std::vector<std::shared_ptr<KTPEffect>>& effects) {
    auto array = std::make_shared<KTPArray>();
    // Null entries are left out, so the saved array can be shorter than the list.
    for (const std::shared_ptr<KTPEffect>& effect : effects)
        if (effect) array->pemrik_addObject(KTPValue(effect->saveToDictionary()));
    return array;
}

std::shared_ptr<KTPDictionary> KTPEffect::saveToDictionary() const {
    auto dictionary = std::make_shared<KTPDictionary>();
    dictionary->pemrik_setObject(KTPValue(type()), kEffectTypeKey);
    return dictionary;
}

void KTPEffect::loadFromDictionary(const KTPDictionary*) {}

void KTPEffect::updateWithEffect(const std::shared_ptr<ZanfoJSONModel>& effect) {
    nativeEffect_ = effect;
}

const std::shared_ptr<ZanfoJSONModel>& KTPEffect::nativeEffect() {
    // A kind whose toNativeEffect answers nothing, such as KTPRawEffect, is asked again on each
    // read.
    if (!nativeEffect_) nativeEffect_ = toNativeEffect();
    return nativeEffect_;
}

// A null argument becomes an empty dictionary; dictionary_ is therefore never null, and the
// methods below dereference it without a test.
KTPRawEffect::KTPRawEffect(std::shared_ptr<KTPDictionary> dictionary)
    : dictionary_(dictionary ? std::move(dictionary) : std::make_shared<KTPDictionary>()) {}

std::string KTPRawEffect::type() const {
    return dictionary_->pemrik_stringValueForKey(kEffectTypeKey).value_or(std::string());
}

std::shared_ptr<KTPDictionary> KTPRawEffect::saveToDictionary() const {
    return std::make_shared<KTPDictionary>(*dictionary_);
}

void KTPRawEffect::loadFromDictionary(const KTPDictionary* dictionary) {
    // Loading from null stores an empty dictionary, which keeps dictionary_ non-null.
    dictionary_ = std::make_shared<KTPDictionary>(dictionary ? *dictionary : KTPDictionary());
}

}  // namespace zanfo
