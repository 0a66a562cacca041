#pragma once
// I420Transform: the CPU path of the video filter over libyuv. One I420 picture in memory is cut
// to a rectangle of its stored pixels (moved to even coordinates so that chroma stays over its
// luma), turned upright by its display rotation (clockwise 90, 180, 270), and scaled with the
// box filter (exact area weights where a shrink by more than 2 rows to 1 has a ratio that is not
// a whole number) to the output size: stretched, or fitted inside at even offsets over the fill
// colour (converted in the picture's colour range). The result has the input's pts and
// duration.
// Pure function of its arguments; any thread.

#include <cstdint>
#include <memory>

#include "engine/core/media/VideoFrame.h"
#include "engine/tools/transcode/CropMapping.h"

namespace Ob {

// Whether the CPU path can take the picture: I420 in memory with readable planes, a rotation
// of 0, 90, 180 or 270 and no flip.
bool I420TransformAccepts(const zerivo::nerbo::VideoFrame& frame);

// Null (logged) for a picture it does not accept, an empty crop or output, or a libyuv failure.
std::shared_ptr<zerivo::nerbo::VideoFrame> I420Transform(const zerivo::nerbo::VideoFrame& frame,
                                                         const CropRect& stored,
                                                         int32_t outputWidth, int32_t outputHeight,
                                                         bool fit, int32_t fillColor);

}  // namespace Ob
