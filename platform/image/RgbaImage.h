#pragma once
// RgbaImage: the public still image, in place of the platform's image objects. Four bytes a pixel
// in the layout of its alpha info (R, G, B, A for the "last" layouts, A, R, G, B for the "first"
// ones), rows of width x 4 bytes, top row first, in the stored orientation; a scale (pixels per
// point) and an orientation say how the pixels are shown. Its displayed size in points is the
// stored size divided by the scale, sides exchanged for quarter-turn orientations.
//
// Immutable once made and held by RgbaImageRef (null stands for "no image"); share it across
// threads freely. Images that differ only in scale or orientation share their pixels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Geometry.h"
#include "platform/image/ImageAlphaInfo.h"
#include "platform/image/ImageOrientation.h"

namespace platform {

class RgbaImage;
using RgbaImageRef = std::shared_ptr<const RgbaImage>;

class RgbaImage {
  public:
    // Longest side accepted.
    static constexpr uint32_t kMaxSide = 16384;

    // Null, with a log line, when a side is 0 or above kMaxSide, `pixels` does not hold exactly
    // width x height x 4 bytes, the scale is not finite and above 0, or the layout is not one of
    // four bytes (kNone and kOnly are refused).
    static RgbaImageRef Create(uint32_t width, uint32_t height, std::vector<uint8_t> pixels,
                               ImageAlphaInfo alpha, double scale = 1.0,
                               ImageOrientation orientation = ImageOrientation::kUp);

    uint32_t width() const { return width_; }  // stored pixels
    uint32_t height() const { return height_; }
    size_t bytesPerRow() const { return size_t(width_) * 4; }
    ImageAlphaInfo alphaInfo() const { return alpha_; }
    double scale() const { return scale_; }
    ImageOrientation orientation() const { return orientation_; }
    const std::vector<uint8_t>& pixels() const { return *pixels_; }
    // Displayed size in points (see above).
    Size size() const;

    // The same pixels shown with another scale and orientation; null for a scale that Create
    // refuses.
    RgbaImageRef WithScaleAndOrientation(double scale, ImageOrientation orientation) const;
    // The pixels in another four-byte layout: bytes moved, alpha multiplied in or divided out with
    // rounding; a layout without alpha keeps the colours as drawn over black and sets the skipped
    // byte to 255. Same size, scale and orientation. Null for kNone and kOnly.
    RgbaImageRef ConvertedTo(ImageAlphaInfo alpha) const;

  private:
    RgbaImage(uint32_t width, uint32_t height, std::shared_ptr<const std::vector<uint8_t>> pixels,
              ImageAlphaInfo alpha, double scale, ImageOrientation orientation);

    uint32_t width_;
    uint32_t height_;
    std::shared_ptr<const std::vector<uint8_t>> pixels_;
    ImageAlphaInfo alpha_;
    double scale_;
    ImageOrientation orientation_;
};

}  // namespace platform
