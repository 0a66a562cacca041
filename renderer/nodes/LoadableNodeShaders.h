#pragma once
// Shader sources of the loadable node. The vertex program maps a_position by "u_mvp" and the
// texture coordinates by "textureMatrix". Fragment programs by format family:
// - planar YUV (9, 13, 14, 16, 17, 18): Y, U, V in the red channel of "TOLM_Tex0..2";
// - semi-planar (11 V first, 12 and 15 U first): Y and an interleaved chroma plane whose red and
//   alpha hold the two chroma samples;
// - packed RGB(A) (3, 4, 6, 7), ARGB bytes (5), the single-texture copy (21) and the external
//   texture copy (22).
// YUV programs convert with "uRange" (offset, luma span, chroma span in 8-bit steps) and
// "uColorSpaceConversion". Every plane is sampled at the texture coordinate scaled on u by its
// own entry of "planeScale" (x, y, z: the part of its texture row that holds picture); chroma is
// also scaled on v by planeScale.w (the part of its rows). Both parts are the luma size over the
// subsampling, so chroma sample i stays centred on luma position 2i + 0.5 at odd sizes. The area
// filter ("areaStep" texels per output pixel on the plane-0 texture axes, "texSize0" its size in
// texels) averages the luma, or all channels for RGB, over the output pixel's footprint.
// Thread contract: pure functions.

#include <cstdint>
#include <string>

#include "renderer/rhi/Mat4.h"

namespace tolm::loadable {

// The program family a frame pixel format is drawn with (shared with the transcode node's
// programs); kNone for formats that are not drawn.
enum class FormatFamily { kNone, kRgb, kArgb, kPlanar, kVFirst, kUFirst, kCopy, kExternalCopy };
FormatFamily FamilyOf(int32_t pixelFormat);

const char* VertexSource();
// The fragment program of a pixel format at a scale range (2 = area filter), or null when the
// format is not drawn.
const char* FragmentSource(int32_t pixelFormat, int32_t range);
bool IsYuvFormat(int32_t pixelFormat);
// YUV-to-RGB matrix of a colour space (1 BT.709, 2 BT.601, others the default matrix), applied to
// (Y', U', V', 1).
Mat4 ColorConversion(uint8_t colorSpace);

// A YUV program's variant that maps its colour, rounded to 8 bits as a target would store it,
// through a 512 x 512 colour table ("colourTable", 64 levels in 8 x 8 tiles) mixed in by
// "tableIntensity": the table node's own maths, four texel reads and tetrahedral weights as GLSL
// ES 3 (`texelReads`, with VertexSource300 as its vertex program) or two filtered reads. Empty
// for formats that are not YUV.
std::string TableFragmentSource(int32_t pixelFormat, int32_t range, bool texelReads);
std::string VertexSource300();

}  // namespace tolm::loadable
