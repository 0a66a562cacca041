// The audio settings of SingleRecorderService: the audio process set up for recorded audio, its
// stream and tempo configuration for music or no music, background music, seeking it, the
// recording tempo and mute.

#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioProcessMsgs.h"
#include "engine/audio/AudioProcessOption.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/AudioRenderPlugin.h"
#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/plugin/Clock.h"
#include "engine/recorder/AudioSourceMessages.h"
#include "engine/recorder/AudioSourcePlugin.h"
#include "engine/recorder/FrameCachePlugin.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/RecorderTempo.h"
#include "engine/recorder/SingleRecorderLog.h"
#include "engine/recorder/SingleRecorderService.h"
#include "engine/recorder/VideoCaptureMessages.h"
#include "engine/recorder/VideoCapturePlugin.h"
#include "sdk/native/TesqoMirdleReporter.h"

namespace zerivo::nerbo {

namespace single_recorder_audio_detail {

constexpr uint32_t kOutputChannelsControl = 14;

}  // namespace single_recorder_audio_detail

namespace srad = single_recorder_audio_detail;

// Returns a copy made under mAudioInfoMutex, so the caller keeps one consistent set of path, times
// and tempo even if a later request replaces the record. The writers in AddBackgroundMusic and
// SetVideoTempo take the same mutex.
AudioStreamInfo SingleRecorderService::musicSnapshot() const {
    std::lock_guard<std::mutex> lock(mAudioInfoMutex);
    return mAudioInfo;
}

// Sends the output channel control before Init and stops at the first failure, so Init is not
// reached when the control was refused. Without a plugin it returns a literal too large for
// int32_t, which comes back as a negative code and so counts as a failure in the usual check
// against 0.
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

// Describes the sound as one endless or music-bounded track, then hands it to the audio process,
// the audio source and the frame cache in that order. Absent plugins are skipped and leave the
// result at 0. A failure returns at once without undoing the earlier sends; AddBackgroundMusic and
// SetVideoTempo undo them by calling this again with the previous values.
int32_t SingleRecorderService::configAudioProcessStream(const std::string& path, int64_t startTime,
                                                        int64_t duration, int64_t maxDuration,
                                                        float tempo) {
    const bool music = !path.empty();
    // The music's timeline is measured in music time, so the recording limit is scaled by the
    // tempo. A maxDuration of 10000000 at tempo 2.0 gives an end of 20000000.
    const int64_t timelineEnd = music
                                    ? static_cast<int64_t>(static_cast<float>(maxDuration) * tempo)
                                    : FileStreamTrack::kEndlessSpan;
    // The frame cache releases the recorded sound at the recording's pace: recording time is
    // clock time divided by the tempo, with or without music (without music at 1.0 a slowed
    // part's sound would trail the clock and be padded with silence at Stop).
    const float cacheTempo = tempo;
    // The rate is inverted for music: at tempo 2.0 music gets 0.5, while recorded sound without
    // music gets 2.0. The division needs a tempo other than 0, which SetVideoTempo checks before
    // storing one.
    const float rate = music ? 1.0f / tempo : tempo;

    FileStreamTrack track;
    // Without music the track's path is the literal text "nullptr", neither an empty string nor a
    // null pointer.
    track.Setup(music ? path : std::string("nullptr"), 0, 0, timelineEnd, 0,
                FileStreamTrack::kEndlessSpan, 0);
    // The exact comparison is enough here, because 1.0f / 1.0f is exactly 1.0f: an unchanged tempo
    // gives a plain effect with or without music.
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
    // The tempo option takes its span from the track after Setup, so both cover the same time.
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
    // The content offset applies only when the path matches the stored record. Callers must
    // therefore write mAudioInfo, or restore it, before calling this; otherwise a new file would
    // start without its offset.
    if (mAudioSourcePlugin) {
        // Music times count from the file's first audible sample.
        const int64_t contentStart = path == mAudioInfo.path ? mAudioInfo.contentStart : 0;
        // An empty path with zero times tells the audio source that there is no music, whatever
        // times the caller passed.
        auto config = music ? std::make_shared<AudioSourceConfigMsg>(path, startTime + contentStart,
                                                                     duration, maxDuration)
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

// mMusicMode is 1 without music and 0 with it. Without music the mode follows the mute flag, and
// with music it is 1 regardless of that flag.
int32_t SingleRecorderService::sendAudioProcessMode() {
    const uint32_t mode = mMusicMode == 1 ? static_cast<uint32_t>(mQuietAudio) : 1u;
    const int32_t ret =
        SendToComponent(mAudioProcessPlugin, std::make_shared<AudioProcessQueryFrameModeReq>(mode));
    if (ret != 0) LogSendFailed(AudioProcessQueryFrameModeReq::s_type_id, ret);
    return ret;
}

// The flag is stored even while music plays, when it does not affect the mode sent. It takes
// effect once the music is removed: after Mute(false) during music, the mode stays 1 until
// AddBackgroundMusic with an empty path sends 0.
int32_t SingleRecorderService::Mute(bool quiet) {
    return RunTask("Mute", [this, quiet] {
        if (!CheckState("RecorderQuietAudioReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        SRS_LOG(kSrsDebug, "RecorderQuietAudioReq %d", quiet ? 1 : 0);
        mQuietAudio = quiet ? 1 : 0;
        const int32_t ret =
            SendToComponent(mAudioSourcePlugin, std::make_shared<AudioSourceRecordMuteMsg>(quiet));
        if (ret != 0) {
            LogSendFailed(AudioSourceRecordMuteMsg::s_type_id, ret);
            return ret;
        }
        return sendAudioProcessMode();
    });
}

// Sets, replaces or, with an empty path, removes the music. The new record is parsed into a copy,
// stored, and then applied to the components and the stream. mMusicMode changes only when both
// succeed; otherwise the previous record and components are put back.
int32_t SingleRecorderService::AddBackgroundMusic(const RecorderBgMusicReq& req) {
    return RunTask("AddBackgroundMusic", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderBgMusicReq path %s startTime %lli duration %lli",
                req.path.c_str(), static_cast<long long>(req.startTime),
                static_cast<long long>(req.duration));
        if (!CheckState("RecorderBgMusicReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        const AudioStreamInfo previous = musicSnapshot();
        const int32_t newMode = req.path.empty() ? 1 : 0;
        // Starting from the previous record carries over whatever Parse does not set.
        AudioStreamInfo parsed = previous;
        int32_t ret = parsed.Parse(req.path, req.startTime, req.duration);
        // Only music needs a positive limit, since its timeline end is computed from maxDuration;
        // the timeline without music is endless.
        if (ret == 0 && newMode == 0 && req.maxDuration <= 0) {
            SRS_LOG(kSrsError, "RecorderBgMusicReq bad maxDuration %lli",
                    static_cast<long long>(req.maxDuration));
            ret = kRecorderErrBadArgument;
        }
        if (ret != 0) {
            // The record is only replaced once parsed: the previous music stays in place.
            SRS_LOG(kSrsError, "mAudioInfo parse failed, ret %d", ret);
            return ret;
        }
        parsed.maxDuration = req.maxDuration;
        {
            // The record is stored before the stream is configured, because
            // configAudioProcessStream compares its path with mAudioInfo.path to find the content
            // offset.
            std::lock_guard<std::mutex> lock(mAudioInfoMutex);
            mAudioInfo = parsed;
        }
        const int32_t oldMode = mMusicMode;
        bool switched = false;
        ret = switchMusicComponent(oldMode, newMode);
        if (ret == 0) {
            switched = true;
            ret = configAudioProcessStream(parsed.path, parsed.startTime, parsed.duration,
                                           parsed.maxDuration, parsed.tempo);
        } else if (oldMode == 1) {
            destroyMusicComponent();  // made but never linked
        }
        if (ret == 0) {
            mMusicMode = newMode;
        } else {
            SRS_LOG(kSrsError, "configAudioProcessStream failed, ret %d", ret);
            // The switch is reversed only if it had succeeded, that is, when the stream
            // configuration was what failed.
            if (switched) switchMusicComponent(newMode, oldMode);
            {
                // The old record must be back before the stream is configured again, so that the
                // old path matches and its content offset is used.
                std::lock_guard<std::mutex> lock(mAudioInfoMutex);
                mAudioInfo = previous;
            }
            configAudioProcessStream(previous.path, previous.startTime, previous.duration,
                                     previous.maxDuration, previous.tempo);
        }
        // The mode is sent after success and after a rollback alike, because mMusicMode now holds
        // whichever mode is in force. An earlier error takes precedence over the result of this
        // send.
        const int32_t sent = sendAudioProcessMode();
        return ret != 0 ? ret : sent;
    });
}

// Moves the clock first, then the audio process, and finally flushes the frame cache so that sound
// queued for the old position is not kept. Negative times are refused before anything changes.
int32_t SingleRecorderService::SetAudioSeek(const RecorderBgMusicSeekReq& req) {
    return RunTask("SetAudioSeek", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderBgMusicSeekReq seekTime %lli",
                static_cast<long long>(req.seekTime));
        if (!CheckState("RecorderBgMusicSeekReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        if (req.seekTime < 0) {
            SRS_LOG(kSrsError, "RecorderBgMusicSeekReq bad seekTime %lli",
                    static_cast<long long>(req.seekTime));
            return kRecorderErrBadArgument;
        }
        // Kept unscaled, because DoStop subtracts it from the unscaled maxDuration: with a limit
        // of 15000000 and a seek to 5000000, at most 10000000 of music is left for the part.
        mMusicSeekTime = req.seekTime;
        int64_t t = req.seekTime;
        // Without music there is no tempo scaling, and the audio source's clock takes the
        // requested time as it is.
        if (mMusicMode == 1) {
            if (mAudioSourcePlugin && mAudioSourcePlugin->GetClock()) {
                mAudioSourcePlugin->GetClock()->UpdatePlayedTime(req.seekTime);
            }
        } else {
            int32_t ret =
                SendToComponent(mAudioRenderPlugin, std::make_shared<AudioRenderFlushMsg>());
            if (ret != 0) {
                LogSendFailed(AudioRenderFlushMsg::s_type_id, ret);
                return ret;
            }
            // Music positions are in music time, like the timeline end: seeking to 3000000 at
            // tempo 2.0 gives 6000000.
            t = static_cast<int64_t>(static_cast<float>(req.seekTime) * mAudioInfo.tempo);
            // DoStart seeks the audio process to this clock's played time, so the value set here
            // decides where the next part's music begins.
            if (mAudioRenderPlugin->GetClock()) mAudioRenderPlugin->GetClock()->UpdatePlayedTime(t);
        }
        int32_t ret =
            SendToComponent(mAudioProcessPlugin, std::make_shared<AudioProcessSeekReq>(t));
        if (ret != 0) {
            LogSendFailed(AudioProcessSeekReq::s_type_id, ret);
            return ret;
        }
        ret = SendToComponent(mFrameCachePlugin, std::make_shared<FrameCacheFlushReq>());
        if (ret != 0) LogSendFailed(FrameCacheFlushReq::s_type_id, ret);
        return ret;
    });
}

// Refused while recording or stopping, so the tempo holds for a whole part and DoStop can divide
// the part's capture times by mAudioInfo.tempo.
int32_t SingleRecorderService::SetVideoTempo(const RecorderTempoReq& req) {
    return RunTask("SetVideoTempo", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderTempoReq tempo %f", static_cast<double>(req.tempo));
        if (!CheckState("RecorderTempoReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        // Every stage divides by the tempo.
        if (!IsUsableTempo(req.tempo)) {
            SRS_LOG(kSrsError, "RecorderTempoReq failed, bad tempo %f",
                    static_cast<double>(req.tempo));
            return kRecorderErrBadArgument;
        }
        const float previousTempo = mAudioInfo.tempo;
        {
            std::lock_guard<std::mutex> lock(mAudioInfoMutex);
            mAudioInfo.tempo = req.tempo;
        }
        // The stream is configured before capture and the audio source are told the new tempo. If
        // it fails, neither has received a tempo message yet, and restoring the record and the
        // stream is enough.
        int32_t ret =
            configAudioProcessStream(mAudioInfo.path, mAudioInfo.startTime, mAudioInfo.duration,
                                     mAudioInfo.maxDuration, mAudioInfo.tempo);
        if (ret != 0) {
            SRS_LOG(kSrsError, "configAudioProcessStream failed,  tempo %f",
                    static_cast<double>(req.tempo));
            {
                std::lock_guard<std::mutex> lock(mAudioInfoMutex);
                mAudioInfo.tempo = previousTempo;
            }
            configAudioProcessStream(mAudioInfo.path, mAudioInfo.startTime, mAudioInfo.duration,
                                     mAudioInfo.maxDuration, mAudioInfo.tempo);
            return ret;
        }
        ret =
            SendToComponent(mVideoCapturePlugin, std::make_shared<VideoCaptureTempoReq>(req.tempo));
        if (ret != 0) {
            LogSendFailed(VideoCaptureTempoReq::s_type_id, ret);
            return ret;
        }
        ret = SendToComponent(mAudioSourcePlugin, std::make_shared<AudioSourceTempoMsg>(req.tempo));
        if (ret != 0) {
            LogSendFailed(AudioSourceTempoMsg::s_type_id, ret);
            return ret;
        }
        // Reported only once every stage has accepted the tempo.
        Report(2010, "rate=%f", static_cast<double>(req.tempo));
        return 0;
    });
}

}  // namespace zerivo::nerbo
