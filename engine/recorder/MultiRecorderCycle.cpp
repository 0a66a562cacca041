// The recording cycle of MultiRecorderService: encoder settings, Start with the audio tracks,
// encoders and muxer, the switch of the render output to recording on the first tick of recording
// time, pushed camera frames, Stop and the end of a part, Cancel, progress, audio seek, tempo and
// stitching.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/AudioProcessMsgs.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/layout/BaseLayout.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/encode/AudioEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPluginMsgs.h"
#include "engine/recorder/FrameCachePlugin.h"
#include "engine/recorder/MultiAudioSourceMessages.h"
#include "engine/recorder/MultiAudioSourcePlugin.h"
#include "engine/recorder/MultiRecorderLog.h"
#include "engine/recorder/MultiRecorderService.h"
#include "engine/recorder/RecorderAudioSourceModel.h"
#include "engine/recorder/RecorderAudioTrackLists.h"
#include "engine/recorder/RecorderComponents.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/RecorderPartEncoders.h"
#include "engine/recorder/RecorderStitch.h"
#include "engine/recorder/TimelinePlugin.h"
#include "engine/recorder/VideoCaptureMessages.h"
#include "engine/recorder/VideoCapturePlugin.h"
#include "platform/media/SampleBuffer.h"
#include "renderer/options/BufferOutputOption.h"

namespace zerivo::nerbo {

namespace multi_recorder_cycle_detail {

constexpr const char* kLogUnit = "multi_recorder_service";
// Inclusive upper bound for each side of the picture: SetVideoSize accepts 8192 and refuses 8193,
// as well as zero and negative values.
constexpr int32_t kMaxVideoSide = 8192;
// Control type of the audio process plugin: its output channel count.
constexpr uint32_t kControlOutputChannels = 14;
// A part's audio: 44.1 kHz, 16-bit interleaved, at most two channels.
constexpr int32_t kPartSampleRate = 44100;
constexpr int32_t kPartSampleFormat = 1;
constexpr int32_t kMaxPartChannels = 2;
// Pixel format and fill policy of the encoder output.
constexpr uint32_t kEncoderPixelFormat = 9;
constexpr int32_t kEncoderFillPolicy = 2;

bool ValidSide(int32_t side) {
    return side > 0 && side <= kMaxVideoSide;
}

// Taken from the system clock, which can be set back or forward while the process runs, so the
// value serves as the part's mSid and never for timing frames. The division truncates: 1,999
// microseconds give 1.
int64_t WallClockMillis() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() /
           1000;
}

// Recording time to source time: t x tempo in single precision, truncated toward zero.
int64_t TimesTempo(int64_t t, float tempo) {
    // At tempo 1.5, 3,000,000 becomes 4,500,000 and 3 becomes 4. A float holds every integer only
    // up to 2^24, so larger times are exact to a few units at best: 16,777,217 at tempo 1 gives
    // 16,777,216.
    return static_cast<int64_t>(static_cast<float>(t) * tempo);
}

// The instant recording time began, on the capture's clock (the one that stamps the pushed
// frames), read together with the elapsed recording time.
int64_t RecordingZeroUs(TimelinePlugin& timeline, const VideoCapturePlugin& capture) {
    const std::shared_ptr<ElapsedClock> elapsed = timeline.GetElapsedClock();
    const int64_t now = capture.NowUs();
    // With the capture clock at 5,000,000 and 20,000 already elapsed, recording time began at
    // 4,980,000. Without an elapsed clock, this very moment counts as the beginning.
    return now - (elapsed ? elapsed->GetElapsedTime() : 0);
}

// The part file's base name: events carry no directories of the application.
std::string BaseName(const std::string& path) {
    // "/a/b/c.mp4" gives "c.mp4" and a path without a slash is returned whole. A path that ends in
    // a slash gives an empty name, since substr accepts a start equal to the length.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace multi_recorder_cycle_detail

namespace mrcd = multi_recorder_cycle_detail;

// --- encoder settings ------------------------------------------------------------------------

int32_t MultiRecorderService::SetEncodeParam(const RecorderSetEncodeParamReq& req) {
    // The lambda holds req by reference and its result is the method's own, so this relies on
    // RunTask having run it to the end before it returns. The other requests here follow the same
    // pattern.
    return RunTask("SetEncodeParam", [this, &req] {
        // Start hands mEncode to the encoders and the muxer, and the report at the end of the part
        // reads it again. Refusing changes outside the prepared and preview states keeps all of
        // them on the same settings.
        if (!CheckState("RecorderSetEncodeParamReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        MRS_LOG(kMrsDebug, "RecorderSetEncodeParamReq key %d value %d", req.key, req.value);
        if (!ApplyEncodeParam(mEncode, req.key, req.value)) {
            MRS_LOG(kMrsError, "RecorderSetEncodeParamReq set param failed, key %d value %d",
                    req.key, req.value);
            return kRecorderErrBadArgument;
        }
        return 0;
    });
}

// Allowed one state earlier than the other settings, in kStateCreated, and therefore written to
// work without a layout. The size is kept in mEncode in any case, and renderRecordMode copies it
// into the encoder output when a part begins.
int32_t MultiRecorderService::SetVideoSize(const RecorderVideoSizeReq& req) {
    return RunTask("SetVideoSize", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderVideoSizeReq width %d height %d", req.width, req.height);
        if (!CheckState("RecorderVideoSizeReq", kStateCreated | kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        if (!mrcd::ValidSide(req.width) || !mrcd::ValidSide(req.height)) {
            MRS_LOG(kMrsError, "RecorderVideoSizeReq bad size %dx%d", req.width, req.height);
            return kRecorderErrBadArgument;
        }
        mEncode.videoWidth = req.width;
        mEncode.videoHeight = req.height;
        if (mLayout) {
            mLayout->SetOutputSize(req.width, req.height);
            updateSceneLayout();
        }
        return 0;
    });
}

// --- start -----------------------------------------------------------------------------------

int32_t MultiRecorderService::trackChannels() const {
    // Only mixed sources count, because only they end up in the part's sound. Mixed sources of 1
    // and 6 channels give 6, capped to 2; a stereo source that is not mixed leaves the result at
    // 1, as does an empty list.
    int32_t channels = 1;
    for (const AudioSourceEntryPtr& entry : mAudioTracks) {
        if (entry && entry->needMix) channels = std::max(channels, entry->channels);
    }
    return std::min(channels, mrcd::kMaxPartChannels);
}

// Turns mAudioTracks into the configuration of both audio plugins and sends it message by message,
// stopping at the first failure. Start calls it after setting mMaxDuration, which it reads, and
// takes back the silent source if this or a later step fails.
int32_t MultiRecorderService::configRecordComponent() {
    if (mAudioTracks.empty()) {
        // Without a source the part records silence: one mono buffer source that nobody feeds.
        RecorderAudioBufferSource silent(1, mrcd::kPartSampleRate, mrcd::kPartSampleFormat);
        // The state has to be set before CreateAudioSource, which makes the entry from this model.
        // After a successful Start the entry stays in mAudioTracks, so the next part finds a list
        // that is no longer empty.
        silent.setState(RecorderAudioSourceModel::kStateStopped);
        AudioSourceEntryPtr entry = CreateAudioSource(&silent, 0, mTempo);
        if (!entry) return -1;
        mAudioTracks.push_back(std::move(entry));
    }
    // The pair has to outlive the call below, which gets a pointer into it. Without a matching
    // pair the builder gets null.
    const std::optional<AecSourcePair> pair = FindAecPair(mAudioTracks, mAecConfig.get());
    const std::shared_ptr<AudioTrackLists> lists =
        BuildAudioTrackLists(mAudioTracks, pair ? &*pair : nullptr, mTempo);
    // The builder makes no lists when no source is mixed, so a part whose sources are all unmixed
    // ends here and Start fails with -1.
    if (!lists) return -1;
    auto send = [this](const std::shared_ptr<TesqoPlugin>& plugin,
                       const std::shared_ptr<PluginMsg>& msg) {
        const int32_t ret = SendToComponent(plugin, msg);
        if (ret != 0) LogSendFailed(msg->type_id(), ret);
        return ret;
    };
    FileStreamList tracks;
    tracks.mStreamList = lists->mixTracks;
    int32_t ret = send(mAudioProcessPlugin,
                       std::make_shared<AudioProcessFileStreamListReq>(std::move(tracks)));
    if (ret != 0) return ret;
    ret = send(mAudioProcessPlugin, std::make_shared<AudioProcessOptionListReq>(lists->mixOptions));
    if (ret != 0) return ret;
    // A part without a limit plays its sources without an end.
    lists->maxDuration = mMaxDuration > 0 ? mrcd::TimesTempo(mMaxDuration, mTempo) : -1;
    // The limit is sent in source time, because the sources are played at the tempo: a limit of
    // 10,000,000 at tempo 0.5 needs only 5,000,000 of source material. Zero and negative limits
    // are both sent as -1.
    ret = send(mMultiAudioSourcePlugin,
               std::make_shared<AudioSourceListConfigMsg>(lists->maxDuration, lists->streams));
    if (ret != 0) return ret;
    return send(mAudioProcessPlugin, std::make_shared<AudioProcessQueryFrameModeReq>(0));
}

int32_t MultiRecorderService::initVideoEncoder() {
    // The capture plugin is needed here only for its preview frame rate, which goes to the encoder
    // together with mEncode.
    if (!mVideoCapturePlugin) return kRecorderErrNoComponent;
    return recorder_part::InitVideoEncoder(mVideoEncoderPlugin.get(), mEncode,
                                           mVideoCapturePlugin->GetPreviewFps(), mReportId,
                                           mrcd::kLogUnit);
}

int32_t MultiRecorderService::initAudioEncoder() {
    // initMuxer builds the same three values again. The encoder and the file must agree on them,
    // which holds because mAudioTracks does not change between the two calls in Start.
    const RecorderPartAudio audio{trackChannels(), mrcd::kPartSampleRate, mrcd::kPartSampleFormat};
    return recorder_part::InitAudioEncoder(mAudioEncoderPlugin.get(), audio, mEncode.audioBitrate,
                                           mrcd::kLogUnit);
}

// The end of a part passes true for flush to keep the sound still in the encoder; a cancelled part
// passes false, since its file is deleted anyway.
void MultiRecorderService::unInitAudioEncoder(bool flush) {
    recorder_part::UnInitAudioEncoder(mAudioEncoderPlugin.get(), flush, mrcd::kLogUnit);
}

int32_t MultiRecorderService::initMuxer(const std::string& path) {
    const RecorderPartAudio audio{trackChannels(), mrcd::kPartSampleRate, mrcd::kPartSampleFormat};
    return recorder_part::InitMuxer(mMuxerPlugin.get(), path, mEncode, audio, mrcd::kLogUnit);
}

// Configures the audio, opens the encoders and the muxer, clears old data, starts the components
// and only then switches to the recording state. Every step that can fail after the first message
// goes through the fail lambda, so the service stays in preview and a new Start is possible.
int32_t MultiRecorderService::Start(const RecorderStartReq& req) {
    return RunTask("Start", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderStartReq %s", req.path.c_str());
        if (!CheckState("RecorderStartReq", kStatePreview)) return kRecorderErrWrongState;
        if (req.path.empty()) {
            MRS_LOG(kMrsError, "RecorderStartReq failed, empty path");
            return kRecorderErrBadArgument;
        }
        // Read before configRecordComponent can add the silent source; afterwards the list would
        // no longer tell whether the application had added any.
        const bool hadTracks = !mAudioTracks.empty();
        // Steps reached: 1 video encoder, 2 audio encoder, 3 muxer (the file exists), 4 played.
        // A failed start closes what it opened and takes back the silent source it added.
        auto fail = [&](const char* what, int32_t reached, int32_t ret) {
            // The number names the steps that already succeeded, not the one that failed: a
            // failing audio encoder passes 1, because only the video encoder is open.
            // componentPlay is the exception and passes 4, since some components may be running
            // when it fails.
            MRS_LOG(kMrsError, "%s failed , ret %d", what, ret);
            if (reached >= 4) componentPause();
            recorder_part::UndoOpen(reached, mVideoEncoderPlugin.get(), mAudioEncoderPlugin.get(),
                                    mMuxerPlugin.get(), req.path, mrcd::kLogUnit);
            // Clearing the whole list is right only because it was empty before, so it can hold
            // nothing but the silent source.
            if (!hadTracks) mAudioTracks.clear();
            return ret;
        };
        // Has to precede configRecordComponent, which derives the play limit of the sources from
        // it.
        mMaxDuration = req.maxDuration;
        // Sent before the silent source exists, yet the count agrees with what the encoder and
        // muxer get later: an empty list and one mono source both give 1. A failure returns
        // directly, because nothing has been opened or added so far.
        int32_t ret = SendToComponent(mAudioProcessPlugin,
                                      std::make_shared<AudioProcessControlReq>(
                                          mrcd::kControlOutputChannels, trackChannels()));
        if (ret != 0) {
            LogSendFailed(AudioProcessControlReq::s_type_id, ret);
            return ret;
        }
        if ((ret = configRecordComponent()) != 0) {
            return fail("config record component", 0, ret);
        }
        if ((ret = initVideoEncoder()) != 0) return fail("init video encoder", 0, ret);
        if ((ret = initAudioEncoder()) != 0) return fail("init audio encoder", 1, ret);
        if (mLayout) mLayout->SetRotation(static_cast<uint32_t>(mEncode.rotation));
        if ((ret = initMuxer(req.path)) != 0) return fail("init muxer", 2, ret);
        // Frames pushed before Start are preview frames, and audio of an earlier part must not
        // open this one.
        recorder_components::FlushQueues({mVideoCapturePlugin, mFrameCachePlugin});
        // A failure here is logged and the part still starts, unlike the same flush at the end of
        // a part, which passes its error on.
        const int32_t flushed =
            SendToComponent(mFrameCachePlugin, std::make_shared<FrameCacheFlushReq>());
        if (flushed != 0) LogSendFailed(FrameCacheFlushReq::s_type_id, flushed);
        if ((ret = componentPlay()) != 0) return fail("componentPlay", 4, ret);
        // Set only once the part is running; until then the fail lambda hands req.path to the
        // cleanup itself. From here on cancelPart knows which file to delete and StitchPart which
        // one is in use.
        mPartPath = req.path;
        // The reports of this part up to its stop, end or cancellation carry this value, which
        // ties them together.
        mSid = mrcd::WallClockMillis();
        Report(2001, "output_path=%s&sid=%lli", mrcd::BaseName(req.path).c_str(),
               static_cast<long long>(mSid));
        Report(2002, "width=%d&height=%d&sid=%lli", mEncode.videoWidth, mEncode.videoHeight,
               static_cast<long long>(mSid));
        // Must come before enterRecordMode, which does nothing in any other state.
        mState = kStateRecording;
        // Below every real progress, so that OnFrameProgress also reports a first progress of 0.
        mProgress = -1;
        // Picture and sound share their zero: record mode starts with recording time, and the
        // capture times frames from the instant it began, not from the first frame after a tick.
        enterRecordMode();
        return 0;
    });
}

// --- record mode -----------------------------------------------------------------------------

void MultiRecorderService::OnNotifyReferenceTime(int64_t /*timeUs*/) {
    // Start enters record mode; a tick only finds it on.
    enterRecordMode();
}

// Safe to call on every tick: a visible buffer output means record mode is already on.
// disableBufferOutput clears that mark at the end of a part, which lets the next part enter again
// although the option object is reused.
void MultiRecorderService::enterRecordMode() {
    if (mState != kStateRecording || (mBufferOption && mBufferOption->visible != 0)) return;
    int32_t ret = 0;
    {
        // AddVideoFrame sends under the same mutex, so no pushed frame can slip in between
        // switching on the encoder output and telling the capture where recording time began.
        std::lock_guard<std::mutex> lock(mRecordMutex);
        ret = renderRecordMode();
        if (ret == 0 && mVideoCapturePlugin) {
            // The zero lies in the past by the recording time already elapsed, so a delay in
            // getting here does not shift the picture against the sound. Without a timeline -1 is
            // sent in place of an instant.
            const int64_t zero = mTimelinePlugin
                                     ? mrcd::RecordingZeroUs(*mTimelinePlugin, *mVideoCapturePlugin)
                                     : -1;
            const int32_t sent =
                SendToComponent(mVideoCapturePlugin, std::make_shared<VideoCaptureStartReq>(zero));
            if (sent != 0) LogSendFailed(VideoCaptureStartReq::s_type_id, sent);
        }
    }
    // Handled after the lock is released, because cancelPart takes mRecordMutex itself and a
    // std::mutex locked twice by one thread would hang or worse. Start still answers 0 in this
    // case; the application learns of the failure through notifyError and the exit callback.
    if (ret != 0) {
        // A part without its picture is not recorded: it ends as a cancelled one.
        MRS_LOG(kMrsError, "renderRecordMode failed , ret %d", ret);
        notifyError(ret);
        cancelPart("renderRecordMode");
    }
}

// Expects mRecordMutex to be held. It may fail after it has marked the output visible; cancelPart
// then hides it again.
int32_t MultiRecorderService::renderRecordMode() {
    MRS_LOG(kMrsDebug, "renderRecordMode");
    if (!mLayout) return kRecorderErrWrongState;
    // Made once and kept for later parts. The fields below are written anew each time, so a size
    // or frame rate changed between two parts takes effect.
    if (!mBufferOption) mBufferOption = std::make_shared<BufferOutputOption>();
    if (!mBufferOption) {
        MRS_LOG(kMrsError, "without out buffer option");
        return kRecorderErrNoEncoderOutput;
    }
    mBufferOption->width = static_cast<uint32_t>(mEncode.videoWidth);
    mBufferOption->height = static_cast<uint32_t>(mEncode.videoHeight);
    mBufferOption->pixelFormat = mrcd::kEncoderPixelFormat;
    mBufferOption->fps = static_cast<double>(mEncode.fps);
    mBufferOption->fillMode = mrcd::kEncoderFillPolicy;
    mBufferOption->holdPts = 1;
    mBufferOption->visible = 0;
    mBufferOption->pixelBuffer = 0;
    // The output is applied while still hidden and shown only by the updateOption call further
    // down. That call uses mBufferOptionId, whose address is passed here, so the two must keep
    // this order.
    mLayout->ApplyBufferOutput(&mBufferOptionId, mBufferOption);
    mBufferOption->visible = 1;
    // Pixel buffers are requested only for a hardware encoder. The question can be asked here
    // because Start opens the video encoder before it enters record mode.
    mBufferOption->pixelBuffer =
        mVideoEncoderPlugin && mVideoEncoderPlugin->IsHardwareEncoder() ? 1 : 0;
    int32_t ret = updateSceneLayout();
    // The output is not shown if the scene layout could not be updated; the first error is the one
    // returned.
    if (ret == 0) ret = updateOption(mBufferOptionId, mBufferOption);
    if (ret != 0) return ret;
    MRS_LOG(kMrsDebug, "renderRecordMode finish");
    return 0;
}

// Only logs. The return to preview has already happened at this point, because Stop hides the
// buffer output before the part is finished.
void MultiRecorderService::renderPreviewMode() {
    MRS_LOG(kMrsDebug, "renderPreviewMode");
    MRS_LOG(kMrsDebug, "renderPreviewMode finish");
}

// Before the first part there is no option and nothing to do. Stop and cancelPart call this with
// mRecordMutex held, after the capture has been told to stop.
void MultiRecorderService::disableBufferOutput() {
    if (!mBufferOption) return;
    mBufferOption->visible = 0;
    updateOption(mBufferOptionId, mBufferOption);
}

// --- pushed frames ---------------------------------------------------------------------------

int32_t MultiRecorderService::AddVideoFrame(const RecorderVideoFrameReq& req) {
    return RunTask("AddVideoFrame", [this, &req] {
        MRS_LOG(kMrsDebug, "AddVideoFrame pts %lldto render", static_cast<long long>(req.pts));
        if (!mVideoCapturePlugin || !mVideoRenderPlugin) {
            MRS_LOG(kMrsDebug, "AddVideoFrame failed ,invalid state %d",
                    static_cast<int32_t>(mState));
            return kRecorderErrWrongState;
        }
        // A frame comes as a pixel buffer or as a texture id, and the pixel buffer wins if both
        // are given. A texture must be one listed in mTextureIds; an unknown or non-positive id is
        // refused.
        const bool texture = !req.pixelBuffer;
        if (texture && (req.textureId <= 0 || std::find(mTextureIds.begin(), mTextureIds.end(),
                                                        req.textureId) == mTextureIds.end())) {
            MRS_LOG(kMrsError, "AddVideoFrame without pixel buffer, texture %d", req.textureId);
            return kRecorderErrBadArgument;
        }
        std::shared_ptr<VideoFrame> frame =
            texture ? nullptr : ToShared(MakeRefPtr<VideoFrame>(req.pixelBuffer));
        if (frame && frame->format == IMAGE_FORMAT_NONE) {
            MRS_LOG(kMrsError, "AddVideoFrame pts %lld without pixel format",
                    static_cast<long long>(req.pts));
            return kVideoCaptureNoPixelFormat;
        }
        // A frame never waits for the render plugin: past twice the layers' count of waiting
        // frames (at least 2) it is dropped.
        const size_t layers = mLayout ? mLayout->GetLayoutCount() : 0;
        // With three layers the limit is 6: a frame that finds 6 waiting is still sent, one that
        // finds 7 is dropped. With no layout or a single layer the limit is 2.
        const int64_t limit = std::max<int64_t>(2, 2 * static_cast<int64_t>(layers));
        const auto& renderQueue = mVideoRenderPlugin->GetTaskQueue();
        // A render plugin without a task queue counts as having nothing waiting, so no frame is
        // dropped on its account.
        const int64_t queued = renderQueue ? renderQueue->GetDataTaskCount() : 0;
        if (queued > limit) {
            MRS_LOG(kMrsError, "throw frame queueSize %d", static_cast<int32_t>(queued));
            return kRecorderErrRenderQueueFull;
        }
        auto data = std::make_shared<VideoCapturePluginFrameData>(
            texture ? req.textureId : 0, std::move(frame), req.pts, false, req.flag);
        // Both locks last until the lambda returns. mFaceMutex is taken before mRecordMutex, and
        // code that needs both must keep this order, or two threads could block each other.
        std::lock_guard<std::mutex> faceLock(mFaceMutex);
        sendFaceViews();
        MRS_LOG(kMrsDebug, "AddVideoFrame pts %lld to capture", static_cast<long long>(req.pts));
        std::lock_guard<std::mutex> lock(mRecordMutex);
        const int32_t ret = GetMicroCore()->SendData(mVideoCapturePlugin, data);
        if (ret != 0) MRS_LOG(kMrsError, "send VideoCapturePluginFrameData failed, ret[%d]", ret);
        MRS_LOG(kMrsDebug, "AddVideoFrame pts %lld to capture finish",
                static_cast<long long>(req.pts));
        return ret;
    });
}

// --- progress --------------------------------------------------------------------------------

int32_t MultiRecorderService::OnFrameProgress(int64_t progress) {
    MRS_LOG(kMrsDebug, "FrameProgressReq progress %lli", static_cast<long long>(progress));
    if (!CheckState("FrameProgressReq", kProgressStates)) return kRecorderErrWrongState;
    // With a limit of 15,000,000 a progress of 15,020,000 is reported as 15,000,000. Zero or a
    // negative limit switches this off.
    if (mMaxDuration > 0 && progress >= mMaxDuration) {
        // The part holds at most its limit: the muxer leaves out what comes after it from the
        // moment the limit is reached, however late Stop comes.
        progress = mMaxDuration;
        // True only for the first progress that reaches the limit, because mProgress is set to the
        // limit just below. The muxer therefore gets the message once per part, and it is not sent
        // again if the send failed.
        if (mProgress < mMaxDuration) {
            const int32_t sent =
                SendToComponent(mMuxerPlugin, std::make_shared<MuxerUpdateReq>(mMaxDuration));
            if (sent != 0) LogSendFailed(MuxerUpdateReq::s_type_id, sent);
        }
    }
    // Only growing values reach the application; a repeated or older progress is accepted with 0
    // but not reported. At the limit this gives one last report.
    if (progress > mProgress) {
        if (mRecordCallback) mRecordCallback->OnDuration(progress);
        mProgress = progress;
    }
    return 0;
}

// --- stop ------------------------------------------------------------------------------------

int32_t MultiRecorderService::Stop() {
    // Ends the input of the part but does not close the file. The service stays in kStateStopping
    // until OnRecorderTaskDone closes the encoders and the muxer, and neither Start nor Cancel is
    // accepted in between.
    return RunTask("Stop", [this] {
        MRS_LOG(kMrsDebug, "RecorderStopReq");
        if (!CheckState("RecorderStopReq", kStateRecording)) return kRecorderErrWrongState;
        // Set first, so that a tick arriving during the flush can no longer switch record mode on.
        mState = kStateStopping;
        // Every frame handed over before Stop belongs to the part.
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
            // Comes after the capture has stopped and before the output is hidden. Hiding it first
            // would render the frames still waiting here without the recording output.
            flushQueue(mVideoRenderPlugin);
            disableBufferOutput();
        }
        // The part ends at its progress, or earlier at its limit; a part without a limit
        // (maxDuration below 1) ends at its progress.
        const int64_t stopTime = mMaxDuration > 0 ? std::min(mMaxDuration, mProgress) : mProgress;
        // True only if the single source of the part has the default id; with two sources it is
        // false even if one of them has that id.
        const bool fill = mAudioTracks.size() == 1 && mAudioTracks.front() &&
                          mAudioTracks.front()->id == RecorderAudioSources::kDefaultSourceId;
        // From here on failures are logged but no longer stop the sequence, since the capture is
        // already stopped and the part has to be brought to its end.
        int32_t sent = SendToComponent(
            mFrameCachePlugin, std::make_shared<RecorderStopAudioSourceReq>(stopTime, fill));
        if (sent != 0) LogSendFailed(RecorderStopAudioSourceReq::s_type_id, sent);
        // The timeline gets the stop time in source time, the frame cache above in recording time:
        // a part of 8,000,000 at tempo 2 sends 8,000,000 there and 16,000,000 here.
        sent = SendToComponent(mTimelinePlugin,
                               std::make_shared<StopMsg>(mrcd::TimesTempo(stopTime, mTempo)));
        if (sent != 0) LogSendFailed(StopMsg::s_type_id, sent);
        if (mRecordCallback) mRecordCallback->OnEncoderInfo(mEncode.codecType, 0, 0, 0, 0);
        recorder_part::PauseVideoEncoder(mVideoEncoderPlugin, mrcd::kLogUnit);
        Report(2003, "sid=%lli", static_cast<long long>(mSid));
        return 0;
    });
}

// The second half of Stop, accepted only while stopping. The video encoder is flushed before
// OnTaskDone closes it, and the state returns to preview only if OnTaskDone succeeds.
int32_t MultiRecorderService::OnRecorderTaskDone() {
    MRS_LOG(kMrsDebug, "RecorderTaskDoneReq");
    if (!CheckState("RecorderTaskDoneReq", kStateStopping)) return kRecorderErrWrongState;
    flushVideoEncoder();
    const int32_t ret = OnTaskDone();
    if (ret != 0) {
        MRS_LOG(kMrsDebug, "OnTaskDone failed");
        return ret;
    }
    mState = kStatePreview;
    return 0;
}

void MultiRecorderService::flushVideoEncoder() {
    if (!mVideoEncoderPlugin) return;
    const int32_t ret =
        SendToComponent(mVideoEncoderPlugin, std::make_shared<VideoEncoderPluginFlushMsg>());
    if (ret != 0) LogSendFailed(VideoEncoderPluginFlushMsg::s_type_id, ret);
}

// Closes a part that is kept. The components are paused before anything is closed, and both
// encoders are closed before the muxer, so that what they still deliver finds an open file.
int32_t MultiRecorderService::OnTaskDone() {
    componentPause();
    const int32_t ret = SendToComponent(mFrameCachePlugin, std::make_shared<FrameCacheFlushReq>());
    if (ret != 0) {
        LogSendFailed(FrameCacheFlushReq::s_type_id, ret);
        return ret;
    }
    renderPreviewMode();
    unInitAudioEncoder(true);
    if (mVideoEncoderPlugin) mVideoEncoderPlugin->UnInit();
    // The duration is the one stopMuxer returns, not mProgress, and the callbacks and the report
    // all use it.
    const int64_t duration = stopMuxer(true);
    if (mRecordCallback) {
        mRecordCallback->OnDuration(duration);
        mRecordCallback->OnExit(duration, duration);
    }
    MRS_LOG(kMrsDebug, "RecorderTaskDoneReq %lld", static_cast<long long>(duration));
    // int64_t is long on some platforms and long long on others; the copy gives the %lli fields
    // exactly the type they require.
    const long long d = duration;
    Report(2005,
           "a_duration=%lli&v_duration=%lli&file_duration=%lli&width=%d&height=%d&codecid=%d&"
           "codectype=%d&fps=%f&bitrate=%d&gop=%d&rotation=%d&sid=%lli",
           d, d, d, mEncode.videoWidth, mEncode.videoHeight, 1, mEncode.codecType,
           static_cast<double>(mEncode.fps), mEncode.bitrate, mEncode.gop, mEncode.rotation,
           static_cast<long long>(mSid));
    // The file is finished now. Forgetting its path keeps it from being deleted by a later cancel
    // and lets StitchPart use it.
    mPartPath.clear();
    return 0;
}

// finish is true for a part that is kept and false for a cancelled one, where the returned
// duration is ignored.
int64_t MultiRecorderService::stopMuxer(bool finish) {
    return recorder_part::StopMuxer(mMuxerPlugin, mProgress, mProgress, finish, mrcd::kLogUnit);
}

// --- cancel ----------------------------------------------------------------------------------

int32_t MultiRecorderService::Cancel() {
    // A part that is already stopping can no longer be cancelled, as the check accepts only the
    // recording state.
    return RunTask("Cancel", [this] {
        MRS_LOG(kMrsDebug, "RecorderCancelReq");
        if (!CheckState("RecorderCancelReq", kStateRecording)) return kRecorderErrWrongState;
        return cancelPart("RecorderCancelReq");
    });
}

// Serves both Cancel and a failed switch to record mode; request only names the cause in the log.
// Unlike Stop it flushes no frame queues and finishes at once, without waiting for
// OnRecorderTaskDone. The caller must not hold mRecordMutex.
int32_t MultiRecorderService::cancelPart(const char* request) {
    {
        std::lock_guard<std::mutex> lock(mRecordMutex);
        if (mVideoCapturePlugin) {
            const int32_t ret =
                SendToComponent(mVideoCapturePlugin, std::make_shared<VideoCaptureStopReq>());
            // The state has not been touched yet, so the part counts as recording and Cancel can
            // be called again.
            if (ret != 0) {
                LogSendFailed(VideoCaptureStopReq::s_type_id, ret);
                return ret;
            }
        }
        disableBufferOutput();
    }
    recorder_part::PauseVideoEncoder(mVideoEncoderPlugin, mrcd::kLogUnit);
    componentPause();
    const int32_t ret = SendToComponent(mFrameCachePlugin, std::make_shared<FrameCacheFlushReq>());
    if (ret != 0) {
        LogSendFailed(FrameCacheFlushReq::s_type_id, ret);
        return ret;
    }
    unInitAudioEncoder(false);
    if (mVideoEncoderPlugin) mVideoEncoderPlugin->UnInit();
    // The muxer has to let go of the file before it is deleted below.
    stopMuxer(false);
    // A cancelled part leaves no file behind.
    if (!mPartPath.empty()) {
        ::unlink(mPartPath.c_str());
        mPartPath.clear();
    }
    if (mRecordCallback) {
        // Zero durations take back the progress reported so far: nothing of this part remains.
        mRecordCallback->OnDuration(0);
        mRecordCallback->OnExit(0, 0);
    }
    MRS_LOG(kMrsDebug, "%s part cancelled", request);
    Report(2013, "sid=%lli", static_cast<long long>(mSid));
    mState = kStatePreview;
    return 0;
}

// --- seek and tempo --------------------------------------------------------------------------

int32_t MultiRecorderService::SetAudioSeek(const RecorderBgMusicSeekReq& req) {
    return RunTask("SetAudioSeek", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderAudioSeekReq seekTime %lli",
                static_cast<long long>(req.seekTime));
        if (!CheckState("RecorderAudioSeekReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        if (req.seekTime < 0) {
            MRS_LOG(kMrsError, "RecorderAudioSeekReq bad seek time %lli",
                    static_cast<long long>(req.seekTime));
            return kRecorderErrBadArgument;
        }
        // The request is in recording time, while the audio plugins work in source time: 2,000,000
        // at tempo 1.5 seeks to 3,000,000.
        const int64_t t = mrcd::TimesTempo(req.seekTime, mTempo);
        // The order matters: the cache is flushed last, after both plugins have moved, so that
        // sound from the old position cannot fill it again. The first failure ends the loop, and
        // plugins already moved stay at the new position.
        const std::pair<std::shared_ptr<TesqoPlugin>, std::shared_ptr<PluginMsg>> sends[] = {
            {mAudioProcessPlugin, std::make_shared<AudioProcessSeekReq>(t)},
            {mMultiAudioSourcePlugin, std::make_shared<AudioSourceSeekMsg>(t)},
            {mFrameCachePlugin, std::make_shared<FrameCacheFlushReq>()},
        };
        for (const auto& [plugin, msg] : sends) {
            const int32_t ret = SendToComponent(plugin, msg);
            if (ret != 0) {
                LogSendFailed(msg->type_id(), ret);
                return ret;
            }
        }
        return 0;
    });
}

int32_t MultiRecorderService::SetVideoTempo(const RecorderTempoReq& req) {
    return RunTask("SetVideoTempo", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderTempoReq tempo %f", static_cast<double>(req.tempo));
        // The tempo stays fixed during a part, so the limit computed in Start and the stop time
        // computed in Stop are scaled by the same factor.
        if (!CheckState("RecorderTempoReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        if (!IsValidAudioSourceTempo(req.tempo)) {
            MRS_LOG(kMrsError, "RecorderTempoReq bad tempo %f", static_cast<double>(req.tempo));
            return kRecorderErrBadArgument;
        }
        // Stored before the plugins are told and kept even if a send below fails; later sources,
        // seeks and parts are then computed with the new value.
        mTempo = req.tempo;
        RescaleFileTracks(mAudioTracks, mTempo);
        int32_t ret =
            SendToComponent(mFrameCachePlugin, std::make_shared<RecorderTempoReq>(mTempo));
        if (ret != 0) {
            LogSendFailed(RecorderTempoReq::s_type_id, ret);
            return ret;
        }
        ret = SendToComponent(mVideoCapturePlugin, std::make_shared<VideoCaptureTempoReq>(mTempo));
        if (ret != 0) {
            LogSendFailed(VideoCaptureTempoReq::s_type_id, ret);
            return ret;
        }
        Report(2010, "rate=%f", static_cast<double>(mTempo));
        return 0;
    });
}

// --- stitching -------------------------------------------------------------------------------

int32_t MultiRecorderService::StitchPart(const char* const* paths, int32_t count,
                                         const char* output) {
    // The part being recorded is no finished part, and no stitch may write over it.
    const recorder_stitch::RunningPart running = [this] {
        // mPartPath is changed inside RunTask by Start and Cancel, so it is read there too and
        // handed out as a copy. An empty result means that no part is being recorded.
        std::string path;
        RunTask("StitchPart", [this, &path] {
            path = mPartPath;
            return 0;
        });
        return path;
    };
    // The stitching is called outside RunTask, which is used only for the short look at the path.
    // The current path is passed as a function rather than a value, so it can be asked for at the
    // time it matters.
    return recorder_stitch::StitchParts(paths, count, output, mReportId.load(), running,
                                        mrcd::kLogUnit, false);
}

}  // namespace zerivo::nerbo
