/*
 * Answers how the planes of a picture are laid out and which engine format and colour range a
 * platform pixel buffer has. The size functions share one table lookup and treat the palette plane
 * apart from ordinary ones; ImagePlaneSizes builds on ImagePlaneRows and takes the strides from
 * its caller.
 */
#include "engine/core/media/ImageFormat.h"

#include <cmath>

namespace zerivo::nerbo {

namespace {

bool IsPalettePlane(const ImageFormatPlaneInfo& info, uint32_t plane) {
    return info.format == IMAGE_FORMAT_PAL8 && plane == 1;
}

// Adds in 64 bits so that values near the 32-bit limit cannot wrap. A width of 5 with shift 1
// gives 3.
uint32_t CeilShift(uint32_t value, uint32_t shift) {
    return static_cast<uint32_t>((uint64_t{value} + (uint64_t{1} << shift) - 1) >> shift);
}

}  // namespace

// The pointer refers to the constant table, so callers neither free it nor worry about its
// lifetime.
const ImageFormatPlaneInfo* FindImageFormat(uint32_t format) {
    for (const ImageFormatPlaneInfo& row : kImageFormatPlaneTable) {
        if (row.format == format) return &row;
    }
    return nullptr;
}

int64_t ImagePlaneRowBytes(uint32_t format, uint32_t plane, uint32_t width) {
    const ImageFormatPlaneInfo* info = FindImageFormat(format);
    if (!info) return -1;
    if (plane >= info->planes) return 0;
    if (IsPalettePlane(*info, plane)) return kPalettePlaneBytes;
    const uint32_t shift = plane == 0 ? 0 : info->chromaShiftX;
    // Bytes of one subsampled sample, e.g. 2 for the interleaved chroma pairs of NV12.
    const auto sampleBytes =
        static_cast<int64_t>(std::lround(info->bytesPerPixel[plane] * float(1u << shift)));
    // Whole samples are counted before multiplying, which matters for odd widths: an NV12 chroma
    // row at width 5 is 3 pairs of 2 bytes, 6 in all, where 5 times the table's factor 1 would
    // give 5.
    return int64_t{CeilShift(width, shift)} * sampleBytes;
}

int64_t ImagePlaneRows(uint32_t format, uint32_t plane, uint32_t height) {
    const ImageFormatPlaneInfo* info = FindImageFormat(format);
    if (!info) return -1;
    if (plane >= info->planes) return 0;
    if (IsPalettePlane(*info, plane)) return 1;
    return CeilShift(height, plane == 0 ? 0 : info->chromaShiftY);
}

// The strides and sizes arguments must be different arrays, because sizes is cleared before the
// strides are read.
bool ImagePlaneSizes(uint32_t format, uint32_t height, const std::array<uint32_t, 4>& strides,
                     std::array<uint32_t, 4>& sizes) {
    sizes = {0, 0, 0, 0};
    const ImageFormatPlaneInfo* info = FindImageFormat(format);
    if (!info) return false;
    std::array<uint64_t, 4> wide = {0, 0, 0, 0};
    uint64_t total = 0;
    for (uint32_t p = 0; p < info->planes && p < 4; ++p) {
        // The cast to unsigned cannot meet a -1, as the format was found above. For NV12 with
        // height 5 and strides of 8, the planes take 40 and 24 bytes.
        wide[p] =
            IsPalettePlane(*info, p)
                ? kPalettePlaneBytes
                : uint64_t{strides[p]} * static_cast<uint64_t>(ImagePlaneRows(format, p, height));
        total += wide[p];
    }
    if (total > UINT32_MAX) return false;
    for (size_t p = 0; p < 4; ++p) sizes[p] = static_cast<uint32_t>(wide[p]);
    return true;
}

// Both NV12 ranges give the same format, so a caller that needs the range must also ask
// ColorRangeOfPixelBuffer.
uint32_t ImageFormatOfPixelBuffer(platform::PixelFormat format) {
    switch (format) {
        case platform::PixelFormat::kRGB24:
            return IMAGE_FORMAT_RGB24;
        case platform::PixelFormat::kBGRA32:
            return IMAGE_FORMAT_BGRA;
        case platform::PixelFormat::kRGBA32:
            return IMAGE_FORMAT_RGBA;
        case platform::PixelFormat::kNV12VideoRange:
        case platform::PixelFormat::kNV12FullRange:
            return IMAGE_FORMAT_NV12;
        case platform::PixelFormat::kI420VideoRange:
            return IMAGE_FORMAT_YUV420P;
        case platform::PixelFormat::kI420FullRange:
            return IMAGE_FORMAT_YUVJ420P;
    }
    return IMAGE_FORMAT_NONE;
}

uint32_t ColorRangeOfPixelBuffer(platform::PixelFormat format) {
    switch (format) {
        case platform::PixelFormat::kNV12FullRange:
        case platform::PixelFormat::kI420FullRange:
            return kColorRangeFull;
        default:
            return kColorRangeVideo;
    }
}

}  // namespace zerivo::nerbo
