// Picture-in-picture clips: their streams beside the main track, their place in the layout.

#include <algorithm>

#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorService.h"
#include "engine/model/Pip.h"
#include "renderer/options/VideoStreamOption.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kTag = "EditorService";
}  // namespace

std::vector<FileStreamTrack> EditorService::FullVideoList() const {
    std::vector<FileStreamTrack> list = MainVideoInForce();
    list.insert(list.end(), pipVideo_.begin(), pipVideo_.end());
    list.insert(list.end(), mvVideo_.begin(), mvVideo_.end());
    return list;
}

std::vector<FileStreamTrack> EditorService::FullAudioList() const {
    std::vector<FileStreamTrack> list = MainAudioInForce();
    list.insert(list.end(), pipVideo_.begin(), pipVideo_.end());
    AppendMusicStreams(list);  // music, then dubbing
    list.insert(list.end(), mvAudio_.begin(), mvAudio_.end());
    return list;
}

int32_t EditorService::AddPip(const std::shared_ptr<Pip>& pip) {
    if (!pip || pip->getFilePath().empty() || pip->getTimeLineStartTime() < 0 ||
        pip->getClipStartTime() < 0 || pip->getClipEndTime() <= pip->getClipStartTime() ||
        pip->getVideoWidth() < 1 || pip->getVideoHeight() < 1) {
        UMB_LOGE(kTag, "add picture in picture: invalid clip");
        return kEditorBadArgument;
    }
    UMB_LOGD(kTag, "add picture in picture path is %s", pip->getFilePath().c_str());
    const int64_t start = pip->getTimeLineStartTime();
    const int64_t length = pip->getClipEndTime() - pip->getClipStartTime();
    pip->setTimeLineEndTime(start + length);
    const int32_t id = int32_t(nextStreamId_);
    FileStreamTrack track;
    track.Setup(pip->getFilePath(), id, start, start + length, pip->getClipStartTime(),
                pip->getClipEndTime(), 1);
    track.mTimeEffectList = {
        TimeEffect(0, TimeEffect::kTypePlain, track.mStartTime, track.mEndTime, 0, length)};
    track.mWidth = pip->getVideoWidth();
    track.mHeight = pip->getVideoHeight();
    pip->setMediaId(id);
    ++nextStreamId_;
    pipVideo_.push_back(track);
    pips_[id] = pip;
    // Its own mix volume (tenths, 0..10) and noise suppression; then its voice effect.
    const float volume = float(pip->getPipMixWeightForArg());
    UMB_LOGD(kTag, "set volume value is %f", double(volume));
    audioOptions_.push_back({uint32_t(id), SET_AUDIO_STREAM_VOL, 0, -1, volume, nullptr});
    audioOptions_.push_back({uint32_t(id), SET_AUDIO_ANS, 0, -1, pip->getDenoiseWeight(), nullptr});
    const auto& effect = pip->getAudioEffect();
    if (effect.type != 0) AudioEffect(uint32_t(id), uint32_t(effect.type), effect.weight);
    const AudioFade& in = pip->getAudioFadeIn();
    const AudioFade& out = pip->getAudioFadeOut();
    UpdateFadeInFadeOut(uint32_t(id), in.duration / 1000, uint32_t(in.shape), true);
    UpdateFadeInFadeOut(uint32_t(id), out.duration / 1000, uint32_t(out.shape), false);
    UpdateAudioOptionList();
    UpdateAllStreams();  // rebuilds the layout with the clip
    UpdateSceneLayout(true, false);
    pip->resetModifyFlag();
    return id;
}

int32_t EditorService::RemovePip(int32_t streamId) {
    const auto found = std::find_if(pipVideo_.begin(), pipVideo_.end(),
                                    [&](const FileStreamTrack& t) { return t.mid == streamId; });
    int32_t rc = 0;
    if (found == pipVideo_.end()) {
        UMB_LOGE(kTag, "RemovePip unknown stream %d", streamId);
        rc = kEditorUnknownStream;
    } else {
        pipVideo_.erase(found);
    }
    pips_.erase(streamId);
    std::erase_if(audioOptions_, [&](const auto& o) { return o.mId == uint32_t(streamId); });
    layout_.RemovePip(streamId);
    UpdateAllStreams();
    UpdateAudioOptionList();
    UpdateSceneLayout(true, false);
    RequestRefreshForce();
    return rc;
}

// The clip's option: fit inside the display, then its scale, centred where the clip asks, over
// its span on the timeline.
void EditorService::AddPipToLayout(const FileStreamTrack& track, const Pip& pip) {
    const int32_t width = std::max(layout_.width(), 1);
    const int32_t height = std::max(layout_.height(), 1);
    auto option = std::make_shared<VideoStreamOption>();
    option->track = track;
    option->width = uint32_t(width);
    option->height = uint32_t(height);
    option->fillMode = 2;
    option->ignoreFillMode = 1;
    option->outputFps = uint32_t(fps_);
    option->displayRect = {pip.getCenterX(), pip.getCenterY(), float(track.mWidth) / float(width),
                           float(track.mHeight) / float(height)};
    option->scale = pip.getScale();
    option->rotationAngle = pip.getRotationRadian();
    option->alpha = pip.getAlpha();
    option->layer = uint32_t(std::max(pip.getLayerIndex(), 0));
    option->start = track.mStartTime;
    option->duration = track.mEndTime - track.mStartTime;
    UMB_LOGD("video_pool", "stream id is %d", track.mid);
    uint32_t action = 0;
    layout_.AddPip(&action, nullptr, option);
    streamActions_[track.mid] = action;
    if (pip.getHorizontalFlip()) {
        const int32_t rc = layout_.SetPipFlip(track.mid, true);
        if (rc != 0) UMB_LOGE(kTag, "add pip horizontal flip failed! %d", rc);
    }
}

}  // namespace zerivo::nerbo
