#pragma once
// Image conversions of the recording layer: an image drawn into a new BGRA pixel buffer or a
// sample buffer around one, an image's raw premultiplied bitmap, and an image of a pixel buffer.
// Pure functions; safe from any thread. Bad input (no image, an empty or unreadable buffer) gives
// null with a log line, never a crash.

#include <cstddef>
#include <functional>
#include <memory>

#include "api/record/ZanfoBitmapData.h"
#include "platform/image/RgbaImage.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

namespace zanfo {

// A new 32-bit BGRA buffer of the image's stored size holding its pixels premultiplied. A failed
// precondition (no image, no buffer, no memory) is reported through the assertion reporter
// ("Invalid parameter not satisfying: <condition>") and answers null.
std::shared_ptr<platform::PixelBuffer> zanfo_cvPiexelBuffer(const platform::RgbaImageRef& image);
// A sample buffer around zanfo_cvPiexelBuffer, without timestamps; null when there is no buffer.
std::shared_ptr<platform::SampleBuffer> zanfo_sampleBuffer(const platform::RgbaImageRef& image);
// width x 4 x height bytes of premultiplied R, G, B, A (rows of width x 4 bytes, top row first)
// of the image's stored pixels; null for no image.
std::shared_ptr<const ZanfoBitmapData> zanfo_bitmapData(const platform::RgbaImageRef& image);
// The whole buffer as an image (BGRA, RGBA, RGB24, NV12 and I420, YCbCr by the buffer's matrix
// and range); null for no buffer or one that cannot be read.
platform::RgbaImageRef zanfo_imageFromCVPixelBuffer(
    const std::shared_ptr<platform::PixelBuffer>& buffer);

namespace record_image_detail {
// zanfo_cvPiexelBuffer with the buffer made by `make` (width, height) instead of a new BGRA one;
// tests use it to see each precondition reported.
std::shared_ptr<platform::PixelBuffer> DrawIntoPixelBuffer(
    const platform::RgbaImageRef& image,
    const std::function<std::shared_ptr<platform::PixelBuffer>(size_t, size_t)>& make);
}  // namespace record_image_detail

}  // namespace zanfo
