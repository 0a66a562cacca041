/*
 * Paints a synthetic picture from a frame index alone, so the same index and size give the same
 * picture again. DrawBgra does all the painting, in BGRA. Draw lets it paint straight into a BGRA
 * target; for NV12 it paints into scratch_ and has libyuv convert the result, with a detour over
 * separate chroma planes for full range.
 */
#include "platform/capture/CameraTestPattern.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstring>

#include "platform/media/MediaStatus.h"

namespace platform {

namespace {
namespace camera_pattern_detail {

// B, G, R of the bars: dim enough that a white flash stands out in any frame's mean.
constexpr uint8_t kBars[8][3] = {{150, 150, 150}, {20, 150, 150}, {150, 150, 20}, {20, 150, 20},
                                 {150, 20, 150},  {20, 20, 150},  {150, 20, 20},  {20, 20, 20}};
constexpr int64_t kSlidePerFrame = 4;
constexpr int64_t kSquareStep = 6;

}  // namespace camera_pattern_detail
}  // namespace

// Rows are stride bytes apart, and bytes beyond width * 4 in a row are left alone. The width must
// not be zero, as it is used as a divisor.
void CameraTestPattern::DrawBgra(int64_t index, bool flash, uint8_t* dst, size_t stride,
                                 size_t width, size_t height) {
    using namespace camera_pattern_detail;
    if (flash) {
        for (size_t y = 0; y < height; ++y) std::memset(dst + y * stride, 255, width * 4);
        return;
    }
    // Widths below 8 still get bars one pixel wide.
    const size_t bar = std::max<size_t>(1, width / 8);
    const auto shift = static_cast<size_t>((index * kSlidePerFrame) % static_cast<int64_t>(width));
    for (size_t x = 0; x < width; ++x) {
        // The last % 8 gives the pixels left over by the division to the first colour: at width
        // 100 a bar is 12 wide, and positions 96 to 99 yield 8, which wraps to 0.
        const uint8_t* colour = kBars[((x + shift) % width) / bar % 8];
        uint8_t* p = dst + x * 4;
        p[0] = colour[0];
        p[1] = colour[1];
        p[2] = colour[2];
        p[3] = 255;
    }
    // The bars are the same in every row, so the first row is computed once and copied down.
    for (size_t y = 1; y < height; ++y) std::memcpy(dst + y * stride, dst, width * 4);
    const size_t side = std::max<size_t>(2, std::min(width, height) / 10);
    // The square's corner wraps at the spans, which keeps the square inside the picture. At
    // 640x480 the side is 48 and the spans are 592 and 432, so frame 80, with step 480, puts it at
    // left 480, top 48.
    const size_t span_x = width > side ? width - side : 1;
    const size_t span_y = height > side ? height - side : 1;
    const auto step = static_cast<size_t>(index * kSquareStep);
    const size_t left = step % span_x;
    const size_t top = step % span_y;
    for (size_t y = top; y < std::min(height, top + side); ++y) {
        std::memset(dst + y * stride + left * 4, 200, std::min(side, width - left) * 4);
    }
}

int32_t CameraTestPattern::Draw(int64_t index, bool flash, PixelBuffer& target) {
    const size_t width = target.Width();
    const size_t height = target.Height();
    const PixelFormat format = target.Format();
    if (format != PixelFormat::kBGRA32 && format != PixelFormat::kNV12VideoRange &&
        format != PixelFormat::kNV12FullRange) {
        return kMediaInvalidPixelFormat;
    }
    PixelBufferLock lock(target, kLockReadWrite);
    if (format == PixelFormat::kBGRA32) {
        DrawBgra(index, flash, target.BaseAddressOfPlane(0), target.BytesPerRowOfPlane(0), width,
                 height);
        return kMediaOk;
    }
    const size_t stride = width * 4;
    // Old contents need no clearing, because DrawBgra overwrites every pixel.
    if (scratch_.size() != stride * height) scratch_.assign(stride * height, 0);
    DrawBgra(index, flash, scratch_.data(), stride, width, height);
    if (format == PixelFormat::kNV12FullRange) {
        // Chroma has half the resolution, rounded up so that an odd last column or row is covered:
        // width 5 gives 3.
        const size_t chromaWidth = (width + 1) / 2;
        const size_t chromaHeight = (height + 1) / 2;
        const size_t plane = chromaWidth * chromaHeight;
        if (chroma_.size() != plane * 2) chroma_.assign(plane * 2, 0);
        // The J420 conversion gives full-range values but separate U and V planes, which
        // MergeUVPlane then interleaves into the target's second plane.
        libyuv::ARGBToJ420(scratch_.data(), static_cast<int>(stride), target.BaseAddressOfPlane(0),
                           static_cast<int>(target.BytesPerRowOfPlane(0)), chroma_.data(),
                           static_cast<int>(chromaWidth), chroma_.data() + plane,
                           static_cast<int>(chromaWidth), static_cast<int>(width),
                           static_cast<int>(height));
        libyuv::MergeUVPlane(chroma_.data(), static_cast<int>(chromaWidth), chroma_.data() + plane,
                             static_cast<int>(chromaWidth), target.BaseAddressOfPlane(1),
                             static_cast<int>(target.BytesPerRowOfPlane(1)),
                             static_cast<int>(chromaWidth), static_cast<int>(chromaHeight));
        return kMediaOk;
    }
    libyuv::ARGBToNV12(scratch_.data(), static_cast<int>(stride), target.BaseAddressOfPlane(0),
                       static_cast<int>(target.BytesPerRowOfPlane(0)), target.BaseAddressOfPlane(1),
                       static_cast<int>(target.BytesPerRowOfPlane(1)), static_cast<int>(width),
                       static_cast<int>(height));
    return kMediaOk;
}

}  // namespace platform
