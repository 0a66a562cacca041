// The recording cycle of SingleRecorderService: encoder settings, Start, the switch into record
// mode at the first clock tick, Stop through the frame cache, the end of a part, Cancel and
// progress.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/AudioRenderPlugin.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/layout/RecordLayout.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/encode/AudioEncoderPlugin.h"
#include "engine/media/encode/AudioEncoderPluginMsgs.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPluginMsgs.h"
#include "engine/recorder/AudioSourcePlugin.h"
#include "engine/recorder/FrameCachePlugin.h"
#include "engine/recorder/RecorderComponents.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/RecorderPartEncoders.h"
#include "engine/recorder/RecorderTempo.h"
#include "engine/recorder/SingleRecorderLog.h"
#include "engine/recorder/SingleRecorderService.h"
#include "engine/recorder/VideoCaptureMessages.h"
#include "engine/recorder/VideoCapturePlugin.h"
#include "platform/gl/OffscreenView.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/DisplayOutputOption.h"

namespace zerivo::nerbo {

namespace single_recorder_cycle_detail {

constexpr int32_t kMaxVideoSide = 8192;
constexpr const char* kLogUnit = "single_recorder_service";

bool ValidSide(int32_t side) {
    return side > 0 && side <= kMaxVideoSide;
}

int64_t WallClockMillis() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() /
           1000;
}

// The part file's base name: events carry no directories of the application.
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace single_recorder_cycle_detail

namespace srcd = single_recorder_cycle_detail;

// --- encoder settings ------------------------------------------------------------------------

int32_t SingleRecorderService::SetEncodeParam(const RecorderSetEncodeParamReq& req) {
    return RunTask("SetEncodeParam", [this, &req] {
        if (!CheckState("RecorderSetEncodeParamReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        SRS_LOG(kSrsDebug, "RecorderSetEncodeParamReq key %d value %d", req.key, req.value);
        if (!ApplyEncodeParam(mEncode, req.key, req.value)) {
            SRS_LOG(kSrsError, "RecorderSetEncodeParamReq set param failed, key %d value %d",
                    req.key, req.value);
            return kRecorderErrBadArgument;
        }
        return 0;
    });
}

int32_t SingleRecorderService::SetVideoSize(const RecorderVideoSizeReq& req) {
    return RunTask("SetVideoSize", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderVideoSizeReq width %d height %d", req.width, req.height);
        if (!CheckState("RecorderVideoSizeReq", kStateCreated | kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        if (!srcd::ValidSide(req.width) || !srcd::ValidSide(req.height)) {
            SRS_LOG(kSrsError, "RecorderVideoSizeReq bad size %dx%d", req.width, req.height);
            return kRecorderErrBadArgument;
        }
        mEncode.videoWidth = req.width;
        mEncode.videoHeight = req.height;
        return 0;
    });
}

// --- start -----------------------------------------------------------------------------------

int32_t SingleRecorderService::initVideoEncoder() {
    if (!mVideoCapturePlugin) return kRecorderErrNoComponent;
    return recorder_part::InitVideoEncoder(mVideoEncoderPlugin.get(), mEncode,
                                           mVideoCapturePlugin->GetPreviewFps(), mReportId,
                                           srcd::kLogUnit, &mPartFps);
}

int32_t SingleRecorderService::initAudioEncoder() {
    const RecorderPartAudio audio{mAudioInfo.channels, mAudioInfo.sampleRate, mAudioInfo.format};
    return recorder_part::InitAudioEncoder(mAudioEncoderPlugin.get(), audio, mEncode.audioBitrate,
                                           srcd::kLogUnit);
}

void SingleRecorderService::unInitAudioEncoder(bool flush) {
    recorder_part::UnInitAudioEncoder(mAudioEncoderPlugin.get(), flush, srcd::kLogUnit);
}

int32_t SingleRecorderService::initMuxer(const std::string& path) {
    const RecorderPartAudio audio{mAudioInfo.channels, mAudioInfo.sampleRate, mAudioInfo.format};
    return recorder_part::InitMuxer(mMuxerPlugin.get(), path, mEncode, audio, srcd::kLogUnit);
}

void SingleRecorderService::undoStart(int32_t reached, const std::string& path) {
    // Steps reached: 1 video encoder, 2 audio encoder, 3 muxer (the file exists), 4 played.
    if (reached >= 4) componentPause();
    recorder_part::UndoOpen(reached, mVideoEncoderPlugin.get(), mAudioEncoderPlugin.get(),
                            mMuxerPlugin.get(), path, srcd::kLogUnit);
}

int32_t SingleRecorderService::Start(const RecorderStartReq& req) {
    return RunTask("Start", [this, &req] { return DoStart(req); });
}

int32_t SingleRecorderService::DoStart(const RecorderStartReq& req) {
    SRS_LOG(kSrsDebug, "RecorderStartReq %s", req.path.c_str());
    if (!CheckState("RecorderStartReq", kStatePreview)) return kRecorderErrWrongState;
    if (req.path.empty()) {
        SRS_LOG(kSrsError, "RecorderStartReq failed, empty path");
        return kRecorderErrBadArgument;
    }
    int32_t ret = initVideoEncoder();
    if (ret != 0) {
        SRS_LOG(kSrsError, "init video encoder failed , ret %d", ret);
        undoStart(0, req.path);
        return ret;
    }
    ret = initAudioEncoder();
    if (ret != 0) {
        SRS_LOG(kSrsError, "init audio encoder failed , ret %d", ret);
        undoStart(1, req.path);
        return ret;
    }
    ret = initMuxer(req.path);
    if (ret != 0) {
        SRS_LOG(kSrsError, "init muxer failed , ret %d", ret);
        undoStart(2, req.path);
        return ret;
    }
    // Sound held in the audio chain since the last part (blocks still on their way, samples the
    // audio process keeps for its next 10 ms step) must not open this one.
    recorder_components::FlushQueues({mAudioSourcePlugin, mAudioProcessPlugin, mFrameCachePlugin});
    // With music the audio process goes on from what the speaker played (where SetAudioSeek
    // put it, or the end of the last part): the audio it had sent ahead went with the last
    // part's speaker, and left ahead of the speaker's clock it would wait for a speaker that
    // waits for it.
    if (mAudioProcessPlugin && mMusicMode == 1) mAudioProcessPlugin->Seek(0);
    if (mAudioProcessPlugin && mMusicMode != 1 && mAudioRenderPlugin &&
        mAudioRenderPlugin->GetClock()) {
        mAudioProcessPlugin->Seek(mAudioRenderPlugin->GetClock()->GetPlayedTime());
    }
    const int32_t flushed =
        SendToComponent(mFrameCachePlugin, std::make_shared<FrameCacheFlushReq>());
    if (flushed != 0) LogSendFailed(FrameCacheFlushReq::s_type_id, flushed);
    if (mMusicMode != 1) {
        ret = startMusicComponent();
        if (ret != 0) {
            SRS_LOG(kSrsDebug, "createMusicComponent failed, ret %d", ret);
            stopMusicComponent();
            undoStart(3, req.path);
            return ret;
        }
    }
    ret = componentPlay();
    if (ret != 0) {
        SRS_LOG(kSrsError, "componentPlay failed , ret %d", ret);
        if (mMusicMode != 1) stopMusicComponent();
        undoStart(4, req.path);
        return ret;
    }
    // Record mode starts here, not at the first clock tick: the part's first picture is then the
    // first camera frame pushed after Start, and its sound is cut to start at that frame's
    // capture time (AddAudioFrame), so picture and sound of a part share their zero.
    if (const auto& queue = mVideoCapturePlugin ? mVideoCapturePlugin->GetTaskQueue() : nullptr) {
        queue->Flush(true, true);  // preview frames handed over before Start stay preview frames
    }
    {
        std::lock_guard<std::mutex> lock(mRecordMutex);
        ret = renderRecordMode();
        if (ret != 0) {
            SRS_LOG(kSrsError, "renderRecordMode failed , ret %d", ret);
            notifyError(ret);
            if (mBufferOption) mBufferOption->visible = 0;
            if (mMusicMode != 1) stopMusicComponent();
            undoStart(4, req.path);
            return ret;
        }
        if (mVideoCapturePlugin) {
            const int32_t sent =
                SendToComponent(mVideoCapturePlugin, std::make_shared<VideoCaptureStartReq>());
            if (sent != 0) LogSendFailed(VideoCaptureStartReq::s_type_id, sent);
        }
    }
    mPendingAudio.clear();
    mPendingAudioUs = 0;
    mPartAudioStart = kPartStartUnknown;
    mPartPath = req.path;
    mSid = srcd::WallClockMillis();
    Report(2001, "output_path=%s&sid=%lli", srcd::BaseName(req.path).c_str(),
           static_cast<long long>(mSid));
    Report(2002, "width=%d&height=%d&sid=%lli", mEncode.videoWidth, mEncode.videoHeight,
           static_cast<long long>(mSid));
    mState = kStateRecording;
    mProgress = -1;
    mLastPartFramePts = -1;
    mPartEnd = -1;
    return 0;
}

// --- record mode -----------------------------------------------------------------------------

int32_t SingleRecorderService::renderRecordMode() {
    SRS_LOG(kSrsDebug, "renderRecordMode");
    if (!mLayout) return kRecorderErrWrongState;
    if (mDisplayWidth == 0 || mDisplayHeight == 0) {
        mLayout->setLayoutSize(static_cast<uint32_t>(mEncode.videoWidth),
                               static_cast<uint32_t>(mEncode.videoHeight));
    }
    if (!mDisplay) applyDisplayOutput(privateView());
    if (!mBufferOption) mBufferOption = std::make_shared<BufferOutputOption>();
    if (!mBufferOption) {
        SRS_LOG(kSrsError, "without out buffer option");
        return kRecorderErrNoEncoderOutput;
    }
    mBufferOption->width = static_cast<uint32_t>(mEncode.videoWidth);
    mBufferOption->height = static_cast<uint32_t>(mEncode.videoHeight);
    mBufferOption->pixelFormat = 9;
    mBufferOption->fps = static_cast<double>(mEncode.fps);
    if (mMirror) {
        mBufferOption->flip = mEncode.rotation != 0 ? std::array<float, 3>{1.0f, -1.0f, 1.0f}
                                                    : std::array<float, 3>{-1.0f, 1.0f, 1.0f};
    }
    mBufferOption->fillMode = 2;
    mBufferOption->holdPts = 1;
    mBufferOption->visible = 0;
    mBufferOption->pixelBuffer = 0;
    mLayout->applyBufferOutput(&mBufferOptionId, mBufferOption);
    mBufferOption->visible = 1;
    mBufferOption->pixelBuffer =
        mVideoEncoderPlugin && mVideoEncoderPlugin->IsHardwareEncoder() ? 1 : 0;
    int32_t ret = updateSceneLayout();
    if (ret != 0) return ret;
    ret = updateOption(mBufferOptionId, mBufferOption);
    if (ret != 0) return ret;
    SRS_LOG(kSrsDebug, "renderRecordMode finish");
    return 0;
}

void SingleRecorderService::renderPreviewMode() {
    SRS_LOG(kSrsDebug, "renderPreviewMode");
    SRS_LOG(kSrsDebug, "renderPreviewMode finish");
}

void SingleRecorderService::disableBufferOutput() {
    if (!mBufferOption) return;
    mBufferOption->visible = 0;
    updateOption(mBufferOptionId, mBufferOption);
}

// --- stop ------------------------------------------------------------------------------------

int32_t SingleRecorderService::Stop() {
    return RunTask("Stop", [this] { return DoStop(); });
}

int32_t SingleRecorderService::DoStop() {
    SRS_LOG(kSrsDebug, "RecorderStopReq");
    if (!CheckState("RecorderStopReq", kStateRecording)) return kRecorderErrWrongState;
    mState = kStateStopping;
    // Every frame handed over before Stop belongs to the part: capture and render take them all
    // before capture stops and the encoder output closes.
    auto flushQueue = [](const std::shared_ptr<TesqoPlugin>& plugin) {
        if (plugin && plugin->GetTaskQueue()) plugin->GetTaskQueue()->Flush(true, true);
    };
    flushQueue(mVideoCapturePlugin);
    {
        std::lock_guard<std::mutex> lock(mRecordMutex);
        if (mVideoCapturePlugin) {
            const int32_t ret =
                SendToComponent(mVideoCapturePlugin, std::make_shared<VideoCaptureStopReq>());
            if (ret != 0) {
                LogSendFailed(VideoCaptureStopReq::s_type_id, ret);
                // Still recording: Stop or Cancel may be tried again.
                mState = kStateRecording;
                return ret;
            }
        }
        flushQueue(mVideoRenderPlugin);
        disableBufferOutput();
    }
    // A part that never got a picture keeps its sound uncut.
    if (mPartAudioStart == kPartStartUnknown) {
        mPartAudioStart = kNoTrim;
        releasePendingAudio();
    }
    // The part ends at its last picture's end: the muxer cuts the audio there and the last
    // picture lasts until it, so a part is a whole number of frames long in both streams and
    // stitched parts follow each other without a gap. Without a picture it ends where the audio
    // got to.
    int64_t partEnd = mProgress;
    if (mLastPartFramePts >= 0 && mPartAudioStart != kNoTrim && mPartFps > 0) {
        // Capture time divided by the tempo, as the video capture times the part's frames.
        partEnd = DivideByTempo(mLastPartFramePts - mPartAudioStart + 1000000 / mPartFps,
                                mAudioInfo.tempo);
        mProgress = std::max(mProgress, partEnd);
    }
    mPartEnd = partEnd;
    if (mMuxerPlugin && partEnd > 0) {
        // Set before the audio past the end reaches the muxer, so that it is cut.
        const int32_t limited =
            SendToComponent(mMuxerPlugin, std::make_shared<MuxerUpdateReq>(partEnd));
        if (limited != 0) LogSendFailed(MuxerUpdateReq::s_type_id, limited);
    }
    // Without music the audio runs to that end; music caps it at its own length.
    int64_t duration = partEnd;
    if (!mAudioInfo.path.empty()) {
        const int64_t musicLeft = mAudioInfo.maxDuration - mMusicSeekTime;
        if (musicLeft < duration) duration = musicLeft;
    }
    const int32_t sent = SendToComponent(
        mFrameCachePlugin,
        std::make_shared<RecorderStopAudioSourceReq>(duration, mAudioInfo.path.empty()));
    if (sent != 0) LogSendFailed(RecorderStopAudioSourceReq::s_type_id, sent);
    if (mRecordCallback) mRecordCallback->OnEncoderInfo(mEncode.codecType, 0, 0, 0, 0);
    if (mVideoEncoderPlugin) {
        const int32_t ret = PluginHelper::Pause(mVideoEncoderPlugin, true);
        if (ret != 0) {
            SRS_LOG(kSrsWarning, "send pause msg to %s failed [%d]",
                    mVideoEncoderPlugin->name().c_str(), ret);
        } else {
            SRS_LOG(kSrsDebug, "send pause msg to %s", mVideoEncoderPlugin->name().c_str());
        }
    }
    Report(2003, "sid=%lli", static_cast<long long>(mSid));
    return 0;
}

int32_t SingleRecorderService::OnRecorderTaskDone() {
    SRS_LOG(kSrsDebug, "RecorderTaskDoneReq");
    if (!CheckState("RecorderTaskDoneReq", kStateStopping)) return kRecorderErrWrongState;
    const int32_t ret = OnTaskDone();
    if (ret != 0) {
        SRS_LOG(kSrsDebug, "OnTaskDone failed");
        return ret;
    }
    mState = kStatePreview;
    return 0;
}

void SingleRecorderService::flushVideoEncoder() {
    if (!mVideoEncoderPlugin) return;
    const int32_t ret =
        SendToComponent(mVideoEncoderPlugin, std::make_shared<VideoEncoderPluginFlushMsg>());
    if (ret != 0) LogSendFailed(VideoEncoderPluginFlushMsg::s_type_id, ret);
}

int32_t SingleRecorderService::OnTaskDone() {
    flushVideoEncoder();
    componentPause();
    const int32_t ret = SendToComponent(mFrameCachePlugin, std::make_shared<FrameCacheFlushReq>());
    if (ret != 0) {
        LogSendFailed(FrameCacheFlushReq::s_type_id, ret);
        return ret;
    }
    renderPreviewMode();
    mPartAudioStart = kNoTrim;
    unInitAudioEncoder(true);
    if (mVideoEncoderPlugin) mVideoEncoderPlugin->UnInit();
    const int64_t duration = stopMuxer(true);
    if (mMusicMode != 1) stopMusicComponent();
    if (mRecordCallback) {
        mRecordCallback->OnDuration(duration);
        mRecordCallback->OnExit(duration, duration);
    }
    SRS_LOG(kSrsDebug, "RecorderTaskDoneReq %lld", static_cast<long long>(duration));
    const long long d = duration;
    Report(2005,
           "a_duration=%lli&v_duration=%lli&file_duration=%lli&width=%d&height=%d&codecid=%d&"
           "codectype=%d&fps=%f&bitrate=%d&gop=%d&rotation=%d&sid=%lli",
           d, d, d, mEncode.videoWidth, mEncode.videoHeight, 1, mEncode.codecType,
           static_cast<double>(mEncode.fps), mEncode.bitrate, mEncode.gop, mEncode.rotation,
           static_cast<long long>(mSid));
    mPartPath.clear();
    return 0;
}

int64_t SingleRecorderService::stopMuxer(bool getDurations) {
    const int64_t end = mPartEnd > 0 ? mPartEnd : mProgress;
    return recorder_part::StopMuxer(mMuxerPlugin, end, mProgress, getDurations, srcd::kLogUnit);
}

// --- cancel ----------------------------------------------------------------------------------

int32_t SingleRecorderService::Cancel() {
    return RunTask("Cancel", [this] { return DoCancel(); });
}

int32_t SingleRecorderService::DoCancel() {
    SRS_LOG(kSrsDebug, "RecorderCancelReq");
    if (!CheckState("RecorderCancelReq", kStateRecording)) return kRecorderErrWrongState;
    int32_t ret = 0;
    {
        std::lock_guard<std::mutex> lock(mRecordMutex);
        if (mVideoCapturePlugin) {
            ret = SendToComponent(mVideoCapturePlugin, std::make_shared<VideoCaptureStopReq>());
            if (ret != 0) {
                LogSendFailed(VideoCaptureStopReq::s_type_id, ret);
                return ret;
            }
        }
        disableBufferOutput();
    }
    return cancelPart("RecorderCancelReq");
}

int32_t SingleRecorderService::cancelPart(const char* request) {
    // The next part switches into record mode again.
    if (mBufferOption) mBufferOption->visible = 0;
    mPendingAudio.clear();
    mPendingAudioUs = 0;
    mPartAudioStart = kNoTrim;
    if (mVideoEncoderPlugin) {
        const int32_t ret = PluginHelper::Pause(mVideoEncoderPlugin, true);
        if (ret != 0) {
            SRS_LOG(kSrsWarning, "send pause msg to %s failed [%d]",
                    mVideoEncoderPlugin->name().c_str(), ret);
        } else {
            SRS_LOG(kSrsDebug, "send pause msg to %s", mVideoEncoderPlugin->name().c_str());
        }
    }
    componentPause();
    const int32_t ret = SendToComponent(mFrameCachePlugin, std::make_shared<FrameCacheFlushReq>());
    if (ret != 0) {
        LogSendFailed(FrameCacheFlushReq::s_type_id, ret);
        return ret;
    }
    unInitAudioEncoder(false);
    if (mVideoEncoderPlugin) mVideoEncoderPlugin->UnInit();
    stopMuxer(false);
    if (mMusicMode != 1) stopMusicComponent();
    // A cancelled part leaves no file behind.
    if (!mPartPath.empty()) {
        ::unlink(mPartPath.c_str());
        mPartPath.clear();
    }
    if (mRecordCallback) {
        mRecordCallback->OnDuration(0);
        mRecordCallback->OnExit(0, 0);
    }
    SRS_LOG(kSrsDebug, "%s part cancelled", request);
    Report(2013, "sid=%lli", static_cast<long long>(mSid));
    mState = kStatePreview;
    return 0;
}

// --- progress and errors ---------------------------------------------------------------------

int32_t SingleRecorderService::OnFrameProgress(int64_t progress) {
    SRS_LOG(kSrsDebug, "FrameProgressReq progress %lli", static_cast<long long>(progress));
    if (!CheckState("FrameProgressReq", kStateRecording | kStateStopping)) {
        return kRecorderErrWrongState;
    }
    // Audio that reaches past the end Stop fixed is cut from the file: it is not reported.
    if (mState == kStateStopping && mPartEnd > 0) progress = std::min(progress, mPartEnd);
    if (progress > mProgress) {
        if (mRecordCallback) mRecordCallback->OnDuration(progress);
        mProgress = progress;
    }
    return 0;
}

void SingleRecorderService::notifyError(int32_t code) {
    if (mRecordCallback) mRecordCallback->OnError(code);
    Report(2006, "error_code=%d", code);
}

}  // namespace zerivo::nerbo
