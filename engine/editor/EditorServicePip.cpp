// Picture-in-picture clips: their streams beside the main track, their place in the layout.

#include <algorithm>

#include "engine/audio/AudioProcessOption.h"
#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorService.h"
#include "engine/model/Pip.h"
#include "renderer/options/VideoStreamOption.h"

namespace zerivo::nerbo {
namespace {

// Holds each picture-in-picture clip under one stream id as a track in pipVideo_ and as the clip
// object in pips_, with its voice effect in pipEffects_ and its sound settings in audioOptions_.
// Adding fills the track and clip stores before UpdateAllStreams runs, because the layout rebuild
// draws clips from those two and calls back into AddPipToLayout. Updating acts on the change flags
// the clip carries and then resets them, while removal clears the id from every store. The two
// list builders join these tracks with the main track, music and mv streams for the hand-over to
// the pools and the audio process.
bool ValidClip(const Pip& pip) {
    return !pip.getFilePath().empty() && pip.getTimeLineStartTime() >= 0 &&
           pip.getClipStartTime() >= 0 && pip.getClipEndTime() > pip.getClipStartTime() &&
           pip.getVideoWidth() >= 1 && pip.getVideoHeight() >= 1;
}

// The clip's stream: its file stretch at its timeline start, one plain part; the clip learns its
// timeline end.
void SetUpPipTrack(FileStreamTrack& track, int32_t id, Pip& pip) {
    const int64_t start = pip.getTimeLineStartTime();
    // The timeline length equals the file stretch, so a clip plays at plain speed: file times 2000
    // to 5000 placed at 10000 give a length of 3000 and a timeline end of 13000.
    const int64_t length = pip.getClipEndTime() - pip.getClipStartTime();
    pip.setTimeLineEndTime(start + length);
    track.Setup(pip.getFilePath(), id, start, start + length, pip.getClipStartTime(),
                pip.getClipEndTime(), 1);
    // The first pair of times lies on the timeline, the second counts from the clip's own start:
    // in the example above 10000 to 13000 and 0 to 3000.
    track.mTimeEffectList = {
        TimeEffect(0, TimeEffect::kTypePlain, track.mStartTime, track.mEndTime, 0, length)};
    track.mWidth = pip.getVideoWidth();
    track.mHeight = pip.getVideoHeight();
}

// The clip's option: fit inside the layout, then its scale, centred where the clip asks, over
// its span on the timeline.
std::shared_ptr<VideoStreamOption> PipOption(const FileStreamTrack& track, const Pip& pip,
                                             int32_t layoutWidth, int32_t layoutHeight,
                                             double fps) {
    // A layout with no size yet counts as 1 x 1, which keeps the divisions for the display
    // rectangle away from zero and a negative size from wrapping when it becomes unsigned.
    const int32_t width = std::max(layoutWidth, 1);
    const int32_t height = std::max(layoutHeight, 1);
    auto option = std::make_shared<VideoStreamOption>();
    option->track = track;
    option->width = uint32_t(width);
    option->height = uint32_t(height);
    option->fillMode = 2;
    option->ignoreFillMode = 1;
    // The cast drops the fraction, so 29.97 becomes 29.
    option->outputFps = uint32_t(fps);
    // The centre is passed on as the clip gives it, while the size is a share of the layout: a 480
    // x 270 clip in a 1920 x 1080 layout gets 0.25 by 0.25. The scale travels separately and is
    // not multiplied in here.
    option->displayRect = {pip.getCenterX(), pip.getCenterY(), float(track.mWidth) / float(width),
                           float(track.mHeight) / float(height)};
    option->scale = pip.getScale();
    option->rotationAngle = pip.getRotationRadian();
    option->alpha = pip.getAlpha();
    // A negative layer index becomes 0; cast directly it would wrap to a huge unsigned layer.
    option->layer = uint32_t(std::max(pip.getLayerIndex(), 0));
    // The span comes from the track and not from the clip, so SetUpPipTrack has to run before this
    // option is built.
    option->start = track.mStartTime;
    option->duration = track.mEndTime - track.mStartTime;
    return option;
}

// A border when the clip has a width or a radius for it, else none.
void PlacePipBorder(NerboEditorLayout& layout, const FileStreamTrack& track, const Pip& pip) {
    // A radius alone is enough, even with a border width of 0. The size handed over is the scaled
    // one, so a clip 480 wide at scale 0.5 gets a border for 240. The other branch matters on
    // updates, where it takes away a border set earlier.
    if (pip.getBoarderWidth() > 0.0f || pip.getBoarderRadius() > 0.0f) {
        layout.SetPureColorBorder(
            track.mid, uint32_t(pip.getBoarderColor()), float(track.mWidth) * pip.getScale(),
            float(track.mHeight) * pip.getScale(), pip.getBoarderWidth(), pip.getBoarderRadius());
    } else {
        layout.RemovePureColorBorder(track.mid);
    }
}

// Sends all five values without comparing them to the old ones, so a change to one of them resends
// the other four as well.
void PlacePipColours(NerboEditorLayout& layout, int32_t id, const Pip& pip) {
    layout.SetBrightness(id, pip.getBrightnessValue());
    layout.SetContrast(id, pip.getContrastValue());
    layout.SetSaturation(id, pip.getSaturationValue());
    layout.SetSharpness(id, pip.getSharpnessValue());
    layout.SetVignette(id, pip.getVignetteValue());
}
}  // namespace

// Returns copies, which lets UpdateAllStreams mark the end freeze on them without touching the
// stored tracks.
std::vector<FileStreamTrack> EditorService::FullVideoList() const {
    std::vector<FileStreamTrack> list = MainVideoInForce();
    list.insert(list.end(), pipVideo_.begin(), pipVideo_.end());
    list.insert(list.end(), mvVideo_.begin(), mvVideo_.end());
    return list;
}

// Picture-in-picture clips have no audio list of their own: the tracks in pipVideo_ serve for
// sound too, so moving one there moves picture and sound together.
std::vector<FileStreamTrack> EditorService::FullAudioList() const {
    std::vector<FileStreamTrack> list = MainAudioInForce();
    list.insert(list.end(), pipVideo_.begin(), pipVideo_.end());
    AppendMusicStreams(list);  // music, then dubbing
    list.insert(list.end(), mvAudio_.begin(), mvAudio_.end());
    return list;
}

int32_t EditorService::AddPip(const std::shared_ptr<Pip>& pip) {
    // The null test must come first, as the check dereferences the clip. A refusal here happens
    // before any store or the id counter has changed.
    if (!pip || !ValidClip(*pip)) {
        UMB_LOGE(kEditorServiceTag, "add picture in picture: invalid clip");
        return kEditorBadArgument;
    }
    UMB_LOGD(kEditorServiceTag, "add picture in picture path is %s", pip->getFilePath().c_str());
    // Main track clips draw from the same counter, so an id never names both a main clip and a
    // picture-in-picture clip.
    const int32_t id = int32_t(nextStreamId_);
    FileStreamTrack track;
    SetUpPipTrack(track, id, *pip);
    pip->setMediaId(id);
    ++nextStreamId_;
    pipVideo_.push_back(track);
    pips_[id] = pip;
    // Its own mix volume (tenths, 0..10) and noise suppression; then its voice effect.
    const float volume = float(pip->getPipMixWeightForArg());
    UMB_LOGD(kEditorServiceTag, "set volume value is %f", double(volume));
    // Both options are added whatever their values, because UpdatePipAudio only alters entries it
    // finds and never adds a missing one.
    audioOptions_.push_back({uint32_t(id), SET_AUDIO_STREAM_VOL, 0, -1, volume, nullptr});
    audioOptions_.push_back({uint32_t(id), SET_AUDIO_ANS, 0, -1, pip->getDenoiseWeight(), nullptr});
    const auto& effect = pip->getAudioEffect();
    // The effect is recorded only when AudioEffect accepts it, since UpdatePipAudio later relies
    // on the record to know which effect it has to take away.
    if (effect.type != 0 && AudioEffect(uint32_t(id), uint32_t(effect.type), effect.weight)) {
        pipEffects_[id] = {effect.type, effect.weight};
    }
    const AudioFade& in = pip->getAudioFadeIn();
    const AudioFade& out = pip->getAudioFadeOut();
    // Whole-number division drops the remainder: a duration of 2500999 becomes 2500, and anything
    // below 1000 becomes 0.
    UpdateFadeInFadeOut(uint32_t(id), in.duration / 1000, uint32_t(in.shape), true);
    UpdateFadeInFadeOut(uint32_t(id), out.duration / 1000, uint32_t(out.shape), false);
    UpdateAudioOptionList();
    UpdateAllStreams();  // rebuilds the layout with the clip
    UpdateSceneLayout(true, false);
    // Everything has just been applied, so the next UpdatePip acts only on what changes from here
    // on.
    pip->resetModifyFlag();
    return id;
}

int32_t EditorService::RemovePip(int32_t streamId) {
    const auto found = std::find_if(pipVideo_.begin(), pipVideo_.end(),
                                    [&](const FileStreamTrack& t) { return t.mid == streamId; });
    // An unknown stream does not end the call: the error code is kept for the return while the
    // clean-up below still runs, and erasing an absent key does nothing.
    int32_t rc = 0;
    if (found == pipVideo_.end()) {
        UMB_LOGE(kEditorServiceTag, "RemovePip unknown stream %d", streamId);
        rc = kEditorUnknownStream;
    } else {
        pipVideo_.erase(found);
    }
    pips_.erase(streamId);
    pipEffects_.erase(streamId);
    // AddVideo appends the recorded effects to the option list again, so a record left here could
    // bring back options for a clip that is gone.
    audioEffects_.erase(uint32_t(streamId));
    std::erase_if(audioOptions_, [&](const auto& o) { return o.mId == uint32_t(streamId); });
    // UpdateAllStreams would rebuild the layout without the clip anyway, but while a batch is open
    // it only leaves a mark; this call takes the clip out at once.
    layout_.RemovePip(streamId);
    UpdateAllStreams();
    UpdateAudioOptionList();
    UpdateSceneLayout(true, false);
    RequestRefreshForce();
    return rc;
}

// RebuildLayout calls this for each stored clip after the layout has its size, which the option
// needs. The clip is added first because border, colours and flip address it by stream id. The
// action id the layout hands back is kept so that the stream can be found again.
void EditorService::AddPipToLayout(const FileStreamTrack& track, const Pip& pip) {
    auto option = PipOption(track, pip, layout_.width(), layout_.height(), fps_);
    UMB_LOGD("video_pool", "stream id is %d", track.mid);
    uint32_t action = 0;
    layout_.AddPip(&action, nullptr, option);
    streamActions_[track.mid] = action;
    PlacePipBorder(layout_, track, pip);
    PlacePipColours(layout_, track.mid, pip);
    if (pip.getHorizontalFlip()) {
        const int32_t rc = layout_.SetPipFlip(track.mid, true);
        if (rc != 0) UMB_LOGE(kEditorServiceTag, "add pip horizontal flip failed! %d", rc);
    }
}

// Applies what the clip marks as changed, in the order stream, layout, order, border, audio,
// colours, flip. The layout is rebuilt from the stored clips whenever the streams change, so the
// clip handed over replaces the stored one first.
int32_t EditorService::UpdatePip(const std::shared_ptr<Pip>& pip) {
    if (!pip) return kEditorBadArgument;
    const int32_t id = pip->getMediaId();
    const auto track = std::find_if(pipVideo_.begin(), pipVideo_.end(),
                                    [&](const FileStreamTrack& t) { return t.mid == id; });
    if (track == pipVideo_.end()) {
        UMB_LOGE(kEditorServiceTag, "UpdatePip unknown stream %d", id);
        return kEditorUnknownStream;
    }
    // A refused clip keeps its change flags, as they are reset only at the very end, so a
    // corrected retry still carries all its changes.
    if (!ValidClip(*pip)) {
        UMB_LOGE(kEditorServiceTag, "update picture in picture: invalid clip");
        return kEditorBadArgument;
    }
    pips_[id] = pip;
    const bool layoutChanged = pip->needUpdateLayout();
    const bool streamChanged = pip->needUpdateVideoStream();
    // With both flags set only this branch runs: the rebuild makes a new option from the stored
    // clip, which covers the layout change too.
    if (streamChanged) {
        UMB_LOGD(kEditorServiceTag, "pip->needUpdateVideoStream");
        // The iterator points into pipVideo_, so the stored track is rewritten in place and keeps
        // its id.
        SetUpPipTrack(*track, id, *pip);
        UpdateAllStreams();  // also lays every clip out again
    } else if (layoutChanged) {
        UMB_LOGD(kEditorServiceTag, "pip->needUpdateLayout");
        layout_.UpdatePip(id, PipOption(*track, *pip, layout_.width(), layout_.height(), fps_));
    }
    if (pip->needSortPips()) {
        UMB_LOGD(kEditorServiceTag, "pip->needSortPips");
        layout_.SortPip();
    }
    // The border is sized from the clip's scale, so a layout change places it again even when its
    // own settings are the same.
    if (pip->needUpdateBoardColor() || layoutChanged) {
        UMB_LOGD(kEditorServiceTag, "pip->needUpdateBoardColor");
        PlacePipBorder(layout_, *track, *pip);
    }
    // A clip that moved takes its fade-out along.
    if (pip->needUpdateAudio() || streamChanged) UpdatePipAudio(*pip, streamChanged);
    if (pip->needUpdateAugmentation()) PlacePipColours(layout_, id, *pip);
    // Sent on every update, with no flag consulted, so that false also turns off a flip set
    // earlier.
    const int32_t flip = layout_.SetPipFlip(id, pip->getHorizontalFlip());
    if (flip != 0) UMB_LOGE(kEditorServiceTag, "update pip horizontal flip failed! %d", flip);
    if (layoutChanged) {
        UMB_LOGD(kEditorServiceTag, "pip->needUpdateLayout");
        UpdateSceneLayout(true, false);
    }
    // Not tied to the layout flag, so a change of colours or flip alone also gets a redraw.
    RequestRefreshForce();
    pip->resetModifyFlag();
    return 0;
}

// A picture-in-picture clip's audio after a change: its volume and noise suppression, its voice
// effect (the one applied before goes when the new one is another option type or none) and, when
// they changed or the clip moved, its fades.
void EditorService::UpdatePipAudio(const Pip& pip, bool streamChanged) {
    const uint32_t id = uint32_t(pip.getMediaId());
    if (pip.needUpdateAudio()) {
        UMB_LOGD(kEditorServiceTag, "pip->needUpdateAudio");
        // Finds the first entry of this clip and option type, or the end of the list, in which
        // case the blocks below leave the list as it is.
        const auto first = [&](uint32_t type) {
            return std::find_if(audioOptions_.begin(), audioOptions_.end(),
                                [&](const auto& o) { return o.mId == id && o.mType == type; });
        };
        const float volume = float(pip.getPipMixWeightForArg());
        if (auto it = first(SET_AUDIO_STREAM_VOL); it != audioOptions_.end()) {
            it->mParam = volume;
            // Both marks belong to the old value, so they are cleared together with the change.
            it->applied = 0;
            it->resetDone = 0;
            UMB_LOGD(kEditorServiceTag, "update pip volume streamId = %d, volume = %f", int(id),
                     double(volume));
        }
        if (auto it = first(SET_AUDIO_ANS); it != audioOptions_.end()) {
            it->mParam = pip.getDenoiseWeight();
            it->applied = 0;
            it->resetDone = 0;
            UMB_LOGD(kEditorServiceTag, "update pip denoise streamId = %d, volume = %f", int(id),
                     double(pip.getDenoiseWeight()));
        }
        const auto& effect = pip.getAudioEffect();
        const auto stored = pipEffects_.find(int32_t(id));
        // Types 1 and 10 (2 and 12) set the same option: the new value replaced the old one.
        const bool storedGoes = stored != pipEffects_.end() &&
                                (effect.type == 0 || EffectOptionType(stored->second.first) !=
                                                         EffectOptionType(effect.type));
        // Going from type 1 to 10 removes nothing, going from 1 to 0 removes the old effect.
        // Removal comes before the new effect is applied, and the record is erased last because
        // the call still reads the type through it.
        if (storedGoes) {
            RemoveAudioEffect(stored->second.first, id);
            pipEffects_.erase(stored);
        }
        if (effect.type != 0 && AudioEffect(id, uint32_t(effect.type), effect.weight)) {
            pipEffects_[int32_t(id)] = {effect.type, effect.weight};
        }
    }
    if (pip.needUpdateAudioFade() || streamChanged) {
        const AudioFade& in = pip.getAudioFadeIn();
        const AudioFade& out = pip.getAudioFadeOut();
        UpdateFadeInFadeOut(id, in.duration / 1000, uint32_t(in.shape), true);
        UpdateFadeInFadeOut(id, out.duration / 1000, uint32_t(out.shape), false);
    }
    // Sent once at the end, so volume, noise suppression, effect and fades are all in the list by
    // then.
    UpdateAudioOptionList();
}

}  // namespace zerivo::nerbo
