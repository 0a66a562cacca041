/*
 * Builds still images and converts them between pixel layouts. Create checks sides, byte count,
 * scale and layout, so the other methods can rely on them without testing again. Changing scale or
 * orientation makes a new object around the same shared buffer, while a real layout change writes
 * a new buffer. Pixels are const once wrapped, so images can share them without a lock.
 */
#include "platform/image/RgbaImage.h"

#include <cmath>
#include <utility>

#include "platform/SystemLog.h"

namespace platform {
namespace {

constexpr const char* kRgbaImageTag = "RgbaImage";

bool IsFourByteLayout(ImageAlphaInfo alpha) {
    return alpha != ImageAlphaInfo::kNone && alpha != ImageAlphaInfo::kOnly;
}

bool IsValidScale(double scale) {
    return std::isfinite(scale) && scale > 0.0;
}

enum class AlphaKind { kPremultiplied, kStraight, kOpaque };

// The default covers the skipped-byte layouts. kNone and kOnly would land there too, but Create
// and ConvertedTo refuse them first.
AlphaKind KindOf(ImageAlphaInfo alpha) {
    switch (alpha) {
        case ImageAlphaInfo::kPremultipliedLast:
        case ImageAlphaInfo::kPremultipliedFirst:
            return AlphaKind::kPremultiplied;
        case ImageAlphaInfo::kLast:
        case ImageAlphaInfo::kFirst:
            return AlphaKind::kStraight;
        default:
            return AlphaKind::kOpaque;
    }
}

// Adding 127 rounds to the nearest value: 200 at alpha 127 is 25400 / 255 = 99.6 and gives 100,
// where plain division would give 99.
uint8_t Premultiply(uint8_t c, uint8_t a) {
    return static_cast<uint8_t>((unsigned(c) * a + 127) / 255);
}

// Inverse of Premultiply with rounding: 50 at alpha 100 gives 12800 / 100 = 128. Alpha 0 leaves no
// colour to recover and would divide by zero. A colour above its alpha overshoots and is clamped:
// 200 at alpha 100 would be 510.
uint8_t Unpremultiply(uint8_t c, uint8_t a) {
    if (a == 0) return 0;
    const unsigned v = (unsigned(c) * 255 + a / 2) / a;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

}  // namespace

// Checks nothing: Create, WithScaleAndOrientation and ConvertedTo validate what they pass in.
RgbaImage::RgbaImage(uint32_t width, uint32_t height,
                     std::shared_ptr<const std::vector<uint8_t>> pixels, ImageAlphaInfo alpha,
                     double scale, ImageOrientation orientation)
    : width_(width),
      height_(height),
      pixels_(std::move(pixels)),
      alpha_(alpha),
      scale_(scale),
      orientation_(orientation) {}

RgbaImageRef RgbaImage::Create(uint32_t width, uint32_t height, std::vector<uint8_t> pixels,
                               ImageAlphaInfo alpha, double scale, ImageOrientation orientation) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        PLATFORM_LOG(kWarning, kRgbaImageTag, "refused size %ux%u (sides 1..%u)", width, height,
                     kMaxSide);
        return nullptr;
    }
    if (pixels.size() != size_t(width) * height * 4) {
        PLATFORM_LOG(kWarning, kRgbaImageTag, "%zu bytes for %ux%u pixels (%zu expected)",
                     pixels.size(), width, height, size_t(width) * height * 4);
        return nullptr;
    }
    if (!IsValidScale(scale)) {
        PLATFORM_LOG(kWarning, kRgbaImageTag, "refused scale %g", scale);
        return nullptr;
    }
    if (!IsFourByteLayout(alpha)) {
        PLATFORM_LOG(kWarning, kRgbaImageTag, "refused alpha layout %d (not four bytes a pixel)",
                     static_cast<int>(alpha));
        return nullptr;
    }
    // Moves the bytes instead of copying them; later images can then hold the same vector.
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(pixels));
    // Plain new, because make_shared cannot call the private constructor.
    return RgbaImageRef(new RgbaImage(width, height, std::move(shared), alpha, scale, orientation));
}

// Stored 300 x 200 pixels at scale 2 are 150 x 100 points, or 100 x 150 when shown as kLeft.
Size RgbaImage::size() const {
    const double w = width_ / scale_;
    const double h = height_ / scale_;
    return IsQuarterTurn(orientation_) ? Size{h, w} : Size{w, h};
}

RgbaImageRef RgbaImage::WithScaleAndOrientation(double scale, ImageOrientation orientation) const {
    if (!IsValidScale(scale)) {
        PLATFORM_LOG(kWarning, kRgbaImageTag, "refused scale %g", scale);
        return nullptr;
    }
    // Copies only the shared pointer, so the cost does not depend on the image's size.
    return RgbaImageRef(new RgbaImage(width_, height_, pixels_, alpha_, scale, orientation));
}

RgbaImageRef RgbaImage::ConvertedTo(ImageAlphaInfo alpha) const {
    if (!IsFourByteLayout(alpha)) {
        PLATFORM_LOG(kWarning, kRgbaImageTag, "cannot convert to alpha layout %d",
                     static_cast<int>(alpha));
        return nullptr;
    }
    // An unchanged layout still gives a new object, but one that shares these pixels.
    if (alpha == alpha_) return WithScaleAndOrientation(scale_, orientation_);
    const bool fromFirst = ImageAlphaInfoIsFirst(alpha_);
    const bool toFirst = ImageAlphaInfoIsFirst(alpha);
    const AlphaKind from = KindOf(alpha_);
    const AlphaKind to = KindOf(alpha);
    const std::vector<uint8_t>& in = *pixels_;
    std::vector<uint8_t> out(in.size());
    // Create ensured that the byte count is a multiple of four, so i + 3 stays in range.
    for (size_t i = 0; i < in.size(); i += 4) {
        const uint8_t* p = &in[i];
        uint8_t r = fromFirst ? p[1] : p[0];
        uint8_t g = fromFirst ? p[2] : p[1];
        uint8_t b = fromFirst ? p[3] : p[2];
        // A skipped byte may hold anything, so it is not read and the pixel counts as opaque.
        uint8_t a = from == AlphaKind::kOpaque ? 255 : (fromFirst ? p[0] : p[3]);
        // Equal kinds differ only in byte order, so their values pass through without rounding.
        // From opaque to premultiplied neither branch below changes anything, since alpha is
        // already 255.
        if (from != to) {
            // Through premultiplied colours: what the pixel shows over black.
            if (from == AlphaKind::kStraight) {
                r = Premultiply(r, a);
                g = Premultiply(g, a);
                b = Premultiply(b, a);
            }
            // From an opaque source alpha is 255 and the division returns each colour unchanged.
            if (to == AlphaKind::kStraight) {
                r = Unpremultiply(r, a);
                g = Unpremultiply(g, a);
                b = Unpremultiply(b, a);
            } else if (to == AlphaKind::kOpaque) {
                // The colours are premultiplied by now: a straight 200 at alpha 127 ends as 100
                // with a skipped byte of 255.
                a = 255;
            }
        }
        uint8_t* q = &out[i];
        if (toFirst) {
            q[0] = a, q[1] = r, q[2] = g, q[3] = b;
        } else {
            q[0] = r, q[1] = g, q[2] = b, q[3] = a;
        }
    }
    return RgbaImageRef(new RgbaImage(width_, height_,
                                      std::make_shared<const std::vector<uint8_t>>(std::move(out)),
                                      alpha, scale_, orientation_));
}

}  // namespace platform
