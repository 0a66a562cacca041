#pragma once
// VideoRenderPlugin: the plugin that owns the GL side of one editor, recorder or mix composer.
// It builds the node trees of a layout's RenderScene through its Canvas base, asks the plugin at
// the source end of its input link (the video pool) for the frames the loaders need, and composes
// frames three ways:
//   preview (mode 0, scene drive mode 0): a 1 ms looper draws when the clock's reference time has
//     advanced by a drive interval (budgeted), or when forced (RenderRequestDrawReq, a seek);
//   export (mode 1): a chain of "continue_compose" data tasks advances mComposePts by the frame
//     interval per drawn frame while the encoder accepts frames (produce start/stop messages);
//     a frame with nothing to compose (one 1:1 stream into a buffer output, no application
//     texture callbacks) is copied from the decoded planes without a GL pass;
//   recording (scene drive mode 1): frames pushed on the input link drive an encoder pass that
//     stamps the output with the last arrived capture time.
// Application textures: RenderCreateTexture makes textures that an application fills from a
// context of the render context's share group (RenderShareGroup); a pushed frame without pixels
// whose second index names one of them shows that texture on its stream's loader.
// Output nodes hand frames to Output, which stamps the frame interval as duration and sends a
// VideoEncoderFrameData on the output link. A draw that takes 81 ms or more sends event 10302
// ("playPts=%llims&interval=%llims", priority 0) for the owner's report id.
//
// Requests (RenderInit ... RenderCheckFragDepthCallback) run as named tasks on the plugin's queue
// and wait for their result; the same handlers serve the messages of VideoRenderPluginMsgs.h that
// arrive through the message centre. Codes: -10007009 scene before RenderInit, -10007008 null
// option, -10000007 frame before RenderInit, -1 draw-to-buffer without a display node or with a
// target smaller than the picture, -1 a screen capture of a display with no picture (an unknown
// node is only logged); a scene whose rate is not a finite positive number, or whose
// size is below 1, is refused (logged, 0x80000066) and the previous scene stays.
//
// Options: nodes take option values only while a request applies them (scene, scene by
// parameter, option requests). The owner may change an option in place between its requests; the
// render thread never reads an option outside a request.
//
// GL: the engine's context is made at the thread's first GL need (a draw, an upload, a texture
// request, the application's set-up or destroy callback), so an export whose frames all pass
// through never starts the GL driver. The application's set-up callback waits for that need: it
// runs at once when the context exists, else just before the first draw, capture or texture
// request; its destroy callback is skipped while its set-up never ran (a destroy callback given
// without a set-up one always runs).
//
// Thread contract: every handler, the looper, the compose chain and the output calls run on the
// plugin's own queue thread, which owns the GL context and the thread's render engine; no member
// is locked. The request functions may be called from any thread (inline on the queue thread).
// SetElapsedClock is for set-up, before the plugin runs. The play loop measures its runs with
// TimeMillis (which a test clock hook may replace) and waits out the rest of a drive interval by
// the steady clock.
// Ownership: held by std::shared_ptr like every plugin; the looper holds it weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/layout/OutputBacklogGate.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/layout/VideoRenderPluginPassThrough.h"
#include "engine/model/Canvas.h"
#include "engine/model/VideoFrameRequester.h"
#include "renderer/nodes/VideoFrameOutput.h"
#include "renderer/rhi/Texture.h"

namespace platform {
class GLSharegroup;
}  // namespace platform

namespace zerivo {
class PluginLinkInfo;
}  // namespace zerivo

namespace zerivo::nerbo {

class ElapsedClock;
class RenderVideoFrameData;

// Codes of the render plugin beyond the canvas's.
inline constexpr int32_t kRenderErrorNotSetUp = -10000007;

class VideoRenderPlugin : public TesqoPlugin,
                          public VideoFrameOutput,
                          public VideoFrameRequester,
                          public Canvas {
  public:
    static constexpr int32_t kDefaultId = 10;
    static constexpr int64_t kLagThresholdMs = 81;
    static constexpr uint32_t kLagEventId = 10302;
    static constexpr int64_t kNotReadySleepUs = 2000;

    AVBASE_RTTI_CLASS_ID(VideoRenderPlugin)

    explicit VideoRenderPlugin(MicroCoreHandler* core, int32_t id = kDefaultId);
    ~VideoRenderPlugin() override;

    void* RTTI_CastTo(uint64_t cls_id) override;

    // Request interface (named tasks on the own queue, waiting for the result).
    int32_t RenderInit(int64_t reportId);
    int32_t RenderReqScene(std::shared_ptr<RenderScene> scene);
    int32_t RenderReqOption(uint32_t actionId, std::shared_ptr<Option> option, uint32_t extra = 0);
    int32_t RenderReqSceneByParam(std::shared_ptr<RenderScene> scene, uint32_t id);
    // The new texture's GL name.
    int32_t RenderCreateTexture(uint32_t format);
    int32_t RenderReleaseTexture();
    int32_t RenderFileStreamList(FileStreamList list);
    int32_t RenderReqDrawToBuffer(int64_t time, std::shared_ptr<RenderBufferTarget> target);
    // 0 when fragment depth can be written, else -1.
    int32_t RenderCheckFragDepthCallback();
    // The share group of the render context (made now when it was deferred), for an application
    // context that fills the textures of RenderCreateTexture; null before RenderInit.
    std::shared_ptr<platform::GLSharegroup> RenderShareGroup();
    // Any other message, handled on the own queue as if it came through the message centre;
    // answers the handler's result.
    int32_t RenderRequest(const std::shared_ptr<zerivo::PluginMsg>& msg);

    void SetElapsedClock(std::shared_ptr<ElapsedClock> clock);
    // On (the default): export frames that need no composing skip the GL pass (see
    // VideoRenderPluginPassThrough.h). Off: every frame is drawn (for comparisons).
    void SetPassThroughEnabled(bool enabled);

    // VideoFrameOutput.
    bool HasOutput() override;
    bool Output(std::shared_ptr<VideoFrame> frame) override;
    uint64_t GetOutputSink() override;
    // VideoFrameRequester.
    void asyncReqVideoFrame(uint32_t streamId, uint32_t partIndex, int64_t streamTime,
                            int64_t timelineTime) override;

    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t AddInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t RemoveInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;

    // Read on the own queue (tests and owners use ReceiveSyncTask).
    int32_t mode() const { return mMode; }
    int32_t driveMode() const { return mDriveMode; }
    int64_t frameInterval() const { return mFrameInterval; }
    int64_t driveInterval() const { return mDriveInterval; }
    int64_t intervalBudget() const { return mIntervalBudget; }
    int64_t lastPts() const { return mLastPts; }
    bool inited() const { return mInited != 0; }
    bool produce() const { return mProduce != 0; }

    // Where the compose chain (mode 1) spends its time: waiting for frames after asking for them,
    // and drawing the roots (output nodes' read-back and conversion included).
    struct ComposeStats {
        uint64_t frames = 0;
        // Of the frames, those that went from the decoded planes to the output without a draw.
        uint64_t passThrough = 0;
        int64_t waitUs = 0;
        int64_t drawUs = 0;
    };
    ComposeStats composeStats() const { return mComposeStats; }
    // Encoder passes of recording (one draw of every root per pushed frame that asks for one).
    uint64_t recordPasses() const { return mRecordPasses; }

  protected:
    using TesqoPlugin::Init;
    int32_t UnInit() override;
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    void OnNotifyReferenceTime(int64_t time_us) override;
    int32_t OnPlay(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnPause(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnStop(const std::shared_ptr<zerivo::PluginMsg>& msg) override;

  private:
    // Dispatch of one message; the handler's result (0 for messages it does not know).
    int32_t HandleMsg(const zerivo::PluginMsg& msg);
    int32_t OnInit(const RenderInitReq& req);
    int32_t OnUninit();
    int32_t OnScene(const RenderRequestSceneReq& req);
    int32_t OnSceneByParam(const RenderRequestSceneByParamReq& req);
    int32_t OnOption(const RenderRequestOptionReq& req);
    int32_t OnAddAnimation(const RenderRequestAddFrameAnimationReq& req);
    int32_t OnRemoveAnimation(const RenderRequestRemoveAnimationReq& req);
    int32_t OnClearAnimation(const RenderRequestClearAnimationReq& req);
    int32_t OnCreateTexture(const RenderCreateTextureReq& req);
    int32_t OnReleaseTexture();
    int32_t OnFileStreamList(const RenderFileStreamListReq& req);
    int32_t OnMode(const RenderRequestModeReq& req);
    int32_t OnRefreshForce();
    int32_t OnDrawToBuffer(const RenderDrawToBufferReq& req);
    int32_t OnAsyncCapture(const RenderAsyncScreenCaptureReq& req);
    int32_t OnScreenCapture(const RenderScreenCaptureReq& req);
    int32_t OnSetCallback(const RenderSetCallbackReq& req);
    int32_t OnProduce(bool start);

    // Runs fn as a named task on the own queue and waits for its result.
    int32_t Invoke(const avbase::Location& location, const std::function<int32_t()>& fn);
    // Frame interval, drive interval and budget from the scene; false (logged, nothing changed)
    // when a rate is not a finite positive number or a side is below 1.
    bool ApplyRates(const RenderScene& scene);
    void SetDriveMode(int32_t driveMode);
    int64_t NextTime();
    // True when every output root with a time range in force ends at or before pts (and at least
    // one such root exists): an export composes nothing past its outputs' end.
    bool PastOutputEnd(int64_t pts);
    int64_t NowMs() const;
    static int64_t SteadyMicros();
    // Uploads the frames whose upload the loaders deferred; every GL draw of the roots comes after.
    void UploadDeferredFrames();
    // Uploads wait for a draw while frames may pass through (composer mode driven by the compose
    // chain, the pass-through on, no application texture callbacks); otherwise frames upload on
    // arrival.
    void UpdateUploadDeferral();
    bool HasTextureCallbacks() const;
    // The application texture a pushed frame stands for (a frame without pixels whose second
    // index names a texture of RenderCreateTexture), else 0.
    uint32_t ApplicationTextureOf(const RenderVideoFrameData& record,
                                  const VideoFrame* frame) const;
    // Hands `frame` to the loader of `index` drawn from application texture `texture`.
    void LoadApplicationTexture(int32_t index, uint32_t texture, std::shared_ptr<VideoFrame> frame);
    // Runs an application callback (set-up, destroy), which may call GL directly, with the
    // engine's deferred GL context made first; nothing without a callback.
    void CallWithContext(const std::function<void()>& callback);
    // The set-up callback now when the context exists, else at the next RunDueSetUp.
    void ScheduleSetUp();
    // Before GL work: the set-up callback that waits for it.
    void RunDueSetUp();
    // The destroy callback, unless the set-up callback never ran.
    void RunDestroy();
    void DrawRoots(int64_t pts);
    // DrawRoots, counted in the compose statistics.
    void ComposeDraw(int64_t pts);
    void PlayLoop();
    void Compose();
    void EncoderPass(int64_t drawTime, int64_t framePts);
    void SendLagEvent(int64_t pts, int64_t spentMs);

    std::shared_ptr<zerivo::PluginLinkInfo> mInputLink;
    std::shared_ptr<zerivo::PluginLinkInfo> mOutputLink;
    int64_t mLastFramePts = 0;
    uint8_t mFrameArrived = 0;
    int32_t mMode = 0;
    int32_t mDriveMode = 1;
    uint8_t mRequestData = 1;
    int64_t mComposePts = 0;
    int64_t mFrameInterval = 40000;
    double mOutputFps = 25.0;
    int64_t mSyncSignal = -1;
    int64_t mLastPts = -1;
    int64_t mCurPts = 0;
    int64_t mDriveInterval = 0;
    int64_t mIntervalBudget = 0;
    int64_t mRunStart = -1;
    int64_t mDrawStart = 0;
    uint8_t mInBackground = 0;
    uint8_t mForceDraw = 0;
    uint8_t mInited = 0;
    std::vector<tolm::Ref<tolm::Texture>> mTextures;
    int64_t mWaitCarry = 0;
    std::shared_ptr<RenderFramePromise> mFramePromise;
    int64_t mCallbackStreamId = 0;
    tolm::FrameLoader::CustomRenderCallback mCustomRenderCallback;
    tolm::FrameLoader::TextureRenderCallback mTextureRenderCallback;
    tolm::FrameLoader::BufferRenderCallback mBufferRenderCallback;
    std::function<void()> mDestroyCallback;
    std::function<void()> mSetupCallback;
    // The set-up callback waits for the first GL need.
    bool mSetUpDue = false;
    uint8_t mProduce = 1;
    avbase::LooperHandle mLooper;
    std::shared_ptr<ElapsedClock> mElapsedClock;
    // Steady-clock microseconds before which the looper does not run the play loop again: the
    // rest of a drive interval is waited for without blocking the queue.
    int64_t mWakeAtUs = 0;
    ComposeStats mComposeStats;
    uint64_t mRecordPasses = 0;
    VideoRenderPluginPassThrough mPassThrough;
    OutputBacklogGate mBacklogGate;
    // Monotonic microseconds when the composer started waiting for frames; 0 when not waiting.
    int64_t mWaitSinceUs = 0;
};

}  // namespace zerivo::nerbo
