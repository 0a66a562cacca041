/*
 * Picks the effect class for a stored dictionary by comparing its "Type" string with each known
 * tag. Transitions are handed to a factory of their own with the whole dictionary, while the other
 * kinds are made empty and then loaded. A new kind needs a branch here, or its dictionaries come
 * back from effectOrRawWithDictionary as raw effects.
 */
#include "api/project/KTPAudioEffect.h"
#include "api/project/KTPAudioFadeEffect.h"
#include "api/project/KTPBlurBackgroundEffect.h"
#include "api/project/KTPEffect.h"
#include "api/project/KTPRunningDisplayEffect.h"
#include "api/project/KTPTransitionEffect.h"

namespace zanfo {
namespace {

// T must be default-constructible and derive from KTPEffect; its own loadFromDictionary fills the
// fields.
template <typename T>
std::shared_ptr<KTPEffect> LoadedEffectOfKind(const KTPDictionary* dictionary) {
    auto effect = std::make_shared<T>();
    effect->loadFromDictionary(dictionary);
    return effect;
}

}  // namespace

std::shared_ptr<KTPEffect> KTPEffect::effectWithDictionary(const KTPDictionary* dictionary) {
    if (!dictionary) return nullptr;
    const std::optional<std::string> type = dictionary->pemrik_stringValueForKey("Type");
    if (!type) return nullptr;
    if (*type == KTPTransitionEffect::kEffectType)
        return KTPTransitionEffect::effectWithDictionary(dictionary);
    if (*type == KTPAudioEffect::kType) return LoadedEffectOfKind<KTPAudioEffect>(dictionary);
    if (*type == KTPAudioFadeEffect::kType)
        return LoadedEffectOfKind<KTPAudioFadeEffect>(dictionary);
    if (*type == KTPBlurBackgroundEffect::kType)
        return LoadedEffectOfKind<KTPBlurBackgroundEffect>(dictionary);
    if (*type == KTPRunningDisplayEffect::kType)
        return LoadedEffectOfKind<KTPRunningDisplayEffect>(dictionary);
    return nullptr;
}

}  // namespace zanfo
