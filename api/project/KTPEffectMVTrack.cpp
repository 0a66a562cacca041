/*
 * Converts an MV track between its dictionary, its fields and the public ZanfoEffectMV. The public
 * object keeps voices and the two fades in separate places, while the track holds them in one
 * effects list: updateWithEffectMV flattens them into it and toNativeEffectMV sorts them out again
 * by class and fade direction. The time span is kept as start and end here but as start and
 * duration there.
 */
#include "api/project/KTPEffectMVTrack.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kMVTrackTag = "KTPEffectMVTrack";

// The fade's direction is known from which slot of the MV it came from, so the caller passes it
// in. It is set after the update so that it stands whatever the update wrote.
std::shared_ptr<KTPAudioFadeEffect> MVTrackFade(const std::shared_ptr<ZanfoAudioFade>& fade,
                                                bool fadeIn) {
    auto effect = std::make_shared<KTPAudioFadeEffect>();
    effect->updateWithEffect(fade);
    effect->setFadeIn(fadeIn);
    return effect;
}

}  // namespace

std::shared_ptr<KTPEffectMVTrack> KTPEffectMVTrack::initWithEffctMV(
    const std::shared_ptr<ZanfoEffectMV>& mv) {
    if (!mv) {
        UMB_LOGW(kMVTrackTag, "initWithEffctMV: no MV");
        return nullptr;
    }
    auto track = std::make_shared<KTPEffectMVTrack>();
    track->updateWithEffectMV(mv);
    return track;
}

std::string KTPEffectMVTrack::description() const {
    const std::string path = source()->path().value_or(std::string());
    const size_t slash = path.rfind('/');
    return "EffectMVTrack{S=" + (slash == std::string::npos ? path : path.substr(slash + 1)) + "}";
}

const std::shared_ptr<KTPSource>& KTPEffectMVTrack::source() const {
    // Created on demand from const methods too, so the callers in this class use the source
    // without a null test.
    if (!source_) source_ = KTPSource::initWithType(KTPSource::kTypeMV);
    return source_;
}

std::shared_ptr<KTPAudioEffect> KTPEffectMVTrack::audioEffect() const {
    // Searches by class and answers the first match; the result is the effect in the list itself,
    // not a copy, so changes to it reach the next save.
    return KTPEffect::firstEffectOfKind<KTPAudioEffect>(internalEffects_);
}

std::shared_ptr<KTPAudioFadeEffect> KTPEffectMVTrack::fadeInEffect() const {
    return KTPAudioFadeEffect::firstInList(internalEffects_, true);
}

std::shared_ptr<KTPAudioFadeEffect> KTPEffectMVTrack::fadeOutEffect() const {
    return KTPAudioFadeEffect::firstInList(internalEffects_, false);
}

const std::shared_ptr<ZanfoEffectMV>& KTPEffectMVTrack::nativeEffectMV() {
    // Built from the current fields on first read and then kept; later setter calls don't rebuild
    // it.
    if (!nativeEffectMV_) nativeEffectMV_ = toNativeEffectMV();
    return nativeEffectMV_;
}

void KTPEffectMVTrack::updateWithEffectMV(const std::shared_ptr<ZanfoEffectMV>& mv) {
    if (!mv) {
        UMB_LOGW(kMVTrackTag, "updateWithEffectMV: no MV");
        return;
    }
    updateTrackId(mv->effectVid());
    nativeEffectMV_ = mv;
    source()->setPath(mv->path());
    timelineIn_ = mv->startTime();
    // A start of 2 and a duration of 5 give an end of 7; toNativeEffectMV gets the 5 back as 7 -
    // 2.
    timelineOut_ = mv->startTime() + mv->duration();
    audioStreamId_ = mv->audioEffectVid();
    // The integer flag shrinks to a bool, so a value of 2 is written back as 1.
    mute_ = mv->disableAudio() != 0;
    mixWeight_ = mv->audioMixWeight();
    denoiseWeight_ = mv->audioDenoiseWeight();
    // The whole list is rebuilt from the MV, so a second update doesn't double the voices. Effects
    // of other kinds held in it, raw ones included, go as well.
    internalEffects_.clear();
    if (mv->audioEffects()) {
        for (const std::shared_ptr<ZanfoAudioEffect>& voice : *mv->audioEffects()) {
            if (!voice) continue;
            auto effect = std::make_shared<KTPAudioEffect>();
            effect->updateWithEffect(voice);
            internalEffects_.push_back(std::move(effect));
        }
    }
    // Fades follow the voices in the list, and that order is what saveToDictionary writes. A
    // missing fade adds no entry, so fadeInEffect or fadeOutEffect then finds none.
    if (mv->fadeIn()) internalEffects_.push_back(MVTrackFade(mv->fadeIn(), true));
    if (mv->fadeOut()) internalEffects_.push_back(MVTrackFade(mv->fadeOut(), false));
}

std::shared_ptr<ZanfoEffectMV> KTPEffectMVTrack::toNativeEffectMV() const {
    auto mv = std::make_shared<ZanfoEffectMV>();
    mv->setEffectVid(trackId());
    mv->setPath(source()->path());
    mv->setStartTime(static_cast<float>(timelineIn_));
    // The difference is taken in double precision and narrowed once, which loses less than
    // subtracting two narrowed values.
    mv->setDuration(static_cast<float>(timelineOut_ - timelineIn_));
    mv->setAudioEffectVid(audioStreamId_);
    mv->setDisableAudio(mute_ ? 1 : 0);
    mv->setAudioMixWeight(mixWeight_);
    mv->setAudioDenoiseWeight(denoiseWeight_);
    for (const std::shared_ptr<KTPEffect>& effect : internalEffects_) {
        if (auto voice = std::dynamic_pointer_cast<KTPAudioEffect>(effect)) {
            // The optional list is made at the first voice, so a track without voices leaves it
            // unset rather than empty. A voice whose editorEffect answers nothing still creates
            // the list but adds no entry.
            if (!mv->audioEffects()) mv->audioEffects().emplace();
            if (std::shared_ptr<ZanfoAudioEffect> native = voice->editorEffect())
                mv->audioEffects()->push_back(std::move(native));
        } else if (auto fade = std::dynamic_pointer_cast<KTPAudioFadeEffect>(effect)) {
            // The fade's own flag chooses the slot. Effects that are neither voice nor fade have
            // no place in the MV and are skipped here, though saveToDictionary still writes them.
            if (fade->fadeIn())
                mv->setFadeIn(fade->editorEffect());
            else
                mv->setFadeOut(fade->editorEffect());
        }
    }
    return mv;
}

std::shared_ptr<KTPDictionary> KTPEffectMVTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPEffectTrack::saveToDictionary();
    dictionary->pemrik_setObject(KTPValue(source()->saveToDictionary()), "Source");
    dictionary->pemrik_setFloat(timelineIn_, "TimelineIn");
    dictionary->pemrik_setFloat(timelineOut_, "TimelineOut");
    dictionary->pemrik_setInt(audioStreamId_, "AudioStreamId");
    dictionary->pemrik_setBool(mute_, "Mute");
    dictionary->pemrik_setInt(mixWeight_, "MixWeight");
    dictionary->pemrik_setInt(denoiseWeight_, "DenoiseWeight");
    // With no effects this passes an empty array, which effectsWithArray reads back as an empty
    // list.
    dictionary->pemrik_setObject(KTPValue(KTPEffect::saveEffects(internalEffects_)), "Effects");
    return dictionary;
}

void KTPEffectMVTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPEffectTrack::loadFromDictionary(dictionary);
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    // The nested dictionary is held by the temporary pointer for the length of the call. A missing
    // "Source" passes null, which the source reads as no dictionary.
    source()->loadFromDictionary(stored.pemrik_dictionaryValueForKey("Source").get());
    timelineIn_ = stored.pemrik_floatValueForKey("TimelineIn");
    timelineOut_ = stored.pemrik_floatValueForKey("TimelineOut");
    audioStreamId_ = stored.pemrik_intValueForKey("AudioStreamId");
    mute_ = stored.pemrik_boolValueForKey("Mute");
    mixWeight_ = stored.pemrik_intValueForKey("MixWeight");
    denoiseWeight_ = stored.pemrik_intValueForKey("DenoiseWeight");
    // Replaces the list instead of adding to it, so loading twice doesn't double the effects. No
    // MV is built here: on a newly made track the first nativeEffectMV call builds it from the
    // loaded values.
    internalEffects_ = KTPEffect::effectsWithArray(stored.pemrik_arrayValueForKey("Effects").get());
}

}  // namespace zanfo
