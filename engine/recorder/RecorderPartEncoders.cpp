/*
 * Opens and closes the two encoders and the muxer for one recorded part, keeping no state of its
 * own between calls. A start opens the video encoder, then the audio encoder, then the muxer, and
 * counts the steps done; UndoOpen uses that count to close them in reverse if one fails. At a
 * normal end StopMuxer closes the file and can report the audio duration. Failures in opening are
 * returned to the caller, while those in closing or pausing are only logged.
 */
#include "engine/recorder/RecorderPartEncoders.h"

#include <unistd.h>

#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/encode/AudioEncoderPlugin.h"
#include "engine/media/encode/AudioEncoderPluginMsgs.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/RecorderServiceLog.h"

// Expands to code that names logUnit, so each function using it needs a parameter of exactly that
// name.
#define PART_LOG(level, ...) RECORDER_SERVICE_LOG(logUnit, ::umb_logger::level, __VA_ARGS__)

namespace zerivo::nerbo::recorder_part {

namespace recorder_part_detail {

constexpr int32_t kMaxVideoSide = 8192;

// Both ends count: 1 and 8192 pass, while 0, the default of an unset size, and 8193 do not.
bool ValidSide(int32_t side) {
    return side > 0 && side <= kMaxVideoSide;
}

}  // namespace recorder_part_detail

int32_t InitVideoEncoder(VideoEncoderPlugin* encoder, const RecorderEncodeSettings& settings,
                         int32_t previewFps, int64_t reportId, const char* logUnit, int32_t* fps) {
    if (!encoder) return kRecorderErrNoComponent;
    if (!recorder_part_detail::ValidSide(settings.videoWidth) ||
        !recorder_part_detail::ValidSide(settings.videoHeight)) {
        PART_LOG(kLevelError, "video size %dx%d not set", settings.videoWidth,
                 settings.videoHeight);
        return kRecorderErrBadArgument;
    }
    VideoEncoderPluginConfig config;
    config.encodeConfig = MakeRecorderVideoConfig(settings, previewFps, reportId);
    config.pluginSettings.eventReportId = reportId;
    // Written before Init, so the caller gets the rate even when the encoder then fails to open.
    // After a refused size it is left untouched.
    if (fps) *fps = static_cast<int32_t>(config.encodeConfig.mFps);
    return encoder->Init(config);
}

int32_t InitAudioEncoder(AudioEncoderPlugin* encoder, const RecorderPartAudio& audio,
                         int32_t bitrateKbps, const char* logUnit) {
    if (!encoder) return kRecorderErrNoComponent;
    AudioEncodeConfig config;
    config.mSampleRate = static_cast<uint32_t>(audio.sampleRate);
    config.mChannels = static_cast<uint32_t>(audio.channels);
    // The bitrate goes on in kbps as given, without conversion to bits.
    config.mBitRate = static_cast<uint32_t>(bitrateKbps);
    config.mBitStreamType = 1;
    config.mAudioFormat = static_cast<uint32_t>(audio.format);
    config.mStrategy = 0;
    config.mFlag = 1;
    const int32_t ret = encoder->Init(config);
    if (ret != 0) PART_LOG(kLevelError, "AudioEncoderPlugin init failed, ret[%d]", ret);
    return ret;
}

void UnInitAudioEncoder(AudioEncoderPlugin* encoder, bool flush, const char* logUnit) {
    if (!encoder) return;
    const int32_t ret = encoder->UnInit(AudioEncoderPluginUnInitReq(flush));
    if (ret != 0) PART_LOG(kLevelWarning, "AudioEncoderPlugin unInit failed, ret[%d]", ret);
}

int32_t InitMuxer(MuxerPlugin* muxer, const std::string& path,
                  const RecorderEncodeSettings& settings, const RecorderPartAudio& audio,
                  const char* logUnit) {
    if (!muxer) return kRecorderErrNoComponent;
    MuxerInitParam param;
    param.output = path;
    param.duration = 0;
    param.bHasVideo = true;
    // This id and the 1001 below must match what the two encoders produce: H.264 video and AAC
    // audio.
    param.vCodecId = 1;
    param.width = settings.videoWidth;
    param.height = settings.videoHeight;
    param.rotate = settings.rotation;
    param.bHasAudio = true;
    param.aCodecId = 1001;
    param.channels = audio.channels;
    param.sampleRate = audio.sampleRate;
    param.audioformat = audio.format;
    param.faststart = true;
    const int32_t ret = muxer->Init(param);
    if (ret != 0) PART_LOG(kLevelError, "MuxerPlugin init failed, ret[%d]", ret);
    return ret;
}

// Returns nothing, so a caller learns of a failed pause from the log only.
void PauseVideoEncoder(const std::shared_ptr<VideoEncoderPlugin>& encoder, const char* logUnit) {
    if (!encoder) return;
    const int32_t ret = PluginHelper::Pause(encoder, true);
    if (ret != 0) {
        PART_LOG(kLevelWarning, "send pause msg to %s failed [%d]", encoder->name().c_str(), ret);
    } else {
        PART_LOG(kLevelDebug, "send pause msg to %s", encoder->name().c_str());
    }
}

int64_t StopMuxer(const std::shared_ptr<MuxerPlugin>& muxer, int64_t end, int64_t progress,
                  bool finish, const char* logUnit) {
    if (!muxer) return 0;
    // The end position has to reach the muxer before the flush and the close. If sending fails,
    // the file is still flushed and closed, so the part is not left open.
    const int32_t sent = PluginHelper::SendMsg(muxer, std::make_shared<MuxerUpdateReq>(end), true);
    if (sent != 0) {
        PART_LOG(kLevelError, "send msg_type[%lli] failed, ret[%d]",
                 static_cast<long long>(MuxerUpdateReq::s_type_id), sent);
    }
    muxer->Flush();
    muxer->UnInit(MuxerUnInitParam{});
    if (!finish) return 0;
    // Starts at zero, so a duration the muxer does not fill in counts as an empty stream.
    int64_t durations[2] = {0, 0};
    MuxerDurationParam param;
    param.durations = durations;
    muxer->GetDuration(param);
    PART_LOG(kLevelDebug, "CaptureDuration %lld MuxerVideoDuration %lld MuxerAudioDuration %lld",
             static_cast<long long>(progress), static_cast<long long>(durations[0]),
             static_cast<long long>(durations[1]));
    // Index 0 is video and 1 is audio, in µs. Durations of 5000000 and 4980000 give 4980000;
    // 5000000 and 0 give 0, as does a part without video.
    return durations[0] > 0 && durations[1] > 0 ? durations[1] : 0;
}

// With reached at 2, for example, the audio encoder is closed and then the video encoder, while
// the muxer and the path are left alone because that step never succeeded.
void UndoOpen(int32_t reached, VideoEncoderPlugin* video, AudioEncoderPlugin* audio,
              MuxerPlugin* muxer, const std::string& path, const char* logUnit) {
    if (reached >= 3) {
        if (muxer) muxer->UnInit(MuxerUnInitParam{});
        // Removed only after the muxer has closed it, and only from step 3 on, so a file already
        // at that path survives a start that failed earlier.
        if (!path.empty()) ::unlink(path.c_str());
    }
    // Not drained, because the output of a failed start is thrown away.
    if (reached >= 2) UnInitAudioEncoder(audio, false, logUnit);
    if (reached >= 1 && video) video->UnInit();
}

}  // namespace zerivo::nerbo::recorder_part

#undef PART_LOG
