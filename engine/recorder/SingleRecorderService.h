#pragma once
// SingleRecorderService: the classic recorder service (one camera, one microphone, recording in
// parts that are later stitched). It owns eight component plugins in its caller's micro core
// (audio source 8, audio process, frame cache 9, audio encoder 5, video capture 16, video render
// 10, video encoder 3, muxer 1), the audio source's clock being the recording's time master (while
// background music is set, the clock of the audio render plugin that plays it), a
// record layout with its display and encoder outputs, the encoder settings and the application's
// callbacks.
//
// States: 1 created, 16 prepared (Init), 256 preview (SetDisplay / SetCaptureSurface), 4096
// recording (Start), 65536 stopping (Stop, until the frame cache reports the part's audio
// complete). A request outside its mask logs "<request> failed ,invalid state %d request state %d"
// and answers kRecorderErrWrongState.
// A part: Start opens the encoders and the file and switches the render output into record mode;
// the first camera frame pushed after Start is the part's time zero, and PCM pushed before that
// frame's capture time is cut off, so picture and sound share their zero. Stop takes every frame
// pushed before it and ends the part after its last picture (a whole number of frames); the part
// is finished (OnDuration, OnExit) once the frame cache has delivered its sound up to there.
// Background music (AddBackgroundMusic) plays through the music component's speaker; while it is
// set, a part's sound is the music span as the audio source serves it (pushed PCM is not
// recorded), in the music file's format. A tempo divides every part time: picture, sound and the
// part's end.
// Thread contract: every operation but StitchPart runs as a synchronous task on the service's own
// queue; component events (task done, progress) arrive as tasks on that queue.
// Callbacks are called on the service's queue thread.
// Ownership: held by std::shared_ptr; owns its components (released by UnInit) and keeps the
// callbacks until UnInit.

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/Speaker.h"
#include "engine/core/media/MemoryBlock.h"
#include "engine/recorder/AudioStreamInfo.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/SingleRecorderEncodeSettings.h"

namespace zerivo {
class MicroCoreHandler;
struct PasterConfig;
}  // namespace zerivo

namespace platform {
class GLSharegroup;
class OffscreenView;
}  // namespace platform

namespace zerivo::nerbo {

class AudioEncoderPlugin;
class AudioProcessPlugin;
class AudioRenderPlugin;
class AudioSourcePlugin;
class BufferOutputOption;
class DisplayOutputOption;
class FrameCachePlugin;
class MuxerPlugin;
class Option;
class RecordLayout;
class TesqoMirdleReporter;
class VideoCapturePlugin;
class VideoEncoderPlugin;
class VideoRenderPlugin;

class SingleRecorderService : public RecorderService {
  public:
    static constexpr const char* kPluginName = "single_recorder_service";
    static constexpr const char* kTypeName = "single_rec_ser";

    explicit SingleRecorderService(MicroCoreHandler* core, int32_t type = kRecorderServiceType);
    ~SingleRecorderService() override;

    void* RTTI_CastTo(uint64_t clsId) override;
    int32_t OnMsg(const std::shared_ptr<PluginMsg>& msg) override;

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
    int32_t Mute(bool quiet) override;
    int32_t AddBackgroundMusic(const RecorderBgMusicReq& req) override;

    // Waits until the camera frames and PCM handed over so far have gone through capture, render
    // and into the video encoder (a feeder that runs faster than real time calls it between
    // frames, so that no queue overflows). Not from the service queue.
    void FlushMedia();

    // The service state (one of the state bits), read on the service queue.
    int32_t GetState();
    // The encoder settings as collected so far, read on the service queue.
    SingleRecorderEncodeSettings GetEncodeSettings();
    // The share group of the render plugin's GL context (made now if still deferred): a context
    // the application makes in it fills the textures of CreateTexture before their frames are
    // pushed (rows bottom-up, at the capture surface's size). Null before Init.
    std::shared_ptr<platform::GLSharegroup> GetRenderShareGroup();
    // Picture passes the render plugin has drawn: one per pushed frame that asks for a picture.
    uint64_t GetRenderPassCount();

    // The speaker the music component plays through is made by `factory` from now on (null: the
    // engine's own). Process-wide, for tests that drive the speaker's unit themselves.
    static void SetMusicSpeakerFactory(std::function<SpeakerPtr(int32_t kind)> factory);

  private:
    // Runs fn as the named synchronous task of one operation.
    int32_t RunTask(const char* name, const std::function<int32_t()>& fn);
    // True when mState is in `mask`; else logs "<request> failed ,invalid state ..." and false.
    bool CheckState(const char* request, int32_t mask);
    void LogSendFailed(uint64_t typeId, int32_t code);
    // A message to a component through its own queue, answered with the handler's code.
    int32_t SendToComponent(const std::shared_ptr<TesqoPlugin>& plugin,
                            const std::shared_ptr<PluginMsg>& msg);

    // Component graph.
    int32_t createRecComp();
    int32_t buildRecGraph();
    int32_t componentPlay();
    int32_t componentPause();
    int32_t componentRelease();
    int32_t initAudioProcess();
    int32_t configAudioProcessStream(const std::string& path, int64_t startTime, int64_t duration,
                                     int64_t maxDuration, float tempo);
    // The audio process's mode message: mQuietAudio without music, 1 with it.
    int32_t sendAudioProcessMode();

    // Music component: the audio render plugin playing the music track, the recording's clock
    // master while music is set (mMusicMode 0).
    int32_t switchMusicComponent(int32_t oldMode, int32_t newMode);
    int32_t createMusicComponent();
    void linkMusicComponent();
    void unlinkMusicComponent();
    void destroyMusicComponent();
    int32_t startMusicComponent();
    int32_t stopMusicComponent();

    // Recording cycle.
    int32_t DoInit(const RecorderPrepareReq& req);
    int32_t DoUnInit();
    int32_t DoStart(const RecorderStartReq& req);
    int32_t DoStop();
    int32_t DoCancel();
    int32_t initVideoEncoder();
    int32_t initAudioEncoder();
    void unInitAudioEncoder(bool flush);
    int32_t initMuxer(const std::string& path);
    int64_t stopMuxer(bool getDurations);
    // Undoes a failed Start: closes what it opened, in reverse, and removes the part file.
    void undoStart(int32_t reached, const std::string& path);
    int32_t renderRecordMode();
    void renderPreviewMode();
    void disableBufferOutput();
    void flushVideoEncoder();
    int32_t OnTaskDone();
    void notifyError(int32_t code);
    int32_t OnRecorderTaskDone();
    int32_t OnFrameProgress(int64_t progress);
    // Ends a part whose record mode failed, as Cancel does from recording.
    int32_t cancelPart(const char* request);

    // Preview and layout.
    int32_t updateSceneLayout();
    int32_t updateOption(uint32_t id, const std::shared_ptr<Option>& option);
    int32_t updateOutputOption(const std::shared_ptr<platform::OffscreenView>& display);
    // The tiny view that a service without a display presents into: the layout draws the
    // picture (and feeds the encoder output) only through its display output.
    std::shared_ptr<platform::OffscreenView> privateView();
    // Without a display, previews into the private view, so that the render engine is set up
    // before the first part rather than during its first frames.
    void warmUpWithoutDisplay();
    // Points the layout's display output at `display` (removes it for null).
    void applyDisplayOutput(const std::shared_ptr<platform::OffscreenView>& display);

    // Hands the face placements of SetFace to the render plugin and forgets them; the caller
    // holds mFaceMutex.
    void sendFaceViews();
    // Removes the view of `vid` (when any) from the layout, the view maps and the pending face
    // placements; takes mFaceMutex.
    void forgetView(int32_t vid);

    // The render plugin's screenshot answer (TakePhoto): hands the pixels to OnPictureBack.
    void onScreenCaptureResp(int32_t width, int32_t height, const uint8_t* data);

    void Report(uint32_t eventId, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Components (service queue only).
    std::shared_ptr<AudioSourcePlugin> mAudioSourcePlugin;
    std::shared_ptr<AudioProcessPlugin> mAudioProcessPlugin;
    std::shared_ptr<FrameCachePlugin> mFrameCachePlugin;
    std::shared_ptr<AudioEncoderPlugin> mAudioEncoderPlugin;
    std::shared_ptr<VideoCapturePlugin> mVideoCapturePlugin;
    std::shared_ptr<VideoRenderPlugin> mVideoRenderPlugin;
    std::shared_ptr<VideoEncoderPlugin> mVideoEncoderPlugin;
    std::shared_ptr<MuxerPlugin> mMuxerPlugin;
    std::shared_ptr<AudioRenderPlugin> mAudioRenderPlugin;
    std::shared_ptr<NativeRecTextureCallback> mTextureCallback;
    std::shared_ptr<NativeRecCallback> mRecordCallback;
    std::shared_ptr<NativeScreenshotCallback> mScreenshotCallback;

    int32_t mMusicMode = 1;
    int32_t mQuietAudio = 0;
    int32_t mState = kStateCreated;
    // Read by StitchPart on its caller's thread.
    std::atomic<int64_t> mReportId{-1};
    int64_t mSid = 0;
    std::unique_ptr<TesqoMirdleReporter> mReporter;
    std::unique_ptr<RecordLayout> mLayout;
    std::shared_ptr<DisplayOutputOption> mDisplayOption;
    uint32_t mDisplayOptionId = 0;
    std::shared_ptr<BufferOutputOption> mBufferOption;
    uint32_t mBufferOptionId = 0;
    // The display given by SetDisplay, and the view a part without one presents into.
    std::shared_ptr<platform::OffscreenView> mDisplay;
    std::shared_ptr<platform::OffscreenView> mHiddenDisplay;
    // The textures CreateTexture made, which pushed texture frames may name.
    std::vector<int32_t> mTextureIds;
    int32_t mDisplayWidth = 0;
    int32_t mDisplayHeight = 0;
    bool mMirror = false;
    SingleRecorderEncodeSettings mEncode;
    // The music record: written on the service queue under mAudioInfoMutex, read by StitchPart
    // on its caller's thread through musicSnapshot().
    AudioStreamInfo mAudioInfo;
    mutable std::mutex mAudioInfoMutex;
    AudioStreamInfo musicSnapshot() const;
    std::mutex mRecordMutex;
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
    std::map<uint32_t, FacePlacement> mFaceViews;
    // View id (the caller's) -> the layout's action id of the view; action id -> the package of
    // an animated sticker, which face points place.
    std::map<int32_t, uint32_t> mViewActions;
    std::map<uint32_t, std::shared_ptr<const PasterConfig>> mViewConfigs;
    float mDisplayAspect = 0.0f;
    // The camera-surface transform of SetSurfaceMatrix: the surface's aspect (width / height),
    // the matrix from video to display coordinates, scratch for three mapped face points, and
    // the inverse matrix (both the identity until the first SetSurfaceMatrix).
    struct SurfaceTransform {
        float surfaceAspect = 0.0f;
        float forward[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        float points[6] = {};
        float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    };
    SurfaceTransform mSurfaceTransform;
    int64_t mProgress = 0;
    // Capture time of the part's last picture (-1: none yet) and the part's frame rate.
    int64_t mLastPartFramePts = -1;
    int32_t mPartFps = 30;
    // Where the running part's file ends, fixed by Stop (-1 before): the muxer cuts there.
    int64_t mPartEnd = -1;
    int64_t mMusicSeekTime = 0;
    // The part file of the running part, and whether Start made it.
    std::string mPartPath;
    // A part's audio starts with its first picture: PCM pushed before the capture time of the
    // part's first recorded frame is held, then cut to start there (kPartStartUnknown: no frame
    // yet; kNoTrim: no cut).
    struct PendingAudio {
        MallocBytes bytes;
        int32_t size = 0;
        int64_t pts = 0;
    };
    static constexpr int64_t kPartStartUnknown = -1;
    static constexpr int64_t kNoTrim = INT64_MIN;
    // Sends PCM to the audio source, without the samples before mPartAudioStart.
    int32_t forwardAudio(MallocBytes bytes, int32_t size, int64_t pts);
    // Sends the held PCM (cut at mPartAudioStart) and holds no more.
    void releasePendingAudio();
    int64_t mPartAudioStart = kNoTrim;
    std::vector<PendingAudio> mPendingAudio;
    int64_t mPendingAudioUs = 0;

    // Capture times of the last pushed frames: time never runs backward.
    int64_t mLastVideoPts = INT64_MIN;
    int64_t mLastAudioPts = INT64_MIN;
};

}  // namespace zerivo::nerbo
