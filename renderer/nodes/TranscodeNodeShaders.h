#pragma once
// Fragment programs of the transcode node for YUV output (colour mode 8): the pixel written is
// (Y, U, V, 1) of the frame's own samples, unconverted, so a YUVA read-back gives the frame's
// planes again at the output size. YUV formats pass their samples through (the luma through the
// area filter at scale range 2); RGB formats, which have no samples of their own, are converted
// with BT.601 video-range coefficients (the read-back's I420 convention).
// Uniforms as the loadable node's programs ("planeScale", "texSize0", "areaStep").
// Thread contract: pure functions.

#include <cstdint>

namespace tolm::transcode {

// The YUV-output fragment program of a pixel format at a scale range (2 = area filter), or null
// when the format is not drawn.
const char* YuvOutputSource(int32_t pixelFormat, int32_t range);

// Application textures (formats 21 and 22) at scale range 2 are reduced in two passes: the first
// averages the footprint ("areaStep", texels of the "texSize0" grid) of the application texture
// into an RGBA target of the reduced width; the second averages that target along the other axis
// with the RGB programs (loadable::FragmentSource(6, 2), or YuvOutputSource(6, 2)). Null for
// other formats.
const char* FirstPassSource(int32_t pixelFormat);

}  // namespace tolm::transcode
