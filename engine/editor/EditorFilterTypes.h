#pragma once
// Argument records and result codes of the editor service's filter, MV and caption tasks. Times
// are microseconds; stream ids are the service's stream ids.

#include <cstdint>
#include <string>

namespace zerivo::nerbo {

inline constexpr int32_t kEditorPathMissing = -20011014;
inline constexpr int32_t kEditorPackageUnreadable = -20011015;
inline constexpr int32_t kEditorMvMediaFailed = -20011017;
// "UpdateCaption" of a caption the layout does not hold.
inline constexpr int32_t kEditorCaptionUnknown = -1;

// "ApplyFilter": a shader-effect package on a filter slot; an empty folder removes the slot's
// filter.
struct ApplyFilterArgs {
    std::string folder;
    int64_t start = 0;
    int64_t duration = 0;
    int32_t slot = 1;
};

// "ApplyAnimationFilter" (folder) and "UpdateAnimationFilter" (effect id).
struct AnimationFilterArgs {
    std::string folder;
    int32_t effectId = 0;
    int64_t start = 0;
    int64_t duration = 0;
    std::string parameterText;
};

// "ApplyBlurBackgroundDisplay": start and duration relative to the stream.
struct BlurBackgroundArgs {
    int64_t start = 0;
    int64_t duration = 0;
    int32_t streamId = 0;
    float radius = 0.0f;
};

// "DeleteBlurBackgroundDisplay".
struct DeleteBlurArgs {
    int32_t blurId = 0;
    int32_t streamId = 0;
};

// "SetFilter": a look-up table on a stream; an empty path or intensity 0 removes it.
struct LutFilterArgs {
    int32_t streamId = 1;
    std::string path;
    float intensity = 1.0f;
    int64_t start = 0;
    int64_t duration = 0;
};

// "Brightness", "Contrast", "Saturation", "Sharpness", "Vignette".
struct ColourAdjustArgs {
    float value = 0.0f;
    int32_t streamId = 0;
};

// "ResetEffect" kinds.
inline constexpr int32_t kResetTimeEffects = 0;
inline constexpr int32_t kResetMusic = 1;
inline constexpr int32_t kResetMv = 2;
inline constexpr int32_t kResetMvAudio = 3;

}  // namespace zerivo::nerbo
