// The views of SingleRecorderService: image and animated-sticker views, their placement and
// face-following stickers. A view is an action of the layout, found by the caller's view id
// (mViewActions); animated stickers keep their package (mViewConfigs) so that face points can
// place them. A service without a layout refuses these requests with kRecorderErrWrongState.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine/layout/RecordLayout.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/RecorderViewOptions.h"
#include "engine/recorder/SingleRecorderLog.h"
#include "engine/recorder/SingleRecorderService.h"
#include "engine/recorder/VideoCapturePlugin.h"
#include "engine/tools/PasterConfig.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"
#include "renderer/options/ViewOption.h"

namespace zerivo::nerbo {

namespace single_recorder_views_detail {

// Handed to the rvo helpers as the log unit. It is the same text as kLogUnit of the stitch source,
// so changing it here alone would give one service two names in the log.
constexpr const char* kUnit = "single_recorder_service";

}  // namespace single_recorder_views_detail

namespace srvd = single_recorder_views_detail;
namespace rvo = recorder_view_options;

// A view id names one view: a new view under a known id replaces the old one, which would
// otherwise stay in the picture beyond the reach of DeleteView.
void SingleRecorderService::forgetView(int32_t vid) {
    // An id that is not in the map is a no-op, so the add requests call this without asking first.
    // Callers test mLayout before coming here and run updateSceneLayout afterwards, as this edits
    // only the maps and the layout.
    const auto found = mViewActions.find(vid);
    if (found == mViewActions.end()) return;
    // The action id is copied out because the package, the layout and mFaceViews go by it, and
    // `found` is invalid once its entry is erased.
    const uint32_t action = found->second;
    mViewConfigs.erase(action);
    mLayout->removeView(action);
    mViewActions.erase(found);
    std::lock_guard<std::mutex> lock(mFaceMutex);
    // A placement stored by SetFace may still wait to be sent; left here, sendFaceViews would
    // address an action that has left the layout.
    mFaceViews.erase(action);
}

int32_t SingleRecorderService::AddGif(const RecorderAddGifReq& req) {
    // `req` is captured by reference, which holds only because RunTask finishes the task before it
    // returns; StitchPart relies on the same when it reads back its local path.
    return RunTask("AddGif", [this, &req] {
        SRS_LOG(kSrsDebug,
                "RecorderAddImageReq filepath %s x %f y %f width %f height %f duration %lli",
                req.path.c_str(), req.x, req.y, req.width, req.height,
                static_cast<long long>(req.duration));
        if (!mLayout) return rvo::NoLayout(srvd::kUnit);
        const int64_t now = mVideoCapturePlugin ? mVideoCapturePlugin->GetCaptureNowTime() : 0;
        rvo::StickerView sticker;
        const int32_t made = rvo::MakeStickerView(srvd::kUnit, req, now, sticker);
        // The new sticker is built before the old view is dropped, so a request that fails here
        // leaves the previous view of that id in the picture and in the maps.
        if (made != 0) return made;
        forgetView(req.vid);
        uint32_t id = 0;
        mLayout->addView(&id, sticker.option);
        mViewActions[req.vid] = id;
        // SetFace finds the package by action id, not by view id, so it can be filed only after
        // addView has filled in `id`.
        mViewConfigs[id] = std::move(sticker.package);
        // A failed scene update is only logged: the view stays registered, the request returns 0,
        // and DeleteView can still reach the view.
        rvo::LogSceneResult(srvd::kUnit, updateSceneLayout());
        Report(2007,
               "path=%s&pos_x=%f&pos_y=%f&width=%f&height=%f&rotation=%f&flip=%s&duration=%lli",
               rvo::BaseName(req.path).c_str(), req.x, req.y, req.width, req.height, req.rotation,
               req.flip ? "true" : "false", static_cast<long long>(req.duration));
        return 0;
    });
}

int32_t SingleRecorderService::AddImage(const RecorderAddImageReq& req) {
    return RunTask("AddImage", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderAddImageReq x %f y %f width %f height %f ", req.x, req.y,
                req.width, req.height);
        if (!mLayout) return rvo::NoLayout(srvd::kUnit);
        std::shared_ptr<ImageFileOption> option;
        const int32_t made = rvo::MakeImageFileView(srvd::kUnit, req, option);
        if (made != 0) return made;
        // Images get no entry in mViewConfigs. An image that takes over the id of an animated
        // sticker therefore no longer follows faces: SetFace finds no package for the new action
        // and returns 0.
        forgetView(req.vid);
        uint32_t id = 0;
        mLayout->addImageView(&id, option);
        rvo::LogSceneResult(srvd::kUnit, updateSceneLayout());
        mViewActions[req.vid] = id;
        return 0;
    });
}

int32_t SingleRecorderService::AddImageData(const RecorderAddImageDataReq& req) {
    return RunTask("AddImageData", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderAddImageDataReq x %f y %f width %f height %f ", req.x, req.y,
                req.width, req.height);
        if (!mLayout) return rvo::NoLayout(srvd::kUnit);
        std::shared_ptr<ImageBufferOption> option;
        const int32_t made = rvo::MakeImageDataView(srvd::kUnit, req, option);
        // As in AddImage, refused pixels leave the old view alone.
        if (made != 0) return made;
        forgetView(req.vid);
        uint32_t id = 0;
        mLayout->addImageDataView(&id, option);
        mViewActions[req.vid] = id;
        rvo::LogSceneResult(srvd::kUnit, updateSceneLayout());
        return 0;
    });
}

int32_t SingleRecorderService::DeleteView(const RecorderDeleteViewReq& req) {
    return RunTask("DeleteView", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderDeleteViewReq vid %d ", req.vid);
        if (!mLayout) return rvo::NoLayout(srvd::kUnit);
        // Deleting an unknown id counts as success and skips the scene update, so a second delete
        // also returns 0.
        if (mViewActions.count(req.vid) == 0) return 0;
        forgetView(req.vid);
        rvo::LogSceneResult(srvd::kUnit, updateSceneLayout());
        return 0;
    });
}

int32_t SingleRecorderService::UpdateViewPosition(const RecorderUpdateViewReq& req) {
    return RunTask("UpdateViewPosition", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderUpdateViewReq vid %d, x %f y %f width %f height %f", req.vid,
                req.x, req.y, req.width, req.height);
        if (!mLayout) return rvo::NoLayout(srvd::kUnit);
        // No rotation is changed here, hence the constant 0. The check precedes the lookup, so a
        // bad rectangle is an error even for an unknown id, which otherwise earns only a warning.
        if (!rvo::ValidRect(srvd::kUnit, "RecorderUpdateViewReq", req.x, req.y, req.width,
                            req.height, 0.0f)) {
            return kRecorderErrBadArgument;
        }
        const auto found = mViewActions.find(req.vid);
        if (found == mViewActions.end()) {
            SRS_LOG(kSrsWarning, "update view id not found");
            return 0;
        }
        const uint32_t id = found->second;
        // The size goes in first, so the layout already has it when updateViewPosition hands back
        // the option that is passed on.
        mLayout->updateViewSize(id, req.width, req.height);
        std::shared_ptr<Option> option = mLayout->updateViewPosition(id, req.x, req.y);
        if (option) {
            const int32_t ret = updateOption(id, option);
            // The refusal is not returned, since the layout has already been given the new place
            // and size.
            if (ret != 0) SRS_LOG(kSrsWarning, "RecorderUpdateViewReq option refused, ret %d", ret);
        }
        return 0;
    });
}

int32_t SingleRecorderService::SetFace(const RecorderSetFaceReq& req) {
    return RunTask("SetFace", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderSetFaceReq vid %d ", req.vid);
        if (!mLayout) return rvo::NoLayout(srvd::kUnit);
        const int32_t checked = rvo::CheckFacePoints(srvd::kUnit, req);
        if (checked != 0) return checked;
        // The mapped points go into the member array before the view is looked up, so a call with
        // an unknown id can still replace them.
        float* p = mSurfaceTransform.points;
        if (!rvo::MapFacePoints(srvd::kUnit, mSurfaceTransform.forward, mDisplayAspect, req.points,
                                p)) {
            return 0;
        }
        const auto view = mViewActions.find(req.vid);
        if (view == mViewActions.end()) return 0;
        const uint32_t id = view->second;
        const auto package = mViewConfigs.find(id);
        if (package == mViewConfigs.end() || !package->second) return 0;
        rvo::FacePlacement at;
        if (!rvo::PlaceFaceSticker(srvd::kUnit, *package->second, p, mDisplayAspect, req.vid, at)) {
            return 0;
        }
        const FacePlacement placed{at.x, at.y, at.width, at.height, at.angle};
        // Unlike in UpdateViewPosition, the returned option is dropped: the renderer gets this
        // placement later, through mFaceViews and sendFaceViews.
        mLayout->updateViewPosition(id, placed.x, placed.y);
        mLayout->updateViewSize(id, placed.width, placed.height);
        if (at.hidden) {
            SRS_LOG(kSrsDebug, "RecorderSetFaceReq2 updatePosition vid %d", req.vid);
        } else {
            // The layout takes the opposite sign: a face angle of 30 is set as -30. mFaceViews
            // keeps the 30 and sendFaceViews negates it itself, so negating before storing would
            // cancel out there. A hidden sticker leaves the layout's rotation as it was.
            mLayout->setViewRotation(id, -placed.angle);
            SRS_LOG(kSrsDebug,
                    "RecorderSetFaceReq updatePosition vid %d width %f height %f x %f y %f",
                    req.vid, placed.width, placed.height, placed.x, placed.y);
        }
        std::lock_guard<std::mutex> lock(mFaceMutex);
        // This overwrites an unsent placement of the same action, so of several face updates
        // between two sends only the latest reaches the renderer.
        mFaceViews[id] = placed;
        return 0;
    });
}

void SingleRecorderService::sendFaceViews() {
    for (const auto& [id, placed] : mFaceViews) {
        auto option = std::make_shared<ViewOption>();
        // The sticker keeps its time span: the placement takes the node's whole option.
        if (mLayout) {
            // Without a layout, or when no view with this id has an option, start and duration
            // keep the defaults of ViewOption.
            for (const Action* view : mLayout->getViews()) {
                if (view->getId() != id || !view->getOption()) continue;
                option->start = view->getOption()->start;
                option->duration = view->getOption()->duration;
            }
        }
        option->position = {placed.x, placed.y};
        option->size = {placed.width, placed.height};
        option->rotation = -placed.angle;
        const auto msg = std::make_shared<RenderRequestOptionReq>(id, option, 1);
        const int32_t ret = SendToComponent(mVideoRenderPlugin, msg);
        if (ret != 0) LogSendFailed(RenderRequestOptionReq::s_type_id, ret);
    }
    // Placements whose send failed are dropped too; the next one goes out only after another
    // SetFace.
    mFaceViews.clear();
}

}  // namespace zerivo::nerbo
