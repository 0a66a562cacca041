#pragma once
// ZanfoImageCrop: a still image made into a new image of a given size, by fill (the whole image
// fitted in, centred, on a background colour) or by crop (a rectangle cut out and stretched to the
// size). The still-image counterpart of the video crop.
//
// fill: the canvas is outputSize x the source's scale pixels (truncated), sides exchanged for a
// quarter-turn orientation, so that the canvas is laid out in the stored orientation of the
// pixels. The stored pixels are fitted by their own aspect (equal to the displayed aspect of the
// image on the displayed canvas), centred, drawing edges rounded to whole pixels, scaled
// bilinearly (platform::ScaleRgbaBilinear, ffmpeg's filter); the bands are the fill colour
// (pemrik_colorRGB, opaque), black without one. crop: cropRect (points, displayed coordinates) is
// mapped through the orientation onto the stored pixels and times the scale; its edges go outward
// to whole pixels and it is clipped to the image. The cut is stretched bilinearly over a canvas of
// outputSize x scale (sides exchanged for a quarter turn). Both answer an image with the source's
// scale and orientation, in the canvas layout of createARGBBitmapContext: A, R, G, B premultiplied
// when the source has alpha, else a skipped first byte of 255.
//
// Null, with a log line, for no source image, a NaN, infinite or non-positive size or rectangle,
// a canvas side of 0 or above platform::RgbaImage::kMaxSide, or a rectangle wholly outside the
// image. A plain object: one thread at a time; each call draws once into a fresh canvas.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Geometry.h"
#include "platform/PlatformColor.h"
#include "platform/image/RgbaImage.h"

namespace zanfo {

// A bitmap to draw into: rows of bytesPerRow bytes (at least width x 4), top row first, zeroed
// when made.
struct ZanfoBitmapContext {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t bytesPerRow = 0;
    platform::ImageAlphaInfo alphaInfo = platform::ImageAlphaInfo::kNoneSkipFirst;
    std::vector<uint8_t> pixels;

    // The pixels (rows packed) as an image with the given scale and orientation; null when
    // RgbaImage::Create refuses them.
    platform::RgbaImageRef MakeImage(double scale, platform::ImageOrientation orientation) const;
};

// An 8-bit device-RGB bitmap: premultiplied alpha first when `hasAlpha`, else a skipped first
// byte. Null, with a log line, for a side of 0 or above RgbaImage::kMaxSide or a row shorter than
// width x 4 bytes.
std::unique_ptr<ZanfoBitmapContext> createARGBBitmapContext(size_t width, size_t height,
                                                            size_t bytesPerRow, bool hasAlpha);
// True for premultiplied-last, premultiplied-first, last and first layouts; false for no image.
bool imageHasAlpha(const platform::RgbaImageRef& image);

class ZanfoImageCrop {
  public:
    const platform::RgbaImageRef& originImage() const { return originImage_; }
    void setOriginImage(platform::RgbaImageRef image) { originImage_ = std::move(image); }
    // Points: the result's pixel size is this times the source's scale.
    platform::Size outputSize() const { return outputSize_; }
    void setOutputSize(platform::Size size) { outputSize_ = size; }
    // 0 fill, any other value crop.
    int64_t cropMode() const { return cropMode_; }
    void setCropMode(int64_t mode) { cropMode_ = mode; }
    // Points, in the image's displayed coordinates (crop mode only).
    platform::Rect cropRect() const { return cropRect_; }
    void setCropRect(platform::Rect rect) { cropRect_ = rect; }
    // Background of the fill; none means black.
    const std::optional<platform::PlatformColor>& fillBackgroundColor() const {
        return fillBackgroundColor_;
    }
    void setFillBackgroundColor(std::optional<platform::PlatformColor> color) {
        fillBackgroundColor_ = std::move(color);
    }

    // crop() when cropMode is not 0, else fill().
    platform::RgbaImageRef generateImage() const;
    platform::RgbaImageRef fill() const;
    platform::RgbaImageRef crop() const;

  private:
    platform::RgbaImageRef originImage_;
    platform::Size outputSize_;
    int64_t cropMode_ = 0;
    platform::Rect cropRect_;
    std::optional<platform::PlatformColor> fillBackgroundColor_;
};

}  // namespace zanfo
