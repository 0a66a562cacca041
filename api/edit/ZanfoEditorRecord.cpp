// The recording twins of ZanfoEditor (ZanfoEditor.h), with the guard, the order of an edit and the
// batch they share: configuration, transitions, clip properties, actions and audio. The other
// twins are in ZanfoEditorRecordTracks.cpp. The guard comes first: while replay runs the project
// is the source of the edit and must not be written. Then a twin refuses what the manager would
// store wrongly or write for nothing (no object, ids no record carries), logging why.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorRecordSupport.h"
#include "api/edit/objects/ZanfoAudioEffect.h"
#include "api/edit/objects/ZanfoAudioFade.h"
#include "api/project/KTPGlobalWatermarkTrack.h"
#include "api/project/KTPStickerBaseTrack.h"
#include "api/project/KTPTimeline.h"
#include "api/project/ZanfoClip.h"
#include "sdk/ZanfoSDKLogger.h"

namespace zanfo::detail {

// Formats the printf-style arguments into one message and logs it under the file, line and
// function handed in, so the log names the twin that refused and not this helper.
void RecordRefused(const char* file, int32_t line, const char* function, const char* format, ...) {
    // SDK level of the twins' refusals: a warning.
    constexpr uint64_t kRecordSdkWarning = 5;
    va_list args;
    va_start(args, format);
    // The message must be built before va_end, after which args may no longer be read.
    const std::string message = ZanfoSDKLogger::FormatLogMsgWithArgsCount(1, format, args);
    va_end(args);
    ZanfoSDKLogger::SharedLogger().logWithLevel(
        kRecordSdkWarning, ZanfoSDKLogger::FileName(file).c_str(), line, function, message);
}

// Gives the manager a twin may write to, or null when it must do nothing. The pointer is borrowed
// from the editor, which keeps the ownership, so a twin uses it within its own call and does not
// store it.
KTPManager* RecordingManager(const ZanfoEditor& editor, const char* twin) {
    // Silent, because replay calling a twin is expected; only the missing project below is worth a
    // log line.
    if (editor.isLoadingCommands()) return nullptr;
    if (!editor.projectManager()) {
        RecordRefused(__FILE__, __LINE__, twin, "the editor has no project; nothing recorded");
        return nullptr;
    }
    return editor.projectManager().get();
}

}  // namespace zanfo::detail

namespace zanfo {
namespace {

// Whether the record owning the action (as KTPManager::deleteAction finds it) holds its id.
bool RecordHoldsAction(const KTPManager& manager, const ZanfoAction& action) {
    // Empty entries in the list are skipped rather than read.
    const auto holds = [&action](const std::vector<std::shared_ptr<KTPAction>>& actions) {
        return std::any_of(actions.begin(), actions.end(), [&action](const auto& record) {
            return record && record->actionId() == action.actionID();
        });
    };
    const int32_t target = action.targetID();
    // For a stream action the target is a clip's id, looked up on the main track first and among
    // the picture-in-picture clips only when the main track has none. For other actions it is the
    // track id of a sticker or watermark.
    if (action.isStream()) {
        std::shared_ptr<KTPBaseVideoTrackClip> clip = manager.mainVideoTrackClipWithId(target);
        if (!clip) clip = manager.pipVideoTrackClipWithId(target);
        return clip && holds(clip->internalActions());
    }
    const std::shared_ptr<KTPTimeline>& timeline = manager.project()->timeline();
    for (const std::shared_ptr<KTPStickerTrack>& track : timeline->internalStickerTracks()) {
        auto sticker = std::dynamic_pointer_cast<KTPStickerBaseTrack>(track);
        // The first sticker track with this id settles the answer, even if it does not hold the
        // action; later stickers with the same id and the watermarks are not looked at.
        if (sticker && sticker->trackId() == target) return holds(sticker->internalActions());
    }
    // Reached only when no sticker track carries the target's id.
    for (const std::shared_ptr<KTPGlobalTrack>& track : timeline->internalGlobalTracks()) {
        auto watermark = std::dynamic_pointer_cast<KTPGlobalWatermarkTrack>(track);
        if (watermark && watermark->trackId() == target) return holds(watermark->internalActions());
    }
    return false;
}

// The sticker tracks of the node `target` (several share node 0: stickers no engine shows).
std::vector<std::shared_ptr<KTPStickerBaseTrack>> RecordStickersOfNode(const KTPManager& manager,
                                                                       int32_t target) {
    // Collects every match, where RecordHoldsAction stops at the first.
    std::vector<std::shared_ptr<KTPStickerBaseTrack>> found;
    for (const std::shared_ptr<KTPStickerTrack>& track :
         manager.project()->timeline()->internalStickerTracks()) {
        auto sticker = std::dynamic_pointer_cast<KTPStickerBaseTrack>(track);
        if (sticker && sticker->trackId() == target) found.push_back(std::move(sticker));
    }
    return found;
}

// Whether any sticker track of the action's node holds its id.
bool RecordStickerHoldsAction(const KTPManager& manager, const ZanfoAction& action) {
    // A stream action targets a clip, whose id may equal a sticker's node by number alone.
    if (action.isStream()) return false;
    // With two stickers on node 0 and action 7 held by the second, RecordHoldsAction answers
    // false, as the first sticker decides there, while this search finds it.
    for (const auto& sticker : RecordStickersOfNode(manager, action.targetID())) {
        const auto& actions = sticker->internalActions();
        if (std::any_of(actions.begin(), actions.end(), [&action](const auto& record) {
                return record && record->actionId() == action.actionID();
            })) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Runs an edit in the order the project relies on: the engine first, then the record. An engine
// answer of 12 is recorded and returned; an answer of -3 is returned with the record never run.
// Without an engine, or with an empty engineCall, the record still runs and the result is 0.
int32_t ZanfoEditor::impl_editThenRecord(const std::function<int32_t(int64_t handle)>& engineCall,
                                         const std::function<void()>& record) {
    int32_t result = 0;
    if (const int64_t handle = editorHandle(); handle != 0 && engineCall) {
        result = engineCall(handle);
        // The engine refused: the project keeps describing what the engine shows.
        if (result < 0) return result;
    }
    if (record) record();
    return result;
}

// Opens an update on the manager that the destructor commits, so the changes made during the
// batch's lifetime belong together. During replay or without a project manager_ stays empty and
// the batch does nothing.
ZanfoEditor::RecordBatch::RecordBatch(ZanfoEditor& editor) {
    if (editor.isLoadingCommands() || !editor.projectManager()) return;
    // Kept in the batch, so the commit reaches the same manager that began the update, even if the
    // editor's project manager changes in between.
    manager_ = editor.projectManager();
    manager_->beginUpdate();
}

// Committing here covers each way out of the scope, early returns included, so beginUpdate is not
// left without its commit.
ZanfoEditor::RecordBatch::~RecordBatch() {
    if (manager_) manager_->commitUpdate();
}

// ---- Configuration ----

void ZanfoEditor::proj_setBgColor(const std::optional<platform::PlatformColor>& color) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // No colour is passed on as it is. Unlike the setters below, this one does not compare with
    // the stored value first, so each call saves.
    manager->project()->config()->setBackgroundColor(color);
    manager->save();
}

void ZanfoEditor::proj_setMute(bool mute) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    const std::shared_ptr<KTPConfig>& config = manager->project()->config();
    // Setting the value already stored ends here, which spares a save that would change nothing.
    if (config->mute() == mute) return;
    config->setMute(mute);
    manager->save();
}

void ZanfoEditor::proj_setVolume(int32_t volume) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    const std::shared_ptr<KTPConfig>& config = manager->project()->config();
    if (config->volume() == volume) return;
    // Mute follows the new volume: going from 30 to 0 records mute as well, and going from 0 to 30
    // clears it.
    config->setMute(volume == 0);
    config->setVolume(volume);
    manager->save();
}

void ZanfoEditor::proj_setDisplayMode(int64_t mode) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    const std::shared_ptr<KTPConfig>& config = manager->project()->config();
    // As with mute and volume, an unchanged mode is not saved again.
    if (config->displayMode() == mode) return;
    config->setDisplayMode(mode);
    manager->save();
}

// ---- Transitions and clip properties ----

bool ZanfoEditor::proj_applyTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition,
                                       const std::shared_ptr<KTPVideoTrackClip>& clip) {
    // Tested apart from RecordingManager, whose null stands for both replay and a missing project:
    // replay must answer true, as nothing went wrong, and a missing project false.
    if (isLoadingCommands()) return true;
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return false;
    // No transition is a valid argument: it clears the clip's transition.
    if (!clip) {
        RECORD_REFUSED("no clip; nothing recorded");
        return false;
    }
    return manager->applyTransition(transition, clip);
}

bool ZanfoEditor::proj_removeTransitionAtIndex(int32_t index) {
    // Replay answers true here too, for the same reason as in proj_applyTransition.
    if (isLoadingCommands()) return true;
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return false;
    // Index -1 would name the first clip, which no transition leads into.
    if (index < 0 || !manager->removeTransitionAtIndex(index)) {
        RECORD_REFUSED("no main clip after index %d; nothing recorded", index);
        return false;
    }
    return true;
}

void ZanfoEditor::proj_updateAugmentation(uint64_t kind, float value,
                                          const std::shared_ptr<KTPVideoTrackClip>& clip) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // Kinds 0..4: brightness, contrast, saturation, sharpness, vignette. The manager would save
    // another kind without storing it.
    constexpr uint64_t kLastAugmentationKind = 4;
    // The kind is unsigned, so a negative number converted to it becomes a huge one and fails the
    // same comparison. NaN and infinity are refused for every kind.
    if (!clip || kind > kLastAugmentationKind || !std::isfinite(value)) {
        // The reasons are tested in the same order as the condition above, so with several faults
        // the first one is named.
        RECORD_REFUSED("%s; nothing recorded", !clip ? "no clip"
                                               : kind > kLastAugmentationKind
                                                   ? "kind is not 0..4"
                                                   : "value is not finite");
        return;
    }
    manager->updateAugmentation(kind, value, clip);
}

void ZanfoEditor::proj_updateHorizontalFlip(bool flip,
                                            const std::shared_ptr<KTPVideoTrackClip>& clip) {
    KTPManager* manager = detail::RecordingManagerFor(*this, __func__, clip, "clip");
    if (!manager) return;
    manager->updateHorizontalFlip(flip, clip);
}

// ---- Actions ----

void ZanfoEditor::proj_addAction(const std::shared_ptr<ZanfoAction>& action) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // An action has a negative id until the engine has given it one, and no later lookup could
    // match it to its record; 0 is a valid id.
    if (!action || action->actionID() < 0) {
        RECORD_REFUSED("%s; nothing recorded",
                       action ? "the action has no engine id" : "no action");
        return;
    }
    // A sticker's track takes its actions with each update of the sticker: a caption's animation
    // is recorded that way before the caption tells of it.
    if (RecordHoldsAction(*manager, *action) || RecordStickerHoldsAction(*manager, *action)) return;
    // Reached only when neither search found the id on the action's target; one already recorded
    // has been dropped above without a log line.
    manager->addAction(action);
}

// An action can end in three ways: quietly, when its sticker is recorded but no longer holds it;
// with a warning, when RecordHoldsAction does not find it; or deleted by the manager.
void ZanfoEditor::proj_deleteAction(const std::shared_ptr<ZanfoAction>& action) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // A sticker's action leaves its track with the update of the sticker, as above.
    if (action && !action->isStream() && !RecordStickerHoldsAction(*manager, *action) &&
        !RecordStickersOfNode(*manager, action->targetID()).empty()) {
        // Not a refusal, so nothing is logged: the sticker's own update has already taken the
        // action out.
        return;
    }
    if (!action || !RecordHoldsAction(*manager, *action)) {
        // Without an action there are no ids to print, hence the two messages.
        if (action)
            RECORD_REFUSED("no record of action %d on target %d; nothing recorded",
                           action->actionID(), action->targetID());
        else
            RECORD_REFUSED("no action; nothing recorded");
        return;
    }
    manager->deleteAction(action);
}

// ---- Audio ----

void ZanfoEditor::proj_addAudioClip(const std::shared_ptr<ZanfoEffectMusic>& audio) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // Checked before the manager is asked, so an audio without a path never becomes a clip in the
    // project.
    if (!audio || audio->path().value_or("").empty()) {
        RECORD_REFUSED("%s; nothing recorded", audio ? "the audio has no path" : "no audio");
        return;
    }
    manager->addAudioClip(audio);
}

void ZanfoEditor::proj_deleteAudioClipWithId(int32_t streamId) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // The manager writes the file even when no clip matched.
    if (!manager->audioTrackClipWithId(streamId)) {
        RECORD_REFUSED("no audio clip of stream %d; nothing recorded", streamId);
        return;
    }
    manager->deleteAudioClipWithId(streamId);
}

// Sorts the ids before deleting anything: with ids 3 and 9 and only 3 recorded, 9 is logged and
// skipped and 3 is deleted. Unlike the single delete, an unknown id does not stop the call.
void ZanfoEditor::proj_deleteAudioClipWithIds(const std::vector<int32_t>& streamIds) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    std::vector<int32_t> held;
    for (const int32_t id : streamIds) {
        if (manager->audioTrackClipWithId(id))
            held.push_back(id);
        else
            RECORD_REFUSED("no audio clip of stream %d; it is skipped", id);
    }
    // Returns before the batch opens, so a list without one known id begins no update.
    if (held.empty()) return;
    // Must stand before the loop: it holds all the deletions in one update, committed when the
    // function ends.
    RecordBatch batch(*this);
    for (const int32_t id : held) manager->deleteAudioClipWithId(id);
}

// The id lists of the audio twins: an empty one reaches no stream.
#define RECORD_REFUSE_NO_IDS(ids)                              \
    do {                                                       \
        if ((ids).empty()) {                                   \
            RECORD_REFUSED("no stream ids; nothing recorded"); \
            return;                                            \
        }                                                      \
    } while (0)

void ZanfoEditor::proj_setAudioWeight(int32_t weight, const std::vector<int32_t>& streamIds) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // The macro returns from the twin itself and without a value, so it fits only functions that
    // return void. It stands after the guard so that an empty list during replay is passed over in
    // silence.
    RECORD_REFUSE_NO_IDS(streamIds);
    manager->setAudioWeight(weight, streamIds);
}

void ZanfoEditor::proj_setAudioDenoise(int32_t weight, const std::vector<int32_t>& streamIds) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    RECORD_REFUSE_NO_IDS(streamIds);
    manager->setAudioDenoise(weight, streamIds);
}

// A single stream is a list of one, so the guard and the record are shared with
// proj_addAudioEffect. A missing project is therefore logged under that function's name.
void ZanfoEditor::proj_setAudioEffect(int64_t type, int32_t weight, int32_t streamId) {
    proj_addAudioEffect(type, weight, {streamId});
}

void ZanfoEditor::proj_addAudioEffect(int64_t type, int32_t weight,
                                      const std::vector<int32_t>& streamIds) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    RECORD_REFUSE_NO_IDS(streamIds);
    auto effect = std::make_shared<ZanfoAudioEffect>();
    effect->setType(type);
    effect->setWeight(weight);
    // One effect object is handed over for all the streams; its type and weight are passed on
    // without a range check here.
    manager->addAudioEffect(effect, streamIds);
}

void ZanfoEditor::proj_deleteAudioEffect(int64_t type, const std::vector<int32_t>& streamIds) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    RECORD_REFUSE_NO_IDS(streamIds);
    // The effect is named by its type and streams alone, so no object from the time it was added
    // is needed.
    manager->deleteAudioEffect(type, streamIds);
}

// Records a fade at either end, whatever the name says: isIn is handed on to the manager to choose
// which one.
void ZanfoEditor::proj_setAudioFadeInShape(uint64_t shape, float duration, bool isIn,
                                           const std::vector<int32_t>& streamIds) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    RECORD_REFUSE_NO_IDS(streamIds);
    // The file cannot hold NaN or infinity, and a fade lasts some time.
    if (!std::isfinite(duration) || duration < 0.0f) {
        RECORD_REFUSED("fade duration %g is not a finite number of seconds >= 0; nothing recorded",
                       static_cast<double>(duration));
        return;
    }
    auto fade = std::make_shared<ZanfoAudioFade>();
    fade->setShape(shape);
    fade->setDuration(duration);
    manager->setAudioFade(fade, isIn, streamIds);
}

// Needs the same isIn the fade was recorded with.
void ZanfoEditor::proj_deleteAudioFade(bool isIn, const std::vector<int32_t>& streamIds) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    RECORD_REFUSE_NO_IDS(streamIds);
    manager->deleteAudioFade(isIn, streamIds);
}

#undef RECORD_REFUSE_NO_IDS

}  // namespace zanfo
