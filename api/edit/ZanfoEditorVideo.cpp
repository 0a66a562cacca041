// Main-track clips: adding a video or image clip with the transition that leads into it, changing
// or removing transitions, and a clip's colour adjustments and horizontal flip.

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"

namespace zanfo {
namespace {

// The transition kinds of the engine's record.
constexpr uint32_t kEngineTransitionShutter = 0;
constexpr uint32_t kEngineTransitionTranslate = 1;
constexpr uint32_t kEngineTransitionCircle = 2;
constexpr uint32_t kEngineTransitionStar = 3;
constexpr uint32_t kEngineTransitionFade = 4;
constexpr uint32_t kEngineTransitionCustom = 5;

}  // namespace

// Gives the value that resetVideoAugmentation sends for a kind. The kinds do not share one
// default: a reset of kind 1 sends 0.25, of kind 3 sends 0. An unlisted kind is not refused here
// but gets 1.0, so a reset of kind 7 still goes on to setVideoAugmentation.
float ZanfoEditor::DefaultAugmentationValue(int32_t kind) {
    switch (kind) {
        case 0:
            return 0.5f;  // brightness
        case 1:
            return 0.25f;  // contrast
        case 2:
            return 0.5f;  // saturation
        case 3:
        case 4:
            return 0.0f;  // sharpness, vignette
        default:
            return 1.0f;
    }
}

// Makes the record that addPath and addImagePath hand to the engine. Strings go in through
// c_str(), so the transition has to stay alive and unchanged until the engine call that reads the
// record returns.
zerivo::nerbo::TransitionEffectStruct ZanfoEditor::transitionEffectStruct(
    const std::shared_ptr<KTPTransitionEffect>& transition) {
    zerivo::nerbo::TransitionEffectStruct record;
    // Type 0 is also a real kind, so a clip without a transition is told from a shutter by its
    // overlap of 0, not by the type.
    record.type = kEngineTransitionShutter;
    record.overlapDuration = 0;
    if (!transition) return record;
    // An overlap that cannot be converted becomes -1, which keeps it apart from the 0 of "no
    // transition". It is passed on for the engine to judge, whereas the add methods refuse their
    // own unusable times with -2.
    record.overlapDuration =
        SecondsToEngineTime(static_cast<double>(transition->overlapDuration())).value_or(-1);
    // The first cast that matches decides the kind, so a class derived from another one tested
    // here has to be tested before its base. Fields that belong to one kind, such as orientation
    // or direction, are set in that branch only.
    if (auto* shuffer = dynamic_cast<KTPTransitionShufferEffect*>(transition.get())) {
        record.type = kEngineTransitionShutter;
        record.orientation = shuffer->orientation();
        record.lineWidth = shuffer->lineWidth();
    } else if (auto* translate = dynamic_cast<KTPTransitionTranslateEffect*>(transition.get())) {
        record.type = kEngineTransitionTranslate;
        record.direction = translate->direction();
    } else if (dynamic_cast<KTPTransitionCircleEffect*>(transition.get())) {
        record.type = kEngineTransitionCircle;
    } else if (dynamic_cast<KTPTransitionStarEffect*>(transition.get())) {
        record.type = kEngineTransitionStar;
    } else if (auto* custom = dynamic_cast<KTPTransitionCustomEffect*>(transition.get())) {
        // A package that is not on this device plays as a fade of the same overlap.
        const auto& source = custom->source();
        // A custom effect without a source takes the fade branch too; the overlap set above is
        // kept.
        if (source && source->isLocal()) {
            record.type = kEngineTransitionCustom;
            record.path = source->path()->c_str();
            record.parameterText = custom->paramString() ? custom->paramString()->c_str() : nullptr;
        } else {
            record.type = kEngineTransitionFade;
        }
    } else {
        // A transition class that none of the casts knows still plays, as a fade.
        record.type = kEngineTransitionFade;
    }
    return record;
}

// Answers 0 without a native editor, -2 for a time that cannot be converted, else the engine's own
// result. The handle is tested first, so without an editor even a bad time gives 0.
int32_t ZanfoEditor::addPath(const std::string& path, float startTime, float duration,
                             const std::shared_ptr<KTPTransitionEffect>& transition) {
    if (editorHandle_ == 0) return 0;
    const auto start = SecondsToEngineTime(startTime);
    const auto length = SecondsToEngineTime(duration);
    // This tests whether the conversions gave a value, not the value itself: a start converted to
    // 0 passes.
    if (!start || !length) {
        ZANFO_EDITOR_LOGE("addPath: unusable times %f, %f for %s", static_cast<double>(startTime),
                          static_cast<double>(duration), path.c_str());
        return -2;
    }
    return nerbo_editor_add_video_element(editorHandle_, path.c_str(), *start, *length,
                                          transitionEffectStruct(transition));
}

int32_t ZanfoEditor::addImagePath(const std::string& path, float duration,
                                  const std::shared_ptr<KTPTransitionEffect>& transition) {
    if (editorHandle_ == 0) return 0;
    const auto length = SecondsToEngineTime(duration);
    if (!length) {
        ZANFO_EDITOR_LOGE("addImagePath: unusable duration %f for %s",
                          static_cast<double>(duration), path.c_str());
        return -2;
    }
    return nerbo_editor_add_image_element(editorHandle_, path.c_str(), *length,
                                          transitionEffectStruct(transition));
}

// Records the transition in the project and makes no engine call of its own, unlike
// updateTransition. Answers -2 for no transition, -1 when no clip at the index can take it or the
// project refuses it.
int32_t ZanfoEditor::applyTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition,
                                     int32_t index) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Video) applyTransition:atIndex:]",
                                     {{"index", index}});
    if (!transition) return -2;
    const auto clip = projectManager_->clipCanApplyTransition(transition, index);
    if (!clip) return -1;
    return proj_applyTransition(transition, clip) ? 0 : -1;
}

// Changes the parameters of a transition in the engine first and in the project second, so that a
// change the engine refused is not recorded.
int32_t ZanfoEditor::updateTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition,
                                      int32_t index) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Video) updateTransition:atIndex:]",
                                     {{"index", index}});
    if (!transition) return -2;
    const auto clip = projectManager_->clipCanApplyTransition(transition, index);
    if (!clip) return -1;
    if (editorHandle_ == 0) return -1;
    const auto parameters = transition->getFliterParamString();
    // The engine is given the clip's media id, not the index; a transition without parameters
    // sends a null text.
    const int32_t result = nerbo_editor_update_transition(
        editorHandle_, clip->mediaId(), parameters ? parameters->c_str() : nullptr);
    // Only a negative answer stops here. A positive one counts as success and is not passed on:
    // the caller then gets 0 or -1 from the project step.
    if (result < 0) return result;
    return proj_applyTransition(transition, clip) ? 0 : -1;
}

int32_t ZanfoEditor::removeTransitionAtIndex(int32_t index) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Video) removeTransitionAtIndex:]",
                                     {{"index", index}});
    return proj_removeTransitionAtIndex(index) ? 0 : -1;
}

int32_t ZanfoEditor::setVideoAugmentation(int32_t kind, float value, int32_t streamId) {
    const auto clip = projectManager_->mainVideoTrackClipWithId(streamId);
    if (!clip) {
        ZANFO_EDITOR_LOGE("setVideoAugmentation: no main clip with stream id %d", streamId);
        return -2;
    }
    // Without a native editor the value still goes into the project. With one, any answer other
    // than 0 returns before the project is touched, so both keep the old value on a refusal.
    if (editorHandle_ != 0) {
        const int32_t result = nerbo_editor_set_vdieo_eq(editorHandle_, streamId, kind, value);
        if (result != 0) return result;
    }
    proj_updateAugmentation(static_cast<uint64_t>(kind), value, clip);
    return 0;
}

int32_t ZanfoEditor::resetVideoAugmentation(int32_t kind, int32_t streamId) {
    return setVideoAugmentation(kind, DefaultAugmentationValue(kind), streamId);
}

int32_t ZanfoEditor::setVideoHorizontalFlip(bool flip, int32_t streamId, bool forSetup) {
    const auto clip = projectManager_->mainVideoTrackClipWithId(streamId);
    if (!clip) {
        ZANFO_EDITOR_LOGE("setVideoHorizontalFlip: no main clip with stream id %d", streamId);
        return -2;
    }
    // The engine call is left out in one case only, flip false with forSetup true. A flip of true
    // is sent during setup as well, and false outside setup has to be sent to undo an earlier
    // flip. The project is updated in the skipped case too.
    if (editorHandle_ != 0 && !(!flip && forSetup)) {
        const int32_t result =
            nerbo_editor_set_vdieo_horizontal_flip(editorHandle_, streamId, flip);
        if (result != 0) return result;
    }
    proj_updateHorizontalFlip(flip, clip);
    return 0;
}

}  // namespace zanfo
