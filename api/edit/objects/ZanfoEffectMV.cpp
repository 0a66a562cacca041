/*
 * Restores and stores an MV in two layers. The plain values go through the property table, while
 * the path, texts, voice effects and fades are handled by customInit and customToDictionary,
 * because they need conversion or nested objects. A member added to the class has to join one of
 * the two layers to survive a round trip.
 */
#include "api/edit/objects/ZanfoEffectMV.h"

#include "api/edit/objects/ZanfoContainerPath.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kMVTag = "ZanfoEffectMV";

std::optional<KTPValue> MVFadeDictionary(const std::shared_ptr<ZanfoAudioFade>& fade) {
    // Nothing, as opposed to a null value, stands for a fade that is not set, and its key then
    // stays out of the dictionary.
    if (!fade) return std::nullopt;
    return KTPValue(fade->toDictionary());
}

std::shared_ptr<ZanfoAudioFade> MVReadFade(const KTPDictionary& stored, std::string_view key) {
    std::shared_ptr<KTPDictionary> fade = stored.pemrik_dictionaryValueForKey(key);
    // Null means that no fade could be read, which customInit takes as a reason to leave the
    // member alone. The local pointer keeps the nested dictionary alive during the restore.
    return fade ? ZanfoJSONModel::initWithDictionary<ZanfoAudioFade>(fade.get()) : nullptr;
}

}  // namespace

std::shared_ptr<ZanfoEffectMV> ZanfoEffectMV::initWithDictionary(const KTPDictionary* dictionary) {
    // Plain draws no id, so a restored MV does not use up a new one.
    auto mv = std::make_shared<ZanfoEffectMV>(Plain{});
    return mv->applyDictionary(dictionary) ? mv : nullptr;
}

bool ZanfoEffectMV::customInit(const KTPDictionary* dictionary) {
    // The base class goes first, and its refusal makes initWithDictionary answer null.
    if (!ZanfoEffect::customInit(dictionary)) return false;
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    setPath(ZanfoCurrentContainerPath(stored.pemrik_stringValueForKey("path")));
    setIcon(stored.pemrik_stringValueForKey("icon"));
    setName(stored.pemrik_stringValueForKey("name"));
    // Collected in a local list and assigned even when the key is absent, so a restored MV has an
    // empty list where a new one has none.
    AudioEffectList effects;
    if (std::shared_ptr<KTPArray> entries = stored.pemrik_arrayValueForKey("audioEffects")) {
        for (const KTPValue& entry : entries->items()) {
            std::shared_ptr<KTPDictionary> effect = entry.dictionary();
            // For three entries of which the second is a number, the list ends up with at most two
            // effects and one line is logged. An object that fails to restore is dropped without a
            // log line.
            if (!effect) {
                UMB_LOGW(kMVTag, "voice effect that is no object skipped");
                continue;
            }
            if (auto read = ZanfoJSONModel::initWithDictionary<ZanfoAudioEffect>(effect.get()))
                effects.push_back(std::move(read));
        }
    }
    audioEffects_ = std::move(effects);
    if (auto fade = MVReadFade(stored, "fadeIn")) fadeIn_ = std::move(fade);
    if (auto fade = MVReadFade(stored, "fadeOut")) fadeOut_ = std::move(fade);
    return true;
}

std::shared_ptr<KTPDictionary> ZanfoEffectMV::customToDictionary(
    std::shared_ptr<KTPDictionary> dictionary) const {
    // A missing text is written as "", so after a round trip none and empty can no longer be told
    // apart.
    dictionary->set("path", KTPValue(path().value_or(std::string())));
    dictionary->set("icon", KTPValue(icon().value_or(std::string())));
    dictionary->set("name", KTPValue(name().value_or(std::string())));
    auto effects = std::make_shared<KTPArray>();
    if (audioEffects_) {
        // Null elements are left out, so the stored array may be shorter than the list and later
        // effects move up.
        for (const std::shared_ptr<ZanfoAudioEffect>& effect : *audioEffects_)
            if (effect) effects->pemrik_addObject(KTPValue(effect->toDictionary()));
    }
    dictionary->set("audioEffects", KTPValue(effects));
    dictionary->pemrik_setObject(MVFadeDictionary(fadeIn_), "fadeIn");
    dictionary->pemrik_setObject(MVFadeDictionary(fadeOut_), "fadeOut");
    return dictionary;
}

const ZanfoJSONPropertyTable& ZanfoEffectMV::PropertyTable() {
    using C = ZanfoEffectMV;
    // The names are the stored dictionary keys, so renaming one leaves the values of existing
    // dictionaries unread.
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoEffect::PropertyTable(),
        {MakeJSONProperty("startTime", &C::startTime, &C::setStartTime),
         MakeJSONProperty("duration", &C::duration, &C::setDuration),
         MakeJSONProperty("audioEffectVid", &C::audioEffectVid, &C::setAudioEffectVid),
         MakeJSONProperty("disableAudio", &C::disableAudio, &C::setDisableAudio),
         MakeJSONProperty("audioMixWeight", &C::audioMixWeight, &C::setAudioMixWeight),
         MakeJSONProperty("audioDenoiseWeight", &C::audioDenoiseWeight, &C::setAudioDenoiseWeight),
         MakeJSONProperty("denoise", &C::denoise, &C::setDenoise)}};
    return kTable;
}

}  // namespace zanfo
