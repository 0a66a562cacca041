#pragma once
// The engine's frame pixel formats and their plane layout table, kImageFormatPlaneTable.
//
// Each row gives a format's plane count, the bytes per pixel of each plane relative to the
// picture width, and each plane's height relative to the picture height, as the engine has
// always described them, plus the chroma subsampling shifts that make sizes exact for odd
// widths and heights: a plane subsampled by 2 has ceil(width / 2) samples per row and
// ceil(height / 2) rows, as every decoder lays such planes out. Rows are searched in table order
// and the first match wins; ids not in the table have no planes.
// Plane p of a frame is `strides[p]` bytes per row times ImagePlaneRows(p) rows; the planes lie
// one after another in the frame's block. The palette plane of IMAGE_FORMAT_PAL8 is one row of
// 1024 bytes whatever its stride.
// Thread contract: constant data and pure functions.

#include <array>
#include <cstdint>

#include "platform/media/PixelBuffer.h"

namespace zerivo::nerbo {

enum ImageFormat : uint32_t {
    IMAGE_FORMAT_NONE = 0,  // no picture layout (also: a pixel buffer of an unsupported format)
    IMAGE_FORMAT_BGR24 = 3,
    IMAGE_FORMAT_RGB24 = 4,
    IMAGE_FORMAT_ARGB = 5,
    IMAGE_FORMAT_BGRA = 6,
    IMAGE_FORMAT_RGBA = 7,
    IMAGE_FORMAT_YUV420P = 9,
    IMAGE_FORMAT_YV12 = 10,  // planar 4:2:0 with the V plane before the U plane
    IMAGE_FORMAT_NV21 = 11,
    IMAGE_FORMAT_NV12 = 12,
    IMAGE_FORMAT_YUVJ420P = 13,
    // Two-plane 4:2:0 picture kept in a platform pixel buffer: the video encoder's native input.
    IMAGE_FORMAT_NATIVE_NV12 = 15,
    IMAGE_FORMAT_YUVJ444P = 16,
    IMAGE_FORMAT_YUVJ422P = 17,
    IMAGE_FORMAT_YUV444P = 18,
    // Four bytes per pixel, rows stored bottom-up (as read back from a render target).
    IMAGE_FORMAT_BOTTOM_UP_32 = 21,
    // The render plugin's bottom-up 32-bit output; encoders pass it on without conversion.
    IMAGE_FORMAT_RENDER_BOTTOM_UP_32 = 22,
    IMAGE_FORMAT_PAL8 = 24,
    IMAGE_FORMAT_RGBA64BE = 25,
};

// Colour spaces and ranges of video frames.
enum VideoColorSpace : uint32_t {
    kColorSpaceUnspecified = 0,
    kColorSpaceBT709 = 1,
    kColorSpaceBT601 = 2,
    kColorSpaceBT2020 = 6,
};
enum VideoColorRange : uint32_t {
    kColorRangeUnspecified = 0,
    kColorRangeFull = 1,
    kColorRangeVideo = 2,
};

struct ImageFormatPlaneInfo {
    uint32_t format;
    uint32_t planes;
    float bytesPerPixel[4];  // per picture pixel of the row
    float heightFactor[4];   // plane rows per picture row
    uint8_t chromaShiftX;    // planes 1 and 2: log2 of the horizontal subsampling
    uint8_t chromaShiftY;    // planes 1 and 2: log2 of the vertical subsampling
};

inline constexpr uint32_t kPalettePlaneBytes = 1024;

inline constexpr std::array<ImageFormatPlaneInfo, 18> kImageFormatPlaneTable = {{
    {IMAGE_FORMAT_BGR24, 1, {3, 0, 0, 0}, {1, 0, 0, 0}, 0, 0},
    {IMAGE_FORMAT_RGB24, 1, {3, 0, 0, 0}, {1, 0, 0, 0}, 0, 0},
    {IMAGE_FORMAT_YUV420P, 3, {1, 0.5f, 0.5f, 0}, {1, 0.5f, 0.5f, 0}, 1, 1},
    {IMAGE_FORMAT_YV12, 3, {1, 0.5f, 0.5f, 0}, {1, 0.5f, 0.5f, 0}, 1, 1},
    {IMAGE_FORMAT_YUVJ420P, 3, {1, 0.5f, 0.5f, 0}, {1, 0.5f, 0.5f, 0}, 1, 1},
    {IMAGE_FORMAT_YUVJ422P, 3, {1, 0.5f, 0.5f, 0}, {1, 1, 1, 0}, 1, 0},
    {IMAGE_FORMAT_YUVJ444P, 3, {1, 1, 1, 0}, {1, 1, 1, 0}, 0, 0},
    {IMAGE_FORMAT_YUV444P, 3, {1, 1, 1, 0}, {1, 1, 1, 0}, 0, 0},
    {IMAGE_FORMAT_ARGB, 1, {4, 0, 0, 0}, {1, 0, 0, 0}, 0, 0},
    {IMAGE_FORMAT_BGRA, 1, {4, 0, 0, 0}, {1, 0, 0, 0}, 0, 0},
    {IMAGE_FORMAT_RGBA, 1, {4, 1, 1, 1}, {1, 0, 0, 0}, 0, 0},
    {IMAGE_FORMAT_NV21, 2, {1, 1, 0, 0}, {1, 0.5f, 0, 0}, 1, 1},
    {IMAGE_FORMAT_NV12, 2, {1, 1, 0, 0}, {1, 0.5f, 0, 0}, 1, 1},
    {IMAGE_FORMAT_NATIVE_NV12, 2, {1, 1, 0, 0}, {1, 0.5f, 0, 0}, 1, 1},
    {IMAGE_FORMAT_PAL8, 2, {1, 0, 0, 0}, {1, 0, 0, 0}, 0, 0},
    {IMAGE_FORMAT_RENDER_BOTTOM_UP_32, 1, {4, 0, 0, 0}, {1, 0, 0, 0}, 0, 0},
    {IMAGE_FORMAT_BOTTOM_UP_32, 1, {4, 0, 0, 0}, {1, 0, 0, 0}, 0, 0},
    {IMAGE_FORMAT_RGBA64BE, 1, {8, 0, 0, 0}, {1, 0, 0, 0}, 0, 0},
}};

// The table row of `format`, or null.
const ImageFormatPlaneInfo* FindImageFormat(uint32_t format);

// Bytes of one row of plane `plane` at a picture width: the smallest valid stride (1024 for the
// palette plane). 0 for a plane the format lacks; -1 for a format not in the table.
int64_t ImagePlaneRowBytes(uint32_t format, uint32_t plane, uint32_t width);
// Rows of plane `plane` at a picture height (1 for the palette plane). 0 for a plane the format
// lacks; -1 for a format not in the table.
int64_t ImagePlaneRows(uint32_t format, uint32_t plane, uint32_t height);

// Sizes of planes 0 to 3 for the given strides: stride times rows (1024 for the palette plane),
// 0 for planes the format lacks. False, with four zero sizes, for a format not in the table or
// when the total does not fit 32 bits.
bool ImagePlaneSizes(uint32_t format, uint32_t height, const std::array<uint32_t, 4>& strides,
                     std::array<uint32_t, 4>& sizes);

// The frame format of a platform pixel buffer's format: 24-bit RGB 4, BGRA 6, RGBA 7, two-plane
// 4:2:0 (either range) 12, planar 4:2:0 9, planar 4:2:0 full range 13; IMAGE_FORMAT_NONE for
// anything else.
uint32_t ImageFormatOfPixelBuffer(platform::PixelFormat format);
// Colour range of a pixel buffer's format: full for the full-range YUV formats, else video.
uint32_t ColorRangeOfPixelBuffer(platform::PixelFormat format);

}  // namespace zerivo::nerbo
