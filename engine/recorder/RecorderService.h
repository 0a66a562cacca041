#pragma once
// RecorderService: the recorder plugin behind NativeRecorder. A caller fills a request record on
// its stack, calls one operation and reads back a code: 0 or positive on success, negative on
// failure. Services refuse a request in a state where it does not apply with
// kRecorderErrWrongState and a log line naming the request, the state and the accepted states.
// Operations that a service does not implement answer kRecorderErrNotSupported and do nothing.
//
// Calling order: construct in the caller's micro core with plugin type 12, SetClock, CommonInit,
// prepare and play control messages, then Init; any operations; then stop and unprepare control
// messages, a flush of the service's queue, UnInit and CommonUninit.
// Thread contract: operations may be called from any thread; a service runs each one (all but
// StitchPart) as a synchronous task on its own serial queue, the caller blocked until the result.
// Ownership: held by std::shared_ptr; records are borrowed for the call (see RecorderRequests.h).

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/recorder/NativeRecCallbacks.h"
#include "engine/recorder/RecorderRequests.h"

namespace zerivo::nerbo {

inline constexpr int32_t kRecorderServiceType = 12;
inline constexpr int32_t kRecorderErrWrongState = -20008011;
inline constexpr int32_t kRecorderErrNotSupported = -20008013;
inline constexpr int32_t kRecorderErrBadArgument = -2;
inline constexpr int32_t kRecorderErrNoEncoderOutput = -20011011;
inline constexpr int32_t kRecorderErrNoResource = -20011014;
// A pushed camera frame dropped because the render queue is full; the caller may offer it again.
inline constexpr int32_t kRecorderErrRenderQueueFull = -10000005;

class RecorderService : public TesqoPlugin {
  public:
    // State bits of a service; a request is accepted by a mask of them.
    static constexpr int32_t kStateCreated = 0x1;
    static constexpr int32_t kStatePrepared = 0x10;
    static constexpr int32_t kStatePreview = 0x100;
    static constexpr int32_t kStateRecording = 0x1000;
    static constexpr int32_t kStateStopping = 0x10000;

    using TesqoPlugin::TesqoPlugin;
    ~RecorderService() override;

    virtual int32_t Init(const RecorderPrepareReq& req) = 0;
    // Releases what Init made. It is also the plugin base's uninitialisation hook, so
    // CommonUninit runs it once more: a second call finds nothing to release and answers 0.
    int32_t UnInit() override = 0;
    virtual int32_t Start(const RecorderStartReq& req) = 0;
    virtual int32_t Stop() = 0;
    virtual int32_t Cancel() = 0;
    virtual int32_t CreateTexture() = 0;
    virtual int32_t SetEncodeParam(const RecorderSetEncodeParamReq& req) = 0;
    virtual int32_t SetVideoSize(const RecorderVideoSizeReq& req) = 0;
    // Joins the part files into `output`; runs on the caller's thread.
    virtual int32_t StitchPart(const char* const* paths, int32_t count, const char* output) = 0;
    virtual int32_t SetDisplay(const RecorderSetDisplayReq& req) = 0;
    virtual int32_t SetDisplaySize(const RecorderSetDisplaySizeReq& req) = 0;
    virtual int32_t SetSurfaceMatrix(const RecorderSurfaceMatrixReq& req) = 0;
    virtual int32_t SetCaptureSurface(const RecorderSetCaptureSurfaceReq& req) = 0;
    virtual int32_t SetBeautyLevel(const RecorderBeautyLevelReq& req) = 0;
    virtual int32_t ApplyFilter(const RecorderFilterReq& req) = 0;
    virtual int32_t RemoveFilter() = 0;
    virtual int32_t ApplyAnimationFilter(const RecorderAnimationFilterReq& req) = 0;
    virtual int32_t UpdateAnimationFilter(const RecorderUpdateAnimationFilterReq& req) = 0;
    virtual int32_t RemoveAnimationFilter() = 0;
    virtual int32_t AddGif(const RecorderAddGifReq& req) = 0;
    virtual int32_t AddImage(const RecorderAddImageReq& req) = 0;
    virtual int32_t AddImageData(const RecorderAddImageDataReq& req) = 0;
    virtual int32_t DeleteView(const RecorderDeleteViewReq& req) = 0;
    virtual int32_t SetFace(const RecorderSetFaceReq& req) = 0;
    virtual int32_t AddVideoFrame(const RecorderVideoFrameReq& req) = 0;
    // Takes req.data (left empty) whatever the answer.
    virtual int32_t AddAudioFrame(RecorderAudioFrameReq& req) = 0;
    virtual int32_t TakePhoto(const RecorderTakePhotoReq& req) = 0;
    virtual int32_t UpdateViewPosition(const RecorderUpdateViewReq& req) = 0;
    virtual int32_t MapScreenToOriginalPreview(const RecorderMapPointReq& req) = 0;
    virtual int32_t SetVideoFlip(const RecorderVideoFlipReq& req) = 0;
    virtual int32_t SetAudioSeek(const RecorderBgMusicSeekReq& req) = 0;
    virtual int32_t SetVideoTempo(const RecorderTempoReq& req) = 0;
    virtual int32_t ForceRenderDestroyCallback() = 0;
    virtual int32_t SetTextureCallback(std::shared_ptr<NativeRecTextureCallback> callback) = 0;
    virtual int32_t SetRecordCallback(std::shared_ptr<NativeRecCallback> callback) = 0;
    virtual int32_t SetScreenshotCallback(std::shared_ptr<NativeScreenshotCallback> callback) = 0;

    // Not every service implements these: the default answers kRecorderErrNotSupported.
    virtual int32_t Mute(bool quiet);
    virtual int32_t AddBackgroundMusic(const RecorderBgMusicReq& req);
    virtual int32_t StartPreview();
    virtual int32_t SetPureColorBorder(const RecorderPureColorBorderReq& req);
    virtual int32_t RemovePureColorBorder(const RecorderRemovePureColorBorderReq& req);
    // The new layout's id, or a failure.
    virtual int32_t AddCaptureLayout(const MsgCreateLayout& req);
    virtual int32_t UpdateCaptureLayout(const MsgUpdateLayout& req);
    virtual int32_t RemoveCaptureLayout(const MsgRemoveLayout& req);
    virtual int32_t SetBackgroundColor(const MsgSetBackgroundColor& req);
    virtual int32_t SetBackgroundBuffer(const MsgSetBackgroundBuffer& req);
    virtual int32_t SetBackgroundDisplayMode(const MsgSetBackgroundDisplayMode& req);
    virtual int32_t ClearBackground(const MsgClearBackground& req);
    virtual int32_t AddAudioSource(const RecorderAddAudioSourceReq& req);
    virtual int32_t UpdateAudioSource(const RecorderUpdateAudioSourceReq& req);
    virtual int32_t RemoveAudioSource(const RecorderRemoveAudioSourceReq& req);
    virtual int32_t ConfigAec(const RecorderConfigAECReq& req);

  protected:
    using TesqoPlugin::Init;
};

}  // namespace zerivo::nerbo
