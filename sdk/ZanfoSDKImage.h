#pragma once
// Image conversions of the public layer over platform::RgbaImage: pixel bytes out of an image, an
// image out of a pixel buffer or raw RGBA bytes, and turns and mirrors. Turns by multiples of 90
// degrees and mirrors go through libyuv and move pixels exactly; other angles sample the
// nearest source pixel (no interpolation), leaving transparent black where no source pixel falls.
// Results are premultiplied RGBA (ImageAlphaInfo::kPremultipliedLast), scale 1, orientation up,
// unless a function says otherwise.
//
// Pure functions; safe from any thread. A null answer comes with a log line; bad input (null or
// empty images, a side above platform::RgbaImage::kMaxSide, a short buffer, a NaN or infinite
// angle) never crashes.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/image/RgbaImage.h"
#include "platform/media/PixelBuffer.h"

namespace zanfo {

// A copy of the stored pixel bytes, in the image's own layout; empty for no image.
std::vector<uint8_t> pemrik_dataFromImage(const platform::RgbaImageRef& image);

// width x height x 4 bytes of premultiplied RGBA (R, G, B, A) in the stored orientation, rows of
// width x 4 bytes; empty for no image.
std::vector<uint8_t> pemrik_dataRGBAFromImage(const platform::RgbaImageRef& image);

// The whole pixel buffer as an image: BGRA, RGBA and RGB24 move bytes; NV12 and I420 convert with
// the buffer's YCbCr matrix attachment (BT.601 unless it names BT.709) in its video or full range.
// The three flags are not used. Null for a null or unreadable buffer.
platform::RgbaImageRef pemrik_imageWithCVPixelBuffer(
    const std::shared_ptr<platform::PixelBuffer>& buffer, bool isOrigin, bool isBack, int rotate);

// The stored pixels turned clockwise by `rotate` degrees, on a canvas of the turned bounds of the
// stored size in points (sides truncated; the orientation is not applied): each canvas pixel is
// the nearest source pixel, so 90 degrees at scale 1 equals ffmpeg's transpose=clock. Scale 1.
platform::RgbaImageRef pemrik_imageWithRawImage(const platform::RgbaImageRef& image, double rotate);

// The stored pixels mirrored horizontally when asked, then turned counter-clockwise by `angle`
// degrees, on a canvas of the turned bounds of the pixel size: 90 degrees equals ffmpeg's
// transpose=cclock, 90 mirrored transpose=cclock_flip, 0 mirrored hflip.
platform::RgbaImageRef pemrik_rotateImage(const platform::RgbaImageRef& image, double angle,
                                          bool mirror);

// An image from width x height premultiplied RGBA pixels (rows of width x 4 bytes); the bytes are
// copied (the caller keeps its buffer). With `invert` the rows come out bottom row first (ffmpeg's
// vflip). Null when a side is not in 1..kMaxSide or `data` holds fewer than width x height x 4
// bytes.
platform::RgbaImageRef pemrik_imageWithRawData(std::span<const uint8_t> data, int32_t width,
                                               int32_t height, bool invert);

}  // namespace zanfo
