/*
 * Moves one piece of added audio between three forms: the clip's own fields, a dictionary, and a
 * public music or dub object. updateWithAudio fills the fields and effect records from an object
 * and keeps that object; toNativeAudio goes the other way and builds a fresh one. Both must treat
 * the file range and the timeline range alike for a given type, or a clip would come back with its
 * two ranges exchanged. nativeAudio_ is built from the fields on the first read and then kept, so
 * fields set afterwards do not reach the object already held.
 */
#include "api/project/KTPAudioTrackClip.h"

#include <typeinfo>

#include "api/edit/objects/ZanfoEffectDub.h"
#include "api/project/KTPIDGenerator.h"
#include "engine/base/PathUtils.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kAudioClipTag = "KTPAudioTrackClip";

}  // namespace

// The id is drawn at construction, so a clip about to be loaded has one too, although the
// dictionary holds none; updateWithAudio replaces it with the object's effectVid.
KTPAudioTrackClip::KTPAudioTrackClip()
    : mediaId_(static_cast<int32_t>(KTPIDGenerator::GenerateNextId())) {}

// Without audio the answer is still a clip, with its constructor values, because updateWithAudio
// returns before touching it.
std::shared_ptr<KTPAudioTrackClip> KTPAudioTrackClip::initWithAudio(
    const std::shared_ptr<ZanfoEffectMusic>& audio) {
    auto clip = std::make_shared<KTPAudioTrackClip>();
    clip->updateWithAudio(audio);
    return clip;
}

std::shared_ptr<KTPAudioTrackClip> KTPAudioTrackClip::initWithDictionary(
    const KTPDictionary* dictionary) {
    auto clip = std::make_shared<KTPAudioTrackClip>();
    clip->loadFromDictionary(dictionary);
    return clip;
}

std::shared_ptr<KTPDictionary> KTPAudioTrackClip::saveToDictionary() const {
    auto dictionary = std::make_shared<KTPDictionary>();
    // Only the low 32 bits go out, which undoes the wrap on loading: a stored -1 is held as
    // 18446744073709551615 and written as -1 again.
    dictionary->pemrik_setInt(static_cast<int32_t>(type_), "Type");
    // Read through source(), not source_, so that a clip that was never given a source makes one
    // here instead of dereferencing null.
    dictionary->pemrik_setObject(KTPValue(source()->saveToDictionary()), "Source");
    dictionary->pemrik_setFloat(clipIn_, "In");
    dictionary->pemrik_setFloat(clipOut_, "Out");
    dictionary->pemrik_setFloat(clipDuration_, "Duration");
    dictionary->pemrik_setFloat(timelineIn_, "TimelineIn");
    dictionary->pemrik_setFloat(timelineOut_, "TimelineOut");
    dictionary->pemrik_setInt(mixWeight_, "MixWeight");
    dictionary->pemrik_setInt(denoiseWeight_, "DenoiseWeight");
    dictionary->pemrik_setObject(KTPValue(KTPEffect::saveEffects(internalEffects_)), "Effects");
    return dictionary;
}

void KTPAudioTrackClip::loadFromDictionary(const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    // A negative stored type wraps, as an integer stored into an unsigned field does.
    type_ = static_cast<uint64_t>(static_cast<int64_t>(stored.pemrik_intValueForKey("Type")));
    std::shared_ptr<KTPDictionary> sourceDictionary = stored.pemrik_dictionaryValueForKey("Source");
    // The clip's present source object is loaded in place, so anyone sharing it sees the new
    // values.
    source()->loadFromDictionary(sourceDictionary.get());
    clipIn_ = stored.pemrik_floatValueForKey("In");
    clipOut_ = stored.pemrik_floatValueForKey("Out");
    clipDuration_ = stored.pemrik_floatValueForKey("Duration");
    timelineIn_ = stored.pemrik_floatValueForKey("TimelineIn");
    timelineOut_ = stored.pemrik_floatValueForKey("TimelineOut");
    mixWeight_ = stored.pemrik_intValueForKey("MixWeight");
    denoiseWeight_ = stored.pemrik_intValueForKey("DenoiseWeight");

    std::shared_ptr<KTPArray> entries = stored.pemrik_arrayValueForKey("Effects");
    // A missing key and a value of the wrong kind both give no array here. The raw value is
    // fetched to tell them apart: only a value that is present and not null earns the warning.
    if (!entries) {
        const KTPValue* held = stored.pemrik_fetchDataForKey("Effects");
        if (held && !held->isNull()) UMB_LOGW(kAudioClipTag, "\"Effects\" is not an array: none");
    }
    internalEffects_ = KTPEffect::effectsWithArray(entries.get());
}

void KTPAudioTrackClip::updateWithAudio(const std::shared_ptr<ZanfoEffectMusic>& audio) {
    if (!audio) {
        UMB_LOGW(kAudioClipTag, "update with no audio refused");
        return;
    }
    mediaId_ = audio->effectVid();
    nativeAudio_ = audio;
    const ZanfoEffectMusic& held = *audio;
    // The comparison is on the exact dynamic type, so an object of a class derived from
    // ZanfoEffectDub would count as music; a dynamic_cast would not behave that way.
    type_ = typeid(held) == typeid(ZanfoEffectDub) ? kTypeDub : kTypeMusic;
    source()->setPath(audio->path());
    // Example: startTime 5, duration 3, streamStartTime 1, streamDuration 2. As a dub this gives
    // timeline 5..8 and file range 1..3; as a music, file range 5..8 and timeline 1..3.
    if (type_ == kTypeDub) {
        timelineIn_ = audio->startTime();
        timelineOut_ = audio->startTime() + audio->duration();
        clipIn_ = audio->streamStartTime();
        clipOut_ = audio->streamStartTime() + audio->streamDuration();
        clipDuration_ = audio->streamDuration();
    } else {
        clipIn_ = audio->startTime();
        clipOut_ = audio->startTime() + audio->duration();
        clipDuration_ = audio->duration();
        timelineIn_ = audio->streamStartTime();
        timelineOut_ = audio->streamStartTime() + audio->streamDuration();
    }
    mixWeight_ = audio->audioMixWeight();
    denoiseWeight_ = audio->audioDenoiseWeight();

    // The records are rebuilt from the object alone, so whatever the list held before is dropped,
    // including effects that loading had kept raw. The new order is voices, then fade-in, then
    // fade-out.
    internalEffects_.clear();
    for (const std::shared_ptr<ZanfoAudioEffect>& voice : audio->audioEffects()) {
        if (!voice) continue;
        auto effect = std::make_shared<KTPAudioEffect>();
        effect->updateWithEffect(voice);
        internalEffects_.push_back(std::move(effect));
    }
    for (bool fadeIn : {true, false}) {
        const std::shared_ptr<ZanfoAudioFade>& fade = fadeIn ? audio->fadeIn() : audio->fadeOut();
        if (!fade) continue;
        auto effect = std::make_shared<KTPAudioFadeEffect>();
        effect->updateWithEffect(fade);
        // The flag carries the direction: toNativeAudio reads it to choose between setFadeIn and
        // setFadeOut.
        effect->setFadeIn(fadeIn);
        internalEffects_.push_back(std::move(effect));
    }
}

// Each call builds another object and leaves nativeAudio_ alone; nativeAudio does the keeping.
// Lengths come from the range ends, so a dub with timeline 5..8 and file range 1..3 gets duration
// 3 and streamDuration 2.
std::shared_ptr<ZanfoEffectMusic> KTPAudioTrackClip::toNativeAudio() const {
    std::shared_ptr<ZanfoEffectMusic> audio;
    if (type_ == kTypeDub) {
        audio = std::make_shared<ZanfoEffectDub>();
        audio->setStartTime(timelineIn_);
        audio->setDuration(timelineOut_ - timelineIn_);
        audio->setStreamStartTime(clipIn_);
        audio->setStreamDuration(clipOut_ - clipIn_);
    } else {
        audio = std::make_shared<ZanfoEffectMusic>();
        audio->setStreamStartTime(timelineIn_);
        audio->setStreamDuration(timelineOut_ - timelineIn_);
        audio->setStartTime(clipIn_);
        audio->setDuration(clipOut_ - clipIn_);
    }
    // The clip's id travels as effectVid, the same field updateWithAudio reads it from, so clip
    // and object stay matched in both directions.
    audio->setEffectVid(mediaId_);
    audio->setPath(source()->path());
    audio->setAudioMixWeight(mixWeight_);
    audio->setAudioDenoiseWeight(denoiseWeight_);
    for (const std::shared_ptr<KTPEffect>& effect : internalEffects_) {
        // A null entry or an effect of another kind fails both casts and is left out of the public
        // object; it stays in the clip's own list.
        if (auto voice = std::dynamic_pointer_cast<KTPAudioEffect>(effect)) {
            if (std::shared_ptr<ZanfoAudioEffect> native = voice->editorEffect())
                audio->audioEffects().push_back(std::move(native));
        } else if (auto fade = std::dynamic_pointer_cast<KTPAudioFadeEffect>(effect)) {
            if (fade->fadeIn())
                audio->setFadeIn(fade->editorEffect());
            else
                audio->setFadeOut(fade->editorEffect());
        }
    }
    return audio;
}

// The answer refers to the member itself, so it changes when updateWithAudio or setNativeAudio
// replaces the object. Setting null there makes the next read build a new object from the current
// fields.
const std::shared_ptr<ZanfoEffectMusic>& KTPAudioTrackClip::nativeAudio() {
    if (!nativeAudio_) nativeAudio_ = toNativeAudio();
    return nativeAudio_;
}

// Const, yet the first call may fill the mutable source_. Saving or describing a const clip can
// therefore write to it, and concurrent readers are not possible without outside locking.
const std::shared_ptr<KTPSource>& KTPAudioTrackClip::source() const {
    if (!source_) source_ = KTPSource::initWithType(KTPSource::kTypeAudio);
    return source_;
}

std::shared_ptr<KTPAudioEffect> KTPAudioTrackClip::audioEffect() const {
    return KTPEffect::firstEffectOfKind<KTPAudioEffect>(internalEffects_);
}

std::shared_ptr<KTPAudioFadeEffect> KTPAudioTrackClip::fadeInEffect() const {
    return KTPAudioFadeEffect::firstInList(internalEffects_, true);
}

std::shared_ptr<KTPAudioFadeEffect> KTPAudioTrackClip::fadeOutEffect() const {
    return KTPAudioFadeEffect::firstInList(internalEffects_, false);
}

std::string KTPAudioTrackClip::description() const {
    // A source without a path is shown as "(null)", which keeps it apart from one whose path is an
    // empty string.
    const std::optional<std::string>& path = source()->path();
    return std::string("AudioTrackClip{T=") + (type_ != kTypeMusic ? "Dub" : "Music") +
           ",S=" + (path ? avbase::util::GetFileName(*path) : std::string("(null)")) + "}";
}

}  // namespace zanfo
