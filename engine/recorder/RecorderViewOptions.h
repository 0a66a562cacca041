#pragma once
// What the view requests of the recorder services share: the checks of view rectangles, sticker
// packages, image files and pushed image pixels, the options built from them, the face placement
// of animated stickers, the camera-surface transform with its inverse and the base names that the
// usage events carry. Every refusal is logged under the caller's log unit (tag "RecorderService")
// and answered with the code the request returns. Plain functions, any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/recorder/RecorderRequests.h"

namespace zerivo {
struct PasterConfig;
}  // namespace zerivo

namespace zerivo::nerbo {
class GifOption;
class ImageBufferOption;
class ImageFileOption;
}  // namespace zerivo::nerbo

namespace zerivo::nerbo::recorder_view_options {

// An animated-sticker package whose configuration does not read.
inline constexpr int32_t kErrBadStickerPackage = -20011015;
// A filter or animation filter package that is no effect package.
inline constexpr int32_t kErrBadEffectPackage = -20003012;
// Views may lie partly outside the picture, but not beyond this many picture sizes.
inline constexpr float kMaxViewExtent = 64.0f;
// Largest side of pushed image pixels.
inline constexpr int32_t kMaxImageSide = 8192;
// Floats of the face points of SetFace: two eyes and the mouth.
inline constexpr int32_t kFacePointFloats = 6;

// A request that needs the layout, before Init or after UnInit: logs and answers
// kRecorderErrWrongState.
int32_t NoLayout(const char* unit);
// Logs a scene the render plugin refused (0 is not logged).
void LogSceneResult(const char* unit, int32_t ret);

// Centre and size finite and within kMaxViewExtent, sizes not negative, rotation finite; else a
// log line naming `request`.
bool ValidRect(const char* unit, const char* request, float x, float y, float width, float height,
               float rotation);
// The last component of `path`, trailing slashes ignored ("a/b/" -> "b").
std::string BaseName(const std::string& path);

// An animated sticker: its package (which face points place) and its option, shown from `now`.
struct StickerView {
    std::shared_ptr<const PasterConfig> package;
    std::shared_ptr<GifOption> option;
};
// 0, or kRecorderErrBadArgument (rectangle, duration), kRecorderErrNoResource (no such path),
// kErrBadStickerPackage.
int32_t MakeStickerView(const char* unit, const RecorderAddGifReq& req, int64_t now,
                        StickerView& out);
// 0, or kRecorderErrBadArgument (rectangle), kRecorderErrNoResource (no such path).
int32_t MakeImageFileView(const char* unit, const RecorderAddImageReq& req,
                          std::shared_ptr<ImageFileOption>& out);
// A copy of the pixels (RGBA, rows of `stride` bytes): 0, or kRecorderErrBadArgument.
int32_t MakeImageDataView(const char* unit, const RecorderAddImageDataReq& req,
                          std::shared_ptr<ImageBufferOption>& out);

// The camera-surface transform of SetSurfaceMatrix: the surface's aspect (width / height), the
// matrix from video to display coordinates and its inverse (both the identity until set).
struct SurfaceTransform {
    float surfaceAspect = 0.0f;
    float forward[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
// Builds the transform of `req` for a display of `displayAspect`; kept only whole: 0, or
// kRecorderErrBadArgument (no matrix, a size below 1, no mapping or inverse) and
// kRecorderErrWrongState (no display aspect yet) with `transform` unchanged.
int32_t BuildSurfaceTransform(const char* unit, const RecorderSurfaceMatrixReq& req,
                              float displayAspect, SurfaceTransform& transform);
// Maps the caller's screen point through the inverse in place: 0, or kRecorderErrBadArgument.
int32_t MapScreenPoint(const char* unit, const float inverse[16], const RecorderMapPointReq& req);

// Where face points put a sticker: centre, size (picture fractions) and angle; a face off the
// picture hides it at (-1, -1) with size 0.
struct FacePlacement {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float angle = 0.0f;
    bool hidden = false;
};
// kRecorderErrBadArgument for missing or non-finite points; else 0 (logged for a request that
// places nothing).
int32_t CheckFacePoints(const char* unit, const RecorderSetFaceReq& req);
// Maps the checked points to the display (counter-clockwise eyes, heights over the display
// aspect) into `mapped`; false (logged) without a display aspect or a mapping.
bool MapFacePoints(const char* unit, const float forward[16], float displayAspect,
                   const float* points, float mapped[kFacePointFloats]);
// The sticker's placement for the mapped points; false (logged) when the package gives none.
bool PlaceFaceSticker(const char* unit, const PasterConfig& package,
                      const float mapped[kFacePointFloats], float displayAspect, int32_t vid,
                      FacePlacement& out);

}  // namespace zerivo::nerbo::recorder_view_options
