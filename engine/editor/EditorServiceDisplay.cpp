// Display size and fill mode of the editor's output, horizontal flips of clips, still images as
// main-track clips and the parameter texts of transitions.

#include <algorithm>

#include "engine/base/SaturatingMath.h"
#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorDisplayArgs.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorServiceTaskArgs.h"
#include "engine/layout/OptionCast.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/model/Pip.h"
#include "renderer/options/VideoStreamOption.h"

namespace zerivo::nerbo {
namespace {
// The largest side of the display the render side is asked to draw.
constexpr int32_t kMaxDisplaySide = 16384;

using editor_task::With;

// Linear search by mid. SetCommonConfig uses it to tell picture-in-picture clips from main-track
// clips, and UpdateTransition uses it to reject ids that are not on the main track.
bool HasStream(const std::vector<FileStreamTrack>& list, int32_t id) {
    return std::any_of(list.begin(), list.end(),
                       [id](const FileStreamTrack& t) { return t.mid == id; });
}
}  // namespace

void EditorService::AddDisplayTasks(TaskTable& table) {
    table["SetDisplaySize"] = With<DisplaySizeArgs>([](EditorService& s, const DisplaySizeArgs& a) {
        return s.SetDisplaySize(a.width, a.height);
    });
    table["SetDisplayMode"] =
        With<int32_t>([](EditorService& s, int32_t mode) { return s.SetDisplayMode(mode); });
    table["SetCommonConfig"] =
        With<CommonConfigArgs>([](EditorService& s, const CommonConfigArgs& a) {
            return s.SetCommonConfig(a.key, a.value);
        });
    table["AddImage"] =
        With<AddImageArgs>([](EditorService& s, const AddImageArgs& a) { return s.AddImage(a); });
    table["UpdateTransition"] = With<UpdateTransitionArgs>(
        [](EditorService& s, const UpdateTransitionArgs& a) { return s.UpdateTransition(a); });
}

// Returns a copy, so the caller cannot change the stored record through it. A stream without a
// transition gets a default-constructed TransitionInfo rather than an error.
TransitionInfo EditorService::TransitionOf(int32_t streamId) const {
    const auto found = transitions_.find(streamId);
    return found == transitions_.end() ? TransitionInfo{} : found->second;
}

// Sets the display size and, with it, the output size. Both sides must lie in 1 to 16384; the
// check comes before any member changes, so a refused size leaves the old one in force and the
// casts to unsigned never see a negative number.
int32_t EditorService::SetDisplaySize(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > kMaxDisplaySide || height > kMaxDisplaySide) {
        UMB_LOGE(kEditorServiceTag, "display size invalid %d x %d", width, height);
        return kEditorBadArgument;
    }
    displayWidth_ = uint32_t(width);
    displayHeight_ = uint32_t(height);
    if (displayOutput_) {
        displayOutput_->width = displayWidth_;
        displayOutput_->height = displayHeight_;
    } else {
        UMB_LOGI(kEditorServiceTag, "display view is null");
    }
    // The output size follows the display, so a size given earlier through SetEncodeParams is
    // replaced here. A caller that wants another export size has to set it after the display size.
    outputWidth_ = displayWidth_;
    outputHeight_ = displayHeight_;
    UMB_LOGD(kEditorServiceTag, " setDisplaySize  ow %d oh %d", width, height);
    layout_.OnChange(width, height);
    UMB_LOGD(kEditorServiceTag, "display size w %d h %d", width, height);
    // Without a linked render plugin the size is only recorded, in the members and the layout, and
    // the call still succeeds.
    if (!render_ || !renderLinked_) return 0;
    // A scene that could not be sent is no failure of this call: the new size is already stored,
    // so only the refresh is left out.
    if (SendScene(true) != 0) {
        UMB_LOGI(kEditorServiceTag, "scene is null. discard");
        return 0;
    }
    RequestRefreshForce();
    return 0;
}

// Stores the fill mode for both outputs and the main-track streams, then asks for a redraw. A mode
// other than 0 or 1 keeps the policy in force, but the options are still sent again and the answer
// is still 0.
int32_t EditorService::SetDisplayMode(int32_t mode) {
    UMB_LOGD(kEditorServiceTag, "%s, scaleMode %d.", "OnService", mode);
    if (mode == 0 || mode == 1) {
        // The render side's fill modes are numbered one higher than the caller's: mode 0 becomes
        // policy 1 and mode 1 becomes policy 2.
        scalePolicy_ = mode == 1 ? 2 : 1;
        if (displayOutput_) displayOutput_->fillMode = scalePolicy_;
        if (bufferOutput_) bufferOutput_->fillMode = scalePolicy_;
    }
    ReapplyStreamOptions();
    SendOutputOptions();
    RequestRefreshForce();
    return 0;
}

// Brings the layout's option of each main-track stream in line with the track list and the fill
// mode. The options are changed in place, so the layout has the new values even while no render
// plugin is linked; with one linked, each changed option is also sent on its own, without a new
// scene.
void EditorService::ReapplyStreamOptions() {
    const bool live = render_ && renderLinked_;
    for (const FileStreamTrack& track : MainVideoInForce()) {
        const auto action = streamActions_.find(track.mid);
        // A track may have no action in the layout yet, or an option of another class; such a
        // track is passed over and the rest are still updated.
        if (action == streamActions_.end()) continue;
        const std::shared_ptr<Option> option = layout_.GetActionOption(action->second);
        auto* stream = option ? OptionAs<VideoStreamOption>(option.get()) : nullptr;
        if (!stream) continue;
        stream->track = track;
        stream->fillMode = scalePolicy_;
        stream->start = track.mStartTime;
        // Saturating, so extreme track times end at the limit of the type instead of overflowing,
        // which is undefined for signed integers.
        stream->duration = avbase::util::SaturatingSub(track.mEndTime, track.mStartTime);
        if (live) render_->RenderReqOption(action->second, option);
        // The group the layout keeps around the stream (its blurred background) spans the
        // stream too; a stream that holds its last picture keeps the group's duration.
        uint32_t groupId = 0;
        const std::shared_ptr<Option> group =
            layout_.GetStreamGroupOption(int32_t(action->second), &groupId);
        if (!group) continue;
        group->start = track.mStartTime;
        if (!track.mFreezeEnd) group->duration = track.mEndTime - track.mStartTime;
        if (live) render_->RenderReqOption(groupId, group);
    }
}

// One 64-bit key carries two values: the low half is the kind of setting, the high half the stream
// id. With the flip kind k, the key (7 << 32) | k addresses stream 7. The value counts as a
// switch: 0 turns the flip off and any other number turns it on.
int32_t EditorService::SetCommonConfig(uint64_t key, uint8_t value) {
    const uint32_t kind = uint32_t(key & 0xffffffffu);
    const int32_t streamId = int32_t(uint32_t(key >> 32));
    if (kind != kCommonConfigHorizontalFlip) {
        UMB_LOGE(kEditorServiceTag, "common config kind %u not supported", kind);
        return kEditorBadArgument;
    }
    const bool flip = value != 0;
    int32_t rc = 0;
    // Picture-in-picture clips are looked up first, so an id found in both lists is treated as one
    // of them and flips_ stays untouched.
    if (HasStream(pipVideo_, streamId)) {
        // The clip's own record keeps the flip across layout rebuilds.
        if (const auto pip = pips_.find(streamId); pip != pips_.end() && pip->second) {
            pip->second->setHorizontalFlip(flip);
        }
        if (LayoutLive()) rc = layout_.SetPipFlip(streamId, flip);
        UpdateSceneLayout(true, false);
    } else if (HasStream(mainVideo_, streamId)) {
        // flips_ holds entries only for flipped main-track clips; turning the flip off erases the
        // entry. ReapplyDisplayArea can therefore restore the flips from this map alone.
        if (flip) {
            flips_[streamId] = true;
        } else {
            flips_.erase(streamId);
        }
        if (LayoutLive()) {
            rc = layout_.SetPipFlip(streamId, flip);
            const auto action = streamActions_.find(streamId);
            // The layout has already changed its option, so sending that one option is enough to
            // show the flip. This needs a successful layout change and a linked render plugin.
            if (rc == 0 && action != streamActions_.end() && render_ && renderLinked_) {
                render_->RenderReqOption(action->second, layout_.GetActionOption(action->second));
            }
        }
    } else {
        UMB_LOGE(kEditorServiceTag, "horizontal flip: no clip has id %d", streamId);
        return NerboEditorLayout::kFlipUnknownStream;
    }
    // A failure in the layout is logged and returned, but the flip stays recorded and the scene
    // parameters and the refresh still go out.
    if (rc != 0)
        UMB_LOGE(kEditorServiceTag, "horizontal flip of stream %d failed %d", streamId, rc);
    UpdateSceneParam(fps_);
    RequestRefreshForce();
    return rc;
}

// Puts the main-track flips back into the layout from flips_. Picture-in-picture clips are not in
// that map, because their flip is kept in the clip's own record.
void EditorService::ReapplyDisplayArea() {
    for (const auto& [streamId, flip] : flips_) {
        if (flip) layout_.SetPipFlip(streamId, true);
    }
}

// Adds a still image as a main-track clip by way of AddVideo, so it gets its id, place and
// transition like a video clip. Returns the new id; zero or less means that nothing was added.
int32_t EditorService::AddImage(const AddImageArgs& args) {
    UMB_LOGE(kEditorServiceTag, "add image path is %s", args.path.c_str());
    if (args.path.empty() || args.duration <= 0 || args.transition.overlapDuration < 0) {
        UMB_LOGE(kEditorServiceTag, "add image: invalid argument, duration is %lld",
                 static_cast<long long>(args.duration));
        return kEditorBadArgument;
    }
    {
        // A trial opening: the file must open and have a video stream, which a picture also
        // presents. The demuxer is shut down before the result is judged, so the refusal path
        // leaves nothing open.
        FFmpegDemuxer demuxer;
        const int32_t rc = demuxer.Init(args.path);
        const bool picture = rc == 0 && demuxer.GetVideoStreamIndex() >= 0;
        demuxer.UnInit();
        if (!picture) {
            UMB_LOGE(kEditorServiceTag, "Demuxer init failed, filepath[%s]", args.path.c_str());
            return -1;
        }
    }
    AddVideoArgs clip;
    clip.path = args.path;
    clip.start = 0;
    clip.duration = args.duration;
    clip.transition = args.transition;
    const int32_t id = AddVideo(clip);
    // AddVideo's own failure code goes back unchanged, and the kind is not touched because no
    // track has the id.
    if (id <= 0) return id;
    // A still picture: kind 0 in both main lists.
    for (auto* list : {&mainVideo_, &mainAudio_}) {
        for (FileStreamTrack& track : *list) {
            if (track.mid == id) track.mStreamKind = 0;
        }
    }
    return id;
}

// Keeps the new parameter text in the clip's transition record, from which TransitionOf serves it.
// An id that is not on the main track is logged but answers 0, as does a clip that has no
// transition.
int32_t EditorService::UpdateTransition(const UpdateTransitionArgs& args) {
    if (!HasStream(mainVideo_, args.clipId)) {
        UMB_LOGE(kEditorServiceTag, "update transition: no clip has id %d", args.clipId);
        return 0;
    }
    if (const auto info = transitions_.find(args.clipId); info != transitions_.end()) {
        info->second.parameterText = args.text;
    }
    const auto action = transitionIds_.find(args.clipId);
    if (action != transitionIds_.end() && render_ && renderLinked_) {
        if (auto option = layout_.GetActionOption(action->second)) {
            render_->RenderReqOption(action->second, option);
        }
    }
    return 0;
}

}  // namespace zerivo::nerbo
