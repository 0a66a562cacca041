// The preview side of MultiRecorderService: StartPreview, the display and its size, the capture
// surface, the camera-surface transform and the mapping of screen points back to the camera
// picture, textures, photos of the display, the application's render hooks, and handing the
// layout's scene and options to the render plugin. The layout's picture is as large as the
// recorded video (the display size until a video size is set).

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/layout/BaseLayout.h"
#include "engine/layout/CustomRender.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/recorder/MultiRecorderLog.h"
#include "engine/recorder/MultiRecorderService.h"
#include "engine/recorder/RecorderEffectOptions.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/RecorderViewOptions.h"
#include "engine/recorder/VideoCapturePlugin.h"
#include "platform/gl/OffscreenView.h"
#include "renderer/options/DisplayOutputOption.h"

namespace zerivo::nerbo {

namespace multi_recorder_preview_detail {

constexpr const char* kUnit = "multi_recorder_service";
// Also the limit for a returned photo. With both sides within it, a picture has at most 8192 *
// 8192 * 4 = 268435456 bytes, so the byte count computed in onScreenCaptureResp fits a signed
// 32-bit integer.
constexpr int32_t kMaxDisplaySide = 8192;
// The answer of a render request without a render plugin.
constexpr int32_t kNoRender = static_cast<int32_t>(0x80000066);
// Texture format of CreateTexture.
constexpr int32_t kTextureFormat = 22;
// Fill policy of the display output.
constexpr int32_t kDisplayPolicy = 2;

// Accepts 1 to 8192 inclusive: 0 and negative sides fail the first test, 8193 fails the second.
// SetDisplaySize depends on this before it divides, onScreenCaptureResp before it multiplies.
bool ValidDisplaySide(int32_t side) {
    return side > 0 && side <= kMaxDisplaySide;
}

}  // namespace multi_recorder_preview_detail

namespace mrpd = multi_recorder_preview_detail;
namespace reo = recorder_effect_options;
namespace rvo = recorder_view_options;

// --- layout hand-over ------------------------------------------------------------------------

int32_t MultiRecorderService::updateSceneLayout() {
    // The layout exists from the end of DoInit until DoUnInit. The output size and the display
    // output are settled first and the scene is requested after that, so the scene handed to the
    // render plugin matches both.
    if (!mLayout) {
        MRS_LOG(kMrsError, "video layout not init");
        return kRecorderErrWrongState;
    }
    // The composed picture has the recorded video's size; before one is set, the display's.
    const int32_t width = mEncode.videoWidth > 0 ? mEncode.videoWidth : mDisplayWidth;
    // Each side is chosen by itself. With a 1280x720 video and a 1080x1920 display the picture is
    // 1280x720; while the video size is still 0x0 it is 1080x1920.
    const int32_t height = mEncode.videoHeight > 0 ? mEncode.videoHeight : mDisplayHeight;
    // While a side is unknown (0), the layout keeps the output size it has. An unchanged size is
    // not set again.
    if (width > 0 && height > 0 &&
        (mLayout->getOutputWidth() != width || mLayout->getOutputHeight() != height)) {
        mLayout->SetOutputSize(width, height);
    }
    // The test is on mDisplay, not on mDisplayOption: the option object outlives a display that
    // was taken away and also serves the private view, so its presence says nothing about a real
    // display.
    if (!mDisplay) applyPrivateDisplay();
    std::shared_ptr<RenderScene> scene = mLayout->Request();
    // A scene without root actions has nothing to draw. It is refused here and never reaches the
    // render plugin.
    if (!scene || scene->getRootActions().empty()) {
        MRS_LOG(kMrsError, "video layout not init");
        return kRecorderErrWrongState;
    }
    scene->driveMode = 1;
    scene->reportId = mReportId;
    // kNoRender is negative as a signed value, so callers that test for a nonzero result treat a
    // missing render plugin like a refused scene.
    return mVideoRenderPlugin ? mVideoRenderPlugin->RenderReqScene(scene) : mrpd::kNoRender;
}

// Gives the scene a 2x2 offscreen view as its output while the application has no display. The
// view is made once and then reused. The option object is the one updateOutputOption fills, which
// puts the real window and size back when a display arrives. The caller must have checked mLayout,
// since it is used here without a test.
void MultiRecorderService::applyPrivateDisplay() {
    if (!mPrivateDisplay) {
        mPrivateDisplay = std::make_shared<platform::OffscreenView>(2, 2);
        mPrivateDisplay->SetScale(1.0);
    }
    if (!mDisplayOption) mDisplayOption = std::make_shared<DisplayOutputOption>();
    // The view's own size; shown nowhere.
    mDisplayOption->width = 0;
    mDisplayOption->height = 0;
    mDisplayOption->window = mPrivateDisplay;
    mDisplayOption->fillMode = mrpd::kDisplayPolicy;
    mDisplayOption->visible = 1;
    // Both the private view and a real display go through mDisplayOptionId, the same id that
    // updateOption and TakePhoto use to address the display output.
    mLayout->ApplyDisplayOutput(&mDisplayOptionId, mDisplayOption);
}

int32_t MultiRecorderService::updateOption(uint32_t id, const std::shared_ptr<Option>& option) {
    MRS_LOG(kMrsDebug, "updateOption");
    return mVideoRenderPlugin ? mVideoRenderPlugin->RenderReqOption(id, option) : mrpd::kNoRender;
}

// With a display, the option gets the window and the current display size and goes both to the
// layout and straight to the render plugin. With null, the layout's display output is withdrawn,
// nothing is sent, and the answer is 0.
int32_t MultiRecorderService::updateOutputOption(
    const std::shared_ptr<platform::OffscreenView>& display) {
    if (!mLayout) return rvo::NoLayout(mrpd::kUnit);
    if (!mDisplayOption) mDisplayOption = std::make_shared<DisplayOutputOption>();
    mDisplayOption->tag = kTagOfDisplayOutput2;
    mDisplayOption->width = static_cast<uint32_t>(mDisplayWidth);
    mDisplayOption->height = static_cast<uint32_t>(mDisplayHeight);
    mDisplayOption->window = display;
    mDisplayOption->fillMode = mrpd::kDisplayPolicy;
    mDisplayOption->visible = display ? 1 : 0;
    // A display node without a window has nothing to present into: the private view takes its
    // place with the next scene.
    mLayout->ApplyDisplayOutput(&mDisplayOptionId, display ? mDisplayOption : nullptr);
    if (!display) return 0;
    // The layout holds the option for scenes still to come; this sends the same option to the
    // render plugin now, under the id the layout knows it by.
    const int32_t ret = updateOption(mDisplayOptionId, mDisplayOption);
    if (ret != 0) MRS_LOG(kMrsError, "updateOutputOption failed ret %d", ret);
    return ret;
}

// --- preview ---------------------------------------------------------------------------------

int32_t MultiRecorderService::StartPreview() {
    // Moves the state only and touches no component. A repeated call during preview succeeds again
    // and changes nothing.
    return RunTask("StartPreview", [this] {
        if (!CheckState("RecorderStartPreviewReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        MRS_LOG(kMrsDebug, "RecorderStartPreviewReq");
        mState = kStatePreview;
        return 0;
    });
}

int32_t MultiRecorderService::SetDisplay(const RecorderSetDisplayReq& req) {
    return RunTask("SetDisplay", [this, &req] {
        if (!CheckState("RecorderSetDisplayReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        MRS_LOG(kMrsDebug, "RecorderSetDisplayReq");
        // Stored before the output and the scene are updated, because updateSceneLayout chooses
        // between this display and the private view by testing this pointer. Null is a valid
        // request and takes the application's view away.
        mDisplay = req.display;
        updateOutputOption(mDisplay);
        // The display output is a layer of the scene: it appears or goes with the next scene.
        if (mLayout && mLayout->GetLayoutCount() > 0) refreshScene();
        mState = kStatePreview;
        return 0;
    });
}

int32_t MultiRecorderService::SetDisplaySize(const RecorderSetDisplaySizeReq& req) {
    return RunTask("SetDisplaySize", [this, &req] {
        if (!CheckState("RecorderSetDisplaySizeReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        MRS_LOG(kMrsDebug, "RecorderSetDisplaySizeReq width  %d height %d", req.width, req.height);
        // A height of 0 would give an infinite aspect.
        if (!mrpd::ValidDisplaySide(req.width) || !mrpd::ValidDisplaySide(req.height)) {
            MRS_LOG(kMrsError, "RecorderSetDisplaySizeReq bad size %dx%d", req.width, req.height);
            return kRecorderErrBadArgument;
        }
        // Kept even when there is no display option yet: updateOutputOption copies both values
        // into the option once a display is set.
        mDisplayWidth = req.width;
        mDisplayHeight = req.height;
        if (mDisplayOption) {
            mDisplayOption->width = static_cast<uint32_t>(req.width);
            mDisplayOption->height = static_cast<uint32_t>(req.height);
        } else {
            MRS_LOG(kMrsInfo, "display view is null");
        }
        // Nothing is shown before an output exists: the size waits for it.
        if (mLayout && (mDisplayOption || mBufferOption) && mLayout->GetLayoutCount() > 0) {
            // Resizes the composed picture only while no video size is set. With a 1280x720 video
            // it stays 1280x720, and the new display size travels in the display option alone.
            const int32_t ret = updateSceneLayout();
            if (ret != 0) {
                MRS_LOG(kMrsError, "updateSceneLayout failed ,ret %d ", ret);
                return ret;
            }
        }
        // The casts come first because integer division would turn 1080 / 1920 into 0 instead of
        // 0.5625. SetSurfaceMatrix passes this value on when it builds the surface transform.
        mDisplayAspect = static_cast<float>(req.width) / static_cast<float>(req.height);
        return 0;
    });
}

int32_t MultiRecorderService::SetCaptureSurface(const RecorderSetCaptureSurfaceReq& req) {
    return RunTask("SetCaptureSurface", [this, &req] {
        if (!CheckState("RecorderSetCaptureSurfaceReq", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        MRS_LOG(kMrsDebug, "RecorderSetCaptureSurfaceReq width %d height %d surface %p", req.width,
                req.height, req.surface);
        // Without a capture plugin there is nobody to tell, and the request still enters preview.
        // When the send fails, the early return leaves mState as it was.
        if (mVideoCapturePlugin) {
            const int32_t ret = SendToComponent(mVideoCapturePlugin,
                                                std::make_shared<RecorderSetCaptureSurfaceReq>(
                                                    req.surface, req.width, req.height, req.param));
            if (ret != 0) {
                LogSendFailed(RecorderSetCaptureSurfaceReq::s_type_id, ret);
                return ret;
            }
        }
        mState = kStatePreview;
        return 0;
    });
}

int32_t MultiRecorderService::SetSurfaceMatrix(const RecorderSurfaceMatrixReq& req) {
    return RunTask("SetSurfaceMatrix", [this, &req] {
        // Kept only whole: a refused matrix leaves the previous transform in force.
        rvo::SurfaceTransform built;
        // Accepted in every state. The transform is built with the display aspect of this moment,
        // and SetDisplaySize does not rebuild it, so the size has to be set before the matrix that
        // should use it.
        const int32_t ret = rvo::BuildSurfaceTransform(mrpd::kUnit, req, mDisplayAspect, built);
        if (ret != 0) return ret;
        mCaptureAspect = built.surfaceAspect;
        std::copy(built.forward, built.forward + 16, mSurfaceTransform.forward);
        std::copy(built.inverse, built.inverse + 16, mSurfaceTransform.inverse);
        return 0;
    });
}

int32_t MultiRecorderService::MapScreenToOriginalPreview(const RecorderMapPointReq& req) {
    return RunTask("MapScreenToOriginalPreview", [this, &req] {
        // Uses the inverse because the point goes from the screen back to the camera picture. As
        // SetSurfaceMatrix runs on the same queue, a half-copied matrix cannot be seen here.
        return rvo::MapScreenPoint(mrpd::kUnit, mSurfaceTransform.inverse, req);
    });
}

int32_t MultiRecorderService::CreateTexture() {
    return RunTask("CreateTexture", [this] {
        if (!CheckState("RecorderCreateTextureReq", kStatePrepared)) {
            return kRecorderErrWrongState;
        }
        // The answer is the texture id itself, not a status: a positive id is a texture, 0 means
        // there is no render plugin. Only positive ids are remembered in mTextureIds, which
        // DoUnInit empties.
        const int32_t id =
            mVideoRenderPlugin ? mVideoRenderPlugin->RenderCreateTexture(mrpd::kTextureFormat) : 0;
        MRS_LOG(kMrsDebug, "createTexture id %d", id);
        if (id > 0) mTextureIds.push_back(id);
        return id;
    });
}

// --- photo -----------------------------------------------------------------------------------

int32_t MultiRecorderService::TakePhoto(const RecorderTakePhotoReq&) {
    return RunTask("TakePhoto", [this] {
        if (!CheckState("RecorderTakePhotoReq", kStatePreview)) return kRecorderErrWrongState;
        MRS_LOG(kMrsDebug, "RecorderTakePhotoReq");
        // Without a display there is no picture to take.
        if (!mDisplay || !mVideoRenderPlugin) {
            MRS_LOG(kMrsError, "RecorderTakePhotoReq without display");
            return kRecorderErrWrongState;
        }
        // The answer says only whether the request was accepted. The picture comes back as a
        // RenderScreenCaptureRsp, which the message table routes to onScreenCaptureResp.
        const int32_t ret = mVideoRenderPlugin->RenderRequest(
            std::make_shared<RenderScreenCaptureReq>(mDisplayOptionId));
        if (ret != 0) LogSendFailed(RenderScreenCaptureReq::s_type_id, ret);
        return ret;
    });
}

// A missing buffer or a side outside 1 to 8192 ends here, and the application's callback is not
// called. Otherwise it gets the size in bytes at four bytes per pixel: 720x1280 gives 3686400. A
// receiver that needs the pixels longer has to copy them during the call.
void MultiRecorderService::onScreenCaptureResp(int32_t width, int32_t height, const uint8_t* data) {
    MRS_LOG(kMrsDebug, "onScreenCaptureResp width %d height %d ptr %p", width, height,
            static_cast<const void*>(data));
    if (!data || !mrpd::ValidDisplaySide(width) || !mrpd::ValidDisplaySide(height)) {
        MRS_LOG(kMrsError, "onScreenCaptureResp without a picture");
        return;
    }
    // The pixels live until the response is gone, after the call.
    if (mScreenshotCallback) {
        mScreenshotCallback->OnPictureBack(width, height, data, width * height * 4);
    }
}

// --- render hooks ----------------------------------------------------------------------------

int32_t MultiRecorderService::SetTextureCallback(
    std::shared_ptr<NativeRecTextureCallback> callback) {
    return RunTask("SetTextureCallback", [this, &callback] {
        const uint32_t flags = callback ? callback->flags : 0;
        MRS_LOG(kMrsDebug, "SetTextureCallback %p flags %u", static_cast<void*>(callback.get()),
                flags);
        if (!mLayout || !mVideoRenderPlugin) {
            MRS_LOG(kMrsError, "SetTextureCallback failed ,invalid state %d",
                    static_cast<int32_t>(mState));
            return kRecorderErrWrongState;
        }
        // Stored after the checks, so a refused call leaves the earlier callback in force. The
        // move empties the local pointer, which is why the flags and the log line read it before.
        mTextureCallback = std::move(callback);
        const reo::TextureHooks hooks = reo::MakeTextureHooks(mTextureCallback);
        // With a render hook, a custom layer is placed in the layout at mEffectDisplayId. A null
        // callback, or one without that hook, takes the earlier layer out again.
        if (hooks.customRender) {
            uint32_t id = 0;
            CustomRender::set(*mLayout, &id, CustomRender::InitCallback(), hooks.customRender,
                              CustomRender::DestroyCallback(), mEffectDisplayId);
        } else {
            CustomRender::remove(*mLayout, mEffectDisplayId);
        }
        // The layer was added to or removed from the layout only, so a new scene has to carry the
        // change. The hooks themselves go to the render plugin in the request that follows.
        refreshScene();
        const int32_t ret = mVideoRenderPlugin->RenderRequest(reo::MakeRenderCallbackReq(hooks));
        if (ret != 0) LogSendFailed(RenderCustomRenderCallbackReq::s_type_id, ret);
        return ret;
    });
}

int32_t MultiRecorderService::ForceRenderDestroyCallback() {
    return RunTask("ForceRenderDestroyCallback", [this] {
        if (!mVideoRenderPlugin) {
            MRS_LOG(kMrsError, "ForceRenderDestroyCallback failed ,invalid state %d",
                    static_cast<int32_t>(mState));
            return kRecorderErrWrongState;
        }
        // Goes to the render plugin alone: mTextureCallback and the custom layer in the layout
        // stay as they are.
        const int32_t ret =
            mVideoRenderPlugin->RenderRequest(std::make_shared<RenderDestroyCallbackReq>());
        if (ret != 0) LogSendFailed(RenderDestroyCallbackReq::s_type_id, ret);
        return ret;
    });
}

}  // namespace zerivo::nerbo
