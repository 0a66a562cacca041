/*
 * Draws scenes on the plugin's own queue and sends the finished frames over the output link. The
 * Render calls run there through Invoke and share their handlers with the messages that HandleMsg
 * sorts. Drawing takes one of three paths: the looper calls PlayLoop for playback, Compose reposts
 * itself in mode 1, and in drive mode 1 OnData runs EncoderPass on a trigger. On the first two,
 * mRequestData at 1 lets the next step ask for a new time, while 0 means that loaders still owe
 * data for the last one. OnInit comes before scenes and textures.
 */
#include "engine/layout/VideoRenderPlugin.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "engine/core/event/EngineEventReport.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/media/RefCounted.h"
#include "engine/core/media/VideoEncoderFrameData.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/ElapsedClock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/task/CoreTask.h"
#include "engine/layout/VideoEncoderPluginProduceMsgs.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"
#include "engine/media/decode/video/VideoPoolPluginGetVideoFrameMsg.h"
#include "engine/model/RenderScene.h"
#include "platform/gl/GLESContext.h"
#include "platform/media/SampleBuffer.h"
#include "renderer/engine/Engine.h"
#include "renderer/loaders/TextureLoaderManager.h"
#include "renderer/nodes/DisplayNode.h"
#include "renderer/nodes/DisplayNode2.h"
#include "renderer/nodes/KeyframeAction.h"
#include "renderer/nodes/NodeCache.h"
#include "renderer/nodes/OutputNode.h"
#include "renderer/rhi/GLContext.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/RenderLog.h"

#include <GLES2/gl2.h>

namespace zerivo::nerbo {

namespace {

constexpr const char* kUnit = "render_plugin";
#define RP_LOG(level) TOLM_LOG_AS(kUnit, (level))

constexpr int64_t kMicrosPerSecond = 1000000;
// Invalid argument: a scene whose rates give no frame interval.
constexpr int32_t kRenderErrorBadRate = static_cast<int32_t>(0x80000066u);
// The queue could not run a request (stopped).
constexpr int32_t kRenderErrorNotReady = static_cast<int32_t>(0x800003E9u);

bool ValidRate(double fps) {
    // Below one frame per 1e12 s the interval does not fit; not finite or not positive divides
    // by zero or gives nonsense.
    return std::isfinite(fps) && fps > 1e-6;
}

// The pixels of a display node of either kind: 0 with RGBA (top row first), else -1.
int CaptureDisplay(tolm::QVNNode* node, std::shared_ptr<uint8_t[]>* pixels, uint32_t* width,
                   uint32_t* height) {
    if (auto* display = tolm::RTTI_Cast<tolm::DisplayNode2>(node)) {
        return display->ScreenCapture(pixels, width, height);
    }
    if (auto* display = tolm::RTTI_Cast<tolm::DisplayNode>(node)) {
        return display->ScreenCapture(pixels, width, height);
    }
    return -1;
}

bool IsDisplay(tolm::QVNNode* node) {
    return tolm::RTTI_Cast<tolm::DisplayNode2>(node) || tolm::RTTI_Cast<tolm::DisplayNode>(node);
}

// The loaders take an application texture through their texture hook, which keys on a sample:
// frames drawn from a texture carry this one (a 1x1 picture that is never read).
const std::shared_ptr<platform::SampleBuffer>& TextureToken() {
    // Built on first use and then shared by the texture frames, so no sample is allocated per
    // frame.
    static const std::shared_ptr<platform::SampleBuffer> token =
        platform::SampleBuffer::CreateForImageBuffer(
            platform::PixelBuffer::Create(1, 1, platform::PixelFormat::kBGRA32), {});
    return token;
}

}  // namespace

// The queue gets a thread of its own. A GL context is current on one thread at a time, which is
// why the public Render calls hop to this queue instead of working on the caller's thread.
VideoRenderPlugin::VideoRenderPlugin(MicroCoreHandler* core, int32_t id)
    : TesqoPlugin(core, id, "render_plugin", "render_p", avbase::kQueueModeOwnThread) {}

VideoRenderPlugin::~VideoRenderPlugin() = default;

void* VideoRenderPlugin::RTTI_CastTo(uint64_t cls_id) {
    if (cls_id == VideoRenderPlugin::RTTI_GetClsId()) return this;
    return TesqoPlugin::RTTI_CastTo(cls_id);
}

int32_t VideoRenderPlugin::Invoke(const avbase::Location& location,
                                  const std::function<int32_t()>& fn) {
    // Preset for the case that the queue does not run the function. The lambda captures locals by
    // reference, so this relies on the queue's Invoke returning only after the function has
    // finished.
    int32_t result = kRenderErrorNotReady;
    GetTaskQueue()->Invoke(location, [&] { result = fn(); });
    return result;
}

// Builds the same request type that a queued message would carry, so the direct call and the
// message run one handler. The other Render calls follow this pattern.
int32_t VideoRenderPlugin::RenderInit(int64_t reportId) {
    return Invoke(AVBASE_LOCATION("RenderInit"), [&] { return OnInit(RenderInitReq(reportId)); });
}

int32_t VideoRenderPlugin::RenderReqScene(std::shared_ptr<RenderScene> scene) {
    return Invoke(AVBASE_LOCATION("RenderReqScene"),
                  [&] { return OnScene(RenderRequestSceneReq(std::move(scene))); });
}

int32_t VideoRenderPlugin::RenderReqOption(uint32_t actionId, std::shared_ptr<Option> option,
                                           uint32_t extra) {
    return Invoke(AVBASE_LOCATION("RenderReqOption"), [&] {
        return OnOption(RenderRequestOptionReq(actionId, std::move(option), extra));
    });
}

int32_t VideoRenderPlugin::RenderReqSceneByParam(std::shared_ptr<RenderScene> scene, uint32_t id) {
    return Invoke(AVBASE_LOCATION("RenderReqSceneByParam"), [&] {
        return OnSceneByParam(RenderRequestSceneByParamReq(std::move(scene), id));
    });
}

int32_t VideoRenderPlugin::RenderCreateTexture(uint32_t format) {
    return Invoke(AVBASE_LOCATION("RenderCreateTexture"),
                  [&] { return OnCreateTexture(RenderCreateTextureReq(format)); });
}

int32_t VideoRenderPlugin::RenderReleaseTexture() {
    return Invoke(AVBASE_LOCATION("RenderReleaseTexture"), [&] { return OnReleaseTexture(); });
}

int32_t VideoRenderPlugin::RenderFileStreamList(FileStreamList list) {
    return Invoke(AVBASE_LOCATION("RenderFileStreamList"),
                  [&] { return OnFileStreamList(RenderFileStreamListReq(std::move(list))); });
}

int32_t VideoRenderPlugin::RenderReqDrawToBuffer(int64_t time,
                                                 std::shared_ptr<RenderBufferTarget> target) {
    return Invoke(AVBASE_LOCATION("RenderReqDrawToBuffer"),
                  [&] { return OnDrawToBuffer(RenderDrawToBufferReq(time, std::move(target))); });
}

int32_t VideoRenderPlugin::RenderCheckFragDepthCallback() {
    return Invoke(AVBASE_LOCATION("RenderCheckFragDepthCallback"), [&] {
        tolm::Engine* engine = getEngine();
        // Answers 0 for support and -1 for none, and -1 as well while there is no device to ask.
        if (!engine || !engine->GetDevice()) return -1;
        return tolm::SupportsFragDepth(engine->GetDevice().get()) ? 0 : -1;
    });
}

std::shared_ptr<platform::GLSharegroup> VideoRenderPlugin::RenderShareGroup() {
    std::shared_ptr<platform::GLSharegroup> group;
    Invoke(AVBASE_LOCATION("RenderShareGroup"), [&] {
        tolm::Engine* engine = getEngine();
        if (!mInited || !engine || !engine->GetDevice()) return kRenderErrorNotSetUp;
        // Lets a setup callback that is still due run first, which brings up the context that
        // OnInit deferred. When there is no context even then, the group stays null and the caller
        // receives null.
        RunDueSetUp();
        const tolm::Ref<tolm::GLContext>& context = engine->GetDevice()->GetContext();
        if (context && context->GetGLESContext()) group = context->GetGLESContext()->Sharegroup();
        return 0;
    });
    return group;
}

int32_t VideoRenderPlugin::RenderRequest(const std::shared_ptr<zerivo::PluginMsg>& msg) {
    // Tested on the caller's thread because the lambda dereferences the message.
    if (!msg) return kRenderErrorBadRate;
    return Invoke(AVBASE_LOCATION("RenderRequest"), [&] { return HandleMsg(*msg); });
}

void VideoRenderPlugin::SetElapsedClock(std::shared_ptr<ElapsedClock> clock) {
    mElapsedClock = std::move(clock);
}

void VideoRenderPlugin::SetPassThroughEnabled(bool enabled) {
    Invoke(AVBASE_LOCATION("SetPassThroughEnabled"), [&] {
        mPassThrough.SetEnabled(enabled);
        // Whether pass-through is enabled is one of the inputs of upload deferral, so the loaders
        // are told again.
        UpdateUploadDeferral();
        return 0;
    });
}

int64_t VideoRenderPlugin::NowMs() const {
    return avbase::TimeMillis();
}

// A steady clock does not jump when the system time is changed, which matters for the looper's
// wake-up deadline and the backlog gate, where two readings are compared.
int64_t VideoRenderPlugin::SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- links and faces ----

int32_t VideoRenderPlugin::AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    // One output link is held at a time: a second add replaces the first, and a removal drops the
    // held link without comparing it to the argument.
    mOutputLink = link;
    return 0;
}

int32_t VideoRenderPlugin::RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) {
    mOutputLink.reset();
    return 0;
}

int32_t VideoRenderPlugin::AddInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    mInputLink = link;
    return 0;
}

int32_t VideoRenderPlugin::RemoveInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) {
    mInputLink.reset();
    return 0;
}

bool VideoRenderPlugin::HasOutput() {
    return mOutputLink != nullptr;
}

uint64_t VideoRenderPlugin::GetOutputSink() {
    // Casts to the interface before turning the address into a number. With several bases the
    // VideoFrameOutput part can lie at another address than the plugin, so the reader must convert
    // the number back to exactly that type.
    return reinterpret_cast<uint64_t>(static_cast<VideoFrameOutput*>(this));
}

bool VideoRenderPlugin::Output(std::shared_ptr<VideoFrame> frame) {
    if (!frame) return true;
    // The duration is the output frame interval from ApplyRates, stamped before the link test. The
    // answer is true on all paths, so a missing link or a failed send does not stop the drawing
    // and shows at most in the log.
    frame->duration = mFrameInterval;
    if (!mOutputLink) return true;
    auto data = std::make_shared<VideoEncoderFrameData>(std::move(frame));
    const std::shared_ptr<zerivo::PluginInterface> destination = mOutputLink->destination();
    if (!destination || mOutputLink->SendData(data) != 0) {
        RP_LOG(tolm::kLogError)("Send Output Error");
    }
    return true;
}

void VideoRenderPlugin::asyncReqVideoFrame(uint32_t streamId, uint32_t partIndex,
                                           int64_t streamTime, int64_t timelineTime) {
    RP_LOG(tolm::kLogDebug)("Send asyncReqVideoFrame");
    if (!mInputLink) return;
    const std::shared_ptr<zerivo::PluginInterface> source = mInputLink->source();
    MicroCoreHandler* core = GetMicroCore();
    // Stays -1 when the source or the core is missing, so those cases share the failed-send log.
    // The answer to a sent request comes back later through OnData.
    int32_t rc = -1;
    if (source && core) {
        rc = core->SendMsg(source->id(), std::make_shared<VideoPoolPluginGetVideoFrameMsg>(
                                             streamId, partIndex, streamTime, timelineTime));
    }
    if (rc != 0) {
        RP_LOG(tolm::kLogError)("Send VideoPoolPluginGetVideoFrameMsg failed, next link not found");
    }
}

// ---- life cycle ----

int32_t VideoRenderPlugin::UnInit() {
    RP_LOG(tolm::kLogDebug)("On exit");
    // Runs before the base class winds down, because stopping the looper still needs the task
    // queue.
    OnUninit();
    return TesqoPlugin::UnInit();
}

void VideoRenderPlugin::OnNotifyReferenceTime(int64_t time_us) {
    const uint32_t s = state();
    // Ticks in other states are ignored, so a late one cannot overwrite the negative value that
    // OnPause or OnStop has set to keep PlayLoop idle.
    if (s == kStatePlaying || s == kStatePrepared) mSyncSignal = time_us;
}

int32_t VideoRenderPlugin::OnPlay(const std::shared_ptr<zerivo::PluginMsg>& msg) {
    mBacklogGate.Restart(SteadyMicros());
    // The looper skips mode 1, so the composer is started from events: here, when the encoder
    // accepts frames again, and when awaited data arrives.
    if (mMode == 1) Compose();
    return TesqoPlugin::OnPlay(msg);
}

int32_t VideoRenderPlugin::OnPause(const std::shared_ptr<zerivo::PluginMsg>& msg) {
    // A negative signal makes PlayLoop return at once. mLastPts is kept, so the last drawn
    // position is still known after the pause.
    mSyncSignal = -2;
    return TesqoPlugin::OnPause(msg);
}

int32_t VideoRenderPlugin::OnStop(const std::shared_ptr<zerivo::PluginMsg>& msg) {
    if (mMode == 1 && mComposeStats.frames > 0) {
        RP_LOG(tolm::kLogInfo)
        ("compose: %llu frames, %llu without a GL pass, waited %lld ms, drew %lld ms",
         (unsigned long long)mComposeStats.frames, (unsigned long long)mComposeStats.passThrough,
         (long long)(mComposeStats.waitUs / 1000), (long long)(mComposeStats.drawUs / 1000));
    }
    // Playback and composing both go back to their start: no signal, no last time, composer frame
    // time 0. Setting mRequestData drops the wait for data asked for before the stop.
    mSyncSignal = -1;
    mLastPts = -1;
    mComposePts = 0;
    mCurPts = 0;
    mRequestData = 1;
    RP_LOG(tolm::kLogDebug)("mRequestData   %d reset", int(mRequestData));
    return TesqoPlugin::OnStop(msg);
}

int32_t VideoRenderPlugin::OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) {
    if (msg) HandleMsg(*msg);
    return 0;
}

// The id comparison is what makes each static_cast below valid, so a new message type needs its
// own test ahead of its cast. Unknown types are ignored and answer 0.
int32_t VideoRenderPlugin::HandleMsg(const zerivo::PluginMsg& msg) {
    const uint64_t t = msg.type_id();
    if (t == RenderInitReq::s_type_id) return OnInit(static_cast<const RenderInitReq&>(msg));
    if (t == RenderUninitReq::s_type_id) return OnUninit();
    if (t == RenderRequestSceneReq::s_type_id) {
        return OnScene(static_cast<const RenderRequestSceneReq&>(msg));
    }
    if (t == RenderRequestOptionReq::s_type_id) {
        return OnOption(static_cast<const RenderRequestOptionReq&>(msg));
    }
    if (t == RenderRequestAddFrameAnimationReq::s_type_id) {
        return OnAddAnimation(static_cast<const RenderRequestAddFrameAnimationReq&>(msg));
    }
    if (t == RenderRequestRemoveAnimationReq::s_type_id) {
        return OnRemoveAnimation(static_cast<const RenderRequestRemoveAnimationReq&>(msg));
    }
    if (t == RenderRequestClearAnimationReq::s_type_id) {
        return OnClearAnimation(static_cast<const RenderRequestClearAnimationReq&>(msg));
    }
    if (t == RenderRequestSceneByParamReq::s_type_id) {
        return OnSceneByParam(static_cast<const RenderRequestSceneByParamReq&>(msg));
    }
    if (t == RenderCreateTextureReq::s_type_id) {
        return OnCreateTexture(static_cast<const RenderCreateTextureReq&>(msg));
    }
    if (t == RenderReleaseTextureReq::s_type_id) return OnReleaseTexture();
    if (t == RenderFileStreamListReq::s_type_id) {
        return OnFileStreamList(static_cast<const RenderFileStreamListReq&>(msg));
    }
    if (t == RenderRequestModeReq::s_type_id) {
        return OnMode(static_cast<const RenderRequestModeReq&>(msg));
    }
    if (t == RenderRequestRefreshForceReq::s_type_id) return OnRefreshForce();
    if (t == RenderEnterForegroundReq::s_type_id) {
        mInBackground = 0;
        RP_LOG(tolm::kLogInfo)("render engine enter foreground");
        return 0;
    }
    if (t == RenderEnterBackgroundReq::s_type_id) {
        // glFinish blocks until the GL commands issued so far are complete, so no drawing is left
        // pending when the app goes to the background. It needs a context and is skipped before
        // OnInit. From then on OnData drops frames until the foreground message.
        if (mInited) glFinish();
        mInBackground = 1;
        RP_LOG(tolm::kLogInfo)("render engine enter background");
        return 0;
    }
    if (t == RenderRequestDrawReq::s_type_id) {
        // Only arms the time and the force flag; the drawing happens on the looper's next
        // PlayLoop.
        mSyncSignal = static_cast<const RenderRequestDrawReq&>(msg).time;
        mForceDraw = 1;
        return 0;
    }
    if (t == RenderRequestPrepareFrameReq::s_type_id) {
        const auto& req = static_cast<const RenderRequestPrepareFrameReq&>(msg);
        // Stored before PlayLoop asks for data. OnData fulfils the promise with the first frame
        // that arrives in mode 0, so it signals arrival and not a finished draw.
        mFramePromise = req.promise;
        mSyncSignal = req.time;
        mForceDraw = 1;
        PlayLoop();
        return 0;
    }
    if (t == RenderDrawToBufferReq::s_type_id) {
        return OnDrawToBuffer(static_cast<const RenderDrawToBufferReq&>(msg));
    }
    if (t == RenderAsyncScreenCaptureReq::s_type_id) {
        return OnAsyncCapture(static_cast<const RenderAsyncScreenCaptureReq&>(msg));
    }
    if (t == RenderScreenCaptureReq::s_type_id) {
        return OnScreenCapture(static_cast<const RenderScreenCaptureReq&>(msg));
    }
    if (t == RenderSetCallbackReq::s_type_id) {
        return OnSetCallback(static_cast<const RenderSetCallbackReq&>(msg));
    }
    if (t == RenderForceDestroyCallbackReq::s_type_id) {
        RunDestroy();
        return 0;
    }
    if (t == VideoEncoderPluginProduceStartMsg::s_type_id) return OnProduce(true);
    if (t == VideoEncoderPluginProduceStopMsg::s_type_id) return OnProduce(false);
    return 0;
}

// ---- handlers ----

int32_t VideoRenderPlugin::OnInit(const RenderInitReq& req) {
    RP_LOG(tolm::kLogDebug)("RenderInitReq");
    // A repeated init changes nothing: the report id of the first one stays the owner id.
    if (mInited) {
        RP_LOG(tolm::kLogDebug)("RenderInitReq again");
        return 0;
    }
    setOwnerId(req.reportId);
    // The GL context is made at the first GL need: an export whose frames all pass through
    // never starts the GL driver.
    tolm::Engine::GetInstance().SetDeferContext(true);
    init(1);
    setFrameRequester(this);
    setOutputSink(this);
    mComposePts = 0;
    mInited = 1;
    // A setup callback that was set before init has been waiting, since OnSetCallback schedules it
    // only while mInited is set.
    ScheduleSetUp();
    return 0;
}

int32_t VideoRenderPlugin::OnUninit() {
    // Done before the mInited test, so decoded frames held for pass-through are let go even when
    // init never ran.
    mPassThrough.Clear();
    RP_LOG(tolm::kLogInfo)("RenderUninitReq mInited:%d", int(mInited));
    if (!mInited) return 0;
    // The destroy callback may use GL, so it runs before release() takes the engine down; the
    // textures are dropped before release() for the same reason.
    RunDestroy();
    // SetDriveMode starts a looper only when the mode changes. With the looper gone, the mode has
    // to leave 0 below, or the next scene of drive mode 0 would find nothing to change and start
    // no looper.
    if (mLooper) {
        GetTaskQueue()->StopLooperTask(mLooper);
        mLooper.reset();
    }
    // The driving mode starts again with the next scene.
    mDriveMode = 1;
    mTextures.clear();
    release();
    mInited = 0;
    return 0;
}

bool VideoRenderPlugin::ApplyRates(const RenderScene& scene) {
    // Both checks come before the first write, so a refused scene leaves the earlier intervals in
    // force.
    if (!ValidRate(scene.outputFps) || !ValidRate(scene.driveFps)) {
        RP_LOG(tolm::kLogError)
        ("scene refused: output fps %f drive fps %f must be finite and positive", scene.outputFps,
         scene.driveFps);
        return false;
    }
    if (scene.width < 1 || scene.height < 1) {
        RP_LOG(tolm::kLogError)
        ("scene refused: size %dx%d below 1", int(scene.width), int(scene.height));
        return false;
    }
    // The division is truncated: 25 fps gives 40000 us, 30 fps gives 33333 us. That is good enough
    // as a frame duration, but NextTime works from mOutputFps so that the lost fraction does not
    // add up.
    mFrameInterval = static_cast<int64_t>(double(kMicrosPerSecond) / scene.outputFps);
    mOutputFps = scene.outputFps;
    mDriveInterval = static_cast<int64_t>(double(kMicrosPerSecond) / scene.driveFps);
    // The pacing budget of PlayLoop starts again with one full drive interval.
    mIntervalBudget = mDriveInterval;
    return true;
}

int32_t VideoRenderPlugin::OnScene(const RenderRequestSceneReq& req) {
    mPassThrough.Invalidate();
    if (!req.scene) {
        RP_LOG(tolm::kLogWarning)("scene from user is nullptr");
        return 0;
    }
    const RenderScene& scene = *req.scene;
    RP_LOG(tolm::kLogDebug)
    ("scene drive fps %f drive mode %d output fps %f", scene.driveFps, scene.driveMode,
     scene.outputFps);
    if (!getNodeCache()) return kCanvasErrorNoNodeCache;
    // Rates are checked before the drive mode is touched, so a refused scene neither starts nor
    // stops the looper.
    if (!ApplyRates(scene)) return kRenderErrorBadRate;
    SetDriveMode(scene.driveMode);
    const int32_t result = onSceneRequest(scene);
    // The drive mode may have changed, and deferral depends on it.
    UpdateUploadDeferral();
    return result;
}

int32_t VideoRenderPlugin::OnSceneByParam(const RenderRequestSceneByParamReq& req) {
    mPassThrough.Invalidate();
    RP_LOG(tolm::kLogDebug)
    ("RenderRequestSceneByParamReq id:%d scene:%p", int(req.id),
     static_cast<const void*>(req.scene.get()));
    if (!req.scene) {
        RP_LOG(tolm::kLogError)("scene from user is nullptr");
        return 0;
    }
    // Takes over rates and options but leaves the drive mode as it is, unlike OnScene.
    if (!ApplyRates(*req.scene)) return kRenderErrorBadRate;
    return onSceneOptionsRequest(*req.scene);
}

int32_t VideoRenderPlugin::OnOption(const RenderRequestOptionReq& req) {
    mPassThrough.Invalidate();
    RP_LOG(tolm::kLogDebug)("onService RenderRequestOptionReq msg.id %d", int(req.id));
    if (!req.option) {
        RP_LOG(tolm::kLogWarning)("set option nullptr");
        return kCanvasErrorEmptyOption;
    }
    // For an id without a node the option is ignored and the answer is still 0; only an empty
    // option is reported as an error.
    if (getNodeCache() && getNodeCache()->find(req.id)) {
        RP_LOG(tolm::kLogDebug)("onService SetOption");
        onSingleOptionRequest(req.id, req.option);
    }
    RP_LOG(tolm::kLogDebug)("onService RenderRequestOptionReq finish");
    return 0;
}

int32_t VideoRenderPlugin::OnAddAnimation(const RenderRequestAddFrameAnimationReq& req) {
    mPassThrough.Invalidate();
    onFrameAnimationRequest(req.animations, req.clear != 0);
    return 0;
}

int32_t VideoRenderPlugin::OnRemoveAnimation(const RenderRequestRemoveAnimationReq& req) {
    mPassThrough.Invalidate();
    for (const auto& [nodeId, animationId] : req.pairs) {
        tolm::QVNNode* node = getNodeCache() ? getNodeCache()->find(nodeId) : nullptr;
        if (!node) continue;
        // A throwaway action that carries nothing but the id serves as the key for the removal.
        auto key = std::make_shared<tolm::KeyframeAction>(0);
        key->setId(animationId);
        node->RemoveAction(key);
    }
    return 0;
}

int32_t VideoRenderPlugin::OnClearAnimation(const RenderRequestClearAnimationReq& req) {
    mPassThrough.Invalidate();
    for (uint32_t nodeId : req.nodeIds) {
        if (tolm::QVNNode* node = getNodeCache() ? getNodeCache()->find(nodeId) : nullptr) {
            node->ClearActions();
        }
    }
    return 0;
}

int32_t VideoRenderPlugin::OnCreateTexture(const RenderCreateTextureReq& req) {
    tolm::Engine* engine = getEngine();
    if (!mInited || !engine || !engine->GetDevice()) {
        RP_LOG(tolm::kLogError)("RenderCreateTextureReq before RenderInit");
        return kRenderErrorNotSetUp;
    }
    // A due setup callback runs before the first application texture is made, so the application's
    // own GL set-up precedes its textures.
    RunDueSetUp();
    tolm::Ref<tolm::GLTexture2D> texture = engine->GetDevice()->CreateEmptyTexture();
    if (!texture) return -1;
    const uint32_t name = texture->GetName();
    // The list keeps the texture alive and is also what ApplicationTextureOf checks names against:
    // a frame naming a texture that is not in it is not taken as a texture frame.
    mTextures.push_back(texture);
    RP_LOG(tolm::kLogDebug)
    ("RenderCreateTextureReq format:%d new texture %u", int(req.format), name);
    return static_cast<int32_t>(name);
}

int32_t VideoRenderPlugin::OnReleaseTexture() {
    mPassThrough.Invalidate();
    mTextures.clear();
    RP_LOG(tolm::kLogInfo)("RenderReleaseTextureReq");
    if (tolm::TextureLoaderManager* loaders = getTextureLoaderManager()) loaders->ReleaseTextures();
    return 0;
}

int32_t VideoRenderPlugin::OnFileStreamList(const RenderFileStreamListReq& req) {
    mPassThrough.Invalidate();
    tolm::TextureLoaderManager* loaders = getTextureLoaderManager();
    for (const FileStreamTrack& track : req.streams.mStreamList) {
        track.Dump();
        if (loaders) loaders->ConfigureStream(track.mid, track);
    }
    RP_LOG(tolm::kLogDebug)("update FileStreamList ");
    // The track list may have changed under a pending load, so the next step asks for its data
    // again instead of waiting.
    mRequestData = 1;
    return 0;
}

int32_t VideoRenderPlugin::OnMode(const RenderRequestModeReq& req) {
    mPassThrough.Invalidate();
    RP_LOG(tolm::kLogDebug)("RenderRequestModeReq mode:%d", int(req.mode));
    mMode = req.mode;
    // Composer time restarts with each mode request, even when the mode stays the same.
    mComposePts = 0;
    // Only the composer defers uploads, from its first frame on; other modes upload on arrival.
    UpdateUploadDeferral();
    return 0;
}

int32_t VideoRenderPlugin::OnRefreshForce() {
    RP_LOG(tolm::kLogDebug)("onService RenderRequestRefreshForceReq");
    // NextTime moves the composer's clock forward in mode 1, so a refresh there would make the
    // export skip a frame.
    if (mMode == 1) {
        RP_LOG(tolm::kLogDebug)("RenderRequestRefreshForceReq but mode is composer");
        return 0;
    }
    int64_t pts = NextTime();
    if (pts < 0) {
        RP_LOG(tolm::kLogWarning)("clock(%lli) < 0, and correct set pts = 0", (long long)pts);
        pts = 0;
    }
    RP_LOG(tolm::kLogDebug)("msguest refresh force pts %lli mode %d", (long long)pts, int(mMode));
    tolm::TextureLoaderManager* loaders = getTextureLoaderManager();
    // Draws what the loaders already hold, without asking for data of this time. If they are not
    // ready nothing is drawn, and the answer is still 0.
    if (loaders && loaders->Ready()) {
        loaders->UpdateNodes();
        DrawRoots(pts);
    }
    RP_LOG(tolm::kLogDebug)("onService RenderRequestRefreshForceReq finish");
    return 0;
}

// Visits the display roots in order and answers the outcome of the last one. A time of 0 or more
// is drawn first; a negative time captures the picture as it stands.
int32_t VideoRenderPlugin::OnDrawToBuffer(const RenderDrawToBufferReq& req) {
    if (getRootNodes().empty()) return -1;
    RunDueSetUp();
    int32_t result = -1;
    for (tolm::QVNNode* root : getRootNodes()) {
        if (!IsDisplay(root)) continue;
        if (req.time >= 0) {
            // Uploads that were put off for pass-through must reach the textures before this draw,
            // which does not go through DrawRoots.
            UploadDeferredFrames();
            drawNode(root, req.time);
        }
        std::shared_ptr<uint8_t[]> pixels;
        uint32_t width = 0;
        uint32_t height = 0;
        if (CaptureDisplay(root, &pixels, &width, &height) != 0 || !pixels) {
            result = -1;
            continue;
        }
        RenderBufferTarget* target = req.target.get();
        // The target must cover the display in both sides and in bytes: 1280x720 needs 3686400.
        // The product is formed in size_t so that large sizes do not wrap in 32 bits.
        if (!target || target->width < width || target->height < height ||
            target->pixels.size() < size_t(width) * height * 4) {
            RP_LOG(tolm::kLogError)
            ("draw to buffer: target %ux%u (%zu bytes) smaller than the display %ux%u",
             target ? target->width : 0, target ? target->height : 0,
             target ? target->pixels.size() : size_t(0), width, height);
            result = -1;
            continue;
        }
        // Rows are packed at the display's width even when the target is wider, which is why the
        // target's size is then set to the real picture size for the reader.
        std::memcpy(target->pixels.data(), pixels.get(), size_t(width) * height * 4);
        target->width = width;
        target->height = height;
        result = 0;
    }
    return result;
}

int32_t VideoRenderPlugin::OnAsyncCapture(const RenderAsyncScreenCaptureReq& req) {
    for (tolm::QVNNode* root : getRootNodes()) {
        if (auto* display = tolm::RTTI_Cast<tolm::DisplayNode>(root)) {
            // Arms the first DisplayNode root and returns; the completion runs later, when the
            // node has a picture. It is copied into the lambda because the request may be gone by
            // then. A DisplayNode2 root does not match this cast.
            display->SetCaptureCallback(
                [completion = req.completion](int64_t pts,
                                              const tolm::DisplayNode::CaptureOperation& op) {
                    if (completion) completion(pts, op);
                },
                req.targetTime, req.tolerance);
            return 0;
        }
    }
    return -1;
}

int32_t VideoRenderPlugin::OnScreenCapture(const RenderScreenCaptureReq& req) {
    tolm::QVNNode* node = getNodeCache() ? getNodeCache()->find(req.nodeId) : nullptr;
    if (!node) {
        RP_LOG(tolm::kLogWarning)("Node is nullptr during RenderScreenCaptureReq");
        return 0;
    }
    RunDueSetUp();
    auto rsp = std::make_shared<RenderScreenCaptureRsp>();
    // The capture writes straight into the response, which is sent as an event only once it holds
    // pixels.
    if (CaptureDisplay(node, &rsp->pixels, &rsp->bufferWidth, &rsp->bufferHeight) != 0 ||
        !rsp->pixels) {
        // No answer follows: the requester learns it here.
        RP_LOG(tolm::kLogError)("RenderScreenCaptureReq node %u has no picture", req.nodeId);
        return -1;
    }
    SendEventMsg(rsp);
    return 0;
}

int32_t VideoRenderPlugin::OnSetCallback(const RenderSetCallbackReq& req) {
    mPassThrough.Invalidate();
    if (req.streamId != mCallbackStreamId) {
        tolm::TextureLoaderManager* loaders = getTextureLoaderManager();
        // OnData installs callbacks on the current stream's loader alone, so the previous loader
        // must be cleared here or it would go on calling the application for a stream no longer
        // chosen.
        if (tolm::FrameLoader* old =
                loaders ? loaders->GetLoader(static_cast<int32_t>(mCallbackStreamId)) : nullptr) {
            old->SetCustomRenderCallback({});
            old->SetTextureRenderCallback({});
            old->SetBufferRenderCallback({});
        }
    }
    mCallbackStreamId = req.streamId;
    mCustomRenderCallback = req.customRender;
    mTextureRenderCallback = req.textureRender;
    mBufferRenderCallback = req.bufferRender;
    mSetupCallback = req.setup;
    mDestroyCallback = req.destroy;
    // Texture callbacks rule out deferred uploads, so the loaders are told as soon as the set of
    // callbacks changes.
    UpdateUploadDeferral();
    if (mInited) ScheduleSetUp();
    return 0;
}

// Stopping only clears the flag, and Compose then returns at its first test without posting a next
// step. Nothing would restart that chain by itself, so a start message has to call Compose.
int32_t VideoRenderPlugin::OnProduce(bool start) {
    if (start) {
        RP_LOG(tolm::kLogInfo)("Receive VideoEncoderPluginProduceStartMsg");
        mProduce = 1;
        if (mMode == 1) Compose();
    } else {
        RP_LOG(tolm::kLogInfo)("Receive VideoEncoderPluginProduceStopMsg");
        mProduce = 0;
    }
    return 0;
}

// ---- frame path ----

int32_t VideoRenderPlugin::OnData(const std::shared_ptr<zerivo::PluginData>& data,
                                  const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    std::shared_ptr<RenderVideoFrameData> record = PluginDataCast<RenderVideoFrameData>(data);
    // Data of other kinds belongs to the base class. Invalid records, and frames that arrive in
    // the background, are dropped further down and answer 0.
    if (!record) return TesqoPlugin::OnData(data, link);
    std::shared_ptr<VideoFrame> frame = record->frame ? record->frame->frame() : nullptr;
    if (record->invalid) return 0;
    if (mInBackground) {
        RP_LOG(tolm::kLogWarning)("render engine in background app");
        return 0;
    }
    tolm::TextureLoaderManager* loaders = getTextureLoaderManager();
    if (!loaders) {
        RP_LOG(tolm::kLogWarning)("render engine mTextureLoaderManager is null");
        return kRenderErrorNotSetUp;
    }
    // Repeated for each record that gets this far, so a loader made after OnSetCallback, for
    // instance by a new scene, still receives the callbacks before its frame.
    if (tolm::FrameLoader* loader = loaders->GetLoader(static_cast<int32_t>(mCallbackStreamId))) {
        loader->SetCustomRenderCallback(mCustomRenderCallback);
        loader->SetTextureRenderCallback(mTextureRenderCallback);
        loader->SetBufferRenderCallback(mBufferRenderCallback);
    }
    const uint32_t texture = ApplicationTextureOf(*record, frame.get());
    if (texture != 0) {
        LoadApplicationTexture(static_cast<int32_t>(record->streamIndex), texture, frame);
    } else if (frame || mDriveMode != 1) {
        // An answer without a frame still ends a loader's wait; a pushed record without one (a
        // recording trigger) has nothing for the loaders.
        loaders->OnFrame(static_cast<int32_t>(record->streamIndex),
                         RefPtr<VideoFrame>(frame.get()));
    }
    // The decoded planes of the frame the loader now shows, for frames without a GL pass.
    if (frame && texture == 0 && mMode == 1 && mDriveMode != 1) {
        mPassThrough.HoldFrame(static_cast<int32_t>(record->streamIndex), frame);
    }

    if (mDriveMode == 1) {
        if (frame) {
            mLastFramePts = frame->pts;
            mFrameArrived = 1;
        }
        // A trigger draws only if a frame has come since the last pass, so the same picture is not
        // encoded twice. With a frame of pts 100 and a trigger at 120, EncoderPass(120, 100) runs;
        // a second trigger without a new frame does nothing. The frame and the trigger may come in
        // separate records.
        if (record->trigger && mFrameArrived) {
            EncoderPass(record->dataTime, mLastFramePts);
            mFrameArrived = 0;
        }
        return 0;
    }
    if (mMode == 0) {
        if (frame && mFramePromise) {
            // Moved out before the call, so the promise is fulfilled once even if the callee makes
            // a new request. The drawing itself stays with the looper.
            std::shared_ptr<RenderFramePromise> promise = std::move(mFramePromise);
            mFramePromise.reset();
            if (promise->fulfil) promise->fulfil();
        }
        return 0;
    }
    if (mMode == 1) {
        // Finishes the step that Compose left waiting: draws mCurPts, the time it asked for, then
        // lets Compose move on to the next one. While other loaders still lack data, nothing
        // changes and the next record tries again.
        if (loaders->Ready()) {
            if (loaders->UpdateNodes()) {
                ComposeDraw(mCurPts);
                if (std::shared_ptr<Clock> clock = GetClock()) clock->UpdatePlayedTime(mCurPts);
            }
            mRequestData = 1;
            Compose();
        } else {
            RP_LOG(tolm::kLogInfo)("render_engine data not ready in compose ");
        }
    }
    return 0;
}

void VideoRenderPlugin::SetDriveMode(int32_t driveMode) {
    if (driveMode == mDriveMode) return;
    mDriveMode = driveMode;
    if (driveMode != 0) {
        if (mLooper) {
            GetTaskQueue()->StopLooperTask(mLooper);
            mLooper.reset();
        }
        return;
    }
    // The looper holds the plugin weakly, so a running looper does not keep it alive, and a turn
    // after its end does nothing.
    std::weak_ptr<zerivo::PluginInterface> weak = weak_from_this();
    mLooper = GetTaskQueue()->StartLooperTask(1, [weak] {
        std::shared_ptr<zerivo::PluginInterface> strong = weak.lock();
        if (!strong) return;
        auto* self = static_cast<VideoRenderPlugin*>(strong.get());
        // The looper may exist while the composer is active; this test keeps PlayLoop from running
        // next to Compose.
        if (self->mDriveMode == 1 || self->mMode != 0) return;
        // The rest of the last run's drive interval, waited for without holding the queue.
        if (SteadyMicros() < self->mWakeAtUs) return;
        self->PlayLoop();
    });
}

// In mode 0 it reads the clock and changes nothing, with 0 when there is no clock. In mode 1 it
// answers the current frame time and steps to the next, so it must be called once per composed
// frame.
int64_t VideoRenderPlugin::NextTime() {
    if (mMode == 0) {
        std::shared_ptr<Clock> clock = GetClock();
        return clock ? clock->GetReferencePlayedtime() : 0;
    }
    const int64_t t = mComposePts;
    // From the frame number: a truncated interval added up drifts by a frame in 1.5 s at 30 fps.
    const int64_t index = std::llround(double(t) * mOutputFps / double(kMicrosPerSecond)) + 1;
    // At 30 fps the times run 0, 33333, 66667, 100000: 33333 rounds back to frame 1, so the next
    // index is 2 and the rounding error does not build up.
    mComposePts = std::llround(double(index) * double(kMicrosPerSecond) / mOutputFps);
    return t;
}

// The end is reached when no output with a time range still needs the frame. With start 0 and
// duration 1000000, pts 966667 is inside and 1000000 is past the end. Outputs without a range do
// not count, and if none has one the answer is false, so composing has no end of its own.
bool VideoRenderPlugin::PastOutputEnd(int64_t pts) {
    bool any = false;
    for (tolm::QVNNode* root : getRootNodes()) {
        auto* output = tolm::RTTI_Cast<tolm::OutputNode>(root);
        if (!output || !output->HasFlags(tolm::kNodeFlagTimeRange)) continue;
        // Still inside one output's range: the frame is needed.
        if (pts - output->GetStart() < output->GetDuration()) return false;
        any = true;
    }
    return any;
}

void VideoRenderPlugin::UploadDeferredFrames() {
    if (tolm::TextureLoaderManager* loaders = getTextureLoaderManager()) loaders->UploadDeferred();
}

void VideoRenderPlugin::CallWithContext(const std::function<void()>& callback) {
    // Tested before the context is ensured, so an empty callback does not start the GL driver.
    if (!callback) return;
    tolm::Engine* engine = getEngine();
    if (engine && engine->GetDevice()) engine->GetDevice()->EnsureSetUp();
    callback();
}

// Runs the setup callback at once if the device already has its context. Otherwise the callback
// stays due until the first step that needs GL calls RunDueSetUp.
void VideoRenderPlugin::ScheduleSetUp() {
    mSetUpDue = static_cast<bool>(mSetupCallback);
    tolm::Engine* engine = getEngine();
    if (engine && engine->GetDevice() && !engine->GetDevice()->SetUpPending()) RunDueSetUp();
}

void VideoRenderPlugin::RunDueSetUp() {
    if (!mSetUpDue) return;
    // Cleared before the call, so a callback that comes back into RunDueSetUp is not run a second
    // time.
    mSetUpDue = false;
    CallWithContext(mSetupCallback);
}

void VideoRenderPlugin::RunDestroy() {
    // Nothing was set up: nothing to destroy, and no driver to start for it.
    if (mSetUpDue) {
        mSetUpDue = false;
        return;
    }
    // Reached also when no setup callback was ever set; an empty destroy callback does nothing
    // here.
    CallWithContext(mDestroyCallback);
}

uint32_t VideoRenderPlugin::ApplicationTextureOf(const RenderVideoFrameData& record,
                                                 const VideoFrame* frame) const {
    // A texture frame carries no pixels of its own, just a texture name in secondIndex. 0 is not a
    // name GL hands out, so it serves both as "no name" and as the answer for an ordinary frame.
    if (!frame || frame->format != IMAGE_FORMAT_NONE || frame->pixelBuffer || frame->sampleBuffer ||
        record.secondIndex == 0) {
        return 0;
    }
    for (const tolm::Ref<tolm::Texture>& texture : mTextures) {
        if (texture && texture->GetName() == record.secondIndex) return record.secondIndex;
    }
    return 0;
}

void VideoRenderPlugin::LoadApplicationTexture(int32_t index, uint32_t texture,
                                               std::shared_ptr<VideoFrame> frame) {
    tolm::TextureLoaderManager* loaders = getTextureLoaderManager();
    tolm::FrameLoader* loader = loaders ? loaders->GetLoader(index) : nullptr;
    if (!loader) {
        RP_LOG(tolm::kLogWarning)("texture %u for stream %d without loader", texture, int(index));
        return;
    }
    RunDueSetUp();
    // The loader calls its texture hook for frames with a sample, so the frame gets the shared
    // token and the hook answers the application's texture name. The hook is in place just around
    // OnLoaded; left installed, it would answer this texture for later frames too.
    frame->sampleBuffer = TextureToken();
    loader->SetTextureRenderCallback(
        [texture](const std::shared_ptr<platform::SampleBuffer>&) { return int32_t(texture); });
    loader->OnLoaded(RefPtr<VideoFrame>(frame.get()));
    // The application's hook (if this loader serves its stream) takes the next pixel frames.
    loader->SetTextureRenderCallback(index == static_cast<int32_t>(mCallbackStreamId)
                                         ? mTextureRenderCallback
                                         : tolm::FrameLoader::TextureRenderCallback());
}

bool VideoRenderPlugin::HasTextureCallbacks() const {
    return mCustomRenderCallback || mTextureRenderCallback || mBufferRenderCallback;
}

// Works the setting out from its inputs each time, so it has to be called wherever one of them
// changes: the mode, the drive mode, the callbacks or the pass-through switch. Callbacks rule
// deferral out because they take the place of the decoded planes.
void VideoRenderPlugin::UpdateUploadDeferral() {
    tolm::TextureLoaderManager* loaders = getTextureLoaderManager();
    if (!loaders) return;
    loaders->SetDeferUploads(mMode == 1 && mDriveMode != 1 && !HasTextureCallbacks() &&
                             mPassThrough.enabled());
}

void VideoRenderPlugin::DrawRoots(int64_t pts) {
    RunDueSetUp();
    // Nodes draw from textures, so frames whose upload was put off must be uploaded before the
    // first root is drawn.
    UploadDeferredFrames();
    for (tolm::QVNNode* root : getRootNodes()) drawNode(root, pts);
}

// One looper turn of playback. It asks the loaders for the signalled time once, then over further
// turns checks whether they are ready, and draws when they are.
void VideoRenderPlugin::PlayLoop() {
    mRunStart = NowMs();
    if (mSyncSignal < 0) {
        RP_LOG(tolm::kLogVerbose)
        ("play mSyncSignal %lld < 0 state %d", (long long)mSyncSignal, int(state()));
        return;
    }
    // Paces drawing to the drive interval and carries the remainder. With an interval of 40000 and
    // a full budget, an advance of 33000 is skipped; 50000 passes and leaves 40000 - 50000 + 40000
    // = 30000, so the next draw comes a little earlier. A jump of 100000 would leave -20000, and
    // the budget starts again at 40000.
    if (mDriveInterval > 0 && mLastPts > 0 && mSyncSignal > mLastPts) {
        const int64_t advance = mSyncSignal - mLastPts;
        if (mIntervalBudget < advance) {
            mIntervalBudget = mIntervalBudget - advance + mDriveInterval;
            if (mIntervalBudget < 0) mIntervalBudget = mDriveInterval;
        } else if (mRequestData && !mForceDraw) {
            return;
        }
    }
    const uint32_t s = state();
    // In the prepared state the same time is not drawn again once it is done; a new time, or data
    // still awaited, lets the turn through. A forced draw works in other states as well.
    const bool draw = s == kStatePlaying || mForceDraw ||
                      (s == kStatePrepared && !(mSyncSignal == mLastPts && mRequestData));
    if (draw) {
        mForceDraw = 0;
        mRunStart = NowMs();
        const int64_t t = mSyncSignal;
        tolm::TextureLoaderManager* loaders = getTextureLoaderManager();
        // Runs on the first turn for a time, not on the retries. mDrawStart therefore measures the
        // whole wait for data, and mLastPts stays the loaded time even if the signal moves on
        // before the draw.
        if (mRequestData) {
            mDrawStart = NowMs();
            mLastPts = t;
            if (loaders) loaders->Load(t);
            if (std::shared_ptr<Clock> clock = GetClock()) clock->UpdatePlayedTime(mLastPts);
        }
        if (loaders && loaders->Ready()) {
            if (loaders->UpdateNodes()) DrawRoots(mLastPts);
            const int64_t spent = NowMs() - mDrawStart;
            // The time spent runs from the load to the end of the draw, retries included, so slow
            // decoding counts as lag just like slow drawing.
            if (spent >= kLagThresholdMs) {
                SendLagEvent(t, spent);
                RP_LOG(tolm::kLogInfo)
                ("[warning] play lag because of interval(%lli) pts %lli", (long long)spent,
                 (long long)mLastPts);
            }
            mRequestData = 1;
            // The interval is in microseconds and the measured times are in milliseconds. With
            // 40000, a carry of 3 and 12 spent, 25000 us remain. At zero or below no new deadline
            // is set, so the next turn may run at once.
            const int64_t sleepUs = mDriveInterval - 1000 * (mWaitCarry + spent);
            RP_LOG(tolm::kLogDebug)
            ("||performance|| Run pts %lld total spend %lld sleep time %lld", (long long)t,
             (long long)spent, (long long)sleepUs);
            if (sleepUs >= 1) mWakeAtUs = SteadyMicros() + sleepUs;
        } else {
            // Keeps the next turns from loading again, and lets them come after a short pause
            // until the loaders are ready.
            mRequestData = 0;
            mWakeAtUs = SteadyMicros() + kNotReadySleepUs;
        }
    }
    if (!mRequestData) mWaitCarry = NowMs() - mRunStart;
}

// One step of the export: wait for the encoder, pick a time, load it, draw it, post the next step.
// A return at the first test ends the chain, and OnPlay, OnProduce or OnData has to start it
// again.
void VideoRenderPlugin::Compose() {
    tolm::TextureLoaderManager* loaders = getTextureLoaderManager();
    if (!mProduce || state() != kStatePlaying || !mInited || !loaders) return;
    // The sink's queue sets the pace (OutputBacklogGate): a busy encoder keeps a few frames
    // waiting, a held-up one fills its queue up to the count it reports as full, and never to the
    // data-task limit, past which frames are dropped.
    const std::shared_ptr<zerivo::PluginInterface> sink =
        mOutputLink ? mOutputLink->destination() : nullptr;
    // Asked only before a new time is taken, so a frame already loaded is not held back. The step
    // reposts itself instead of looping here, which lets messages such as stop or produce-stop run
    // between the waits.
    if (mRequestData && sink && sink->GetTaskQueue() &&
        mBacklogGate.ShouldWait(sink->GetTaskQueue()->GetDataTaskCount(), SteadyMicros())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::weak_ptr<zerivo::PluginInterface> weak = weak_from_this();
        GetTaskQueue()->PostTask(avbase::CoreTask::create(
            AVBASE_LOCATION("compose"), "compose_after_sink_backlog", avbase::kTaskTypeData,
            [weak] {
                std::shared_ptr<zerivo::PluginInterface> strong = weak.lock();
                if (strong) static_cast<VideoRenderPlugin*>(strong.get())->Compose();
            }));
        return;
    }
    // Guards NextTime: a call that comes while data is awaited keeps mCurPts, so no frame time is
    // skipped.
    if (mRequestData) {
        mCurPts = NextTime();
        if (PastOutputEnd(mCurPts)) {
            // The export ends with the outputs' time range: no frame at or past it is composed.
            RP_LOG(tolm::kLogInfo)
            ("compose reached the output end at pts %lld", (long long)mCurPts);
            return;
        }
        loaders->Load(mCurPts);
    }
    // Taken when the data is there without waiting. The next step is posted, not called, so the
    // stack does not grow and queued messages get their turn between frames.
    if (loaders->Ready() && loaders->UpdateNodes()) {
        ComposeDraw(mCurPts);
        if (sink && sink->GetTaskQueue()) {
            mBacklogGate.Note(sink->GetTaskQueue()->GetDataTaskCount(), SteadyMicros());
        }
        if (std::shared_ptr<Clock> clock = GetClock()) clock->UpdatePlayedTime(mCurPts);
        mRequestData = 1;
        std::weak_ptr<zerivo::PluginInterface> weak = weak_from_this();
        GetTaskQueue()->PostTask(avbase::CoreTask::create(
            AVBASE_LOCATION("compose"), "continue_compose", avbase::kTaskTypeData, [weak] {
                std::shared_ptr<zerivo::PluginInterface> strong = weak.lock();
                if (!strong) return;
                RP_LOG(tolm::kLogDebug)("render_engine continue to compose");
                static_cast<VideoRenderPlugin*>(strong.get())->Compose();
            }));
        return;
    }
    mRequestData = 0;
    // Started at the first unready step only, so repeated calls do not shorten the measured wait.
    // 0 stands for "not waiting", and ComposeDraw sets it back.
    if (mWaitSinceUs == 0) mWaitSinceUs = avbase::TimeMicros();
}

void VideoRenderPlugin::ComposeDraw(int64_t pts) {
    const int64_t start = avbase::TimeMicros();
    if (mWaitSinceUs != 0) {
        mComposeStats.waitUs += start - mWaitSinceUs;
        mWaitSinceUs = 0;
    }
    // Application texture callbacks replace the decoded planes: those frames are drawn.
    const bool callbacks = HasTextureCallbacks();
    // Frames that pass through are read from their decoded planes: their upload waits until a
    // draw needs it (DrawRoots), so a run of passed frames is never uploaded.
    UpdateUploadDeferral();
    // Pass-through is tried first and the GL draw is the fallback. After a draw mPassThrough is
    // told what was drawn, except with callbacks, whose pictures do not come from the held planes.
    if (!callbacks && mPassThrough.TryCompose(getRootNodes(), pts)) {
        ++mComposeStats.passThrough;
    } else {
        DrawRoots(pts);
        if (!callbacks) mPassThrough.NoteDrawn(getRootNodes(), pts);
    }
    // Waiting and drawing are summed apart, so the line logged in OnStop tells a slow source from
    // slow drawing.
    mComposeStats.drawUs += avbase::TimeMicros() - start;
    ++mComposeStats.frames;
}

// Draws the roots at the trigger's time while the encoder output is stamped with the camera
// frame's pts, so the encoded timing follows the camera and not the trigger.
void VideoRenderPlugin::EncoderPass(int64_t drawTime, int64_t framePts) {
    ++mRecordPasses;
    RunDueSetUp();
    if (tolm::TextureLoaderManager* loaders = getTextureLoaderManager()) loaders->UpdateNodes();
    UploadDeferredFrames();
    const int64_t start = avbase::TimeMillis();
    for (tolm::QVNNode* root : getRootNodes()) {
        // The encoder output is either the first child of a display root, as when the buffer
        // output hangs on the display output, or a root itself. A child gets the pts in any case,
        // a root only if it asks for a held pts. The pts must be set before drawNode, which
        // produces the output.
        tolm::QVNNode* child = root->FirstChild();
        auto* childOutput = child && child->GetName() == tolm::OutputNode::kEncoderName
                                ? tolm::RTTI_Cast<tolm::OutputNode>(child)
                                : nullptr;
        if (childOutput) {
            childOutput->SetHeldPts(framePts);
        } else if (root->GetName() == tolm::OutputNode::kEncoderName) {
            auto* output = tolm::RTTI_Cast<tolm::OutputNode>(root);
            if (output && output->IsPtsHeld()) output->SetHeldPts(framePts);
        }
        drawNode(root, drawTime);
    }
    RP_LOG(tolm::kLogVerbose)
    ("||performance|| Run pts %lld spend %lld", (long long)drawTime,
     (long long)(avbase::TimeMillis() - start));
    if (std::shared_ptr<Clock> clock = GetClock()) clock->UpdatePlayedTime(drawTime);
}

void VideoRenderPlugin::SendLagEvent(int64_t pts, int64_t spentMs) {
    char text[96];
    // Turns the pts from microseconds into milliseconds, while the time spent is in milliseconds
    // already: a pts of 1234567 and 250 give "playPts=1234ms&interval=250ms". Two full 64-bit
    // numbers still fit the buffer.
    std::snprintf(text, sizeof(text), "playPts=%llims&interval=%llims", (long long)(pts / 1000),
                  (long long)spentMs);
    SendEngineEventById(getOwnerId(), kLagEventId, 0, text);
}

}  // namespace zerivo::nerbo

#undef RP_LOG
