#pragma once
// MultiRecorderService: the recorder service for several sources. Nine component plugins in its
// caller's micro core: timeline 7 (the only master of recording time: four clocks follow its
// played time), multi audio source 8 (mixes the audio sources), audio process (own id pool), frame
// cache 9, audio encoder 5, video capture 16, video render 10, video encoder 3, muxer 1. The
// picture comes from the capture plugin through a BaseLayout of capture layers, backgrounds and
// pure-colour borders. No background music and no mute (both answer 0 and do nothing).
//
// States: 1 created, 16 prepared (Init), 256 preview (StartPreview, SetDisplay, SetCaptureSurface),
// 4096 recording (Start), 65536 stopping (Stop, until the frame cache reports the part done).
// A request outside its mask logs "<request> failed ,invalid state %d request state %d" and
// answers kRecorderErrWrongState. A part plays the components (timeline last) and pauses them
// again (timeline first); the encoders and the muxer live from Start to the part's end.
// Thread contract: every operation but StitchPart runs as a synchronous task on the service's own
// queue; component events arrive as messages on that queue; callbacks are called there.
// Ownership: held by std::shared_ptr; owns its components from Init to UnInit. The audio sources,
// the echo-cancellation configuration and the tempo survive UnInit.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/plugin/ElapsedClock.h"
#include "engine/recorder/AudioAECConfig.h"
#include "engine/recorder/AudioSourceEntry.h"
#include "engine/recorder/RecorderEncodeSettings.h"
#include "engine/recorder/RecorderService.h"

namespace zerivo {
class MicroCoreHandler;
struct PasterConfig;
}  // namespace zerivo

namespace platform {
class OffscreenView;
}  // namespace platform

namespace zerivo::nerbo {

class AudioEncoderPlugin;
class AudioProcessPlugin;
class BaseLayout;
class BufferOutputOption;
class DisplayOutputOption;
class FrameCacheProgressReq;
class FrameCachePlugin;
class FrameProgressReq;
class MultiAudioSourcePlugin;
class MuxerPlugin;
class Option;
class RecorderTaskDoneReq;
class RenderScreenCaptureRsp;
class TesqoMirdleReporter;
class TimelinePlugin;
class VideoCapturePlugin;
class VideoEncoderPlugin;
class VideoRenderPlugin;

class MultiRecorderService : public RecorderService {
  public:
    static constexpr const char* kPluginName = "multi_recorder_service";
    static constexpr const char* kTypeName = "multi_rec_ser";
    // Mask of OnFrameProgress: recording or stopping.
    static constexpr int32_t kProgressStates = kStateRecording | kStateStopping;

    // `timelineNowNs` is the timeline's time source (monotonic ns); empty means the steady clock.
    // When given, pushed frames are taken to be stamped with it (µs = ns / 1000).
    explicit MultiRecorderService(MicroCoreHandler* core, int32_t type = kRecorderServiceType,
                                  ElapsedClock::NowNanos timelineNowNs = {});
    ~MultiRecorderService() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    // Operations of RecorderService.
    int32_t Init(const RecorderPrepareReq& req) override;
    int32_t UnInit() override;
    int32_t Start(const RecorderStartReq& req) override;
    int32_t Stop() override;
    int32_t Cancel() override;
    int32_t CreateTexture() override;
    int32_t SetEncodeParam(const RecorderSetEncodeParamReq& req) override;
    int32_t SetVideoSize(const RecorderVideoSizeReq& req) override;
    int32_t StitchPart(const char* const* paths, int32_t count, const char* output) override;
    int32_t SetDisplay(const RecorderSetDisplayReq& req) override;
    int32_t SetDisplaySize(const RecorderSetDisplaySizeReq& req) override;
    int32_t SetSurfaceMatrix(const RecorderSurfaceMatrixReq& req) override;
    int32_t SetCaptureSurface(const RecorderSetCaptureSurfaceReq& req) override;
    int32_t SetBeautyLevel(const RecorderBeautyLevelReq& req) override;
    int32_t ApplyFilter(const RecorderFilterReq& req) override;
    int32_t RemoveFilter() override;
    int32_t ApplyAnimationFilter(const RecorderAnimationFilterReq& req) override;
    int32_t UpdateAnimationFilter(const RecorderUpdateAnimationFilterReq& req) override;
    int32_t RemoveAnimationFilter() override;
    int32_t AddGif(const RecorderAddGifReq& req) override;
    int32_t AddImage(const RecorderAddImageReq& req) override;
    int32_t AddImageData(const RecorderAddImageDataReq& req) override;
    int32_t DeleteView(const RecorderDeleteViewReq& req) override;
    int32_t SetFace(const RecorderSetFaceReq& req) override;
    int32_t AddVideoFrame(const RecorderVideoFrameReq& req) override;
    int32_t AddAudioFrame(RecorderAudioFrameReq& req) override;
    int32_t TakePhoto(const RecorderTakePhotoReq& req) override;
    int32_t UpdateViewPosition(const RecorderUpdateViewReq& req) override;
    int32_t MapScreenToOriginalPreview(const RecorderMapPointReq& req) override;
    int32_t SetVideoFlip(const RecorderVideoFlipReq& req) override;
    int32_t SetAudioSeek(const RecorderBgMusicSeekReq& req) override;
    int32_t SetVideoTempo(const RecorderTempoReq& req) override;
    int32_t ForceRenderDestroyCallback() override;
    int32_t SetTextureCallback(std::shared_ptr<NativeRecTextureCallback> callback) override;
    int32_t SetRecordCallback(std::shared_ptr<NativeRecCallback> callback) override;
    int32_t SetScreenshotCallback(std::shared_ptr<NativeScreenshotCallback> callback) override;
    // 0, nothing changes: this service has neither mute nor background music.
    int32_t Mute(bool quiet) override;
    int32_t AddBackgroundMusic(const RecorderBgMusicReq& req) override;

    // Operations of the multi-source service.
    int32_t StartPreview() override;
    int32_t SetPureColorBorder(const RecorderPureColorBorderReq& req) override;
    int32_t RemovePureColorBorder(const RecorderRemovePureColorBorderReq& req) override;
    int32_t AddCaptureLayout(const MsgCreateLayout& req) override;
    int32_t UpdateCaptureLayout(const MsgUpdateLayout& req) override;
    int32_t RemoveCaptureLayout(const MsgRemoveLayout& req) override;
    int32_t SetBackgroundColor(const MsgSetBackgroundColor& req) override;
    int32_t SetBackgroundBuffer(const MsgSetBackgroundBuffer& req) override;
    int32_t SetBackgroundDisplayMode(const MsgSetBackgroundDisplayMode& req) override;
    int32_t ClearBackground(const MsgClearBackground& req) override;
    int32_t AddAudioSource(const RecorderAddAudioSourceReq& req) override;
    int32_t UpdateAudioSource(const RecorderUpdateAudioSourceReq& req) override;
    int32_t RemoveAudioSource(const RecorderRemoveAudioSourceReq& req) override;
    int32_t ConfigAec(const RecorderConfigAECReq& req) override;

    // Waits until the camera frames and PCM handed over so far have gone through the capture,
    // render and encoder queues (a feeder faster than real time calls it between frames), then
    // runs one timeline step (recording time read from the time source now) and waits until the
    // components have taken it. Not from the service queue.
    void FlushMedia();
    // The service state, read on the service queue.
    int32_t GetState();
    // The encoder settings as collected so far, read on the service queue.
    RecorderEncodeSettings GetEncodeSettings();
    // The audio process plugin and the multi audio source plugin (diagnostics and tests); null
    // before Init and after UnInit.
    std::shared_ptr<AudioProcessPlugin> GetAudioProcessPlugin();
    std::shared_ptr<MultiAudioSourcePlugin> GetMultiAudioSourcePlugin();
    // Picture passes the render plugin has drawn (0 before Init). Not from the service queue.
    uint64_t GetRenderPassCount();

  protected:
    void OnNotifyReferenceTime(int64_t timeUs) override;

  private:
    // Runs fn as the named synchronous task of one operation.
    int32_t RunTask(const char* name, const std::function<int32_t()>& fn);
    // True when mState is in `mask`; else logs "<request> failed ,invalid state ..." and false.
    bool CheckState(const char* request, int32_t mask);
    void LogSendFailed(uint64_t typeId, int32_t code);
    // A message to a component through its own queue, answered with the handler's code.
    int32_t SendToComponent(const std::shared_ptr<TesqoPlugin>& plugin,
                            const std::shared_ptr<PluginMsg>& msg);
    void Report(uint32_t eventId, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Message table entries (the table answers 0 to the sender whatever they return).
    int32_t onTaskDoneMsg(const std::shared_ptr<RecorderTaskDoneReq>& msg);
    int32_t onFrameProgressMsg(const std::shared_ptr<FrameProgressReq>& msg);
    int32_t onFrameCacheProgressMsg(const std::shared_ptr<FrameCacheProgressReq>& msg);
    int32_t onScreenCaptureMsg(const std::shared_ptr<RenderScreenCaptureRsp>& msg);

    // Component graph.
    int32_t DoInit(const RecorderPrepareReq& req);
    int32_t DoUnInit();
    int32_t createRecComp();
    int32_t initAudioProcess();
    int32_t buildRecGraph();
    int32_t componentPlay();
    int32_t componentPause();
    int32_t componentRelease();
    void notifyError(int32_t code);

    // Recording cycle.
    // Largest channel count of the mixed tracks, clamped to 1..2; 1 without tracks.
    int32_t trackChannels() const;
    int32_t configRecordComponent();
    int32_t initVideoEncoder();
    int32_t initAudioEncoder();
    void unInitAudioEncoder(bool flush);
    int32_t initMuxer(const std::string& path);
    int64_t stopMuxer(bool finish);
    int32_t renderRecordMode();
    // Switches the render output to recording and opens the part at the capture, timed from
    // the instant recording time began; once per part (a failure ends the part).
    void enterRecordMode();
    void renderPreviewMode();
    void disableBufferOutput();
    void flushVideoEncoder();
    int32_t OnTaskDone();
    int32_t OnRecorderTaskDone();
    int32_t OnFrameProgress(int64_t progress);
    // Recording cycle (part helpers).
    // Ends the running part without a file, as Cancel does (also when record mode fails).
    int32_t cancelPart(const char* request);
    // The running part's file: removed when the part is cancelled; StitchPart neither reads nor
    // writes it.
    std::string mPartPath;

    // Preview and layout.
    int32_t updateSceneLayout();
    int32_t updateOption(uint32_t id, const std::shared_ptr<Option>& option);
    int32_t updateOutputOption(const std::shared_ptr<platform::OffscreenView>& display);
    void onScreenCaptureResp(int32_t width, int32_t height, const uint8_t* data);

    // Layout, preview and views (helpers).
    // Rebuilds the scene when an output exists (a failure is logged).
    void refreshScene();
    // Removes the view of `vid` (when any) from the layout, the view maps and the pending face
    // placements; takes mFaceMutex.
    void forgetView(int32_t vid);
    // Hands the face placements of SetFace to the render plugin and forgets them; the caller
    // holds mFaceMutex (AddVideoFrame, before the frame).
    void sendFaceViews();
    // Without a display the layout's picture is drawn into a tiny view of the service's own: the
    // layout composes layer 0 (which the recording's layers take) only for a display output.
    void applyPrivateDisplay();
    // The display of SetDisplay, the private view; the textures of CreateTexture.
    std::shared_ptr<platform::OffscreenView> mDisplay;
    std::shared_ptr<platform::OffscreenView> mPrivateDisplay;
    std::vector<int32_t> mTextureIds;

    // Components (service queue only).
    std::shared_ptr<TimelinePlugin> mTimelinePlugin;
    std::shared_ptr<MultiAudioSourcePlugin> mMultiAudioSourcePlugin;
    std::shared_ptr<AudioProcessPlugin> mAudioProcessPlugin;
    std::shared_ptr<FrameCachePlugin> mFrameCachePlugin;
    std::shared_ptr<AudioEncoderPlugin> mAudioEncoderPlugin;
    std::shared_ptr<VideoCapturePlugin> mVideoCapturePlugin;
    std::shared_ptr<VideoRenderPlugin> mVideoRenderPlugin;
    std::shared_ptr<VideoEncoderPlugin> mVideoEncoderPlugin;
    std::shared_ptr<MuxerPlugin> mMuxerPlugin;
    // True once the audio process plugin took its create request (UnInit undoes only that).
    bool mAudioProcessReady = false;
    const ElapsedClock::NowNanos mTimelineNowNs;

    std::shared_ptr<NativeRecTextureCallback> mTextureCallback;
    std::shared_ptr<NativeRecCallback> mRecordCallback;
    std::shared_ptr<NativeScreenshotCallback> mScreenshotCallback;

    uint32_t mState = kStateCreated;
    // Read by StitchPart on its caller's thread.
    std::atomic<int64_t> mReportId{-1};
    int64_t mSid = 0;
    std::unique_ptr<TesqoMirdleReporter> mReporter;
    std::unique_ptr<BaseLayout> mLayout;
    std::shared_ptr<DisplayOutputOption> mDisplayOption;
    std::shared_ptr<BufferOutputOption> mBufferOption;
    uint32_t mDisplayOptionId = 0;
    uint32_t mBufferOptionId = 0;
    int32_t mDisplayWidth = 0;
    int32_t mDisplayHeight = 0;
    // mCodecType, mVideoWidth, mVideoHeight, mGop, mBitrate, mRotation, mCrf, mFps, mQuality and
    // mAudioBitrate: the classic service's settings and key table.
    RecorderEncodeSettings mEncode;
    int32_t mEffectDisplayId = 0;
    int32_t mAnimationFilterId = 0;
    std::mutex mRecordMutex;
    float mTempo = 1.0f;
    int64_t mMaxDuration = 15000000;
    int64_t mProgress = 0;

    // Audio sources.
    int32_t mNextAudioId = 0;
    AudioSourceList mAudioTracks;
    std::shared_ptr<AudioAECConfig> mAecConfig;

    // Views: view id -> layout action id; action id -> parsed sticker package of face views.
    std::unordered_map<int32_t, uint32_t> mViewActions;
    std::unordered_map<uint32_t, std::shared_ptr<const PasterConfig>> mViewConfigs;
    // A view's latest face placement, sent with the next camera frame (lock order: mFaceMutex,
    // then mRecordMutex).
    struct FacePlacement {
        float x = 0.0f;
        float y = 0.0f;
        float width = 0.0f;
        float height = 0.0f;
        float angle = 0.0f;
    };
    std::mutex mFaceMutex;
    std::unordered_map<uint32_t, FacePlacement> mFaceViews;
    float mDisplayAspect = 0.0f;
    float mCaptureAspect = 0.0f;
    // Display mapping matrix of SetSurfaceMatrix and its inverse (identity until set).
    struct SurfaceTransform {
        float forward[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    };
    SurfaceTransform mSurfaceTransform;
};

}  // namespace zerivo::nerbo
