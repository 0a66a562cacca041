// The views of MultiRecorderService: image and animated-sticker views on the effect display
// (mEffectDisplayId) of the BaseLayout, their placement, face-following stickers and the mirror of
// a layer. Views are checked and built as the classic service builds them (RecorderViewOptions)
// and found by the caller's view id (mViewActions). A service without a layout refuses them with
// kRecorderErrWrongState.

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine/layout/BaseLayout.h"
#include "engine/layout/Image.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/recorder/MultiRecorderLog.h"
#include "engine/recorder/MultiRecorderService.h"
#include "engine/recorder/RecorderViewOptions.h"
#include "engine/recorder/VideoCapturePlugin.h"
#include "engine/tools/PasterConfig.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"
#include "renderer/options/ViewOption.h"

namespace zerivo::nerbo {

namespace multi_recorder_views_detail {

// Passed to the shared rvo helpers as their first argument, so that checks, refusals and scene
// results common to several services carry this service's name.
constexpr const char* kUnit = "multi_recorder_service";

}  // namespace multi_recorder_views_detail

namespace mrvd = multi_recorder_views_detail;
namespace rvo = recorder_view_options;

// A view id names one view: a new view under a known id replaces the old one, which would
// otherwise stay in the picture beyond the reach of DeleteView.
void MultiRecorderService::forgetView(int32_t vid) {
    const auto found = mViewActions.find(vid);
    // An unknown id is a quiet no-op, which lets the Add methods call this without asking first
    // whether the id is taken.
    if (found == mViewActions.end()) return;
    // The action id is copied out because it is still needed for the face placements after the map
    // entry, and with it `found`, is gone.
    const uint32_t action = found->second;
    mViewConfigs.erase(action);
    if (mLayout) Image::removeView(*mLayout, action, mEffectDisplayId);
    mViewActions.erase(found);
    // A placement left behind would make the next sendFaceViews address a node that is no longer
    // in the layout. The mutex is not recursive, so a caller must not already hold mFaceMutex.
    std::lock_guard<std::mutex> lock(mFaceMutex);
    mFaceViews.erase(action);
}

int32_t MultiRecorderService::AddGif(const RecorderAddGifReq& req) {
    return RunTask("AddGif", [this, &req] {
        MRS_LOG(kMrsDebug,
                "RecorderAddImageReq filepath %s x %f y %f width %f height %f duration %lli",
                req.path.c_str(), req.x, req.y, req.width, req.height,
                static_cast<long long>(req.duration));
        if (!mLayout) return rvo::NoLayout(mrvd::kUnit);
        // The sticker is built against the capture's current time; without a capture plugin that
        // time is 0.
        const int64_t now = mVideoCapturePlugin ? mVideoCapturePlugin->GetCaptureNowTime() : 0;
        rvo::StickerView sticker;
        const int32_t made = rvo::MakeStickerView(mrvd::kUnit, req, now, sticker);
        if (made != 0) return made;
        // The old view goes only after the new one was built. A refused request therefore returns
        // above with the view already shown under this id untouched.
        forgetView(req.vid);
        uint32_t id = 0;
        Image::addGif(*mLayout, &id, sticker.option, mEffectDisplayId);
        mViewActions[req.vid] = id;
        // Of the three Add methods only this one keeps a package. SetFace needs it to place a
        // sticker, so views from AddImage and AddImageData do not follow a face.
        mViewConfigs[id] = std::move(sticker.package);
        // The result of the rebuild is only handed to the log helper: the view stays registered
        // and the call still answers 0.
        rvo::LogSceneResult(mrvd::kUnit, updateSceneLayout());
        Report(2007,
               "path=%s&pos_x=%f&pos_y=%f&width=%f&height=%f&rotation=%f&flip=%s&duration=%lli",
               rvo::BaseName(req.path).c_str(), req.x, req.y, req.width, req.height, req.rotation,
               req.flip ? "true" : "false", static_cast<long long>(req.duration));
        return 0;
    });
}

int32_t MultiRecorderService::AddImage(const RecorderAddImageReq& req) {
    return RunTask("AddImage", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderAddImageReq x %f y %f width %f height %f ", req.x, req.y,
                req.width, req.height);
        if (!mLayout) return rvo::NoLayout(mrvd::kUnit);
        std::shared_ptr<ImageFileOption> option;
        const int32_t made = rvo::MakeImageFileView(mrvd::kUnit, req, option);
        if (made != 0) return made;
        // Same order as in AddGif: build first, then drop the old view, so a failed build changes
        // nothing.
        forgetView(req.vid);
        uint32_t id = 0;
        Image::addImage(*mLayout, &id, option, mEffectDisplayId);
        rvo::LogSceneResult(mrvd::kUnit, updateSceneLayout());
        mViewActions[req.vid] = id;
        return 0;
    });
}

int32_t MultiRecorderService::AddImageData(const RecorderAddImageDataReq& req) {
    return RunTask("AddImageData", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderAddImageDataReq x %f y %f width %f height %f ", req.x, req.y,
                req.width, req.height);
        if (!mLayout) return rvo::NoLayout(mrvd::kUnit);
        std::shared_ptr<ImageBufferOption> option;
        const int32_t made = rvo::MakeImageDataView(mrvd::kUnit, req, option);
        if (made != 0) return made;
        forgetView(req.vid);
        uint32_t id = 0;
        // The picture data travels as an ImageBufferOption through addText, whereas AddImage
        // passes an ImageFileOption to addImage. From here on both kinds are handled alike through
        // the action id.
        Image::addText(*mLayout, &id, option, mEffectDisplayId);
        mViewActions[req.vid] = id;
        rvo::LogSceneResult(mrvd::kUnit, updateSceneLayout());
        return 0;
    });
}

int32_t MultiRecorderService::DeleteView(const RecorderDeleteViewReq& req) {
    return RunTask("DeleteView", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderDeleteViewReq vid %d ", req.vid);
        if (!mLayout) return rvo::NoLayout(mrvd::kUnit);
        // Deleting an id that is unknown or already deleted counts as success and skips the scene
        // rebuild.
        if (mViewActions.count(req.vid) == 0) return 0;
        forgetView(req.vid);
        rvo::LogSceneResult(mrvd::kUnit, updateSceneLayout());
        return 0;
    });
}

int32_t MultiRecorderService::UpdateViewPosition(const RecorderUpdateViewReq& req) {
    return RunTask("UpdateViewPosition", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderUpdateViewReq vid %d, x %f y %f width %f height %f", req.vid,
                req.x, req.y, req.width, req.height);
        if (!mLayout) return rvo::NoLayout(mrvd::kUnit);
        // The rectangle is checked before the lookup, so a bad one is an error even for an unknown
        // id, while a good one for an unknown id only logs a warning and answers 0.
        if (!rvo::ValidRect(mrvd::kUnit, "RecorderUpdateViewReq", req.x, req.y, req.width,
                            req.height, 0.0f)) {
            return kRecorderErrBadArgument;
        }
        const auto found = mViewActions.find(req.vid);
        if (found == mViewActions.end()) {
            MRS_LOG(kMrsWarning, "update view id not found");
            return 0;
        }
        const uint32_t id = found->second;
        // Only the option returned by the position call below is passed on to updateOption, so the
        // size is set before it. This updates the one view without going through
        // updateSceneLayout.
        mLayout->updateViewSize(mEffectDisplayId, id, req.width, req.height);
        std::shared_ptr<Option> option =
            mLayout->updateViewPosition(mEffectDisplayId, id, req.x, req.y);
        if (option) {
            const int32_t ret = updateOption(id, option);
            // A refusal is only logged: the layout already holds the new rectangle, and the caller
            // still gets 0.
            if (ret != 0) MRS_LOG(kMrsWarning, "RecorderUpdateViewReq option refused, ret %d", ret);
        }
        return 0;
    });
}

// Moves a sticker in two stages: the layout gets the new rectangle here, while the placement is
// parked in mFaceViews until sendFaceViews passes it to the render plugin. Malformed points give
// an error; having nothing to move (no views, no package, unknown id, points that cannot be mapped
// or placed) answers 0.
int32_t MultiRecorderService::SetFace(const RecorderSetFaceReq& req) {
    return RunTask("SetFace", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderSetFaceReq vid %d ", req.vid);
        if (!mLayout) return rvo::NoLayout(mrvd::kUnit);
        const int32_t checked = rvo::CheckFacePoints(mrvd::kUnit, req);
        if (checked != 0) return checked;
        if (mViewActions.empty() || mViewConfigs.empty()) return 0;
        float mapped[rvo::kFacePointFloats];
        // Puts the points through the matrix of SetSurfaceMatrix and the display's aspect.
        // PlaceFaceSticker must get these mapped points with the same aspect, not the raw ones of
        // the request.
        if (!rvo::MapFacePoints(mrvd::kUnit, mSurfaceTransform.forward, mDisplayAspect, req.points,
                                mapped)) {
            return 0;
        }
        const auto view = mViewActions.find(req.vid);
        if (view == mViewActions.end()) return 0;
        const uint32_t id = view->second;
        const auto package = mViewConfigs.find(id);
        if (package == mViewConfigs.end() || !package->second) return 0;
        rvo::FacePlacement at;
        if (!rvo::PlaceFaceSticker(mrvd::kUnit, *package->second, mapped, mDisplayAspect, req.vid,
                                   at)) {
            return 0;
        }
        // Unqualified, FacePlacement is the service's own struct, not the rvo one. It has no
        // `hidden` field, so that flag is used below and not queued.
        const FacePlacement placed{at.x, at.y, at.width, at.height, at.angle};
        mLayout->updateViewPosition(mEffectDisplayId, id, placed.x, placed.y);
        mLayout->updateViewSize(mEffectDisplayId, id, placed.width, placed.height);
        // A hidden placement still sets position and size and is still queued; only the layout's
        // rotation is left as it was.
        if (at.hidden) {
            MRS_LOG(kMrsDebug, "RecorderSetFaceReq2 updatePosition vid %d", req.vid);
        } else {
            // The angle is stored as computed and negated on use: 30 becomes -30 here and again in
            // sendFaceViews. Both places must keep the same sign, or the layout and the render
            // plugin would turn the sticker in opposite directions.
            Image::setViewRotation(*mLayout, id, -placed.angle);
            MRS_LOG(kMrsDebug,
                    "RecorderSetFaceReq updatePosition vid %d width %f height %f x %f y %f",
                    req.vid, placed.width, placed.height, placed.x, placed.y);
        }
        std::lock_guard<std::mutex> lock(mFaceMutex);
        // A later call overwrites an earlier one, so three calls for one view between two frames
        // lead to a single option being sent.
        mFaceViews[id] = placed;
        return 0;
    });
}

void MultiRecorderService::sendFaceViews() {
    for (const auto& [id, placed] : mFaceViews) {
        auto option = std::make_shared<ViewOption>();
        // The sticker keeps its time span: the placement takes the node's whole option.
        if (mLayout) {
            // The new option starts empty, so start and duration are copied from the view with the
            // same action id. If the layout has no such view, or the view has no option, they keep
            // the defaults of ViewOption.
            const auto views = mLayout->slots().views.find(mEffectDisplayId);
            if (views != mLayout->slots().views.end()) {
                for (const Action* view : views->second) {
                    if (view->getId() != id || !view->getOption()) continue;
                    option->start = view->getOption()->start;
                    option->duration = view->getOption()->duration;
                }
            }
        }
        option->position = {placed.x, placed.y};
        option->size = {placed.width, placed.height};
        option->rotation = -placed.angle;
        const auto msg = std::make_shared<RenderRequestOptionReq>(id, option, 1);
        const int32_t ret = SendToComponent(mVideoRenderPlugin, msg);
        // One refused placement does not stop the others.
        if (ret != 0) LogSendFailed(RenderRequestOptionReq::s_type_id, ret);
    }
    // Cleared whether or not the sends succeeded: a refused placement is not retried, and the next
    // SetFace supplies a new one.
    mFaceViews.clear();
}

int32_t MultiRecorderService::SetVideoFlip(const RecorderVideoFlipReq& req) {
    return RunTask("SetVideoFlip", [this, &req] {
        if (!mLayout) return rvo::NoLayout(mrvd::kUnit);
        // `kind` names the capture layer to mirror.
        if (!mLayout->HasLayout(req.kind)) {
            // An unknown layer is logged and answered with 0, so the caller cannot tell it from a
            // mirror that was applied.
            MRS_LOG(kMrsWarning, "RecorderVideoFlipReq layout %d not found", req.kind);
            return 0;
        }
        mLayout->SetMirror(req.kind, req.flip);
        // The mirror is set in the layout first because the rebuild reads from there. Without an
        // output nothing is rebuilt and the setting just stays in the layout.
        refreshScene();
        return 0;
    });
}

}  // namespace zerivo::nerbo
