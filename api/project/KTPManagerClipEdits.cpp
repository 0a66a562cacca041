// The project manager's picture-in-picture, transition, clip effect and action edits
// (KTPManager.h).
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "api/project/KTPGlobalPaintTrack.h"
#include "api/project/KTPGlobalWatermarkTrack.h"
#include "api/project/KTPManager.h"
#include "api/project/KTPStickerBaseTrack.h"
#include "api/project/KTPTimeline.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

// Edits picture-in-picture clips, transitions, clip effects and actions in the project's records.
// Track 0 is the main track, so picture-in-picture index 0 means video track 1, and runWithPipClip
// finds a clip there by its controller. Several edits of a main clip also write its public clip,
// because its records are made again from that clip and would otherwise lose the change. Arguments
// are checked before the first change, and save() closes an edit.
constexpr const char* kClipEditsTag = "KTPManager";

// Later starts first; a stable sort keeps equal starts in their order.
void ClipEditsSortPipClips(KTPBaseVideoTrack& track) {
    // A null clip counts as minus infinity, so it sorts to the end. Starts of 2, null and 5 come
    // out as 5, 2, null.
    const auto start = [](const std::shared_ptr<KTPBaseVideoTrackClip>& clip) {
        return clip ? clip->timelineIn() : -std::numeric_limits<double>::infinity();
    };
    KTPBaseVideoTrack::ClipList& clips = track.internalClipList();
    std::stable_sort(clips.begin(), clips.end(),
                     [&](const auto& a, const auto& b) { return start(a) > start(b); });
}

// Whether a picture-in-picture clip of the controller may join video track index + 1; logs why
// not.
bool ClipEditsCanInsertPip(KTPTimeline& timeline,
                           const std::shared_ptr<ZanfoPipClipController>& controller, int32_t index,
                           const char* operation) {
    // Without a main track a new picture-in-picture track would land in slot 0, which the other
    // code treats as the main track's.
    if (!timeline.mainVideoTrack()) {
        UMB_LOGE(kClipEditsTag, "%s: 必须先添加主轨; nothing changed", operation);
        return false;
    }
    // Index -1 would become track 0 after the + 1 and put the clip on the main track.
    if (index < 0) {
        UMB_LOGW(kClipEditsTag, "%s: track index %d is negative; nothing changed", operation,
                 index);
        return false;
    }
    if (!controller || !controller->clip()) {
        UMB_LOGW(kClipEditsTag, "%s: no controller or no clip; nothing changed", operation);
        return false;
    }
    return true;
}

// Takes out the first record of the action id; true when one was removed.
bool ClipEditsRemoveAction(std::vector<std::shared_ptr<KTPAction>>& actions, int32_t actionId) {
    // Null entries are skipped. The result lets the caller save only when something was really
    // removed.
    const auto found = std::find_if(actions.begin(), actions.end(), [&](const auto& action) {
        return action && action->actionId() == actionId;
    });
    if (found == actions.end()) return false;
    actions.erase(found);
    return true;
}

// Takes out the first effect of the kind whose effectId is the id; true when one was removed.
template <typename Effect>
bool ClipEditsRemoveEffect(KTPBaseVideoTrackClip& clip, int32_t effectId) {
    std::vector<std::shared_ptr<KTPEffect>>& effects = clip.internalEffects();
    // dynamic_cast of a null pointer is null, so an empty entry is rejected before its effectId is
    // read. The kind is tested too, so an effect of another class with the same id stays.
    const auto found = std::find_if(effects.begin(), effects.end(), [&](const auto& effect) {
        return dynamic_cast<const Effect*>(effect.get()) && effect->effectId() == effectId;
    });
    if (found == effects.end()) return false;
    effects.erase(found);
    return true;
}

}  // namespace

// A clip with the right id but another class does not end the search; the loop goes on to the next
// clip. Returns null when none fits.
std::shared_ptr<KTPPipVideoTrackClip> KTPManager::pipVideoTrackClipWithId(int32_t mediaId) const {
    for (const std::shared_ptr<KTPPipVideoTrack>& track : project_->timeline()->pipVideoTracks()) {
        for (const std::shared_ptr<KTPBaseVideoTrackClip>& clip : track->internalClipList()) {
            if (clip && clip->mediaId() == mediaId)
                if (auto pip = std::dynamic_pointer_cast<KTPPipVideoTrackClip>(clip)) return pip;
        }
    }
    return nullptr;
}

// Puts a new clip for the controller on video track index + 1, or on a new track at the end when
// there is no such track, then restores the order of starts.
void KTPManager::insertPipClip(const std::shared_ptr<ZanfoPipClipController>& controller,
                               int32_t index) {
    const std::shared_ptr<KTPTimeline>& timeline = project_->timeline();
    if (!ClipEditsCanInsertPip(*timeline, controller, index, "insertPipClip")) return;
    KTPTimeline::VideoTrackList& tracks = timeline->internalVideoTracks();
    // Widened before adding, since the largest int32_t plus 1 would overflow.
    const int64_t number = static_cast<int64_t>(index) + 1;
    std::shared_ptr<KTPBaseVideoTrack> track;
    // With only the main track, index 0 gives 1 <= 1 and a new track at 1. With 2 tracks, index 5
    // gives 2 <= 6 and also appends, so the clip lands on track 2 and no gap arises. With 3
    // tracks, index 0 joins track 1.
    if (static_cast<int64_t>(tracks.size()) <= number) {
        track = std::make_shared<KTPPipVideoTrack>();
        tracks.push_back(track);
    } else {
        track = tracks[static_cast<size_t>(number)];
    }
    track->internalClipList().push_back(
        KTPPipVideoTrackClip::initWithPipClipController(controller));
    // Appending breaks the order of starts, so the track is sorted before it is saved.
    ClipEditsSortPipClips(*track);
    save();
}

// Refreshes the clip that belongs to the controller. If no track holds it, nothing changes and
// nothing is saved.
void KTPManager::updatePipClip(const std::shared_ptr<ZanfoPipClipController>& controller) {
    bool found = false;
    runWithPipClip(controller, [&](const std::shared_ptr<KTPPipVideoTrack>& track,
                                   const std::shared_ptr<KTPPipVideoTrackClip>& clip) {
        clip->updateWithPipClipController(controller);
        // The update can change the clip's start, so its place in the track has to be worked out
        // again.
        ClipEditsSortPipClips(*track);
        found = true;
    });
    if (found) save();
}

// Takes the controller's clip off its track, and the track out of the timeline when it was the
// last clip there.
void KTPManager::removePipClip(const std::shared_ptr<ZanfoPipClipController>& controller) {
    bool found = false;
    runWithPipClip(controller, [&](const std::shared_ptr<KTPPipVideoTrack>& track,
                                   const std::shared_ptr<KTPPipVideoTrackClip>& clip) {
        KTPBaseVideoTrack::ClipList& clips = track->internalClipList();
        // runWithPipClip took the clip from this very list, so the search finds it and erase gets
        // a valid position.
        clips.erase(std::find(clips.begin(), clips.end(), clip));
        if (clips.empty()) {
            KTPTimeline::VideoTrackList& tracks = project_->timeline()->internalVideoTracks();
            // From 1: the main track never leaves.
            const auto at = std::find(tracks.begin() + 1, tracks.end(), track);
            if (at != tracks.end()) tracks.erase(at);
        }
        found = true;
    });
    if (found) save();
}

// Moves by removing and inserting again, which makes a new clip record from the controller. A
// controller that has no clip on a track yet is simply inserted.
void KTPManager::movePipClip(const std::shared_ptr<ZanfoPipClipController>& controller,
                             int32_t index) {
    // Checked first: a refused insertion must not leave the clip removed.
    if (!ClipEditsCanInsertPip(*project_->timeline(), controller, index, "movePipClip")) return;
    // Both calls below save on their own; the pair of beginUpdate and commitUpdate makes the move
    // one update.
    beginUpdate();
    removePipClip(controller);
    // The index counts the tracks left after the removal, which may have dropped an emptied one.
    insertPipClip(controller, index);
    commitUpdate();
}

// Calls the block at most once, for the first clip whose controller is this very object. Media ids
// play no part.
void KTPManager::runWithPipClip(const std::shared_ptr<ZanfoPipClipController>& controller,
                                const PipClipBlock& block) const {
    if (!controller || !block) return;
    for (const std::shared_ptr<KTPPipVideoTrack>& track : project_->timeline()->pipVideoTracks()) {
        for (const std::shared_ptr<KTPBaseVideoTrackClip>& clip : track->internalClipList()) {
            auto pip = std::dynamic_pointer_cast<KTPPipVideoTrackClip>(clip);
            if (pip && pip->editorClipController() == controller) {
                block(track, pip);
                // Must follow the block at once: the block may erase or reorder the clips this
                // loop is walking, which would leave its iterators invalid.
                return;
            }
        }
    }
}

// Tests the join between main clip index and the one after it, and returns the later clip, the one
// to pass to applyTransition. Null means the transition does not fit. Nothing is changed.
std::shared_ptr<KTPVideoTrackClip> KTPManager::clipCanApplyTransition(
    const std::shared_ptr<ZanfoTransitionEffect>& transition, int32_t index) const {
    if (!transition || !std::isfinite(transition->overlapDuration())) return nullptr;
    std::shared_ptr<KTPVideoTrack> main = project_->timeline()->mainVideoTrack();
    const int64_t next = static_cast<int64_t>(index) + 1;
    // The join needs a clip on both sides: with 3 clips, index 1 gives next 2 and passes, while
    // index 2 gives next 3 and is refused.
    if (!main || index < 0 || next >= static_cast<int64_t>(main->internalClipList().size()))
        return nullptr;
    const std::shared_ptr<KTPBaseVideoTrackClip>& before = main->internalClipList()[index];
    auto after = std::dynamic_pointer_cast<KTPVideoTrackClip>(main->internalClipList()[next]);
    if (!before || !after) return nullptr;
    // Clips of 3 and 1.5 seconds allow an overlap up to and including 1.5. The length is narrowed
    // to float because 0.1 as a float is slightly greater than as a double, and an overlap equal
    // to the clip would then be refused.
    const float shorter = static_cast<float>(std::min(before->duration(), after->duration()));
    if (transition->overlapDuration() > shorter) return nullptr;
    return after;
}

// Sets the clip's transition. A null transition is accepted and written as it is, so it replaces
// the one held. The fit against the neighbouring clips is not tested here; clipCanApplyTransition
// does that.
bool KTPManager::applyTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition,
                                 const std::shared_ptr<KTPVideoTrackClip>& clip) {
    if (!clip) {
        UMB_LOGW(kClipEditsTag, "applyTransition: no clip; nothing applied");
        return false;
    }
    if (transition && !std::isfinite(transition->overlapDuration())) {
        UMB_LOGW(kClipEditsTag, "applyTransition: overlap %g is not finite; nothing applied",
                 static_cast<double>(transition->overlapDuration()));
        return false;
    }
    std::shared_ptr<ZanfoClip> record = clip->editorClip();
    // The public clip is changed first, because updateWithClip then makes the record anew from it.
    // In the other order the record would miss the new transition.
    record->setTransitionEffect(transition);
    clip->updateWithClip(record);
    // Comes before save(), so that the saved state includes what the refresh changes.
    refreshVideoClipTimeline();
    save();
    return true;
}

std::shared_ptr<KTPTransitionEffect> KTPManager::transitionEffect(
    const std::shared_ptr<KTPVideoTrackClip>& clip) const {
    return clip ? clip->transitionEffect() : nullptr;
}

// Only builds the effect; it is attached to no clip and nothing is saved.
std::shared_ptr<KTPTransitionFadeEffect> KTPManager::fadeEffectWithOverlapDuration(float seconds) {
    auto fade = std::make_shared<KTPTransitionFadeEffect>();
    fade->setOverlapDuration(seconds);
    return fade;
}

// Sets one picture value, chosen by type, on the record and its public clip. The value must be
// finite but is not limited to a range here.
void KTPManager::updateAugmentation(uint64_t type, float value,
                                    const std::shared_ptr<KTPVideoTrackClip>& clip) {
    if (!clip) {
        UMB_LOGW(kClipEditsTag, "updateAugmentation: no clip; nothing changed");
        return;
    }
    if (!std::isfinite(value)) {
        UMB_LOGW(kClipEditsTag, "updateAugmentation: value %g is not finite; nothing changed",
                 static_cast<double>(value));
        return;
    }
    const std::shared_ptr<ZanfoClip>& record = clip->editorClip();
    // Each case writes both sides, so that records made again from the public clip keep the value.
    switch (type) {
        case 0:
            clip->setBrightnessValue(value);
            record->setBrightnessValue(value);
            break;
        case 1:
            clip->setContrastValue(value);
            record->setContrastValue(value);
            break;
        case 2:
            clip->setSaturationValue(value);
            record->setSaturationValue(value);
            break;
        case 3:
            clip->setSharpnessValue(value);
            record->setSharpnessValue(value);
            break;
        case 4:
            clip->setVignetteValue(value);
            record->setVignetteValue(value);
            break;
        // An unknown type changes no value, but control still reaches the save below.
        default:
            break;
    }
    save();
}

void KTPManager::updateHorizontalFlip(bool horizontalFlip,
                                      const std::shared_ptr<KTPVideoTrackClip>& clip) {
    if (!clip) {
        UMB_LOGW(kClipEditsTag, "updateHorizontalFlip: no clip; nothing changed");
        return;
    }
    clip->setHorizontalFlip(horizontalFlip);
    // The public clip gets the flip as well, for the same reason as the values in
    // updateAugmentation.
    clip->editorClip()->setHorizontalFlip(horizontalFlip);
    save();
}

// Updates the blur record already held for this effect, or appends a new one. Updating in place
// keeps its position among the clip's effects.
void KTPManager::addBlurBackground(const std::shared_ptr<ZanfoEffectBlurBackground>& effect,
                                   const std::shared_ptr<KTPVideoTrackClip>& clip) {
    if (!effect || !clip) {
        UMB_LOGW(kClipEditsTag, "addBlurBackground: no effect or no clip; nothing added");
        return;
    }
    for (const std::shared_ptr<KTPEffect>& held : clip->internalEffects()) {
        auto blur = std::dynamic_pointer_cast<KTPBlurBackgroundEffect>(held);
        // Either test is enough: the same object, or a different object that carries the same
        // effect id.
        if (blur && (blur->nativeEffect() == effect || blur->effectId() == effect->effectVid())) {
            blur->updateWithEffect(effect);
            save();
            return;
        }
    }
    auto blur = std::make_shared<KTPBlurBackgroundEffect>();
    blur->updateWithEffect(effect);
    clip->internalEffects().push_back(blur);
    save();
}

// Looks on the main track only. An unknown stream or effect id changes nothing and saves nothing.
void KTPManager::deleteBlurBackground(int32_t streamId, int32_t effectId) {
    std::shared_ptr<KTPVideoTrackClip> clip = mainVideoTrackClipWithId(streamId);
    if (clip && ClipEditsRemoveEffect<KTPBlurBackgroundEffect>(*clip, effectId)) save();
}

void KTPManager::addRunningDisplayMode(const std::shared_ptr<ZanfoEffectRunningDisplayMode>& effect,
                                       const std::shared_ptr<KTPVideoTrackClip>& clip) {
    if (!effect || !clip) {
        UMB_LOGW(kClipEditsTag, "addRunningDisplayMode: no effect or no clip; nothing added");
        return;
    }
    // Unlike a blur background, this is appended without looking for a held one, so each call adds
    // another record.
    auto running = std::make_shared<KTPRunningDisplayEffect>();
    running->updateWithEffect(effect);
    clip->internalEffects().push_back(running);
    save();
}

void KTPManager::deleteRunningDisplayMode(int32_t streamId, int32_t effectId) {
    std::shared_ptr<KTPVideoTrackClip> clip = mainVideoTrackClipWithId(streamId);
    if (clip && ClipEditsRemoveEffect<KTPRunningDisplayEffect>(*clip, effectId)) save();
}

// Routes the action by its target: a stream id means a clip, anything else a track id, tried on
// sticker tracks first and then on global tracks. A null action or a negative id is ignored
// without a log.
void KTPManager::addAction(const std::shared_ptr<ZanfoAction>& action) {
    if (!action || action->actionID() < 0) return;
    // Made before the target is looked up, so an action kind that has no record class stops here
    // with nothing changed.
    std::shared_ptr<KTPAction> record = KTPAction::actionWithNativeAction(action);
    if (!record) {
        UMB_LOGE(kClipEditsTag, "addAction: Need to new a action class?");
        return;
    }
    const int32_t target = action->targetID();
    if (action->isStream()) {
        std::shared_ptr<KTPVideoTrackClip> main = mainVideoTrackClipWithId(target);
        // main is kept apart from clip because only a main clip has its public side written below.
        // For a picture-in-picture clip main stays null.
        std::shared_ptr<KTPBaseVideoTrackClip> clip = main;
        if (!clip) clip = pipVideoTrackClipWithId(target);
        if (!clip) {
            UMB_LOGW(kClipEditsTag, "addAction: no clip of stream %d; action %d not added", target,
                     action->actionID());
            return;
        }
        clip->internalActions().push_back(record);
        // A main clip's records are made again from its public clip (a transition, a sync): the
        // public clip has to hold the action too, or the record is lost then.
        if (main && main->editorClip()) main->editorClip()->addAction(action);
        save();
        return;
    }
    const std::shared_ptr<KTPTimeline>& timeline = project_->timeline();
    for (const std::shared_ptr<KTPStickerTrack>& track : timeline->internalStickerTracks()) {
        auto sticker = std::dynamic_pointer_cast<KTPStickerBaseTrack>(track);
        // Compares the track id, not the sticker id that findStickerWithId uses. The first match
        // takes the action and ends the search.
        if (sticker && sticker->trackId() == target) {
            sticker->internalActions().push_back(record);
            save();
            return;
        }
    }
    // Tells that a global track had the id, not that the action was stored: a paint track only
    // logs, yet counts as visited.
    bool visited = false;
    for (const std::shared_ptr<KTPGlobalTrack>& track : timeline->internalGlobalTracks()) {
        // There is no early return in this loop, so several global tracks with the same id are all
        // visited.
        if (!track || track->trackId() != target) continue;
        if (auto watermark = std::dynamic_pointer_cast<KTPGlobalWatermarkTrack>(track)) {
            watermark->internalActions().push_back(record);
        } else if (std::dynamic_pointer_cast<KTPGlobalPaintTrack>(track)) {
            UMB_LOGE(kClipEditsTag, "addAction: 涂鸦暂不支持动画");
        }
        visited = true;
    }
    if (visited) {
        save();
    } else {
        UMB_LOGW(kClipEditsTag, "addAction: no track %d; action %d not added", target,
                 action->actionID());
    }
}

// Follows the routing of addAction in reverse and saves only when a record was removed.
void KTPManager::deleteAction(const std::shared_ptr<ZanfoAction>& action) {
    if (!action || action->actionID() < 0) return;
    const int32_t target = action->targetID();
    const int32_t actionId = action->actionID();
    if (action->isStream()) {
        // The same target addAction picks, picture-in-picture clips included.
        std::shared_ptr<KTPVideoTrackClip> main = mainVideoTrackClipWithId(target);
        std::shared_ptr<KTPBaseVideoTrackClip> clip = main;
        if (!clip) clip = pipVideoTrackClipWithId(target);
        // Stops before the public clip is touched when the record list does not hold the action.
        if (!clip || !ClipEditsRemoveAction(clip->internalActions(), actionId)) return;
        // Out of the public clip as well (by engine id: a loaded clip holds objects of its own),
        // or its next rebuild of the records brings the action back.
        if (main && main->editorClip()) {
            // Drops each public action that is the same object or has the same id, whereas the
            // record list loses just the first match. Null entries are kept, as action is known
            // not to be null.
            std::erase_if(main->editorClip()->actions(),
                          [&action, actionId](const std::shared_ptr<ZanfoAction>& held) {
                              return held == action || (held && held->actionID() == actionId);
                          });
        }
        save();
        return;
    }
    const std::shared_ptr<KTPTimeline>& timeline = project_->timeline();
    for (const std::shared_ptr<KTPStickerTrack>& track : timeline->internalStickerTracks()) {
        auto sticker = std::dynamic_pointer_cast<KTPStickerBaseTrack>(track);
        if (sticker && sticker->trackId() == target) {
            // The first sticker track with the id ends the search even when it does not hold the
            // action; global tracks are then not tried.
            if (ClipEditsRemoveAction(sticker->internalActions(), actionId)) save();
            return;
        }
    }
    for (const std::shared_ptr<KTPGlobalTrack>& track : timeline->internalGlobalTracks()) {
        // Only watermark tracks are searched, as they are the only global tracks addAction stores
        // a record on.
        auto watermark = std::dynamic_pointer_cast<KTPGlobalWatermarkTrack>(track);
        if (watermark && watermark->trackId() == target) {
            if (ClipEditsRemoveAction(watermark->internalActions(), actionId)) save();
            return;
        }
    }
}

}  // namespace zanfo
