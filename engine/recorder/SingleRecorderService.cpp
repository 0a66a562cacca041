/*
 * Builds, wires and tears down the recorder's component graph and routes the events coming back
 * from it. Init makes and prepares the components one by one, links an audio and a video chain
 * that meet in the muxer, and only then moves the state to prepared; UnInit finishes or drops a
 * running part before it releases the graph and returns to the created state. Public calls pass
 * through RunTask, so the component pointers, the state and the encoder settings are touched on
 * the service queue. A caller on another thread gets copies taken there.
 */
#include "engine/recorder/SingleRecorderService.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "engine/audio/AudioProcessMsgs.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/layout/RecordLayout.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/encode/AudioEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/recorder/AudioSourcePlugin.h"
#include "engine/recorder/FrameCachePlugin.h"
#include "engine/recorder/RecorderComponents.h"
#include "engine/recorder/SingleRecorderLog.h"

#include "engine/recorder/VideoCapturePlugin.h"
#include "platform/gl/OffscreenView.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "sdk/native/TesqoMirdleReporter.h"

namespace zerivo::nerbo {

namespace single_recorder_service_detail {

constexpr const char* kLogUnit = "single_recorder_service";

}  // namespace single_recorder_service_detail

// The component pointers stay null and the state stays created until Init builds the graph.
SingleRecorderService::SingleRecorderService(MicroCoreHandler* core, int32_t type)
    : RecorderService(core, type, kPluginName, kTypeName, 1) {}

SingleRecorderService::~SingleRecorderService() = default;

void* SingleRecorderService::RTTI_CastTo(uint64_t clsId) {
    return TesqoPlugin::RTTI_CastTo(clsId);
}

// Four message types are handled here, and the handler's code becomes the answer. A null message
// or another type falls through to TesqoPlugin.
int32_t SingleRecorderService::OnMsg(const std::shared_ptr<PluginMsg>& msg) {
    // Component events answer their handler's code to a synchronous sender.
    if (msg) {
        const uint64_t t = msg->type_id();
        if (t == RecorderTaskDoneReq::s_type_id) return OnRecorderTaskDone();
        if (t == FrameProgressReq::s_type_id) {
            return OnFrameProgress(static_cast<const FrameProgressReq&>(*msg).progress);
        }
        if (t == FrameCacheProgressReq::s_type_id) {
            return OnFrameProgress(static_cast<const FrameCacheProgressReq&>(*msg).progress);
        }
        if (t == RenderScreenCaptureRsp::s_type_id) {
            const auto& rsp = static_cast<const RenderScreenCaptureRsp&>(*msg);
            // The pixel pointer is borrowed from the message, which holds the buffer for the
            // length of this call; a handler that needs the pixels later must copy them. It
            // returns no code, so the sender is answered 0.
            onScreenCaptureResp(static_cast<int32_t>(rsp.bufferWidth),
                                static_cast<int32_t>(rsp.bufferHeight), rsp.pixels.get());
            return 0;
        }
    }
    return TesqoPlugin::OnMsg(msg);
}

// Returns only after fn has run, with fn's own result. That is why callers may capture their
// arguments and locals by reference.
int32_t SingleRecorderService::RunTask(const char* name, const std::function<int32_t()>& fn) {
    (void)name;  // the queue names the task by its location
    return ReceiveSyncTask(fn);
}

// States are single bits, so one mask can admit several. With a mask of 256 | 4096 = 4352, state
// 4096 gives a nonzero AND and passes, while state 16 gives 0 and is refused.
bool SingleRecorderService::CheckState(const char* request, int32_t mask) {
    if ((mState & mask) != 0) return true;
    SRS_LOG(kSrsDebug, "%s failed ,invalid state %d request state %d", request, mState, mask);
    return false;
}

void SingleRecorderService::LogSendFailed(uint64_t typeId, int32_t code) {
    SRS_LOG(kSrsError, "send msg_type[%lli] failed, ret[%d]", static_cast<long long>(typeId), code);
}

int32_t SingleRecorderService::SendToComponent(const std::shared_ptr<TesqoPlugin>& plugin,
                                               const std::shared_ptr<PluginMsg>& msg) {
    // As an int32_t this code is negative (-2147483546), so a missing component fails the usual
    // test against 0.
    if (!plugin) return 0x80000066;
    return PluginHelper::SendMsg(plugin, msg, true);
}

// Does nothing while there is no reporter, that is before Init creates one and after UnInit drops
// it.
void SingleRecorderService::Report(uint32_t eventId, const char* format, ...) {
    if (!mReporter) return;
    char text[TesqoMirdleReporter::kTextBytes];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts longer text to kTextBytes - 1 characters and still terminates it.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The finished text goes in as an argument of "%s", so a percent sign inside it is not read as
    // a format again.
    mReporter->Report(eventId, 0, "%s", text);
}

// --- lifecycle -------------------------------------------------------------------------------

int32_t SingleRecorderService::Init(const RecorderPrepareReq& req) {
    return RunTask("Init", [this, &req] { return DoInit(req); });
}

// Runs on the service queue and stops at the first step that fails. The state then stays created,
// but components already made remain in their members, so another Init is refused until UnInit has
// cleared them.
int32_t SingleRecorderService::DoInit(const RecorderPrepareReq& req) {
    SRS_LOG(kSrsDebug, "RecorderPrepareReq reportId %lli", static_cast<long long>(req.reportId));
    // A second graph would take the component ids of the first: UnInit comes first.
    if (mAudioSourcePlugin || mLayout) {
        SRS_LOG(kSrsDebug, "RecorderPrepareReq failed ,invalid state %d request state %d", mState,
                kStateCreated);
        return kRecorderErrWrongState;
    }
    // Set before createRecComp, which hands the id to the audio source's constructor.
    mReportId = req.reportId;
    mReporter = TesqoMirdleReporter::Create(mReportId);
    int32_t ret = createRecComp();
    if (ret != 0) {
        SRS_LOG(kSrsError, "create RecComp failed ret %d", ret);
        return ret;
    }
    ret = mVideoRenderPlugin->RenderInit(-1);
    if (ret != 0) {
        SRS_LOG(kSrsError, "init video render failed ret %d", ret);
        return ret;
    }
    ret = initAudioProcess();
    if (ret != 0) {
        SRS_LOG(kSrsError, "initAudioProcess failed , ret %d", ret);
        return ret;
    }
    SRS_LOG(kSrsDebug, "build rec graph");
    ret = buildRecGraph();
    if (ret != 0) {
        SRS_LOG(kSrsError, "build rec graph failed ret %d", ret);
        return ret;
    }
    // Read without mAudioInfoMutex: the record is written on this same queue, and the lock serves
    // readers on other threads. After an UnInit the record holds its default values.
    ret = configAudioProcessStream(mAudioInfo.path, mAudioInfo.startTime, mAudioInfo.duration,
                                   mAudioInfo.maxDuration, mAudioInfo.tempo);
    if (ret != 0) {
        SRS_LOG(kSrsError, "config AudioProcessStream failed %d", ret);
        return ret;
    }
    // Reached only once every step above has answered 0, so a prepared state implies a complete
    // graph.
    mState = kStatePrepared;
    mLayout = std::make_unique<RecordLayout>();
    // Views of an earlier layout are gone with it.
    mViewActions.clear();
    mViewConfigs.clear();
    {
        std::lock_guard<std::mutex> lock(mFaceMutex);
        mFaceViews.clear();
    }
    return 0;
}

int32_t SingleRecorderService::UnInit() {
    return RunTask("UnInit", [this] { return DoUnInit(); });
}

// A callback set without an Init, or components left by a failed Init, are enough to make the full
// teardown run.
int32_t SingleRecorderService::DoUnInit() {
    // CommonUninit runs this hook again after the owner's UnInit: nothing is left then.
    if (mState == kStateCreated && !mAudioSourcePlugin && !mAudioProcessPlugin && !mLayout &&
        !mReporter && !mRecordCallback && !mTextureCallback && !mScreenshotCallback) {
        return 0;
    }
    SRS_LOG(kSrsDebug, "RecorderReleaseReq");
    int32_t result = 0;
    if (mState == kStateStopping) {
        // The part is finished while its components still exist. A failure is kept in result and
        // returned at the end, after the whole teardown.
        result = OnTaskDone();
        // A part that cannot be finished is still released: nothing may outlive UnInit.
        if (result != 0) SRS_LOG(kSrsError, "OnTaskDone failed");
    } else if (mState == kStateRecording) {
        // A recording part is dropped as Cancel drops it, so its encoders and file are closed.
        cancelPart("RecorderReleaseReq");
    }
    // Just these two encoder settings are cleared here.
    mEncode.bitrate = 0;
    mEncode.crf = 0;
    // The music component goes with the graph; a later Init starts without music.
    switchMusicComponent(mMusicMode, 1);
    destroyMusicComponent();
    // Changed after the switch above, which needs the old mode as its first argument. Mode 0 means
    // music is set, 1 means none.
    mMusicMode = 1;
    mMusicSeekTime = 0;
    {
        // StitchPart may be copying the record on its caller's thread at this moment.
        std::lock_guard<std::mutex> lock(mAudioInfoMutex);
        mAudioInfo = AudioStreamInfo{};
    }
    // Must come before componentRelease, while the plugin is still held.
    if (mAudioProcessPlugin) mAudioProcessPlugin->UnInit();
    componentRelease();
    mLayout.reset();
    mBufferOption.reset();
    mDisplayOption.reset();
    mDisplay.reset();
    mHiddenDisplay.reset();
    mTextureIds.clear();
    // The lowest possible value, so the first frame of the next session counts as later whatever
    // its capture time is.
    mLastVideoPts = INT64_MIN;
    mLastAudioPts = INT64_MIN;
    mReportId = -1;
    mReporter.reset();
    mState = kStateCreated;
    // The callbacks go last because finishing or cancelling a part above may still have to call
    // them.
    mTextureCallback.reset();
    mRecordCallback.reset();
    mScreenshotCallback.reset();
    return result;
}

// --- components ------------------------------------------------------------------------------

int32_t SingleRecorderService::createRecComp() {
    // Stops at the first component that fails to prepare and returns its code.
    MicroCoreHandler* core = GetMicroCore();
    // Each component joins the core, gets its clock and is prepared before the next is made.
    auto join = [this](const std::shared_ptr<TesqoPlugin>& plugin, bool events,
                       bool ownClock) -> int32_t {
        // Makes this service the receiver of the component's events, which arrive in OnMsg. Frame
        // cache, video capture and video render ask for it.
        if (events) plugin->SetEventAddr(id());
        plugin->CommonInit();
        if (ownClock) plugin->SetClock(std::make_shared<Clock>());
        const int32_t ret = PluginHelper::Prepare(plugin, true);
        if (ret != 0) {
            SRS_LOG(kSrsError, "send prepare msg to %s failed, ret[%d]", plugin->name().c_str(),
                    ret);
            return ret;
        }
        SRS_LOG(kSrsDebug, "send prepare msg to %s", plugin->name().c_str());
        return 0;
    };
    int32_t ret = 0;
    // Stored in its member before join runs, so a component whose prepare fails can still be
    // reached by UnInit. The same holds for those below.
    mAudioSourcePlugin =
        std::make_shared<AudioSourcePlugin>(core, AudioSourcePlugin::kRecorderPluginId, mReportId);
    if ((ret = join(mAudioSourcePlugin, false, true)) != 0) return ret;
    mAudioProcessPlugin = std::make_shared<AudioProcessPlugin>(core);
    if ((ret = join(mAudioProcessPlugin, false, true)) != 0) return ret;
    mFrameCachePlugin = std::make_shared<FrameCachePlugin>(core);
    if ((ret = join(mFrameCachePlugin, true, true)) != 0) return ret;
    // The two encoders are joined without a clock from here; the other six each get a new one.
    mAudioEncoderPlugin = std::make_shared<AudioEncoderPlugin>(core);
    if ((ret = join(mAudioEncoderPlugin, false, false)) != 0) return ret;
    mVideoCapturePlugin = std::make_shared<VideoCapturePlugin>(core);
    if ((ret = join(mVideoCapturePlugin, true, true)) != 0) return ret;
    mVideoRenderPlugin = std::make_shared<VideoRenderPlugin>(core);
    if ((ret = join(mVideoRenderPlugin, true, true)) != 0) return ret;
    mVideoEncoderPlugin = std::make_shared<VideoEncoderPlugin>(core);
    if ((ret = join(mVideoEncoderPlugin, false, false)) != 0) return ret;
    mMuxerPlugin = std::make_shared<MuxerPlugin>(core);
    return join(mMuxerPlugin, false, true);
}

int32_t SingleRecorderService::buildRecGraph() {
    MicroCoreHandler* core = GetMicroCore();
    // Each pair is source, then destination. The muxer is the destination twice, once for encoded
    // sound and once for encoded pictures.
    const std::pair<std::shared_ptr<TesqoPlugin>, std::shared_ptr<TesqoPlugin>> links[] = {
        {mAudioSourcePlugin, mAudioProcessPlugin}, {mAudioProcessPlugin, mFrameCachePlugin},
        {mFrameCachePlugin, mAudioEncoderPlugin},  {mAudioEncoderPlugin, mMuxerPlugin},
        {mVideoCapturePlugin, mVideoRenderPlugin}, {mVideoRenderPlugin, mVideoEncoderPlugin},
        {mVideoEncoderPlugin, mMuxerPlugin},
    };
    // A graph with a missing link or subscription would record nothing: Init fails instead.
    for (const auto& [source, destination] : links) {
        const int32_t ret = core->LinkSourceDest(source, destination, nullptr);
        if (ret != 0) {
            SRS_LOG(kSrsError, "link %s -> %s failed, ret[%d]", source->name().c_str(),
                    destination->name().c_str(), ret);
            return ret;
        }
    }
    // Frame cache, audio process and the service itself follow the audio source's played time. The
    // components must already have their clocks from createRecComp.
    const std::shared_ptr<Clock> master = mAudioSourcePlugin->GetClock();
    for (const std::shared_ptr<Clock>& clock :
         {mFrameCachePlugin->GetClock(), mAudioProcessPlugin->GetClock(), GetClock()}) {
        // A missing clock on either side counts as a failure (-1) instead of being skipped, so
        // Init cannot succeed with a follower that gets no time.
        const int32_t ret = master && clock ? master->SubscribePlayedTimeNotify(clock) : -1;
        if (ret != 0) {
            SRS_LOG(kSrsError, "subscribe played time failed, ret[%d]", ret);
            return ret;
        }
    }
    return 0;
}

int32_t SingleRecorderService::componentPlay() {
    return recorder_components::PlayAll(
        {mAudioSourcePlugin, mAudioProcessPlugin, mFrameCachePlugin, mAudioEncoderPlugin,
         mVideoCapturePlugin, mVideoEncoderPlugin, mVideoRenderPlugin, mMuxerPlugin},
        single_recorder_service_detail::kLogUnit);
}

// Unlike componentPlay, this leaves the video encoder out, and its answer is a fixed 0 that says
// nothing about how the pausing went.
int32_t SingleRecorderService::componentPause() {
    recorder_components::PauseAll(
        {mAudioSourcePlugin, mAudioProcessPlugin, mFrameCachePlugin, mAudioEncoderPlugin,
         mVideoCapturePlugin, mVideoRenderPlugin, mMuxerPlugin},
        single_recorder_service_detail::kLogUnit);
    return 0;
}

int32_t SingleRecorderService::componentRelease() {
    // The render plugin is passed twice, first as a borrowed raw pointer and then among the
    // components to release. The raw pointer is good only while something still owns the plugin.
    recorder_components::ReleaseAll(
        single_recorder_service_detail::kLogUnit, mVideoRenderPlugin.get(), mAudioSourcePlugin,
        mAudioProcessPlugin, mFrameCachePlugin, mAudioEncoderPlugin, mVideoCapturePlugin,
        mVideoRenderPlugin, mVideoEncoderPlugin, mMuxerPlugin);
    return 0;
}

// --- state and settings ----------------------------------------------------------------------

void SingleRecorderService::FlushMedia() {
    // The pointers are copied inside a task because they belong to the service queue. The copies
    // keep the stages alive during the flush, even if UnInit runs meanwhile.
    std::shared_ptr<TesqoPlugin> stages[4];
    RunTask("FlushMedia", [this, &stages] {
        stages[0] = mAudioSourcePlugin;
        stages[1] = mVideoCapturePlugin;
        stages[2] = mVideoRenderPlugin;
        stages[3] = mVideoEncoderPlugin;
        return 0;
    });
    // The service queue first: the frames it has taken are posted to the stages by then.
    recorder_components::FlushQueues(stages);
}

int32_t SingleRecorderService::GetState() {
    // The state travels back as the task's return code, for example 4096 while recording.
    return RunTask("GetState", [this] { return mState; });
}

// Copies the whole struct within one task, so the caller never sees settings half changed by
// another operation on the queue. Later changes do not reach the copy.
SingleRecorderEncodeSettings SingleRecorderService::GetEncodeSettings() {
    SingleRecorderEncodeSettings out;
    RunTask("GetEncodeSettings", [this, &out] {
        out = mEncode;
        return 0;
    });
    return out;
}

}  // namespace zerivo::nerbo
