// Project replay of the picture-in-picture, audio and effect tracks: each record becomes the
// public operation that made it, its new engine id is written back on success, and each failure
// is one collected error (the replay goes on).

#include <memory>
#include <string>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/ZanfoPipTrackController.h"
#include "api/edit/objects/ZanfoEffectConfigCache.h"
#include "api/edit/objects/ZanfoPipClipController.h"
#include "api/project/KTPAudioTrack.h"
#include "api/project/KTPAudioTrackClip.h"
#include "api/project/KTPEffectAnimationFilterTrack.h"
#include "api/project/KTPEffectLutFilterTrack.h"
#include "api/project/KTPEffectMVTrack.h"
#include "api/project/KTPEffectShaderFilterTrack.h"
#include "api/project/KTPEffectTimeTrack.h"
#include "api/project/KTPEffectTrack.h"
#include "api/project/KTPPipVideoTrack.h"
#include "api/project/KTPPipVideoTrackClip.h"

namespace zanfo {
namespace {

// A null source and one without a path both give an empty string, so the filter call is still made
// and its null controller, if any, reports the failure.
std::string SourcePath(const std::shared_ptr<KTPSource>& source) {
    return source && source->path() ? *source->path() : "";
}

}  // namespace

// Adds each track's clips in list order. The first goes in with a null trackController; its
// controller's trackIndex then finds the track controller handed over with the later clips, which
// keeps them together. If the first clip reports index 2 and the manager lists three controllers,
// controllers[2] serves clips 1, 2 and on.
void ZanfoEditor::proj_loadTimlinePip() {
    const auto timeline = projectManager_ ? projectManager_->project()->timeline() : nullptr;
    if (!timeline) return;
    const auto tracks = timeline->pipVideoTracks();
    if (tracks.empty()) return;
    const auto manager = getPipManager();
    for (const auto& track : tracks) {
        if (!track) continue;
        const auto clips = track->clipList();
        // A track without clips is passed over without an error.
        if (clips.empty()) continue;
        std::shared_ptr<ZanfoPipTrackController> trackController;
        for (size_t i = 0; i < clips.size(); ++i) {
            const auto clip = std::dynamic_pointer_cast<KTPPipVideoTrackClip>(clips[i]);
            const auto model = clip ? clip->toNativeClip() : nullptr;
            // Preset for a null entry, a clip of another class or one that gives no model: the
            // manager is not called then, and this text is what gets reported. It is cleared
            // before the add, so that a refusal by the manager is not described with it.
            ZanfoError error{kZanfoPipErrorDomain, -2, "not a picture-in-picture clip"};
            std::shared_ptr<ZanfoPipClipController> controller;
            if (model) {
                error = {};
                controller = manager->addClipWithModel(model, trackController, &error);
            }
            if (!controller) {
                // The collected code is -1 whatever the error holds; only the description tells
                // the cases apart, with "-1" in place of an empty one.
                collectLoadingErrorWithCode(
                    -1, error.description.empty() ? "-1" : error.description, track,
                    std::static_pointer_cast<KTPDataProtocol>(clips[i]));
                // Without its first clip the track has no place: none of its clips is added.
                if (i == 0) break;
                // A later clip that fails is skipped alone: trackController stays as it is, so the
                // clips after it still join the same track.
                continue;
            }
            // A controller exists only if there was a model, and a model only if the cast
            // succeeded, so clip is not null here.
            clip->updateWithPipClipController(controller);
            if (i == 0) {
                const auto controllers = manager->trackControllers();
                const int32_t index = controller->trackIndex();
                // The sign is tested before the cast, since -1 as size_t would be a huge index.
                // Out of range, trackController stays null and the later clips are added without a
                // track, as the first was.
                if (index >= 0 && static_cast<size_t>(index) < controllers.size()) {
                    trackController = controllers[static_cast<size_t>(index)];
                }
            }
        }
    }
}

// Replays every clip through applyDub or applyMusic, with -2 standing in for the engine's answer
// when the record yields no usable object. A result of 0 therefore implies that audio is set,
// which the id written back relies on.
void ZanfoEditor::proj_loadTimelineAudio() {
    const auto timeline = projectManager_ ? projectManager_->project()->timeline() : nullptr;
    if (!timeline) return;
    for (const auto& track : timeline->audioTracks()) {
        if (!track) continue;
        for (const auto& clip : track->clipList()) {
            if (!clip) continue;
            const auto audio = clip->editorClip();
            int32_t result = 0;
            // The record's type picks the call, not the object's class: a clip of the dub type
            // whose object is no ZanfoEffectDub gets -2 and is not tried as music.
            if (clip->type() == KTPAudioTrackClip::kTypeDub) {
                const auto dub = std::dynamic_pointer_cast<ZanfoEffectDub>(audio);
                result = dub ? applyDub(dub) : -2;
                collectLoadingErrorWithCode(result, "添加配音失败", track, clip);
            } else {
                result = audio ? applyMusic(audio) : -2;
                collectLoadingErrorWithCode(result, "添加音乐失败", track, clip);
            }
            // Only an added audio has this engine's id; a failed one keeps the record's.
            if (result == 0) clip->updateMediaId(audio->effectVid());
        }
    }
}

// Picks the operation by the track's class. Time, animation and MV effects return a code, and 0
// lets their effectVid be written to the record; shader and LUT filters return a controller from
// the filter manager, from which the record is updated.
void ZanfoEditor::proj_loadTimelineEffect() {
    const auto timeline = projectManager_ ? projectManager_->project()->timeline() : nullptr;
    if (!timeline) return;
    // Many animated filters share a package: each is read once in this pass.
    ZanfoEffectConfigCache packages;
    for (const auto& track : timeline->effectTracks()) {
        if (!track) continue;
        if (const auto time = std::dynamic_pointer_cast<KTPEffectTimeTrack>(track)) {
            const auto filter = time->editorEffect();
            // A missing effect becomes -2 without a call, so 0 also means that filter can be
            // dereferenced below.
            const int32_t result = filter ? applyTimeFilter(filter) : -2;
            collectLoadingErrorWithCode(result, "添加变速特效失败", track);
            if (result == 0) time->updateTrackId(filter->effectVid());
        } else if (const auto shader =
                       std::dynamic_pointer_cast<KTPEffectShaderFilterTrack>(track)) {
            const auto controller =
                getFilterManager()->applyShadeFilterWithPath(SourcePath(shader->source()));
            // A null controller carries no code of its own, so 1 is reported; the continue keeps
            // null from both updates below.
            if (!controller) {
                collectLoadingErrorWithCode(1, "添加filter失败", track);
                continue;
            }
            shader->updateWithZanfoFilterController(controller);
            proj_updateFilterWithController(controller);
        } else if (const auto animation =
                       std::dynamic_pointer_cast<KTPEffectAnimationFilterTrack>(track)) {
            const auto filter = animation->editorEffect();
            const int32_t result = filter ? impl_applyAnimationFilter(filter, &packages) : -2;
            collectLoadingErrorWithCode(result, "添加动效失败", track);
            if (result == 0) animation->updateTrackId(filter->effectVid());
        } else if (const auto lut = std::dynamic_pointer_cast<KTPEffectLutFilterTrack>(track)) {
            const auto controller = getFilterManager()->applyLutFilterWithPath(
                SourcePath(lut->source()), lut->intensity());
            // Handled as for the shader filter: code 1, and the record keeps what it held.
            if (!controller) {
                collectLoadingErrorWithCode(1, "添加LutFilter失败", track);
                continue;
            }
            lut->updateWithZanfoFilterController(controller);
            proj_updateFilterWithController(controller);
        } else if (const auto mv = std::dynamic_pointer_cast<KTPEffectMVTrack>(track)) {
            const auto effect = mv->editorEffect();
            const int32_t result = effect ? applyMV(effect) : -2;
            collectLoadingErrorWithCode(result, "添加MV失败", track);
            if (result == 0) mv->updateTrackId(effect->effectVid());
        } else if (std::dynamic_pointer_cast<KTPRawEffectTrack>(track)) {
            // A type this reader does not know (kept as read in the project): nothing to add.
            collectLoadingErrorWithCode(-2, "unknown effect track type \"" + track->type() + "\"",
                                        track);
        }
    }
}

}  // namespace zanfo
