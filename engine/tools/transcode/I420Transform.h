#pragma once
// I420Transform: the CPU path of the video filter over libyuv. One 4:2:0 picture in memory (I420
// or NV12, in the frame's block or in a pixel buffer such as the hardware decoder's) is cut to a
// rectangle of its stored pixels (moved to even coordinates so that chroma stays over its luma),
// turned upright by its display rotation (clockwise 90, 180, 270), and scaled with the box filter
// (exact area weights where a shrink by more than 2 rows to 1 has a ratio that is not a whole
// number) to the output size: stretched, or fitted inside at even offsets over the fill colour
// (converted in the picture's colour range). The result is I420 with the input's pts and
// duration. NV12 chroma is split into I420 planes for the cut rectangle only, so both layouts
// give the same pictures.
// Pure function of its arguments and the scratch memory it is lent; any thread, one call at a
// time per I420TransformBuffers.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/media/VideoFrame.h"
#include "engine/media/codec/FrameBufferPool.h"
#include "engine/tools/transcode/CropMapping.h"

namespace Ob {

// Memory one caller reuses from picture to picture: the split chroma of NV12 input, the upright
// copy of turned pictures, and the pool of the output pictures' blocks (an output block goes back
// when the last holder of its picture lets go, so a steady stream touches no fresh pages).
struct I420TransformBuffers {
    std::vector<uint8_t> chroma;
    std::vector<uint8_t> upright;
    std::shared_ptr<zerivo::nerbo::FrameBufferPool> pool;  // null: made on first use
};

// Whether the CPU path can take the picture: I420 or NV12 in memory (block or pixel buffer) with
// readable planes, a rotation of 0, 90, 180 or 270 and no flip.
bool I420TransformAccepts(const zerivo::nerbo::VideoFrame& frame);

// Null (logged) for a picture it does not accept, an empty crop or output, or a libyuv failure.
// Without `buffers` every call allocates its own memory.
std::shared_ptr<zerivo::nerbo::VideoFrame> I420Transform(const zerivo::nerbo::VideoFrame& frame,
                                                         const CropRect& stored,
                                                         int32_t outputWidth, int32_t outputHeight,
                                                         bool fit, int32_t fillColor,
                                                         I420TransformBuffers* buffers = nullptr);

}  // namespace Ob
