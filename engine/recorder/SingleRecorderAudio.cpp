// The audio settings of SingleRecorderService: the audio process set up for recorded audio
// without music, its stream and tempo configuration, and mute. Background music is not built by
// this service yet: a music path answers kRecorderErrNotSupported.

#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioProcessMsgs.h"
#include "engine/audio/AudioProcessOption.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/plugin/Clock.h"
#include "engine/recorder/AudioSourceMessages.h"
#include "engine/recorder/AudioSourcePlugin.h"
#include "engine/recorder/FrameCachePlugin.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/SingleRecorderLog.h"
#include "engine/recorder/SingleRecorderService.h"
#include "sdk/native/TesqoMirdleReporter.h"

namespace zerivo::nerbo {

namespace single_recorder_audio_detail {

constexpr uint32_t kOutputChannelsControl = 14;

}  // namespace single_recorder_audio_detail

namespace srad = single_recorder_audio_detail;

int32_t SingleRecorderService::initAudioProcess() {
    if (!mAudioProcessPlugin) return 0x80000066;
    int32_t ret = SendToComponent(mAudioProcessPlugin, std::make_shared<AudioProcessControlReq>(
                                                           srad::kOutputChannelsControl, 1));
    if (ret != 0) {
        LogSendFailed(AudioProcessControlReq::s_type_id, ret);
        return ret;
    }
    ret = mAudioProcessPlugin->Init(1u);
    if (ret != 0) {
        SRS_LOG(kSrsError, "AudioProcessPlugin createReq failed, ret[%d]", ret);
        return ret;
    }
    ret = SendToComponent(mAudioProcessPlugin, std::make_shared<AudioProcessQueryFrameModeReq>(0));
    if (ret != 0) LogSendFailed(AudioProcessQueryFrameModeReq::s_type_id, ret);
    return ret;
}

int32_t SingleRecorderService::configAudioProcessStream(const std::string& path, int64_t startTime,
                                                        int64_t duration, int64_t maxDuration,
                                                        float tempo) {
    const bool music = !path.empty();
    const int64_t timelineEnd = music
                                    ? static_cast<int64_t>(static_cast<float>(maxDuration) * tempo)
                                    : FileStreamTrack::kEndlessSpan;
    const float cacheTempo = music ? tempo : 1.0f;
    const float rate = music ? 1.0f / tempo : tempo;

    FileStreamTrack track;
    track.Setup(music ? path : std::string("nullptr"), 0, 0, timelineEnd, 0,
                FileStreamTrack::kEndlessSpan, 0);
    track.mTimeEffectList.emplace_back(
        0, rate == 1.0f ? TimeEffect::kTypePlain : TimeEffect::kTypeRate, 0, timelineEnd, 0,
        FileStreamTrack::kEndlessSpan, rate);
    track.Dump();
    FileStreamList list;
    list.mStreamList.push_back(track);

    AudioProcessOption option;
    option.mId = 0;
    option.mType = SET_AUDIO_TEMPO;
    option.mParam = rate;
    option.mStartTime = track.mStartTime;
    option.mEndTime = track.mEndTime;
    AudioProcessOptionList options{option};

    int32_t ret = 0;
    if (mAudioProcessPlugin) {
        ret = SendToComponent(mAudioProcessPlugin,
                              std::make_shared<AudioProcessFileStreamListReq>(list));
        if (ret != 0) {
            LogSendFailed(AudioProcessFileStreamListReq::s_type_id, ret);
            return ret;
        }
        ret = SendToComponent(mAudioProcessPlugin,
                              std::make_shared<AudioProcessOptionListReq>(options));
        if (ret != 0) {
            LogSendFailed(AudioProcessOptionListReq::s_type_id, ret);
            return ret;
        }
    }
    if (mAudioSourcePlugin) {
        auto config =
            music ? std::make_shared<AudioSourceConfigMsg>(path, startTime, duration, maxDuration)
                  : std::make_shared<AudioSourceConfigMsg>(std::string(), 0, 0, 0);
        ret = SendToComponent(mAudioSourcePlugin, config);
        if (ret != 0) {
            LogSendFailed(AudioSourceConfigMsg::s_type_id, ret);
            return ret;
        }
    }
    if (mFrameCachePlugin) {
        ret = SendToComponent(mFrameCachePlugin, std::make_shared<RecorderTempoReq>(cacheTempo));
        if (ret != 0) LogSendFailed(RecorderTempoReq::s_type_id, ret);
    }
    return ret;
}

int32_t SingleRecorderService::Mute(bool quiet) {
    return RunTask("Mute", [this, quiet] {
        if (!CheckState("RecorderQuietAudioReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        SRS_LOG(kSrsDebug, "RecorderQuietAudioReq %d", quiet ? 1 : 0);
        mQuietAudio = quiet ? 1 : 0;
        int32_t ret =
            SendToComponent(mAudioSourcePlugin, std::make_shared<AudioSourceRecordMuteMsg>(quiet));
        if (ret != 0) {
            LogSendFailed(AudioSourceRecordMuteMsg::s_type_id, ret);
            return ret;
        }
        const uint32_t mode = mMusicMode == 1 ? static_cast<uint32_t>(mQuietAudio) : 1u;
        ret = SendToComponent(mAudioProcessPlugin,
                              std::make_shared<AudioProcessQueryFrameModeReq>(mode));
        if (ret != 0) LogSendFailed(AudioProcessQueryFrameModeReq::s_type_id, ret);
        return ret;
    });
}

int32_t SingleRecorderService::AddBackgroundMusic(const RecorderBgMusicReq& req) {
    return RunTask("AddBackgroundMusic", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderBgMusicReq path %s startTime %lli duration %lli",
                req.path.c_str(), static_cast<long long>(req.startTime),
                static_cast<long long>(req.duration));
        if (!CheckState("RecorderBgMusicReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        if (!req.path.empty()) {
            SRS_LOG(kSrsWarning, "RecorderBgMusicReq music not supported");
            return kRecorderErrNotSupported;
        }
        mAudioInfo.maxDuration = req.maxDuration;
        return 0;
    });
}

int32_t SingleRecorderService::SetAudioSeek(const RecorderBgMusicSeekReq& req) {
    return RunTask("SetAudioSeek", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderBgMusicSeekReq seekTime %lli",
                static_cast<long long>(req.seekTime));
        if (!CheckState("RecorderBgMusicSeekReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        SRS_LOG(kSrsWarning, "RecorderBgMusicSeekReq music not supported");
        return kRecorderErrNotSupported;
    });
}

int32_t SingleRecorderService::SetVideoTempo(const RecorderTempoReq& req) {
    return RunTask("SetVideoTempo", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderTempoReq tempo %f", static_cast<double>(req.tempo));
        if (!CheckState("RecorderTempoReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        SRS_LOG(kSrsWarning, "RecorderTempoReq tempo not supported");
        return kRecorderErrNotSupported;
    });
}

}  // namespace zerivo::nerbo
