#pragma once
// What the effect and view requests of SingleRecorderService share: their answer without a layout,
// the package error codes, the bounds of a view rectangle and of pushed image pixels, and the base
// name that the usage events carry. Private to the service's sources; plain functions, any thread.

#include <cmath>
#include <cstdint>
#include <string>

#include "engine/recorder/RecorderService.h"
#include "engine/recorder/SingleRecorderLog.h"

namespace zerivo::nerbo::single_recorder_view_rules {

// An animated-sticker package whose configuration does not read.
inline constexpr int32_t kErrBadStickerPackage = -20011015;
// A filter or animation filter package that is no effect package.
inline constexpr int32_t kErrBadEffectPackage = -20003012;

// Views may lie partly outside the picture, but not beyond this many picture sizes.
inline constexpr float kMaxViewExtent = 64.0f;
// Largest side of pushed image pixels.
inline constexpr int32_t kMaxImageSide = 8192;

// A request that needs the layout, before Init or after UnInit.
inline int32_t NoLayout() {
    SRS_LOG(kSrsError, "video layout not init");
    return kRecorderErrWrongState;
}

inline void LogSceneResult(int32_t ret) {
    if (ret != 0) SRS_LOG(kSrsWarning, "updateSceneLayout failed ,ret %d ", ret);
}

// Centre and size finite and within kMaxViewExtent, sizes not negative, rotation finite; else a
// log line naming `request`.
inline bool ValidRect(const char* request, float x, float y, float width, float height,
                      float rotation) {
    const bool ok = std::isfinite(x) && std::isfinite(y) && std::isfinite(width) &&
                    std::isfinite(height) && std::isfinite(rotation) &&
                    std::fabs(x) <= kMaxViewExtent && std::fabs(y) <= kMaxViewExtent &&
                    width >= 0.0f && width <= kMaxViewExtent && height >= 0.0f &&
                    height <= kMaxViewExtent;
    if (!ok) {
        SRS_LOG(kSrsError, "%s bad rectangle x %f y %f width %f height %f rotation %f", request, x,
                y, width, height, rotation);
    }
    return ok;
}

// The last component of `path`, trailing slashes ignored ("a/b/" -> "b").
inline std::string BaseName(const std::string& path) {
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? path : std::string("/");
    const size_t slash = path.rfind('/', end);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end + 1 - begin);
}

}  // namespace zerivo::nerbo::single_recorder_view_rules
