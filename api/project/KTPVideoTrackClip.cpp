/*
 * Keeps a main-track clip and its ZanfoClip record in step in both directions and derives the
 * clip's place on the timeline. updateWithClip copies a record into the fields, toNativeClip
 * builds a record from them, and nativeClip_ holds the record from which updateTimeline takes
 * overlap and duration. Nothing here watches that record, so whoever changes its transition or
 * duration directly has to run updateTimeline afterwards.
 */
#include "api/project/KTPVideoTrackClip.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kMainClipTag = "KTPVideoTrackClip";

// Effects the record carries, rebuilt from it on every update.
bool MainClipRebuildsEffect(const KTPEffect& effect) {
    return dynamic_cast<const KTPTransitionEffect*>(&effect) ||
           dynamic_cast<const KTPAudioEffect*>(&effect) ||
           dynamic_cast<const KTPAudioFadeEffect*>(&effect);
}

// A transition kept as read is a KTPRawEffect, so its type string has to tell what it is.
bool MainClipIsRawTransition(const KTPEffect& effect) {
    return dynamic_cast<const KTPRawEffect*>(&effect) &&
           effect.type() == KTPTransitionEffect::kEffectType;
}

}  // namespace

std::shared_ptr<KTPVideoTrackClip> KTPVideoTrackClip::initWithClip(
    const std::shared_ptr<ZanfoClip>& clip) {
    auto record = std::make_shared<KTPVideoTrackClip>();
    record->updateWithClip(clip);
    return record;
}

std::shared_ptr<KTPDictionary> KTPVideoTrackClip::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> d = KTPBaseVideoTrackClip::saveToDictionary();
    // Narrowed to 32 bits; a displayMode outside that range is not restored by loadFromDictionary.
    d->pemrik_setInt(static_cast<int32_t>(displayMode_), "DisplayMode");
    return d;
}

void KTPVideoTrackClip::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPBaseVideoTrackClip::loadFromDictionary(dictionary);
    displayMode_ = KTPDictionary::OrNothing(dictionary).pemrik_intValueForKey("DisplayMode");
}

void KTPVideoTrackClip::updateWithClip(const std::shared_ptr<ZanfoClip>& clip) {
    if (!clip) {
        UMB_LOGW(kMainClipTag, "updateWithClip: no clip record");
        return;
    }
    setMediaId(clip->streamId());
    // Has to be set before updateTimeline below, which reads overlap and duration through
    // nativeClip(); otherwise the place would come from the former record, or from one built out
    // of half-copied fields.
    nativeClip_ = clip;
    setType(clip->mediaType());
    updateSourceWithPath(clip->src());
    setClipWidth(clip->mediaWidth());
    setClipHeight(clip->mediaHeight());
    setClipDuration(clip->duration());
    setClipIn(clip->startTime());
    // The end within the source, not on the timeline: startTime 2 and duration 5 give 7.
    setClipOut(clip->startTime() + clip->duration());
    updateTimeline();
    displayMode_ = clip->displayMode();
    setClipRotation(clip->rotation());
    setBrightnessValue(clip->brightnessValue());
    setContrastValue(clip->contrastValue());
    setVignetteValue(clip->vignetteValue());
    setSaturationValue(clip->saturationValue());
    setSharpnessValue(clip->sharpnessValue());
    setHorizontalFlip(clip->horizontalFlip());
    setMixWeight(static_cast<int32_t>(clip->audioMixWeight()));
    setDenoiseWeight(static_cast<int32_t>(clip->denoiseWeight()));

    // Read before the list is replaced, since transitionEffect() searches the current effects. It
    // is also true when the record has lost its transition, so that a raw one goes too.
    const bool transitionChanges = clip->transitionEffect() || transitionEffect();
    std::vector<std::shared_ptr<KTPEffect>> effects;
    if (clip->transitionEffect()) {
        // A transition of a kind without a project class gives null and adds nothing;
        // transitionChanges stays true all the same.
        if (std::shared_ptr<KTPTransitionEffect> transition =
                projectTransitionEffect(clip->transitionEffect()))
            effects.push_back(std::move(transition));
    }
    for (std::shared_ptr<KTPEffect>& record :
         audioEffectRecords(clip->audioEffects(), clip->fadeIn(), clip->fadeOut()))
        effects.push_back(std::move(record));
    // What the record does not carry stays, in its order.
    for (const std::shared_ptr<KTPEffect>& effect : internalEffects()) {
        // Transitions, voice effects and fades were added above from the record; keeping the old
        // ones too would double them. Null entries are dropped here as well.
        if (!effect || MainClipRebuildsEffect(*effect)) continue;
        if (transitionChanges && MainClipIsRawTransition(*effect)) continue;
        effects.push_back(effect);
    }
    // Replaced only now, because the loop above still reads the old list.
    setInternalEffects(std::move(effects));

    setInternalActions(actionRecords(clip->allActions()));
}

// Setter order matters here: setSrc probes the file according to the media type, and overwrites
// size and total length for a video, so the type goes before it and the stored size after it.
std::shared_ptr<ZanfoClip> KTPVideoTrackClip::toNativeClip() {
    auto clip = std::make_shared<ZanfoClip>();
    clip->setStreamId(mediaId());
    clip->setMediaType(type());
    // The media facts are read for the type just set; the stored ones are then put back.
    clip->setSrc(source()->path());
    clip->setMediaWidth(clipWidth());
    clip->setMediaHeight(clipHeight());
    // Both setters may cut the piece to the length setSrc found: with a 10 second video, clipIn 4
    // and duration 8 leave a duration of 6.
    clip->setStartTime(clipIn());
    clip->setDuration(duration());
    clip->setDisplayMode(static_cast<int32_t>(displayMode_));
    clip->setRotation(clipRotation());
    clip->setBrightnessValue(brightnessValue());
    clip->setContrastValue(contrastValue());
    clip->setSaturationValue(saturationValue());
    clip->setSharpnessValue(sharpnessValue());
    clip->setVignetteValue(vignetteValue());
    clip->setHorizontalFlip(horizontalFlip());
    clip->setAudioMixWeight(mixWeight());
    clip->setDenoiseWeight(denoiseWeight());
    for (const std::shared_ptr<KTPEffect>& effect : internalEffects()) {
        // Of several transitions or fades of one direction the first counts, as in the
        // accessors.
        if (auto transition = std::dynamic_pointer_cast<KTPTransitionEffect>(effect)) {
            if (!clip->transitionEffect()) clip->setTransitionEffect(transition->editorEffect());
        } else if (auto audio = std::dynamic_pointer_cast<KTPAudioEffect>(effect)) {
            if (std::shared_ptr<ZanfoAudioEffect> native = audio->editorEffect())
                clip->audioEffects().push_back(std::move(native));
        } else if (auto fade = std::dynamic_pointer_cast<KTPAudioFadeEffect>(effect)) {
            // Each direction has its own slot, so one fade in and one fade out can both be taken
            // over.
            if (fade->fadeIn() && !clip->fadeIn()) clip->setFadeIn(fade->editorEffect());
            if (!fade->fadeIn() && !clip->fadeOut()) clip->setFadeOut(fade->editorEffect());
        }
    }
    for (const std::shared_ptr<KTPAction>& action : internalActions()) {
        // The record receives the same action object, not a copy, so a later change to it shows on
        // both sides. Actions without a public object are left out.
        if (const std::shared_ptr<ZanfoAction>& native = action->nativeAction())
            clip->addAction(native);
    }
    return clip;
}

// Builds at most once: a record made here stays until updateWithClip or setNativeClip replaces it,
// so a later setDisplayMode, for one, does not reach it. The returned reference is to the member
// itself; copy the pointer to hold on to a record across a replacement.
const std::shared_ptr<ZanfoClip>& KTPVideoTrackClip::nativeClip() {
    if (!nativeClip_) nativeClip_ = toNativeClip();
    return nativeClip_;
}

void KTPVideoTrackClip::updateTimeline() {
    // Without a kept record this builds one first, while duration() still reflects the old
    // timeline place, so the clip moves without losing its length.
    const std::shared_ptr<ZanfoClip>& clip = nativeClip();
    const std::shared_ptr<ZanfoTransitionEffect>& transition = clip->transitionEffect();
    const double overlap = transition ? transition->overlapDuration() : 0.0;
    // With timelineInWithoutTransition_ 10, an overlap of 1 and a duration of 5 the clip runs from
    // 9 to 14. The out point is computed from the in point just set, so the order of the two lines
    // counts.
    setTimelineIn(timelineInWithoutTransition_ - overlap);
    setTimelineOut(timelineIn() + clip->duration());
}

void KTPVideoTrackClip::setTimelineInWithoutTransition(double seconds) {
    // Passing the same value again does not pick up a changed transition; call updateTimeline for
    // that.
    if (seconds == timelineInWithoutTransition_) return;
    timelineInWithoutTransition_ = seconds;
    updateTimeline();
}

std::shared_ptr<KTPTransitionEffect> KTPVideoTrackClip::transitionEffect() const {
    for (const std::shared_ptr<KTPEffect>& effect : internalEffects()) {
        // The cast of a null entry gives null, so empty slots are passed over.
        if (auto transition = std::dynamic_pointer_cast<KTPTransitionEffect>(effect))
            return transition;
    }
    return nullptr;
}

std::vector<std::shared_ptr<KTPBlurBackgroundEffect>> KTPVideoTrackClip::blurBackgroundEffects()
    const {
    // Found effects are shared with the effect list and come in its order; without a match the
    // vector is empty.
    std::vector<std::shared_ptr<KTPBlurBackgroundEffect>> found;
    for (const std::shared_ptr<KTPEffect>& effect : internalEffects()) {
        if (auto blur = std::dynamic_pointer_cast<KTPBlurBackgroundEffect>(effect))
            found.push_back(std::move(blur));
    }
    return found;
}

std::vector<std::shared_ptr<KTPRunningDisplayEffect>> KTPVideoTrackClip::runningDisplayEffects()
    const {
    std::vector<std::shared_ptr<KTPRunningDisplayEffect>> found;
    for (const std::shared_ptr<KTPEffect>& effect : internalEffects()) {
        if (auto display = std::dynamic_pointer_cast<KTPRunningDisplayEffect>(effect))
            found.push_back(std::move(display));
    }
    return found;
}

std::shared_ptr<KTPTransitionEffect> KTPVideoTrackClip::projectTransitionEffect(
    const std::shared_ptr<ZanfoTransitionEffect>& transition) {
    return KTPTransitionEffect::projectTransitionEffect(transition);
}

void KTPVideoTrackClip::updateMediaId(int32_t mediaId) {
    KTPBaseVideoTrackClip::updateMediaId(mediaId);
    // The actions have to follow the new id, since each carries its own targetID; those without a
    // public object are skipped.
    for (const std::shared_ptr<KTPAction>& action : internalActions()) {
        if (const std::shared_ptr<ZanfoAction>& native = action->editorAction()) {
            native->setTargetID(mediaId);
            native->setIsStream(true);
        }
    }
}

}  // namespace zanfo
