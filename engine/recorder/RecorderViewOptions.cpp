/*
 * Turns recorder view requests into render options, and holds the geometry for the preview surface
 * and face stickers. The Make functions validate a request, then build an option and hand it over
 * through an output parameter only on success. BuildSurfaceTransform yields a forward matrix and
 * its inverse, the kinds of matrix that MapFacePoints and MapScreenPoint take. For a face,
 * CheckFacePoints comes first, then MapFacePoints, whose result feeds PlaceFaceSticker with the
 * same display aspect. No state is kept here, and the unit argument only names the caller in the
 * log.
 */
#include "engine/recorder/RecorderViewOptions.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/recorder/RecorderService.h"
#include "engine/recorder/RecorderServiceLog.h"
#include "engine/tools/FacePasterPlacement.h"
#include "engine/tools/Matrix4x4.h"
#include "engine/tools/PasterConfig.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"

namespace zerivo::nerbo::recorder_view_options {

namespace {
namespace view_options_detail {

constexpr int32_t kDebug = ::umb_logger::kLevelDebug;
constexpr int32_t kWarning = ::umb_logger::kLevelWarning;
constexpr int32_t kError = ::umb_logger::kLevelError;

// Tests existence only: an unreadable file or a folder passes too, and later steps must handle
// failure to read it.
bool PathExists(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

// The sticker option of an animated-sticker package: frames, timing and placement.
std::shared_ptr<GifOption> MakeGifOption(const zerivo::PasterConfig& package,
                                         const RecorderAddGifReq& req, int64_t start, int64_t end) {
    auto gif = std::make_shared<GifOption>();
    gif->start = start;
    gif->duration = end;
    gif->stickerDuration = static_cast<uint64_t>(end);
    gif->stickerStart = static_cast<uint64_t>(start);
    // A negative value would wrap to a huge number in the unsigned field, so it is raised to 0
    // first.
    gif->stretchThreshold = static_cast<uint64_t>(std::max<int64_t>(package.du, 0));
    gif->framePaths = package.picturePaths;
    // The paths hold one file per distinct picture number, ascending: a frame's index is its
    // number's place among them.
    std::vector<int32_t> numbers = package.framePictures;
    // Sorting and removing duplicates gives the order of the files. Frames showing pictures 7, 3,
    // 7, 9 give the list 3, 7, 9 and so the indices 1, 0, 1, 2. The search finds each number,
    // because the list was made from the same frames.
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

}  // namespace view_options_detail
}  // namespace

namespace vod = view_options_detail;

// Logs and returns the code in one step, so a caller can return this result directly.
int32_t NoLayout(const char* unit) {
    RECORDER_SERVICE_LOG(unit, vod::kError, "video layout not init");
    return kRecorderErrWrongState;
}

// Only reports the failure at warning level; whether the request itself fails is left to the
// caller.
void LogSceneResult(const char* unit, int32_t ret) {
    if (ret != 0)
        RECORDER_SERVICE_LOG(unit, vod::kWarning, "updateSceneLayout failed ,ret %d ", ret);
}

// The position may be negative, down to -kMaxViewExtent, but the size may not; a width or height
// of 0 is accepted. Rotation has no range and needs only to be finite. The limits themselves are
// valid.
bool ValidRect(const char* unit, const char* request, float x, float y, float width, float height,
               float rotation) {
    const bool ok = std::isfinite(x) && std::isfinite(y) && std::isfinite(width) &&
                    std::isfinite(height) && std::isfinite(rotation) &&
                    std::fabs(x) <= kMaxViewExtent && std::fabs(y) <= kMaxViewExtent &&
                    width >= 0.0f && width <= kMaxViewExtent && height >= 0.0f &&
                    height <= kMaxViewExtent;
    if (!ok) {
        RECORDER_SERVICE_LOG(unit, vod::kError,
                             "%s bad rectangle x %f y %f width %f height %f rotation %f", request,
                             x, y, width, height, rotation);
    }
    return ok;
}

std::string BaseName(const std::string& path) {
    // Trailing slashes are skipped first: "/a/b//" gives "b". A path of slashes alone gives "/",
    // and an empty path stays empty.
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? path : std::string("/");
    const size_t slash = path.rfind('/', end);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end + 1 - begin);
}

int32_t MakeStickerView(const char* unit, const RecorderAddGifReq& req, int64_t now,
                        StickerView& out) {
    // The checks run from cheap to costly, arithmetic before the file system and the package
    // parser. A refusal at any of them returns with `out` unchanged.
    if (!ValidRect(unit, "RecorderAddGifReq", req.x, req.y, req.width, req.height, req.rotation)) {
        return kRecorderErrBadArgument;
    }
    // Beyond the longest option span the end time would overflow the render's time sums.
    if (req.duration < 0 || req.duration > kOptionDefaultDuration) {
        RECORDER_SERVICE_LOG(unit, vod::kError, "RecorderAddGifReq bad duration %lli",
                             static_cast<long long>(req.duration));
        return kRecorderErrBadArgument;
    }
    // A missing path and a package that does not parse get different codes, so the caller can tell
    // them apart.
    if (!vod::PathExists(req.path)) {
        RECORDER_SERVICE_LOG(unit, vod::kError, "RecorderAddGifReq path not found");
        return kRecorderErrNoResource;
    }
    std::shared_ptr<const zerivo::PasterConfig> package =
        zerivo::ParsePasterConfig(req.path.c_str());
    if (!package) {
        RECORDER_SERVICE_LOG(unit, vod::kError, "parse paster failed");
        return kErrBadStickerPackage;
    }
    // A duration of 0 means endless, just as the flag does, and the flag wins over a duration.
    // With endless 0 and duration 5000 the result is 5000; with endless 1 and duration 5000 it is
    // kOptionEndlessStickerDuration.
    const int64_t end =
        req.endless == 0 && req.duration != 0 ? req.duration : kOptionEndlessStickerDuration;
    // The start is also stored unsigned, so a negative clock reading is raised to 0. The option
    // must be built before the next line moves the package away.
    out.option = vod::MakeGifOption(*package, req, std::max<int64_t>(now, 0), end);
    out.package = std::move(package);
    return 0;
}

int32_t MakeImageFileView(const char* unit, const RecorderAddImageReq& req,
                          std::shared_ptr<ImageFileOption>& out) {
    if (!ValidRect(unit, "RecorderAddImageReq", req.x, req.y, req.width, req.height,
                   req.rotation)) {
        return kRecorderErrBadArgument;
    }
    // Only the path's presence is checked here; the option carries the path, not the decoded
    // picture.
    if (!vod::PathExists(req.path)) {
        RECORDER_SERVICE_LOG(unit, vod::kError, "RecorderAddImageReq path not found");
        return kRecorderErrNoResource;
    }
    auto option = std::make_shared<ImageFileOption>(kTagOfImageFile);
    // The view covers the default span from time 0 rather than starting at the current recording
    // time, as a sticker does.
    option->start = 0;
    option->duration = kOptionDefaultDuration;
    option->path = req.path;
    option->centerX = req.x;
    option->centerY = req.y;
    option->stickerWidth = req.width;
    option->stickerHeight = req.height;
    out = std::move(option);
    return 0;
}

int32_t MakeImageDataView(const char* unit, const RecorderAddImageDataReq& req,
                          std::shared_ptr<ImageBufferOption>& out) {
    // Both sides are bounded before the byte count is computed from them, which keeps that product
    // in range.
    const bool sized = req.pixelWidth > 0 && req.pixelWidth <= kMaxImageSide &&
                       req.pixelHeight > 0 && req.pixelHeight <= kMaxImageSide;
    // The row may be padded, by less than another row of the widest picture.
    const int64_t row = int64_t{req.pixelWidth} * 4;
    // Pixels take 4 bytes each, so a picture 100 wide needs a stride of at least 400. The width is
    // widened to 64 bits before multiplying because an out-of-range width reaches that line too.
    if (!req.data || !sized || req.stride < row || req.stride > int64_t{kMaxImageSide} * 4) {
        RECORDER_SERVICE_LOG(
            unit, vod::kError, "RecorderAddImageDataReq bad pixels %p %d x %d stride %d",
            static_cast<const void*>(req.data), req.pixelWidth, req.pixelHeight, req.stride);
        return kRecorderErrBadArgument;
    }
    if (!ValidRect(unit, "RecorderAddImageDataReq", req.x, req.y, req.width, req.height,
                   req.rotation)) {
        return kRecorderErrBadArgument;
    }
    auto option = std::make_shared<ImageBufferOption>();
    option->start = 0;
    option->duration = kOptionDefaultDuration;
    // The padding of the last row is counted as well, so the caller's buffer must hold stride
    // times height bytes: 100 x 50 pixels with a stride of 416 reads 20800 bytes. The option gets
    // its own copy, so the caller may reuse the buffer after the call.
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
    out = std::move(option);
    return 0;
}

int32_t BuildSurfaceTransform(const char* unit, const RecorderSurfaceMatrixReq& req,
                              float displayAspect, SurfaceTransform& transform) {
    // The matrix must point to 16 floats; only null can be detected here.
    if (!req.matrix || req.width <= 0 || req.height <= 0) {
        RECORDER_SERVICE_LOG(unit, vod::kError,
                             "RecorderSurfaceMatrixReq bad matrix %p or size %dx%d",
                             static_cast<const void*>(req.matrix), req.width, req.height);
        return kRecorderErrBadArgument;
    }
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(displayAspect > 0.0f)) {
        RECORDER_SERVICE_LOG(unit, vod::kError, "RecorderSurfaceMatrixReq without a display size");
        return kRecorderErrWrongState;
    }
    // Both sides are converted before dividing: 1920 x 1080 gives about 1.78, where integer
    // division would give 1.
    const float aspect = static_cast<float>(req.width) / static_cast<float>(req.height);
    float forward[16];
    float inverse[16];
    if (!zerivo::BuildDisplayMappingMatrix(req.matrix, forward, aspect, displayAspect, 0.5f)) {
        RECORDER_SERVICE_LOG(unit, vod::kError,
                             "RecorderSurfaceMatrixReq matrix gives no display mapping");
        return kRecorderErrBadArgument;
    }
    // The inversion works in place, so it runs on a copy and the forward matrix survives.
    std::copy(forward, forward + 16, inverse);
    if (!zerivo::InvertMatrix4x4(inverse)) {
        RECORDER_SERVICE_LOG(unit, vod::kError,
                             "RecorderSurfaceMatrixReq mapping cannot be inverted");
        return kRecorderErrBadArgument;
    }
    // Written only after both matrices exist, so a refused request keeps the previous transform
    // whole and its two directions always match.
    transform.surfaceAspect = aspect;
    std::copy(forward, forward + 16, transform.forward);
    std::copy(inverse, inverse + 16, transform.inverse);
    return 0;
}

int32_t MapScreenPoint(const char* unit, const float inverse[16], const RecorderMapPointReq& req) {
    RECORDER_SERVICE_LOG(unit, vod::kDebug, "RecorderMapPointReq");
    if (!req.point || !std::isfinite(req.point[0]) || !std::isfinite(req.point[1])) {
        RECORDER_SERVICE_LOG(unit, vod::kError, "RecorderMapPointReq without a finite point");
        return kRecorderErrBadArgument;
    }
    // The point is copied in with z = 0 and the result goes to a separate array, so a failed
    // mapping leaves the caller's point unchanged.
    const float in[3] = {req.point[0], req.point[1], 0.0f};
    float out[3];
    if (!zerivo::TransformPoint3D(inverse, in, out)) {
        RECORDER_SERVICE_LOG(unit, vod::kError, "RecorderMapPointReq point %f %f has no preimage",
                             static_cast<double>(in[0]), static_cast<double>(in[1]));
        return kRecorderErrBadArgument;
    }
    // The request is const, but its pointer leads to the caller's memory: the answer replaces the
    // input there. The resulting z is dropped.
    req.point[0] = out[0];
    req.point[1] = out[1];
    return 0;
}

int32_t CheckFacePoints(const char* unit, const RecorderSetFaceReq& req) {
    // The flag also guards the loop, so a null or too short array is never read, and reading stops
    // at the first value that is not finite. Values past kFacePointFloats are ignored.
    bool finite = req.points != nullptr && req.count >= kFacePointFloats;
    for (int32_t i = 0; finite && i < kFacePointFloats; ++i) finite = std::isfinite(req.points[i]);
    if (!finite) {
        RECORDER_SERVICE_LOG(unit, vod::kError, "RecorderSetFaceReq bad points %p count %d",
                             static_cast<const void*>(req.points), req.count);
        return kRecorderErrBadArgument;
    }
    return 0;
}

bool MapFacePoints(const char* unit, const float forward[16], float displayAspect,
                   const float* points, float mapped[kFacePointFloats]) {
    // The points are taken as already accepted by CheckFacePoints. Use `mapped` only when the
    // result is true.
    if (!(displayAspect > 0.0f)) {
        RECORDER_SERVICE_LOG(unit, vod::kWarning, "RecorderSetFaceReq without display size");
        return false;
    }
    float* p = mapped;
    if (!zerivo::TransformPoints2D(forward, points, kFacePointFloats, p)) {
        RECORDER_SERVICE_LOG(unit, vod::kWarning, "RecorderSetFaceReq points not mapped");
        return false;
    }
    // Counter-clockwise order: eyes given the other way round are swapped.
    if ((p[3] - p[5]) * (p[0] - p[4]) - (p[2] - p[4]) * (p[1] - p[5]) < 0.0f) {
        // The sign tested is the cross product of the first two points seen from the third. With
        // the third at (0, 0), points (-1, 1) and (1, 1) give -2 and are exchanged, after which
        // the value is 2. The third point never moves.
        std::swap(p[0], p[2]);
        std::swap(p[1], p[3]);
    }
    // Odd indices are the y values. Dividing them by the aspect puts both axes on one scale for
    // the placement; PlaceFaceSticker multiplies it back. With an aspect of 0.5, a y of 0.4
    // becomes 0.8 here.
    for (int i = 1; i < kFacePointFloats; i += 2) p[i] /= displayAspect;
    return true;
}

bool PlaceFaceSticker(const char* unit, const PasterConfig& package,
                      const float mapped[kFacePointFloats], float displayAspect, int32_t vid,
                      FacePlacement& out) {
    float rect[5];
    // `mapped` must come from MapFacePoints with the same displayAspect, or the vertical values
    // are scaled back wrongly. False means there is no placement at all and `out` is untouched;
    // vid serves only the log line.
    if (!zerivo::CalcFacePasterRect(rect, package, mapped, kFacePointFloats)) {
        RECORDER_SERVICE_LOG(unit, vod::kWarning, "RecorderSetFaceReq no placement for vid %d",
                             vid);
        return false;
    }
    // Only the vertical position and the height are scaled back; the horizontal values and the
    // angle pass through.
    out = {rect[0], rect[1] * displayAspect, rect[2], rect[3] * displayAspect, rect[4], false};
    // Positions of exactly 0 or 1 still count as on the picture. A hidden placement keeps its
    // angle, since the new value is built from `out` before it is assigned, and the function still
    // returns true, so callers must look at the last field as well.
    if (out.x < 0.0f || out.x > 1.0f || out.y < 0.0f || out.y > 1.0f) {
        // Off the picture: hidden rather than shown in part.
        out = {-1.0f, -1.0f, 0.0f, 0.0f, out.angle, true};
    }
    return true;
}

}  // namespace zerivo::nerbo::recorder_view_options
