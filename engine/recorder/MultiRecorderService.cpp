// MultiRecorderService: the object, its components (creation, links, clocks, play, pause,
// release), Init and UnInit, the message table and the shared helpers of its sources.

#include "engine/recorder/MultiRecorderService.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/layout/BaseLayout.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/encode/AudioEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/recorder/FrameCachePlugin.h"
#include "engine/recorder/MultiAudioSourcePlugin.h"
#include "engine/recorder/MultiRecorderLog.h"
#include "engine/recorder/RecorderComponents.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/TimelinePlugin.h"
#include "engine/recorder/VideoCapturePlugin.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "sdk/native/TesqoMirdleReporter.h"

namespace zerivo::nerbo {

namespace multi_recorder_service_detail {

// The answer of a message to a component that does not exist.
constexpr int32_t kNoComponent = static_cast<int32_t>(0x80000066);
constexpr const char* kLogUnit = "multi_recorder_service";
// The audio process plugin's create request value of this service.
constexpr uint32_t kAudioProcessCreateMode = 1;

}  // namespace multi_recorder_service_detail

// An empty timelineNowNs is allowed. createRecComp passes it to the timeline as it is, and the
// capture plugin then gets an empty clock function as well.
MultiRecorderService::MultiRecorderService(MicroCoreHandler* core, int32_t type,
                                           ElapsedClock::NowNanos timelineNowNs)
    : RecorderService(core, type, kPluginName, kTypeName, 1),
      mTimelineNowNs(std::move(timelineNowNs)) {
    // Searched in this order; the first entry whose class id matches runs.
    SetHandler(PluginMsgHandlerOf<MultiRecorderService>::Create([](auto& table) {
        // The message class of an entry comes from the parameter of its method. A new message
        // therefore needs an adapter with its own parameter type and a line here.
        table.AddMsg(&MultiRecorderService::onTaskDoneMsg);
        table.AddMsg(&MultiRecorderService::onFrameProgressMsg);
        table.AddMsg(&MultiRecorderService::onFrameCacheProgressMsg);
        table.AddMsg(&MultiRecorderService::onScreenCaptureMsg);
    }));
}

MultiRecorderService::~MultiRecorderService() = default;

void* MultiRecorderService::RTTI_CastTo(uint64_t clsId) {
    return TesqoPlugin::RTTI_CastTo(clsId);
}

// --- message table ---------------------------------------------------------------------------

int32_t MultiRecorderService::onTaskDoneMsg(const std::shared_ptr<RecorderTaskDoneReq>&) {
    return OnRecorderTaskDone();
}

int32_t MultiRecorderService::onFrameProgressMsg(const std::shared_ptr<FrameProgressReq>& msg) {
    return OnFrameProgress(msg->progress);
}

int32_t MultiRecorderService::onFrameCacheProgressMsg(
    const std::shared_ptr<FrameCacheProgressReq>& msg) {
    // Progress of both message kinds ends in the same OnFrameProgress, which gets the bare value
    // and cannot tell which kind it came from.
    return OnFrameProgress(msg->progress);
}

int32_t MultiRecorderService::onScreenCaptureMsg(
    const std::shared_ptr<RenderScreenCaptureRsp>& msg) {
    // Only a raw pointer is handed on. The message keeps ownership of the pixels and holds them
    // for the length of this call.
    onScreenCaptureResp(static_cast<int32_t>(msg->bufferWidth),
                        static_cast<int32_t>(msg->bufferHeight), msg->pixels.get());
    return 0;
}

// --- helpers ---------------------------------------------------------------------------------

int32_t MultiRecorderService::RunTask(const char* name, const std::function<int32_t()>& fn) {
    (void)name;  // the queue names the task by its location
    // Runs fn on the service's queue and waits for its result. That wait is why callers may
    // capture locals and request references, and the shared queue is what keeps members such as
    // mState and mEncode consistent without a lock.
    return ReceiveSyncTask(fn);
}

bool MultiRecorderService::CheckState(const char* request, int32_t mask) {
    // States are bits, and one common bit is enough. With the mask kStatePrepared | kStatePreview
    // the request passes in either of these states and is refused while recording.
    if ((mState & static_cast<uint32_t>(mask)) != 0) return true;
    MRS_LOG(kMrsDebug, "%s failed ,invalid state %d request state %d", request,
            static_cast<int32_t>(mState), mask);
    return false;
}

void MultiRecorderService::LogSendFailed(uint64_t typeId, int32_t code) {
    MRS_LOG(kMrsError, "send msg_type[%lli] failed, ret[%d]", static_cast<long long>(typeId), code);
}

int32_t MultiRecorderService::SendToComponent(const std::shared_ptr<TesqoPlugin>& plugin,
                                              const std::shared_ptr<PluginMsg>& msg) {
    // The value is nonzero, so callers that test the result handle a missing component like a
    // failed send.
    if (!plugin) return multi_recorder_service_detail::kNoComponent;
    return PluginHelper::SendMsg(plugin, msg, true);
}

void MultiRecorderService::Report(uint32_t eventId, const char* format, ...) {
    // Before Init and after UnInit there is no reporter, and the event is dropped.
    if (!mReporter) return;
    char text[TesqoMirdleReporter::kTextBytes];
    va_list args;
    va_start(args, format);
    // Text longer than the buffer is cut, and the result still ends with a zero byte.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The finished text goes in as an argument and not as the format; a percent sign in it would
    // otherwise be interpreted a second time.
    mReporter->Report(eventId, 0, "%s", text);
}

void MultiRecorderService::notifyError(int32_t code) {
    // The application hears of the error before the reporter does. Either of them may be missing
    // without keeping the other from being told.
    if (mRecordCallback) mRecordCallback->OnError(code);
    Report(2006, "error_code=%d", code);
}

// --- lifecycle -------------------------------------------------------------------------------

int32_t MultiRecorderService::Init(const RecorderPrepareReq& req) {
    return RunTask("Init", [this, &req] { return DoInit(req); });
}

// Goes through components, render init, audio process and links in that order and returns at the
// first failure, leaving mState unchanged and the components made so far in place. createRecComp
// assigns mTimelinePlugin first, so after such a failure another Init is refused until UnInit has
// released the partial graph.
int32_t MultiRecorderService::DoInit(const RecorderPrepareReq& req) {
    MRS_LOG(kMrsDebug, "RecorderPrepareReq reportId %lli", static_cast<long long>(req.reportId));
    // A second graph would take the component ids of the first: UnInit comes first.
    if (mTimelinePlugin || mLayout) {
        MRS_LOG(kMrsDebug, "RecorderPrepareReq failed ,invalid state %d request state %d",
                static_cast<int32_t>(mState), kStateCreated);
        return kRecorderErrWrongState;
    }
    // Has to be set before createRecComp, which hands the report id to the constructor of the
    // audio source plugin.
    mReportId = req.reportId;
    mReporter = TesqoMirdleReporter::Create(mReportId);
    // The id counter restarts together with the emptied track list, so no old track can share an
    // id with a new one.
    mNextAudioId = 1;
    mAudioTracks.clear();
    int32_t ret = createRecComp();
    if (ret != 0) {
        MRS_LOG(kMrsError, "create RecComp failed ret %d", ret);
        return ret;
    }
    ret = mVideoRenderPlugin->RenderInit(-1);
    if (ret != 0) {
        MRS_LOG(kMrsError, "VideoRenderPlugin init failed, ret[%d]", ret);
        MRS_LOG(kMrsError, "init video render failed ret %d", ret);
        return ret;
    }
    ret = initAudioProcess();
    if (ret != 0) {
        MRS_LOG(kMrsError, "initAudioProcess failed , ret %d", ret);
        return ret;
    }
    MRS_LOG(kMrsDebug, "build rec graph");
    ret = buildRecGraph();
    if (ret != 0) return ret;
    // Reached only with a complete graph. The layout follows, so preview requests that test
    // mLayout find it only after every earlier step has succeeded.
    mState = kStatePrepared;
    mLayout = std::make_unique<BaseLayout>(0);
    mViewActions.clear();
    mViewConfigs.clear();
    {
        // mFaceViews has a mutex of its own, which is taken here and in DoUnInit although both run
        // on the service's queue. The lock belongs to every access to that map.
        std::lock_guard<std::mutex> lock(mFaceMutex);
        mFaceViews.clear();
    }
    return 0;
}

int32_t MultiRecorderService::UnInit() {
    return RunTask("UnInit", [this] { return DoUnInit(); });
}

int32_t MultiRecorderService::DoUnInit() {
    // CommonUninit runs this hook again after the owner's UnInit: nothing is left then.
    if (mState == kStateCreated && !mTimelinePlugin && !mMultiAudioSourcePlugin &&
        !mAudioProcessPlugin && !mFrameCachePlugin && !mAudioEncoderPlugin &&
        !mVideoCapturePlugin && !mVideoRenderPlugin && !mVideoEncoderPlugin && !mMuxerPlugin &&
        !mLayout && !mDisplay && !mReporter && !mRecordCallback && !mTextureCallback &&
        !mScreenshotCallback) {
        return 0;
    }
    MRS_LOG(kMrsDebug, "RecorderReleaseReq");
    int32_t result = 0;
    if (mState == kStateStopping) {
        // The only result UnInit passes on. A failed Cancel in the other branch is logged, and the
        // answer stays 0.
        result = OnTaskDone();
        // A part that cannot be finished is still released: nothing may outlive UnInit.
        if (result != 0) MRS_LOG(kMrsError, "OnTaskDone failed");
    } else if (mState == kStateRecording) {
        // A recording part is dropped as Cancel drops it, so its encoders and file are closed.
        const int32_t ret = Cancel();
        if (ret != 0) MRS_LOG(kMrsError, "RecorderReleaseReq cancel failed ret %d", ret);
    }
    mEncode.bitrate = 0;
    mEncode.crf = 0;
    // The counterpart of initAudioProcess, run only if that succeeded: a plugin that was created
    // but not initialised is simply released. It comes before componentRelease, while the plugin
    // is still there.
    if (mAudioProcessPlugin && mAudioProcessReady) mAudioProcessPlugin->UnInit();
    mAudioProcessReady = false;
    componentRelease();
    {
        std::lock_guard<std::mutex> lock(mFaceMutex);
        mFaceViews.clear();
    }
    mViewActions.clear();
    mViewConfigs.clear();
    mLayout.reset();
    mBufferOption.reset();
    mDisplayOption.reset();
    // The display and the textures belonged to the render plugin just released.
    mDisplay.reset();
    mTextureIds.clear();
    mReportId = -1;
    mReporter.reset();
    mState = kStateCreated;
    // The receivers go after OnTaskDone, Cancel and the release, so an error raised by one of
    // those steps can still reach the application.
    mTextureCallback.reset();
    mRecordCallback.reset();
    mScreenshotCallback.reset();
    return result;
}

int32_t MultiRecorderService::Mute(bool) {
    return 0;
}

int32_t MultiRecorderService::AddBackgroundMusic(const RecorderBgMusicReq&) {
    return 0;
}

int32_t MultiRecorderService::SetRecordCallback(std::shared_ptr<NativeRecCallback> callback) {
    return RunTask("SetRecordCallback", [this, &callback] {
        // Null takes the callback away, and notifyError tests for that. UnInit drops it too, so it
        // has to be set again for the next session.
        mRecordCallback = std::move(callback);
        return 0;
    });
}

int32_t MultiRecorderService::SetScreenshotCallback(
    std::shared_ptr<NativeScreenshotCallback> callback) {
    return RunTask("SetScreenshotCallback", [this, &callback] {
        // Accepted in every state. A photo that arrives while no callback is set is dropped by
        // onScreenCaptureResp.
        mScreenshotCallback = std::move(callback);
        return 0;
    });
}

// --- components ------------------------------------------------------------------------------

int32_t MultiRecorderService::createRecComp() {
    MicroCoreHandler* core = GetMicroCore();
    // Each component joins the core, gets its clock and is prepared before the next is made.
    auto join = [this](const std::shared_ptr<TesqoPlugin>& plugin, bool events,
                       bool ownClock) -> int32_t {
        // Set for the plugins that send messages back to this service: the frame cache, the
        // capture and the render plugin. Without the address their messages would have no way to
        // the table filled in the constructor.
        if (events) plugin->SetEventAddr(id());
        plugin->CommonInit();
        // The two encoders join with ownClock false and get no clock here. The others need theirs
        // before they are prepared, and buildRecGraph later subscribes some of these clocks to the
        // timeline's.
        if (ownClock) plugin->SetClock(std::make_shared<Clock>());
        const int32_t ret = PluginHelper::Prepare(plugin, true);
        if (ret != 0) {
            MRS_LOG(kMrsError, "send prepare msg to %s failed, ret[%d]", plugin->name().c_str(),
                    ret);
            return ret;
        }
        MRS_LOG(kMrsDebug, "send prepare msg to %s", plugin->name().c_str());
        return 0;
    };
    int32_t ret = 0;
    mTimelinePlugin =
        std::make_shared<TimelinePlugin>(core, TimelinePlugin::kDefaultType, mTimelineNowNs);
    // Each member is assigned before its join, so a plugin that fails to prepare is still held and
    // DoUnInit can release it.
    if ((ret = join(mTimelinePlugin, false, true)) != 0) return ret;
    mMultiAudioSourcePlugin = std::make_shared<MultiAudioSourcePlugin>(
        core, MultiAudioSourcePlugin::kServicePluginId, mReportId.load());
    if ((ret = join(mMultiAudioSourcePlugin, false, true)) != 0) return ret;
    mAudioProcessPlugin = std::make_shared<AudioProcessPlugin>(core);
    if ((ret = join(mAudioProcessPlugin, false, true)) != 0) return ret;
    mFrameCachePlugin = std::make_shared<FrameCachePlugin>(core);
    if ((ret = join(mFrameCachePlugin, true, true)) != 0) return ret;
    mAudioEncoderPlugin = std::make_shared<AudioEncoderPlugin>(core);
    if ((ret = join(mAudioEncoderPlugin, false, false)) != 0) return ret;
    // A timeline clock given for a feeder's own time is the clock its frames are stamped with.
    VideoCapturePlugin::NowMicros captureNow;
    // The timeline clock counts nanoseconds, the capture plugin takes microseconds: 2500000
    // becomes 2500. The lambda holds its own copy of the function and so does not depend on this
    // object's lifetime.
    if (mTimelineNowNs) captureNow = [now = mTimelineNowNs] { return now() / 1000; };
    mVideoCapturePlugin =
        std::make_shared<VideoCapturePlugin>(core, VideoCapturePlugin::kDefaultType, captureNow);
    if ((ret = join(mVideoCapturePlugin, true, true)) != 0) return ret;
    mVideoRenderPlugin = std::make_shared<VideoRenderPlugin>(core);
    if ((ret = join(mVideoRenderPlugin, true, true)) != 0) return ret;
    mVideoEncoderPlugin = std::make_shared<VideoEncoderPlugin>(core);
    if ((ret = join(mVideoEncoderPlugin, false, false)) != 0) return ret;
    mMuxerPlugin = std::make_shared<MuxerPlugin>(core);
    return join(mMuxerPlugin, false, true);
}

int32_t MultiRecorderService::initAudioProcess() {
    if (!mAudioProcessPlugin) return multi_recorder_service_detail::kNoComponent;
    const int32_t ret =
        mAudioProcessPlugin->Init(multi_recorder_service_detail::kAudioProcessCreateMode);
    if (ret != 0) {
        MRS_LOG(kMrsError, "AudioProcessPlugin createReq failed, ret[%d]", ret);
        return ret;
    }
    // Marks that Init succeeded. DoUnInit calls the plugin's UnInit only when this is set and then
    // clears it.
    mAudioProcessReady = true;
    return 0;
}

int32_t MultiRecorderService::buildRecGraph() {
    MicroCoreHandler* core = GetMicroCore();
    // Two chains that meet in the muxer. Sound runs from the audio source through the audio
    // process, the frame cache and the audio encoder; the picture runs from the capture through
    // the render plugin and the video encoder. The timeline is in neither and acts on the others
    // through its clock.
    const std::pair<std::shared_ptr<TesqoPlugin>, std::shared_ptr<TesqoPlugin>> links[] = {
        {mMultiAudioSourcePlugin, mAudioProcessPlugin},
        {mAudioProcessPlugin, mFrameCachePlugin},
        {mFrameCachePlugin, mAudioEncoderPlugin},
        {mAudioEncoderPlugin, mMuxerPlugin},
        {mVideoCapturePlugin, mVideoRenderPlugin},
        {mVideoRenderPlugin, mVideoEncoderPlugin},
        {mVideoEncoderPlugin, mMuxerPlugin},
    };
    // A graph with a missing link or subscription would record nothing: Init fails instead.
    for (const auto& [source, destination] : links) {
        // Stops at the first link that fails. Links already made are not undone here; the
        // components are released by the UnInit that has to follow.
        const int32_t ret = core->LinkSourceDest(source, destination, nullptr);
        if (ret != 0) {
            MRS_LOG(kMrsError, "link %s -> %s failed, ret[%d]", source->name().c_str(),
                    destination->name().c_str(), ret);
            return ret;
        }
    }
    // The timeline's clock is the master. The audio source, the frame cache, the audio process and
    // the service itself follow its played time.
    const std::shared_ptr<Clock> master = mTimelinePlugin->GetClock();
    for (const std::shared_ptr<Clock>& clock :
         {mMultiAudioSourcePlugin->GetClock(), mFrameCachePlugin->GetClock(),
          mAudioProcessPlugin->GetClock(), GetClock()}) {
        // A missing clock on either side counts as a failure with -1, so Init cannot succeed with
        // a component that never hears the recording time.
        const int32_t ret = master && clock ? master->SubscribePlayedTimeNotify(clock) : -1;
        if (ret != 0) {
            MRS_LOG(kMrsError, "subscribe played time failed, ret[%d]", ret);
            return ret;
        }
    }
    return 0;
}

// A component added to the graph needs a place ahead of mTimelinePlugin here, and one in the pause
// and release lists and in the stages of FlushMedia.
int32_t MultiRecorderService::componentPlay() {
    // The timeline plays last: recording time starts once everything else plays.
    return recorder_components::PlayAll(
        {mMultiAudioSourcePlugin, mAudioProcessPlugin, mFrameCachePlugin, mAudioEncoderPlugin,
         mVideoCapturePlugin, mVideoEncoderPlugin, mVideoRenderPlugin, mMuxerPlugin,
         mTimelinePlugin},
        multi_recorder_service_detail::kLogUnit);
}

// Gives no failure answer, unlike componentPlay: callers get 0 in every case.
int32_t MultiRecorderService::componentPause() {
    // The timeline pauses first; the video encoder is paused by the cycle on its own.
    recorder_components::PauseAll(
        {mTimelinePlugin, mMultiAudioSourcePlugin, mAudioProcessPlugin, mFrameCachePlugin,
         mAudioEncoderPlugin, mVideoCapturePlugin, mVideoRenderPlugin, mMuxerPlugin},
        multi_recorder_service_detail::kLogUnit);
    return 0;
}

// DoUnInit resets no component pointer itself, while the guard in DoInit tests mTimelinePlugin.
// Another Init is therefore possible only if that pointer is empty after this call.
int32_t MultiRecorderService::componentRelease() {
    recorder_components::ReleaseAll(
        multi_recorder_service_detail::kLogUnit, mVideoRenderPlugin.get(), mMultiAudioSourcePlugin,
        mAudioProcessPlugin, mFrameCachePlugin, mAudioEncoderPlugin, mVideoCapturePlugin,
        mVideoRenderPlugin, mVideoEncoderPlugin, mMuxerPlugin, mTimelinePlugin);
    return 0;
}

// --- state and settings ----------------------------------------------------------------------

void MultiRecorderService::FlushMedia() {
    // The pointers are copied on the service's queue, but the flushing is done outside it, so the
    // service can go on handling its own tasks meanwhile. The copies also keep the plugins alive
    // until the method returns.
    std::shared_ptr<TimelinePlugin> timeline;
    std::shared_ptr<TesqoPlugin> stages[8];
    RunTask("FlushMedia", [this, &timeline, &stages] {
        timeline = mTimelinePlugin;
        // Each chain is listed from its source towards the muxer, which both share at the end.
        // Before Init all entries are null.
        stages[0] = mMultiAudioSourcePlugin;
        stages[1] = mAudioProcessPlugin;
        stages[2] = mFrameCachePlugin;
        stages[3] = mAudioEncoderPlugin;
        stages[4] = mVideoCapturePlugin;
        stages[5] = mVideoRenderPlugin;
        stages[6] = mVideoEncoderPlugin;
        stages[7] = mMuxerPlugin;
        return 0;
    });
    // The service queue first: what it has taken is posted to the stages by then.
    recorder_components::FlushQueues(stages);
    // Before Init there is no timeline to step, and the first flush was all there is to do.
    if (!timeline) return;
    timeline->StepNow();
    // The step's time reaches the subscribed clocks as tasks on their queues (the service's
    // own included: the switch into record mode happens there).
    RunTask("FlushMedia", [] { return 0; });
    // The second pass covers the tasks that the step put on the stages' queues and the work the
    // service posted while handling its own clock task.
    recorder_components::FlushQueues(stages);
}

int32_t MultiRecorderService::GetState() {
    // Read on the service's queue, so the answer includes the effect of requests queued before
    // this one.
    return RunTask("GetState", [this] { return static_cast<int32_t>(mState); });
}

std::shared_ptr<AudioProcessPlugin> MultiRecorderService::GetAudioProcessPlugin() {
    std::shared_ptr<AudioProcessPlugin> out;
    RunTask("GetAudioProcessPlugin", [this, &out] {
        // The caller gets shared ownership: the object stays alive in its hands even after UnInit
        // has released the plugin. Before Init the answer is null.
        out = mAudioProcessPlugin;
        return 0;
    });
    return out;
}

std::shared_ptr<MultiAudioSourcePlugin> MultiRecorderService::GetMultiAudioSourcePlugin() {
    std::shared_ptr<MultiAudioSourcePlugin> out;
    RunTask("GetMultiAudioSourcePlugin", [this, &out] {
        // Copied on the service's queue, so the pointer is not read while Init or UnInit is
        // changing it.
        out = mMultiAudioSourcePlugin;
        return 0;
    });
    return out;
}

uint64_t MultiRecorderService::GetRenderPassCount() {
    std::shared_ptr<VideoRenderPlugin> render;
    RunTask("GetRenderPassCount", [this, &render] {
        render = mVideoRenderPlugin;
        return 0;
    });
    uint64_t passes = 0;
    if (render) {
        // Takes two steps on two queues: the pointer is fetched on the service's queue, the
        // counter is read on the render plugin's own, where it cannot change during the read. The
        // local pointer keeps the plugin alive in between. Without a plugin the answer is 0.
        render->ReceiveSyncTask([&render, &passes] {
            passes = render->recordPasses();
            return 0;
        });
    }
    return passes;
}

RecorderEncodeSettings MultiRecorderService::GetEncodeSettings() {
    RecorderEncodeSettings out;
    RunTask("GetEncodeSettings", [this, &out] {
        // Copied as a whole in one task, so the caller cannot get a mix of old and new settings
        // from requests on the same queue.
        out = mEncode;
        return 0;
    });
    return out;
}

}  // namespace zerivo::nerbo
