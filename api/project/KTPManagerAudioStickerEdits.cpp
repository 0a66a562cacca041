// The project manager's audio, sticker and caption edits (KTPManager.h).
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "api/project/KTPEffectMVTrack.h"
#include "api/project/KTPGifStickerTrack.h"
#include "api/project/KTPImageStickerTrack.h"
#include "api/project/KTPManager.h"
#include "api/project/KTPTimeline.h"
#include "api/project/ZanfoEditorProjectMigration.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

// Edits the audio sources, stickers and captions of the project's timeline and saves the result.
// An audio edit takes media ids; AudioStickerTargets turns them into targets that pair a record's
// effect list with setters for its public object, so one loop can serve main clips, audio clips
// and the MV track and change both sides together. Sticker and caption edits look for a track that
// already holds the id, add one if there is none, then fill it from the model or controller. Input
// is checked before the first change, so a refused call leaves the timeline as it was.
constexpr const char* kAudioStickerTag = "KTPManager";

using AudioStickerEffects = std::vector<std::shared_ptr<KTPEffect>>;
using AudioStickerVoices = std::vector<std::shared_ptr<ZanfoAudioEffect>>;

// One sound source an identifier reaches: its record's effect list and the edits that keep the
// record and its public object in step.
struct AudioStickerTarget {
    // Points into the list owned by the clip or MV track. The two weight setters below capture
    // that owner, so the pointer stays valid as long as the target lives.
    AudioStickerEffects* effects;
    // Gives the live public list, not a copy. For an MV it creates the list when there is none,
    // which is why it is a call and not a stored pointer.
    std::function<AudioStickerVoices&()> publicVoices;
    // isIn picks the fade-in or the fade-out. deleteAudioFade passes a null fade here.
    std::function<void(bool isIn, std::shared_ptr<ZanfoAudioFade>)> setPublicFade;
    // Writes the weight to the record and then to the public object, so callers need only one call
    // per target.
    std::function<void(int32_t)> setMixWeight;
    std::function<void(int32_t)> setDenoiseWeight;
};

// The first effect track that is an MV track.
std::shared_ptr<KTPEffectMVTrack> AudioStickerCurrentMV(const KTPTimeline& timeline) {
    // A null track or one of another class makes the cast yield null and is passed over.
    for (const std::shared_ptr<KTPEffectTrack>& track : timeline.internalEffectTracks())
        if (auto mv = std::dynamic_pointer_cast<KTPEffectMVTrack>(track)) return mv;
    return nullptr;
}

// The sources each identifier reaches, identifier by identifier. Each public object is fetched
// before anything changes, so one built from the record holds the record's own effect objects.
std::vector<AudioStickerTarget> AudioStickerTargets(KTPManager& manager,
                                                    const std::vector<int32_t>& ids) {
    // Follows the order of the ids; an id given twice yields two targets over the same list, so
    // each edit has to bear being applied twice.
    std::vector<AudioStickerTarget> targets;
    // Looked up once, since the ids do not affect which MV track is used.
    const std::shared_ptr<KTPEffectMVTrack> mv =
        AudioStickerCurrentMV(*manager.project()->timeline());
    for (const int32_t id : ids) {
        // The three lookups are separate tests, not alternatives: an id shared by a main clip and
        // an audio clip yields two targets, the main clip's first.
        if (std::shared_ptr<KTPVideoTrackClip> clip = manager.mainVideoTrackClipWithId(id)) {
            // Fetched here and captured by value, so each lambda works on this same public object
            // even after the effect list has changed.
            std::shared_ptr<ZanfoClip> record = clip->nativeClip();
            targets.push_back({
                &clip->internalEffects(),
                [record]() -> AudioStickerVoices& { return record->audioEffects(); },
                [record](bool isIn, std::shared_ptr<ZanfoAudioFade> fade) {
                    isIn ? record->setFadeIn(std::move(fade)) : record->setFadeOut(std::move(fade));
                },
                [clip, record](int32_t weight) {
                    clip->setMixWeight(weight);
                    record->setAudioMixWeight(weight);
                },
                [clip, record](int32_t weight) {
                    clip->setDenoiseWeight(weight);
                    record->setDenoiseWeight(weight);
                },
            });
        }
        // Same pairing as for a main clip, with the ZanfoEffectMusic object as the public side.
        if (std::shared_ptr<KTPAudioTrackClip> clip = manager.audioTrackClipWithId(id)) {
            std::shared_ptr<ZanfoEffectMusic> music = clip->nativeAudio();
            targets.push_back({
                &clip->internalEffects(),
                [music]() -> AudioStickerVoices& { return music->audioEffects(); },
                [music](bool isIn, std::shared_ptr<ZanfoAudioFade> fade) {
                    isIn ? music->setFadeIn(std::move(fade)) : music->setFadeOut(std::move(fade));
                },
                [clip, music](int32_t weight) {
                    clip->setMixWeight(weight);
                    music->setAudioMixWeight(weight);
                },
                [clip, music](int32_t weight) {
                    clip->setDenoiseWeight(weight);
                    // The denoise setter has a different name on the music object than on a main
                    // clip's record; the target hides that from setAudioDenoise.
                    music->setAudioDenoiseWeight(weight);
                },
            });
        }
        // An MV is matched by the id of its audio stream, so the other two lookups and this one
        // compare against the same list of ids.
        if (mv && mv->audioStreamId() == id) {
            std::shared_ptr<ZanfoEffectMV> native = mv->nativeEffectMV();
            targets.push_back({
                &mv->internalEffects(),
                [native]() -> AudioStickerVoices& {
                    // The list may be absent on an MV. An empty one is set first, because the next
                    // line dereferences it.
                    if (!native->audioEffects()) native->setAudioEffects(AudioStickerVoices{});
                    return *native->audioEffects();
                },
                [native](bool isIn, std::shared_ptr<ZanfoAudioFade> fade) {
                    isIn ? native->setFadeIn(std::move(fade)) : native->setFadeOut(std::move(fade));
                },
                [mv, native](int32_t weight) {
                    mv->setMixWeight(weight);
                    native->setAudioMixWeight(weight);
                },
                [mv, native](int32_t weight) {
                    mv->setDenoiseWeight(weight);
                    native->setAudioDenoiseWeight(weight);
                },
            });
        }
    }
    // An empty id list is a quiet no-op; the warning is for ids that were given but matched
    // nothing.
    if (!ids.empty() && targets.empty())
        UMB_LOGW(kAudioStickerTag, "no sound source has any of the %zu ids; nothing changed",
                 ids.size());
    // Callers take an empty result as the sign to return without saving.
    return targets;
}

// Takes the effect object out of the list, and its public object out of the public list.
void AudioStickerRemoveVoice(AudioStickerTarget& target,
                             const std::shared_ptr<KTPAudioEffect>& voice) {
    AudioStickerEffects& effects = *target.effects;
    // Compares pointers, not values, so an equal effect held as another object stays.
    effects.erase(std::remove(effects.begin(), effects.end(), voice), effects.end());
    // A record with no public object only leaves the record list, and publicVoices() is then not
    // called, so no empty MV list is created for it.
    if (std::shared_ptr<ZanfoAudioEffect> native = voice->editorEffect()) {
        AudioStickerVoices& voices = target.publicVoices();
        voices.erase(std::remove(voices.begin(), voices.end(), native), voices.end());
    }
}

// The first fade of that direction.
std::shared_ptr<KTPAudioFadeEffect> AudioStickerFade(const AudioStickerEffects& effects,
                                                     bool isIn) {
    // Effects that are not fades fail the cast, and a fade of the other direction is skipped, so a
    // fade-in and a fade-out can be held side by side.
    for (const std::shared_ptr<KTPEffect>& effect : effects) {
        auto fade = std::dynamic_pointer_cast<KTPAudioFadeEffect>(effect);
        if (fade && fade->fadeIn() == isIn) return fade;
    }
    return nullptr;
}

// The effect must not be a reference to an element of the same list, because std::remove shifts
// elements while it compares. The fade edits pass a derived pointer, which is converted to a
// temporary and so meets this.
void AudioStickerErase(AudioStickerEffects& effects, const std::shared_ptr<KTPEffect>& effect) {
    effects.erase(std::remove(effects.begin(), effects.end(), effect), effects.end());
}

}  // namespace

// The mask's bits choose the kinds, and the result is grouped main clips, audio clips, MV tracks
// whatever the order of the bits. Ids are not made unique, and a mask with none of these bits
// gives an empty list.
std::vector<int32_t> KTPManager::audioIds(uint64_t mask) const {
    std::vector<int32_t> ids;
    const std::shared_ptr<KTPTimeline>& timeline = project_->timeline();
    // Without a main track this part adds nothing instead of failing.
    if (mask & kAudioIdsMainClips) {
        if (std::shared_ptr<KTPVideoTrack> main = timeline->mainVideoTrack())
            for (const std::shared_ptr<KTPBaseVideoTrackClip>& clip : main->internalClipList())
                if (clip) ids.push_back(clip->mediaId());
    }
    if (mask & kAudioIdsAudioClips) {
        for (const std::shared_ptr<KTPAudioTrack>& track : timeline->internalAudioTracks())
            if (track)
                for (const std::shared_ptr<KTPAudioTrackClip>& clip : track->internalClipList())
                    if (clip) ids.push_back(clip->mediaId());
    }
    // Here every MV track contributes its audio stream id, not just the first one.
    if (mask & kAudioIdsMVTracks) {
        for (const std::shared_ptr<KTPEffectTrack>& track : timeline->internalEffectTracks())
            if (auto mv = std::dynamic_pointer_cast<KTPEffectMVTrack>(track))
                ids.push_back(mv->audioStreamId());
    }
    return ids;
}

// Walks the tracks in order and returns the first clip with the id, or null. The result is the
// project's own clip, so changes to it are changes to the project.
std::shared_ptr<KTPAudioTrackClip> KTPManager::audioTrackClipWithId(int32_t mediaId) const {
    for (const std::shared_ptr<KTPAudioTrack>& track : project_->timeline()->internalAudioTracks())
        if (track)
            for (const std::shared_ptr<KTPAudioTrackClip>& clip : track->internalClipList())
                if (clip && clip->mediaId() == mediaId) return clip;
    return nullptr;
}

std::shared_ptr<KTPAudioTrackClip> KTPManager::addAudioClip(
    const std::shared_ptr<ZanfoEffectMusic>& audio) {
    // value_or turns a missing path into an empty one, so both cases are refused by the same test.
    if (!audio || audio->path().value_or("").empty()) {
        UMB_LOGW(kAudioStickerTag, "addAudioClip: %s; nothing added",
                 audio ? "the music has no path" : "no music");
        return nullptr;
    }
    std::shared_ptr<KTPAudioTrackClip> clip = KTPAudioTrackClip::initWithAudio(audio);
    // The clip gets a new track of its own at the end of the list, so existing tracks and their
    // clips are untouched.
    auto track = std::make_shared<KTPAudioTrack>();
    track->internalClipList().push_back(clip);
    project_->timeline()->internalAudioTracks().push_back(std::move(track));
    save();
    return clip;
}

// Removes the first audio clip with the id. save() runs at the end whether or not a clip was
// found.
void KTPManager::deleteAudioClipWithId(int32_t mediaId) {
    KTPTimeline::AudioTrackList& tracks = project_->timeline()->internalAudioTracks();
    for (auto track = tracks.begin(); track != tracks.end(); ++track) {
        if (!*track) continue;
        KTPAudioTrack::ClipList& clips = (*track)->internalClipList();
        auto clip = std::find_if(clips.begin(), clips.end(), [mediaId](const auto& candidate) {
            return candidate && candidate->mediaId() == mediaId;
        });
        if (clip == clips.end()) continue;
        // A track that would be left empty goes with its clip: with 1 entry the track is erased,
        // with 3 only the clip is, and 2 stay.
        if (clips.size() < 2)
            tracks.erase(track);
        else
            clips.erase(clip);
        // Erasing the track invalidates the loop's iterator, so the loop must end here and not
        // advance.
        break;
    }
    save();
}

// Replaces the voice effect of each source the ids reach. The effect becomes one record, and both
// the record and the public object are shared by all the targets, not copied for each.
void KTPManager::addAudioEffect(const std::shared_ptr<ZanfoAudioEffect>& effect,
                                const std::vector<int32_t>& ids) {
    // A missing effect is logged, while an empty id list returns silently.
    if (!effect || ids.empty()) {
        if (!effect) UMB_LOGW(kAudioStickerTag, "addAudioEffect: no effect; nothing changed");
        return;
    }
    std::vector<AudioStickerTarget> targets = AudioStickerTargets(*this, ids);
    if (targets.empty()) return;
    auto record = std::make_shared<KTPAudioEffect>();
    record->updateWithEffect(effect);
    for (AudioStickerTarget& target : targets) {
        // Every voice effect goes: the shared record is the only one left.
        std::vector<std::shared_ptr<KTPAudioEffect>> voices;
        // Collected before removal, because AudioStickerRemoveVoice erases from the list this loop
        // walks.
        for (const std::shared_ptr<KTPEffect>& held : *target.effects)
            if (auto voice = std::dynamic_pointer_cast<KTPAudioEffect>(held))
                voices.push_back(std::move(voice));
        for (const std::shared_ptr<KTPAudioEffect>& voice : voices)
            AudioStickerRemoveVoice(target, voice);
        // For ids 5 and 5 the second turn finds this record as a voice, removes it and adds it
        // again, so the record list still ends with one.
        target.effects->push_back(record);
        target.publicVoices().push_back(effect);
    }
    save();
}

// Removes the voice effect of each target if its type is the given one. A target with another type
// is left alone, but save() still runs once a source was found.
void KTPManager::deleteAudioEffect(int64_t effectType, const std::vector<int32_t>& ids) {
    std::vector<AudioStickerTarget> targets = AudioStickerTargets(*this, ids);
    if (targets.empty()) return;
    for (AudioStickerTarget& target : targets) {
        std::shared_ptr<KTPAudioEffect> voice;
        // Only the first voice effect is tested, which fits the single one addAudioEffect leaves.
        // If nothing matches, voice holds the null of the last cast, or its initial null for an
        // empty list.
        for (const std::shared_ptr<KTPEffect>& held : *target.effects)
            if ((voice = std::dynamic_pointer_cast<KTPAudioEffect>(held))) break;
        if (voice && voice->effectType() == effectType) AudioStickerRemoveVoice(target, voice);
    }
    save();
}

// Stores the same mix weight on each source reached. The value is passed on as given, with no
// range check here.
void KTPManager::setAudioWeight(int32_t weight, const std::vector<int32_t>& ids) {
    std::vector<AudioStickerTarget> targets = AudioStickerTargets(*this, ids);
    if (targets.empty()) return;
    for (AudioStickerTarget& target : targets) target.setMixWeight(weight);
    save();
}

// Works like setAudioWeight, but through the denoise setters; the mix weight is not touched.
void KTPManager::setAudioDenoise(int32_t weight, const std::vector<int32_t>& ids) {
    std::vector<AudioStickerTarget> targets = AudioStickerTargets(*this, ids);
    if (targets.empty()) return;
    for (AudioStickerTarget& target : targets) target.setDenoiseWeight(weight);
    save();
}

// Sets one direction's fade on each source reached and leaves the other direction alone. All
// targets share one record and the one public fade.
void KTPManager::setAudioFade(const std::shared_ptr<ZanfoAudioFade>& fade, bool isIn,
                              const std::vector<int32_t>& ids) {
    if (!fade || ids.empty()) {
        if (!fade) UMB_LOGW(kAudioStickerTag, "setAudioFade: no fade; nothing changed");
        return;
    }
    std::vector<AudioStickerTarget> targets = AudioStickerTargets(*this, ids);
    if (targets.empty()) return;
    auto record = std::make_shared<KTPAudioFadeEffect>();
    record->updateWithEffect(fade);
    // Set after updateWithEffect, so that the isIn argument has the last word on the direction.
    record->setFadeIn(isIn);
    for (AudioStickerTarget& target : targets) {
        // The old fade of this direction goes before the new one is added. AudioStickerFade
        // returns the first match, so with both in the list later lookups would find the old one.
        if (std::shared_ptr<KTPAudioFadeEffect> old = AudioStickerFade(*target.effects, isIn))
            AudioStickerErase(*target.effects, old);
        target.effects->push_back(record);
        target.setPublicFade(isIn, fade);
    }
    save();
}

// Removes the first fade of one direction from each target and saves once after the loop.
void KTPManager::deleteAudioFade(bool isIn, const std::vector<int32_t>& ids) {
    std::vector<AudioStickerTarget> targets = AudioStickerTargets(*this, ids);
    if (targets.empty()) return;
    for (AudioStickerTarget& target : targets) {
        std::shared_ptr<KTPAudioFadeEffect> old = AudioStickerFade(*target.effects, isIn);
        // A target whose record list has no such fade is skipped whole, so its public object is
        // not touched either.
        if (!old) continue;
        AudioStickerErase(*target.effects, old);
        target.setPublicFade(isIn, nullptr);
    }
    save();
}

// Tracks not derived from KTPStickerBaseTrack fail the cast and are passed over. Caption edits use
// this lookup too, so stickers and captions found here share one id space.
std::shared_ptr<KTPStickerBaseTrack> KTPManager::findStickerWithId(int32_t stickerId) const {
    for (const std::shared_ptr<KTPStickerTrack>& track :
         project_->timeline()->internalStickerTracks()) {
        auto sticker = std::dynamic_pointer_cast<KTPStickerBaseTrack>(track);
        if (sticker && sticker->stickerId() == stickerId) return sticker;
    }
    return nullptr;
}

// Finds or adds the track but neither fills nor saves it; addSticker and addStickerWithController
// do that after it returns.
std::shared_ptr<KTPStickerBaseTrack> KTPManager::_addSticker(
    const std::shared_ptr<ZanfoSticker>& sticker) {
    if (!sticker) {
        UMB_LOGW(kAudioStickerTag, "_addSticker: no sticker; nothing added");
        return nullptr;
    }
    // Checked before the lookup: a sticker of an unknown kind changes no track either.
    auto fresh = std::dynamic_pointer_cast<KTPStickerBaseTrack>(
        KTPStickerTrack::pasterTrackWithStickerType(sticker->stickerType()));
    if (!fresh) {
        UMB_LOGW(kAudioStickerTag, "_addSticker: sticker %d has kind %llu, not 0..2; nothing added",
                 sticker->stickerId(), static_cast<unsigned long long>(sticker->stickerType()));
        return nullptr;
    }
    // A held track wins and the fresh one is dropped: adding sticker 12 twice leaves one track,
    // filled again by the second call.
    if (std::shared_ptr<KTPStickerBaseTrack> held = findStickerWithId(sticker->stickerId()))
        return held;
    project_->timeline()->internalStickerTracks().push_back(fresh);
    return fresh;
}

std::shared_ptr<KTPStickerBaseTrack> KTPManager::addSticker(
    const std::shared_ptr<ZanfoSticker>& sticker) {
    std::shared_ptr<KTPStickerBaseTrack> track = _addSticker(sticker);
    if (!track) return nullptr;
    // Runs for held tracks as well as new ones, so adding a known sticker acts as an update.
    track->updateWithSticker(sticker);
    save();
    return track;
}

std::shared_ptr<KTPStickerBaseTrack> KTPManager::addStickerWithController(
    const std::shared_ptr<ZanfoRenderBaseController>& controller) {
    // A missing controller and a model that is not a sticker both end as null here; the log below
    // tells them apart.
    std::shared_ptr<ZanfoSticker> sticker =
        controller ? std::dynamic_pointer_cast<ZanfoSticker>(controller->model()) : nullptr;
    if (!sticker) {
        UMB_LOGW(kAudioStickerTag, "addStickerWithController: %s; nothing added",
                 controller ? "the controller drives no sticker" : "no controller");
        return nullptr;
    }
    std::shared_ptr<KTPStickerBaseTrack> track = _addSticker(sticker);
    if (!track) return nullptr;
    // Takes the values from the controller instead of the bare sticker, which served only to find
    // the track.
    track->updateWithController(controller);
    save();
    return track;
}

// Changes a track that is already held and never adds one. A null sticker returns silently, an
// unknown id is logged.
std::shared_ptr<KTPStickerBaseTrack> KTPManager::updateSticker(
    const std::shared_ptr<ZanfoSticker>& sticker) {
    if (!sticker) return nullptr;
    std::shared_ptr<KTPStickerBaseTrack> track = findStickerWithId(sticker->stickerId());
    if (!track) {
        UMB_LOGW(kAudioStickerTag, "updateSticker: no track of sticker %d; nothing changed",
                 sticker->stickerId());
        return nullptr;
    }
    track->updateWithSticker(sticker);
    save();
    return track;
}

// Returns the removed track, which the caller's pointer keeps alive after the timeline has let go
// of it. An unknown id returns null without a save.
std::shared_ptr<KTPStickerBaseTrack> KTPManager::removeSticker(int32_t stickerId) {
    std::shared_ptr<KTPStickerBaseTrack> track = findStickerWithId(stickerId);
    if (!track) return nullptr;
    KTPTimeline::StickerTrackList& tracks = project_->timeline()->internalStickerTracks();
    // The track came from this same list, so the search cannot end at end(), which must not be
    // passed to erase.
    tracks.erase(std::find(tracks.begin(), tracks.end(), track));
    save();
    return track;
}

std::shared_ptr<KTPStickerBaseTrack> KTPManager::addImagePaster(
    const std::shared_ptr<ZanfoEffectStaticImage>& image) {
    std::shared_ptr<KTPStickerBaseTrack> track =
        addSticker(ZanfoEditorProjectMigration::MigrateStaticImage(image));
    // The cast is null when addSticker refused the sticker or returned a track of another class,
    // and the old image is then not attached.
    if (auto imageTrack = std::dynamic_pointer_cast<KTPImageStickerTrack>(track))
        imageTrack->setOldImage(image);
    return track;
}

std::shared_ptr<KTPStickerBaseTrack> KTPManager::addGifPaster(
    const std::shared_ptr<ZanfoEffectPaster>& paster) {
    std::shared_ptr<KTPStickerBaseTrack> track =
        addSticker(ZanfoEditorProjectMigration::MigrateGif(paster));
    // As with images, only a track of the GIF class takes the old paster.
    if (auto gifTrack = std::dynamic_pointer_cast<KTPGifStickerTrack>(track))
        gifTrack->setOldPaster(paster);
    return track;
}

namespace {

// The caption track of kind T for the paster's originVid: the one held when it is of kind T,
// else a new one at the end replacing a track of another kind with that id. It takes the
// paster's values and the project is saved.
template <typename T>
std::shared_ptr<T> AudioStickerAddCaption(KTPManager& manager,
                                          const std::shared_ptr<ZanfoEffectPasterBase>& paster,
                                          const char* operation) {
    if (!paster) {
        UMB_LOGW(kAudioStickerTag, "%s: no paster; nothing added", operation);
        return nullptr;
    }
    KTPTimeline::StickerTrackList& tracks = manager.project()->timeline()->internalStickerTracks();
    // Captions are matched by originVid, which is compared with the sticker ids of all held
    // tracks.
    std::shared_ptr<KTPStickerBaseTrack> held = manager.findStickerWithId(paster->originVid());
    std::shared_ptr<T> track = std::dynamic_pointer_cast<T>(held);
    if (!track) {
        // If a track of another class holds id 9, it is erased before the new one is added, so
        // that a later lookup of 9 does not find the replaced track.
        if (held) tracks.erase(std::find(tracks.begin(), tracks.end(), held));
        track = std::make_shared<T>();
        tracks.push_back(track);
    }
    // Reached for held and new tracks alike, so adding a caption again refreshes it in its old
    // place.
    track->updateWithPaster(paster);
    manager.save();
    return track;
}

}  // namespace

std::shared_ptr<KTPSubtitleTrack> KTPManager::addSubtitle(
    const std::shared_ptr<ZanfoEffectSubtitle>& subtitle) {
    // The class argument decides which held track may be reused; the string only names the
    // operation in the log.
    return AudioStickerAddCaption<KTPSubtitleTrack>(*this, subtitle, "addSubtitle");
}

std::shared_ptr<KTPBubbleCaptionTrack> KTPManager::addBubbleCaption(
    const std::shared_ptr<ZanfoEffectCaption>& caption) {
    return AudioStickerAddCaption<KTPBubbleCaptionTrack>(*this, caption, "addBubbleCaption");
}

// Returns the removed tracks in a list that owns them, so they outlive their place in the
// timeline.
std::vector<std::shared_ptr<KTPRollCaptionTrack>> KTPManager::removeAllRollCaptions() {
    std::vector<std::shared_ptr<KTPRollCaptionTrack>> removed;
    KTPTimeline::StickerTrackList& tracks = project_->timeline()->internalStickerTracks();
    // The predicate also collects: it stores its own pointer to a track before the list drops the
    // one it holds.
    std::erase_if(tracks, [&removed](const std::shared_ptr<KTPStickerTrack>& track) {
        auto roll = std::dynamic_pointer_cast<KTPRollCaptionTrack>(track);
        if (!roll) return false;
        removed.push_back(std::move(roll));
        return true;
    });
    // With no roll captions there is no change, so no save.
    if (!removed.empty()) save();
    return removed;
}

void KTPManager::updateRollCaptionList(
    const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>& items) {
    // The removal below may save on its own. Holding it and the insertion between beginUpdate and
    // commitUpdate makes the replacement one update.
    beginUpdate();
    removeAllRollCaptions();
    auto track = std::make_shared<KTPRollCaptionTrack>();
    // An empty item list still gives a track: the old roll captions go and one without items takes
    // their place.
    track->updateWithItems(items);
    project_->timeline()->internalStickerTracks().push_back(std::move(track));
    commitUpdate();
}

}  // namespace zanfo
