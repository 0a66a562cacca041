// The preview side of SingleRecorderService: display and capture surface, the camera-surface
// transform and the mapping of screen points back to the camera picture, pushed camera frames
// (pixel buffers, or textures of CreateTexture that the application filled from a context of the
// render plugin's share group) and microphone PCM, photos of the display, the application's
// callbacks and render hooks, and handing the layout's scene and options to the render plugin.

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/layout/RecordLayout.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/recorder/AudioSourcePlugin.h"
#include "engine/recorder/RecorderEffectOptions.h"
#include "engine/recorder/RecorderViewOptions.h"
#include "engine/recorder/SingleRecorderLog.h"
#include "engine/recorder/SingleRecorderService.h"
#include "engine/recorder/VideoCaptureMessages.h"
#include "engine/recorder/VideoCapturePlugin.h"
#include "platform/gl/OffscreenView.h"
#include "platform/media/SampleBuffer.h"
#include "renderer/options/DisplayOutputOption.h"

namespace zerivo::nerbo {

namespace single_recorder_preview_detail {

// Keeps the picture on screen and feeds pushed camera frames and PCM into the recorder. Display
// changes are written into the layout and one long-lived output option, then sent as that option,
// as a whole scene or as both. While no display is set, a small hidden view can stand in so that
// the scene still has an output. Pushed pictures go to the capture plugin and sound to the audio
// source; the first flagged picture accepted while recording fixes the time to which held sound is
// trimmed. Photos are requested from the render plugin and come back through onScreenCaptureResp.
constexpr int32_t kMaxDisplaySide = 8192;
// Camera frames waiting in the render plugin's queue beyond which a new one is dropped.
constexpr int32_t kRenderQueueLimit = 3;
// PCM held at a part's start while no camera frame has come.
constexpr int64_t kMaxPendingAudioUs = 1000000;

constexpr const char* kUnit = "single_recorder_service";

// Both ends are tested: 1 and 8192 pass, 0 and 8193 do not. Requested display sizes and the sizes
// of returned photos go through the same limits.
bool ValidDisplaySide(int32_t side) {
    return side > 0 && side <= kMaxDisplaySide;
}

}  // namespace single_recorder_preview_detail

namespace srpd = single_recorder_preview_detail;
namespace reo = recorder_effect_options;
namespace rvo = recorder_view_options;

// --- layout hand-over ------------------------------------------------------------------------

int32_t SingleRecorderService::updateSceneLayout() {
    // A missing layout and a layout that yields no scene end in the same error.
    std::shared_ptr<RenderScene> scene = mLayout ? mLayout->Request() : nullptr;
    if (!scene) {
        SRS_LOG(kSrsError, "video layout not init");
        return kRecorderErrWrongState;
    }
    scene->reportId = mReportId;
    // A scene the render plugin refuses would leave the picture unchanged: its code is returned.
    return mVideoRenderPlugin ? mVideoRenderPlugin->RenderReqScene(scene) : 0x80000066;
}

// Sends one node's option without a new scene, so the node must already be known under this id; a
// change to the set of layers needs updateSceneLayout.
int32_t SingleRecorderService::updateOption(uint32_t id, const std::shared_ptr<Option>& option) {
    SRS_LOG(kSrsDebug, "updateOption");
    return mVideoRenderPlugin ? mVideoRenderPlugin->RenderReqOption(id, option) : 0x80000066;
}

void SingleRecorderService::applyDisplayOutput(
    const std::shared_ptr<platform::OffscreenView>& display) {
    if (!mLayout) return;
    // The same option object is reused for every display, which lets SetDisplaySize amend it in
    // place.
    if (!mDisplayOption) mDisplayOption = std::make_shared<DisplayOutputOption>();
    // Only the application's display gets the stored size. The private view differs from mDisplay
    // and is given 0 x 0.
    mDisplayOption->width = display == mDisplay ? static_cast<uint32_t>(mDisplayWidth) : 0;
    mDisplayOption->height = display == mDisplay ? static_cast<uint32_t>(mDisplayHeight) : 0;
    mDisplayOption->window = display;
    mDisplayOption->fillMode = 2;
    mDisplayOption->visible = display ? 1 : 0;
    // The layout is handed the address of the id. updateOutputOption and TakePhoto later use that
    // id to name the display output, and a null option takes the output away.
    mLayout->applyDisplayOutput(&mDisplayOptionId, display ? mDisplayOption : nullptr);
}

// The view is made on first use and then kept, so repeated warm-ups share one 2 x 2 surface.
std::shared_ptr<platform::OffscreenView> SingleRecorderService::privateView() {
    if (!mHiddenDisplay) {
        mHiddenDisplay = std::make_shared<platform::OffscreenView>(2, 2);
        mHiddenDisplay->SetScale(1.0);
    }
    return mHiddenDisplay;
}

void SingleRecorderService::warmUpWithoutDisplay() {
    if (mDisplay || !mLayout || mEncode.videoWidth <= 0 || mEncode.videoHeight <= 0) return;
    // The encoder's size is only a substitute while no display size is known; a size from
    // SetDisplaySize stays in force.
    if (mDisplayWidth == 0 || mDisplayHeight == 0) {
        mLayout->setLayoutSize(static_cast<uint32_t>(mEncode.videoWidth),
                               static_cast<uint32_t>(mEncode.videoHeight));
    }
    applyDisplayOutput(privateView());
    const int32_t ret = updateSceneLayout();
    // A refused scene gives only a warning, so SetDisplay and SetCaptureSurface still succeed.
    if (ret != 0) SRS_LOG(kSrsWarning, "preview without display: scene refused, ret %d", ret);
}

int32_t SingleRecorderService::updateOutputOption(
    const std::shared_ptr<platform::OffscreenView>& display) {
    applyDisplayOutput(display);
    // A removed display has no option to send: the layout has dropped the output and the renderer
    // learns of it with the next scene.
    if (!display) return 0;
    const int32_t ret = updateOption(mDisplayOptionId, mDisplayOption);
    if (ret != 0) SRS_LOG(kSrsError, "updateOutputOption failed ret %d", ret);
    return ret;
}

// --- display and capture surface -------------------------------------------------------------

int32_t SingleRecorderService::CreateTexture() {
    return RunTask("CreateTexture", [this] {
        if (!CheckState("RecorderCreateTextureReq", kStatePrepared)) {
            return kRecorderErrWrongState;
        }
        // Without a render plugin the answer is 0, which AddVideoFrame does not accept as a
        // texture.
        const int32_t id = mVideoRenderPlugin ? mVideoRenderPlugin->RenderCreateTexture(22) : 0;
        SRS_LOG(kSrsDebug, "createTexture id %d", id);
        // The list is what AddVideoFrame checks against, so only ids handed out here can be pushed
        // as pictures.
        if (id > 0) mTextureIds.push_back(id);
        return id;
    });
}

int32_t SingleRecorderService::SetDisplay(const RecorderSetDisplayReq& req) {
    return RunTask("SetDisplay", [this, &req] {
        if (!CheckState("RecorderSetDisplayReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        SRS_LOG(kSrsDebug, "RecorderSetDisplayReq");
        // Stored before the option is built, because applyDisplayOutput compares its argument with
        // mDisplay to decide which size to use.
        mDisplay = req.display;
        const int32_t ret = updateOutputOption(mDisplay);
        if (ret != 0) return ret;
        // The display output is a layer of the scene: it appears or goes with the next scene.
        if (mDisplayWidth > 0 && mDisplayHeight > 0) updateSceneLayout();
        // Does nothing when a display was just set. After a null display it puts the hidden view
        // in its place.
        warmUpWithoutDisplay();
        mState = kStatePreview;
        return 0;
    });
}

int32_t SingleRecorderService::SetDisplaySize(const RecorderSetDisplaySizeReq& req) {
    return RunTask("SetDisplaySize", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderSetDisplaySizeReq width  %d height %d", req.width, req.height);
        if (!CheckState("RecorderSetDisplaySizeReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        if (!srpd::ValidDisplaySide(req.width) || !srpd::ValidDisplaySide(req.height)) {
            SRS_LOG(kSrsError, "RecorderSetDisplaySizeReq bad size %dx%d", req.width, req.height);
            return kRecorderErrBadArgument;
        }
        mDisplayWidth = req.width;
        mDisplayHeight = req.height;
        // The option exists only once a display or the hidden view has been applied. Before that
        // the size waits in the members and applyDisplayOutput picks it up.
        if (mDisplayOption) {
            mDisplayOption->width = static_cast<uint32_t>(req.width);
            mDisplayOption->height = static_cast<uint32_t>(req.height);
        } else {
            SRS_LOG(kSrsInfo, "display view is null");
        }
        mLayout->setLayoutSize(static_cast<uint32_t>(req.width), static_cast<uint32_t>(req.height));
        const int32_t ret = updateSceneLayout();
        if (ret != 0) {
            SRS_LOG(kSrsError, "updateSceneLayout failed ,ret %d ", ret);
            return ret;
        }
        // Updated only after the scene was accepted, so a refused size leaves SetSurfaceMatrix
        // with the former aspect. A display of 1080 x 1920 gives 0.5625.
        mDisplayAspect = static_cast<float>(req.width) / static_cast<float>(req.height);
        return 0;
    });
}

int32_t SingleRecorderService::SetCaptureSurface(const RecorderSetCaptureSurfaceReq& req) {
    return RunTask("SetCaptureSurface", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderSetCaptureSurfaceReq width %d height %d surface %p", req.width,
                req.height, req.surface);
        if (!CheckState("RecorderSetCaptureSurfaceReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        if (mVideoCapturePlugin) {
            // The request is copied into a message of its own, since the message is shared with
            // the plugin while req belongs to the caller.
            const int32_t ret = SendToComponent(mVideoCapturePlugin,
                                                std::make_shared<RecorderSetCaptureSurfaceReq>(
                                                    req.surface, req.width, req.height, req.param));
            if (ret != 0) {
                LogSendFailed(RecorderSetCaptureSurfaceReq::s_type_id, ret);
                return ret;
            }
        }
        // If no display has been set yet, this gives the camera pictures a scene to be drawn in.
        warmUpWithoutDisplay();
        mState = kStatePreview;
        return 0;
    });
}

int32_t SingleRecorderService::SetSurfaceMatrix(const RecorderSurfaceMatrixReq& req) {
    return RunTask("SetSurfaceMatrix", [this, &req] {
        // The display's aspect is the layout's: none before Init, after UnInit or before a size.
        const float displayAspect = mLayout ? mDisplayAspect : 0.0f;
        // Kept only whole: a refused matrix leaves the previous transform in force.
        rvo::SurfaceTransform built;
        const int32_t ret = rvo::BuildSurfaceTransform(srpd::kUnit, req, displayAspect, built);
        if (ret != 0) return ret;
        // The aspect and both matrices are taken over together. The inverse must match the forward
        // matrix, because MapScreenToOriginalPreview uses it to go from the screen back to the
        // camera picture.
        mSurfaceTransform.surfaceAspect = built.surfaceAspect;
        std::copy(built.forward, built.forward + 16, mSurfaceTransform.forward);
        std::copy(built.inverse, built.inverse + 16, mSurfaceTransform.inverse);
        return 0;
    });
}

int32_t SingleRecorderService::MapScreenToOriginalPreview(const RecorderMapPointReq& req) {
    return RunTask("MapScreenToOriginalPreview", [this, &req] {
        return rvo::MapScreenPoint(srpd::kUnit, mSurfaceTransform.inverse, req);
    });
}

// The flag is only stored: no scene or option is sent from here, and the call is accepted in any
// state.
int32_t SingleRecorderService::SetVideoFlip(const RecorderVideoFlipReq& req) {
    return RunTask("SetVideoFlip", [this, &req] {
        mMirror = req.flip;
        return 0;
    });
}

// --- pushed frames ---------------------------------------------------------------------------

int32_t SingleRecorderService::AddVideoFrame(const RecorderVideoFrameReq& req) {
    return RunTask("AddVideoFrame", [this, &req] {
        SRS_LOG(kSrsDebug, "AddVideoFrame pts %lld to render", static_cast<long long>(req.pts));
        if (!mVideoCapturePlugin || !mVideoRenderPlugin) {
            SRS_LOG(kSrsDebug, "AddVideoFrame failed ,invalid state %d", mState);
            return kRecorderErrWrongState;
        }
        // A frame without pixel buffer is one of the textures of CreateTexture, which the
        // application filled; the render plugin draws it in place of a camera picture.
        const bool texture = !req.pixelBuffer;
        // The id must be positive and known from CreateTexture; any other number is refused before
        // it can reach the renderer.
        if (texture && (req.textureId <= 0 || std::find(mTextureIds.begin(), mTextureIds.end(),
                                                        req.textureId) == mTextureIds.end())) {
            SRS_LOG(kSrsError, "AddVideoFrame without pixel buffer, texture %d", req.textureId);
            return kRecorderErrBadArgument;
        }
        std::shared_ptr<VideoFrame> frame =
            texture ? nullptr : ToShared(MakeRefPtr<VideoFrame>(req.pixelBuffer));
        // Only a pixel buffer has a format to test. For a texture the frame is null and passes on
        // as null.
        if (frame && frame->format == IMAGE_FORMAT_NONE) {
            SRS_LOG(kSrsError, "AddVideoFrame pts %lld without pixel format",
                    static_cast<long long>(req.pts));
            return kVideoCaptureNoPixelFormat;
        }
        // Equal times are accepted, earlier ones are not: after 200000 another 200000 passes and
        // 180000 is refused.
        if (req.pts < mLastVideoPts) {
            SRS_LOG(kSrsError, "AddVideoFrame pts %lld before %lld",
                    static_cast<long long>(req.pts), static_cast<long long>(mLastVideoPts));
            return kRecorderErrBadArgument;
        }
        const auto& renderQueue = mVideoRenderPlugin->GetTaskQueue();
        // Commands count as well as data, so two waiting frames and one command already reach the
        // limit of 3 and the new frame is dropped.
        const int32_t queued =
            renderQueue ? renderQueue->GetDataTaskCount() + renderQueue->GetCommandTaskCount() : 0;
        if (queued >= srpd::kRenderQueueLimit) {
            SRS_LOG(kSrsError, "throw frame queueSize %d", queued);
            return kRecorderErrRenderQueueFull;
        }
        // Set only after every refusal above, so a dropped frame does not move the limit for the
        // next one. It does move when the send below fails.
        mLastVideoPts = req.pts;
        auto data = std::make_shared<VideoCapturePluginFrameData>(
            texture ? req.textureId : 0, std::move(frame), req.pts, false, req.flag);
        // Both locks stay held through the send. The face mutex is taken before the record mutex,
        // and code that needs both has to keep this order or it can deadlock.
        std::lock_guard<std::mutex> faceLock(mFaceMutex);
        sendFaceViews();
        SRS_LOG(kSrsDebug, "AddVideoFrame pts %lld to capture", static_cast<long long>(req.pts));
        std::lock_guard<std::mutex> lock(mRecordMutex);
        const int32_t ret = GetMicroCore()->SendData(mVideoCapturePlugin, data);
        if (ret != 0) SRS_LOG(kSrsError, "send VideoCapturePluginFrameData failed, ret[%d]", ret);
        SRS_LOG(kSrsDebug, "AddVideoFrame pts %lld to capture finish",
                static_cast<long long>(req.pts));
        // Only a frame that was delivered, carries the flag and falls into a recording counts as
        // part of the recorded part.
        if (ret == 0 && req.flag && mState == kStateRecording) {
            mLastPartFramePts = req.pts;
            // The part's first picture: its sound starts at the same capture time.
            if (mPartAudioStart == kPartStartUnknown) {
                mPartAudioStart = req.pts;
                // Called after the start time is set, because forwardAudio trims the held blocks
                // against it.
                releasePendingAudio();
            }
        }
        return ret;
    });
}

int32_t SingleRecorderService::AddAudioFrame(RecorderAudioFrameReq& req) {
    // The bytes are the service's from here on, whatever the answer.
    MallocBytes bytes = std::move(req.data);
    const int32_t size = req.size;
    const int32_t samples = req.sampleCount;
    const int64_t pts = req.pts;
    return RunTask("AddAudioFrame", [this, &bytes, size, samples, pts] {
        SRS_LOG(kSrsDebug, "AddAudioFrame timestamp %lld", static_cast<long long>(pts));
        // Whole 16-bit mono samples; a count, when given (not 0), must be the block's.
        if (!bytes || size <= 0 || size % 2 != 0) {
            SRS_LOG(kSrsError, "AddAudioFrame bad block: %d bytes", size);
            return kRecorderErrBadArgument;
        }
        // The count is widened before doubling so that a large value cannot overflow. 441 samples
        // match a block of 882 bytes.
        if (samples != 0 && int64_t{samples} * 2 != size) {
            SRS_LOG(kSrsError, "AddAudioFrame %d samples in %d bytes", samples, size);
            return kRecorderErrBadArgument;
        }
        if (pts < mLastAudioPts) {
            SRS_LOG(kSrsError, "AddAudioFrame pts %lld before %lld", static_cast<long long>(pts),
                    static_cast<long long>(mLastAudioPts));
            return kRecorderErrBadArgument;
        }
        if (!mAudioSourcePlugin) {
            SRS_LOG(kSrsDebug, "AddAudioFrame failed ,invalid state %d", mState);
            return kRecorderErrWrongState;
        }
        // Moves on also for sound that is dropped or held below, so the order of times is checked
        // across music and pending phases alike.
        mLastAudioPts = pts;
        if (mMusicMode == 0) {
            // The music is the part's sound: the audio source serves the file, not the PCM.
            SRS_LOG(kSrsDebug, "AddAudioFrame pts %lld dropped while music is set",
                    static_cast<long long>(pts));
            return 0;
        }
        if (mPartAudioStart == kPartStartUnknown) {
            // Half the bytes are samples: 882 bytes are 441 samples, or 10000 us. With such blocks
            // 100 of them reach exactly 1000000 us and the 101st passes the limit.
            mPendingAudioUs += int64_t{size / 2} * 1000000 / 44100;
            mPendingAudio.push_back({std::move(bytes), size, pts});
            // A part whose camera sends nothing still records its sound.
            if (mPendingAudioUs > srpd::kMaxPendingAudioUs) {
                SRS_LOG(kSrsWarning, "no camera frame after %lld us of audio",
                        static_cast<long long>(mPendingAudioUs));
                // With this value forwardAudio skips its trimming, so the held sound goes out
                // complete and later blocks are no longer held.
                mPartAudioStart = kNoTrim;
                releasePendingAudio();
            }
            return 0;
        }
        return forwardAudio(std::move(bytes), size, pts);
    });
}

// Takes over the bytes and cuts off what was captured before the part's first picture. A block
// that lies wholly before it is dropped with the answer 0.
int32_t SingleRecorderService::forwardAudio(MallocBytes bytes, int32_t size, int64_t pts) {
    if (mPartAudioStart != kNoTrim && pts < mPartAudioStart) {
        // Time is turned into samples and then into bytes. A block at 1000000 us with the start at
        // 1010000 us skips 441 samples, so 882 of its 1764 bytes remain.
        const int64_t skip = (mPartAudioStart - pts) * 44100 / 1000000;
        if (skip * 2 >= size) return 0;
        const auto offset = static_cast<size_t>(skip * 2);
        // The remaining samples move to the front because the frame below adopts the block from
        // its beginning. Source and target can overlap, hence memmove.
        std::memmove(bytes.get(), bytes.get() + offset, static_cast<size_t>(size) - offset);
        size -= static_cast<int32_t>(offset);
        // The first sample kept belongs to the start time, so the block has to carry that time.
        pts = mPartAudioStart;
    }
    auto frame = AudioFrame::CreateAdopting(std::move(bytes), size, 44100, 1, 1, pts);
    auto data = std::make_shared<AddAudioFrameData>(std::move(frame), 0, -1);
    const int32_t ret = GetMicroCore()->SendData(mAudioSourcePlugin, data);
    if (ret != 0) SRS_LOG(kSrsError, "send AudioSourceAudioFrameData failed, ret[%d]", ret);
    return ret;
}

void SingleRecorderService::releasePendingAudio() {
    // The list is taken out and the counters are reset before anything is sent, so the next part
    // starts with nothing held. Without an audio source the blocks are freed unsent.
    std::vector<PendingAudio> pending = std::move(mPendingAudio);
    mPendingAudio.clear();
    mPendingAudioUs = 0;
    if (!mAudioSourcePlugin) return;
    // Blocks go out in the order they came, and one that fails to send does not hold back the
    // rest.
    for (PendingAudio& block : pending) forwardAudio(std::move(block.bytes), block.size, block.pts);
}

// --- callbacks ------------------------------------------------------------------------------

int32_t SingleRecorderService::SetTextureCallback(
    std::shared_ptr<NativeRecTextureCallback> callback) {
    return RunTask("SetTextureCallback", [this, &callback] {
        // A null callback is valid and counts as no flags; it replaces the former one like any
        // other.
        const uint32_t flags = callback ? callback->flags : 0;
        SRS_LOG(kSrsDebug, "SetTextureCallback %p flags %u", static_cast<void*>(callback.get()),
                flags);
        if (!mLayout || !mVideoRenderPlugin) {
            SRS_LOG(kSrsError, "SetTextureCallback failed ,invalid state %d", mState);
            return kRecorderErrWrongState;
        }
        mTextureCallback = std::move(callback);
        const reo::TextureHooks hooks = reo::MakeTextureHooks(mTextureCallback);
        // The layout takes the render hook first and a new scene goes out. Only when that is
        // accepted are the callbacks themselves sent, so a refused scene ends the call early with
        // the new callback already stored.
        mLayout->setCustomRender(hooks.customRender);
        int32_t ret = updateSceneLayout();
        if (ret != 0) {
            SRS_LOG(kSrsError, "updateSceneLayout failed ,ret %d ", ret);
            return ret;
        }
        auto msg = reo::MakeRenderCallbackReq(hooks);
        ret = mVideoRenderPlugin->RenderRequest(msg);
        if (ret != 0) LogSendFailed(RenderCustomRenderCallbackReq::s_type_id, ret);
        return ret;
    });
}

int32_t SingleRecorderService::SetRecordCallback(std::shared_ptr<NativeRecCallback> callback) {
    return RunTask("SetRecordCallback", [this, &callback] {
        // The previous callback is released once the new one is in place.
        mRecordCallback = std::move(callback);
        return 0;
    });
}

int32_t SingleRecorderService::SetScreenshotCallback(
    std::shared_ptr<NativeScreenshotCallback> callback) {
    return RunTask("SetScreenshotCallback", [this, &callback] {
        // Null is allowed and turns delivery off: onScreenCaptureResp then drops the picture.
        mScreenshotCallback = std::move(callback);
        return 0;
    });
}

int32_t SingleRecorderService::ForceRenderDestroyCallback() {
    return RunTask("ForceRenderDestroyCallback", [this] {
        if (!mVideoRenderPlugin) {
            SRS_LOG(kSrsError, "ForceRenderDestroyCallback failed ,invalid state %d", mState);
            return kRecorderErrWrongState;
        }
        const int32_t ret =
            mVideoRenderPlugin->RenderRequest(std::make_shared<RenderDestroyCallbackReq>());
        if (ret != 0) LogSendFailed(RenderDestroyCallbackReq::s_type_id, ret);
        return ret;
    });
}

// --- render side ----------------------------------------------------------------------------

std::shared_ptr<platform::GLSharegroup> SingleRecorderService::GetRenderShareGroup() {
    std::shared_ptr<VideoRenderPlugin> render;
    // The task copies the shared pointer where the service's members may be read. The copy keeps
    // the plugin alive for the call made outside the task.
    RunTask("GetRenderShareGroup", [this, &render] {
        render = mVideoRenderPlugin;
        return 0;
    });
    return render ? render->RenderShareGroup() : nullptr;
}

uint64_t SingleRecorderService::GetRenderPassCount() {
    std::shared_ptr<VideoRenderPlugin> render;
    RunTask("GetRenderPassCount", [this, &render] {
        render = mVideoRenderPlugin;
        return 0;
    });
    uint64_t passes = 0;
    if (render) {
        // The counter is read in a task of the render plugin and not from the calling thread.
        // Without a plugin the count stays 0.
        render->ReceiveSyncTask([&render, &passes] {
            passes = render->recordPasses();
            return 0;
        });
    }
    return passes;
}

// --- photo -----------------------------------------------------------------------------------

int32_t SingleRecorderService::TakePhoto(const RecorderTakePhotoReq&) {
    return RunTask("TakePhoto", [this] {
        // Photos are taken in the preview state only, so a request during recording is refused.
        if (!CheckState("RecorderTakePhotoReq", kStatePreview)) return kRecorderErrWrongState;
        SRS_LOG(kSrsDebug, "RecorderTakePhotoReq");
        // Without a display the picture would be the private view's: there is nothing to take.
        if (!mDisplay || !mVideoRenderPlugin) {
            SRS_LOG(kSrsError, "RecorderTakePhotoReq without display");
            return kRecorderErrWrongState;
        }
        // Success means only that the request was accepted. The picture comes later through
        // onScreenCaptureResp.
        const int32_t ret = mVideoRenderPlugin->RenderRequest(
            std::make_shared<RenderScreenCaptureReq>(mDisplayOptionId));
        if (ret != 0) LogSendFailed(RenderScreenCaptureReq::s_type_id, ret);
        return ret;
    });
}

void SingleRecorderService::onScreenCaptureResp(int32_t width, int32_t height,
                                                const uint8_t* data) {
    SRS_LOG(kSrsDebug, "onScreenCaptureResp width %d height %d ptr %p", width, height,
            static_cast<const void*>(data));
    // The limits also keep the byte count below in range: 8192 * 8192 * 4 = 268435456 fits an
    // int32_t.
    if (!data || !srpd::ValidDisplaySide(width) || !srpd::ValidDisplaySide(height)) {
        SRS_LOG(kSrsError, "onScreenCaptureResp without a picture");
        return;
    }
    // The pixels live until the response is gone, after the call.
    if (mScreenshotCallback) {
        // The size is given in bytes at four bytes a pixel. A callback that wants the picture
        // later has to copy it during this call.
        mScreenshotCallback->OnPictureBack(width, height, data, width * height * 4);
    }
}

}  // namespace zerivo::nerbo
