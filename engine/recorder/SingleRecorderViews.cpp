// The views of SingleRecorderService: image and animated-sticker views, their placement and
// face-following stickers. A view is an action of the layout, found by the caller's view id
// (mViewActions); animated stickers keep their package (mViewConfigs) so that face points can
// place them. A service without a layout refuses these requests with kRecorderErrWrongState.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/layout/RecordLayout.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/SingleRecorderLog.h"
#include "engine/recorder/SingleRecorderService.h"
#include "engine/recorder/SingleRecorderViewRules.h"
#include "engine/recorder/VideoCapturePlugin.h"
#include "engine/tools/FacePasterPlacement.h"
#include "engine/tools/Matrix4x4.h"
#include "engine/tools/PasterConfig.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"
#include "renderer/options/ViewOption.h"

namespace zerivo::nerbo {

namespace single_recorder_views_detail {

// The sticker option of an animated-sticker package: frames, timing and placement.
std::shared_ptr<GifOption> MakeGifOption(const zerivo::PasterConfig& package,
                                         const RecorderAddGifReq& req, int64_t start, int64_t end) {
    auto gif = std::make_shared<GifOption>();
    gif->start = start;
    gif->duration = end;
    gif->stickerDuration = static_cast<uint64_t>(end);
    gif->stickerStart = static_cast<uint64_t>(start);
    gif->stretchThreshold = static_cast<uint64_t>(std::max<int64_t>(package.du, 0));
    gif->framePaths = package.picturePaths;
    // The paths hold one file per distinct picture number, ascending: a frame's index is its
    // number's place among them.
    std::vector<int32_t> numbers = package.framePictures;
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (const int32_t picture : package.framePictures) {
        gif->framePictures.push_back(static_cast<uint32_t>(
            std::lower_bound(numbers.begin(), numbers.end(), picture) - numbers.begin()));
    }
    gif->frameTimes = package.frameTimes;
    for (const zerivo::PasterTimeSection& s : package.timeSections) {
        gif->timeSections.push_back(
            {s.begin, s.end, uint8_t(s.shrink ? 1 : 0), s.minimum, s.maximum});
    }
    gif->centerX = req.x;
    gif->centerY = req.y;
    gif->stickerWidth = req.width;
    gif->stickerHeight = req.height;
    gif->rotation = req.rotation;
    gif->mirror = req.flip ? 1 : 0;
    return gif;
}

}  // namespace single_recorder_views_detail

namespace srvd = single_recorder_views_detail;
namespace svr = single_recorder_view_rules;

// A view id names one view: a new view under a known id replaces the old one, which would
// otherwise stay in the picture beyond the reach of DeleteView.
void SingleRecorderService::forgetView(int32_t vid) {
    const auto found = mViewActions.find(vid);
    if (found == mViewActions.end()) return;
    const uint32_t action = found->second;
    mViewConfigs.erase(action);
    mLayout->removeView(action);
    mViewActions.erase(found);
    std::lock_guard<std::mutex> lock(mFaceMutex);
    mFaceViews.erase(action);
}

int32_t SingleRecorderService::AddGif(const RecorderAddGifReq& req) {
    return RunTask("AddGif", [this, &req] {
        SRS_LOG(kSrsDebug,
                "RecorderAddImageReq filepath %s x %f y %f width %f height %f duration %lli",
                req.path.c_str(), req.x, req.y, req.width, req.height,
                static_cast<long long>(req.duration));
        if (!mLayout) return svr::NoLayout();
        if (!svr::ValidRect("RecorderAddGifReq", req.x, req.y, req.width, req.height,
                            req.rotation)) {
            return kRecorderErrBadArgument;
        }
        // Beyond the longest option span the end time would overflow the render's time sums.
        if (req.duration < 0 || req.duration > kOptionDefaultDuration) {
            SRS_LOG(kSrsError, "RecorderAddGifReq bad duration %lli",
                    static_cast<long long>(req.duration));
            return kRecorderErrBadArgument;
        }
        if (req.path.empty() || ::access(req.path.c_str(), F_OK) != 0) {
            SRS_LOG(kSrsError, "RecorderAddGifReq path not found");
            return kRecorderErrNoResource;
        }
        std::shared_ptr<const zerivo::PasterConfig> package =
            zerivo::ParsePasterConfig(req.path.c_str());
        if (!package) {
            SRS_LOG(kSrsError, "parse paster failed");
            return svr::kErrBadStickerPackage;
        }
        const int64_t end =
            req.endless == 0 && req.duration != 0 ? req.duration : kOptionEndlessStickerDuration;
        const int64_t now = mVideoCapturePlugin ? mVideoCapturePlugin->GetCaptureNowTime() : 0;
        auto option = srvd::MakeGifOption(*package, req, std::max<int64_t>(now, 0), end);
        forgetView(req.vid);
        uint32_t id = 0;
        mLayout->addView(&id, option);
        mViewActions[req.vid] = id;
        mViewConfigs[id] = std::move(package);
        svr::LogSceneResult(updateSceneLayout());
        Report(2007,
               "path=%s&pos_x=%f&pos_y=%f&width=%f&height=%f&rotation=%f&flip=%s&duration=%lli",
               svr::BaseName(req.path).c_str(), req.x, req.y, req.width, req.height, req.rotation,
               req.flip ? "true" : "false", static_cast<long long>(req.duration));
        return 0;
    });
}

int32_t SingleRecorderService::AddImage(const RecorderAddImageReq& req) {
    return RunTask("AddImage", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderAddImageReq x %f y %f width %f height %f ", req.x, req.y,
                req.width, req.height);
        if (!mLayout) return svr::NoLayout();
        if (!svr::ValidRect("RecorderAddImageReq", req.x, req.y, req.width, req.height,
                            req.rotation)) {
            return kRecorderErrBadArgument;
        }
        if (req.path.empty() || ::access(req.path.c_str(), F_OK) != 0) {
            SRS_LOG(kSrsError, "RecorderAddImageReq path not found");
            return kRecorderErrNoResource;
        }
        auto option = std::make_shared<ImageFileOption>(kTagOfImageFile);
        option->start = 0;
        option->duration = kOptionDefaultDuration;
        option->path = req.path;
        option->centerX = req.x;
        option->centerY = req.y;
        option->stickerWidth = req.width;
        option->stickerHeight = req.height;
        forgetView(req.vid);
        uint32_t id = 0;
        mLayout->addImageView(&id, option);
        svr::LogSceneResult(updateSceneLayout());
        mViewActions[req.vid] = id;
        return 0;
    });
}

int32_t SingleRecorderService::AddImageData(const RecorderAddImageDataReq& req) {
    return RunTask("AddImageData", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderAddImageDataReq x %f y %f width %f height %f ", req.x, req.y,
                req.width, req.height);
        if (!mLayout) return svr::NoLayout();
        const bool sized = req.pixelWidth > 0 && req.pixelWidth <= svr::kMaxImageSide &&
                           req.pixelHeight > 0 && req.pixelHeight <= svr::kMaxImageSide;
        // The row may be padded, by less than another row of the widest picture.
        const int64_t row = int64_t{req.pixelWidth} * 4;
        if (!req.data || !sized || req.stride < row ||
            req.stride > int64_t{svr::kMaxImageSide} * 4) {
            SRS_LOG(kSrsError, "RecorderAddImageDataReq bad pixels %p %d x %d stride %d",
                    static_cast<const void*>(req.data), req.pixelWidth, req.pixelHeight,
                    req.stride);
            return kRecorderErrBadArgument;
        }
        if (!svr::ValidRect("RecorderAddImageDataReq", req.x, req.y, req.width, req.height,
                            req.rotation)) {
            return kRecorderErrBadArgument;
        }
        auto option = std::make_shared<ImageBufferOption>();
        option->start = 0;
        option->duration = kOptionDefaultDuration;
        const size_t bytes = static_cast<size_t>(req.stride) * static_cast<size_t>(req.pixelHeight);
        option->pixels.assign(req.data, req.data + bytes);
        option->pixelWidth = static_cast<uint32_t>(req.pixelWidth);
        option->pixelHeight = static_cast<uint32_t>(req.pixelHeight);
        option->bytesPerRow = static_cast<uint32_t>(req.stride);
        option->centerX = req.x;
        option->centerY = req.y;
        option->stickerWidth = req.width;
        option->stickerHeight = req.height;
        option->rotation = req.rotation;
        forgetView(req.vid);
        uint32_t id = 0;
        mLayout->addImageDataView(&id, option);
        mViewActions[req.vid] = id;
        svr::LogSceneResult(updateSceneLayout());
        return 0;
    });
}

int32_t SingleRecorderService::DeleteView(const RecorderDeleteViewReq& req) {
    return RunTask("DeleteView", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderDeleteViewReq vid %d ", req.vid);
        if (!mLayout) return svr::NoLayout();
        if (mViewActions.count(req.vid) == 0) return 0;
        forgetView(req.vid);
        svr::LogSceneResult(updateSceneLayout());
        return 0;
    });
}

int32_t SingleRecorderService::UpdateViewPosition(const RecorderUpdateViewReq& req) {
    return RunTask("UpdateViewPosition", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderUpdateViewReq vid %d, x %f y %f width %f height %f", req.vid,
                req.x, req.y, req.width, req.height);
        if (!mLayout) return svr::NoLayout();
        if (!svr::ValidRect("RecorderUpdateViewReq", req.x, req.y, req.width, req.height, 0.0f)) {
            return kRecorderErrBadArgument;
        }
        const auto found = mViewActions.find(req.vid);
        if (found == mViewActions.end()) {
            SRS_LOG(kSrsWarning, "update view id not found");
            return 0;
        }
        const uint32_t id = found->second;
        mLayout->updateViewSize(id, req.width, req.height);
        std::shared_ptr<Option> option = mLayout->updateViewPosition(id, req.x, req.y);
        if (option) {
            const int32_t ret = updateOption(id, option);
            if (ret != 0) SRS_LOG(kSrsWarning, "RecorderUpdateViewReq option refused, ret %d", ret);
        }
        return 0;
    });
}

int32_t SingleRecorderService::SetFace(const RecorderSetFaceReq& req) {
    return RunTask("SetFace", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderSetFaceReq vid %d ", req.vid);
        if (!mLayout) return svr::NoLayout();
        // Two eyes and the mouth: six finite floats.
        constexpr int32_t kFloats = 6;
        bool finite = req.points != nullptr && req.count >= kFloats;
        for (int32_t i = 0; finite && i < kFloats; ++i) finite = std::isfinite(req.points[i]);
        if (!finite) {
            SRS_LOG(kSrsError, "RecorderSetFaceReq bad points %p count %d",
                    static_cast<const void*>(req.points), req.count);
            return kRecorderErrBadArgument;
        }
        if (!(mDisplayAspect > 0.0f)) {
            SRS_LOG(kSrsWarning, "RecorderSetFaceReq without display size");
            return 0;
        }
        float* p = mSurfaceTransform.points;
        if (!zerivo::TransformPoints2D(mSurfaceTransform.forward, req.points, kFloats, p)) {
            SRS_LOG(kSrsWarning, "RecorderSetFaceReq points not mapped");
            return 0;
        }
        // Counter-clockwise order: eyes given the other way round are swapped.
        if ((p[3] - p[5]) * (p[0] - p[4]) - (p[2] - p[4]) * (p[1] - p[5]) < 0.0f) {
            std::swap(p[0], p[2]);
            std::swap(p[1], p[3]);
        }
        for (int i = 1; i < kFloats; i += 2) p[i] /= mDisplayAspect;

        const auto view = mViewActions.find(req.vid);
        if (view == mViewActions.end()) return 0;
        const uint32_t id = view->second;
        const auto package = mViewConfigs.find(id);
        if (package == mViewConfigs.end() || !package->second) return 0;
        float rect[5];
        if (!zerivo::CalcFacePasterRect(rect, *package->second, p, kFloats)) {
            SRS_LOG(kSrsWarning, "RecorderSetFaceReq no placement for vid %d", req.vid);
            return 0;
        }
        FacePlacement placed{rect[0], rect[1] * mDisplayAspect, rect[2], rect[3] * mDisplayAspect,
                             rect[4]};
        if (placed.x < 0.0f || placed.x > 1.0f || placed.y < 0.0f || placed.y > 1.0f) {
            // Off the picture: hidden rather than shown in part.
            placed = {-1.0f, -1.0f, 0.0f, 0.0f, placed.angle};
            mLayout->updateViewPosition(id, placed.x, placed.y);
            mLayout->updateViewSize(id, placed.width, placed.height);
            SRS_LOG(kSrsDebug, "RecorderSetFaceReq2 updatePosition vid %d", req.vid);
        } else {
            mLayout->updateViewPosition(id, placed.x, placed.y);
            mLayout->updateViewSize(id, placed.width, placed.height);
            mLayout->setViewRotation(id, -placed.angle);
            SRS_LOG(kSrsDebug,
                    "RecorderSetFaceReq updatePosition vid %d width %f height %f x %f y %f",
                    req.vid, placed.width, placed.height, placed.x, placed.y);
        }
        std::lock_guard<std::mutex> lock(mFaceMutex);
        mFaceViews[id] = placed;
        return 0;
    });
}

void SingleRecorderService::sendFaceViews() {
    for (const auto& [id, placed] : mFaceViews) {
        auto option = std::make_shared<ViewOption>();
        // The sticker keeps its time span: the placement takes the node's whole option.
        if (mLayout) {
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
    mFaceViews.clear();
}

}  // namespace zerivo::nerbo
