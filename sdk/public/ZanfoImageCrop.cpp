/*
 * Draws a source image onto a canvas of the requested output size, either whole with background
 * bars (fill) or as a cut rectangle stretched over the canvas (crop). Both work in the source's
 * stored pixel order: they size the canvas, make the source ready to scale, scale it, draw it, and
 * label the result with the source's scale and orientation instead of turning pixels. Sizes and
 * rectangles arrive in displayed points, so quarter turns swap the canvas sides and crop maps its
 * rectangle back. A step that fails yields a null image, which the next step must not be given.
 */
#include "sdk/public/ZanfoImageCrop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/log/UmbLog.h"
#include "platform/image/RgbaScale.h"
#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace {

using platform::ImageAlphaInfo;
using platform::RgbaImage;
using platform::RgbaImageRef;

constexpr const char* kImageCropTag = "ZanfoImageCrop";
// Edges this close to a whole pixel count as on it (points times a scale rarely land exactly).
constexpr double kImageCropEdgeSlack = 1e-6;

bool ImageCropFinite(platform::Size size) {
    return std::isfinite(size.width) && std::isfinite(size.height);
}

// outputSize x scale, truncated, as canvas sides; false (logged) when a side is out of range.
bool ImageCropCanvasSides(platform::Size points, double scale, bool exchange, uint32_t* width,
                          uint32_t* height) {
    if (!ImageCropFinite(points)) {
        UMB_LOGW(kImageCropTag, "output size %gx%g is not finite", points.width, points.height);
        return false;
    }
    // Part pixels are dropped: 33.4 points at scale 2 are 66.8 and give 66.
    double w = std::trunc(points.width * scale);
    double h = std::trunc(points.height * scale);
    // The output size is meant as displayed, the canvas as stored; under a quarter turn the two
    // have width and height exchanged.
    if (exchange) std::swap(w, h);
    // Written as a negated "all in range" so that a NaN, which fails each comparison, is refused
    // as well. The casts below need this, since converting an out-of-range double to an integer is
    // undefined.
    if (!(w >= 1.0 && h >= 1.0 && w <= RgbaImage::kMaxSide && h <= RgbaImage::kMaxSide)) {
        UMB_LOGW(kImageCropTag, "canvas %gx%g refused (output %gx%g points at scale %g)", w, h,
                 points.width, points.height, scale);
        return false;
    }
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
}

// Both layouts put the alpha or skipped byte first, the order A, R, G, B that ImageCropDraw and
// the background in fill rely on.
ImageAlphaInfo CanvasLayout(bool hasAlpha) {
    return hasAlpha ? ImageAlphaInfo::kPremultipliedFirst : ImageAlphaInfo::kNoneSkipFirst;
}

// The source ready to scale: straight alpha is multiplied in first (scaling straight colours
// bleeds the colour of transparent pixels); other layouts scale as they are, since moving bytes
// commutes with scaling.
RgbaImageRef ImageCropScalable(const RgbaImageRef& image) {
    const ImageAlphaInfo alpha = image->alphaInfo();
    // The alpha byte keeps its place, first or last; only the colours change. Other layouts get
    // the same image back without a conversion, and the callers check for null because the
    // conversion may give none.
    if (alpha == ImageAlphaInfo::kLast || alpha == ImageAlphaInfo::kFirst) {
        return image->ConvertedTo(platform::ImageAlphaInfoIsFirst(alpha)
                                      ? ImageAlphaInfo::kPremultipliedFirst
                                      : ImageAlphaInfo::kPremultipliedLast);
    }
    return image;
}

// A `srcW` x `srcH` region at `src` (rows `srcStride` bytes apart) of `image`'s layout, scaled
// bilinearly to `w` x `h` and converted to the canvas layout.
RgbaImageRef ImageCropScaled(const RgbaImage& layout, const uint8_t* src, int srcStride, int srcW,
                             int srcH, int w, int h, ImageAlphaInfo canvas) {
    // Widened to size_t before multiplying, so large sides do not overflow int. The source may be
    // a region inside a larger image, which is why its stride is passed apart from its width; the
    // layout argument supplies just the alpha layout.
    std::vector<uint8_t> scaled(size_t(w) * h * 4);
    if (!platform::ScaleRgbaBilinear(src, size_t(srcStride), srcW, srcH, scaled.data(),
                                     size_t(w) * 4, w, h)) {
        UMB_LOGW(kImageCropTag, "scaling %dx%d to %dx%d failed", srcW, srcH, w, h);
        return nullptr;
    }
    const RgbaImageRef image = RgbaImage::Create(w, h, std::move(scaled), layout.alphaInfo());
    return image ? image->ConvertedTo(canvas) : nullptr;
}

// Source-over of premultiplied pixels onto the canvas at (x, y); opaque canvases take the pixels
// with their skipped byte set to 255 (an opaque source's skipped byte may hold anything).
void ImageCropDraw(ZanfoBitmapContext& canvas, const RgbaImage& image, uint32_t x, uint32_t y) {
    const bool blend = canvas.alphaInfo == ImageAlphaInfo::kPremultipliedFirst;
    for (uint32_t row = 0; row < image.height(); ++row) {
        // There is no clipping here: the caller must place the image wholly inside the canvas.
        // fill does so by clamping its edges, crop by scaling to the exact canvas size.
        const uint8_t* in = image.pixels().data() + size_t(row) * image.bytesPerRow();
        uint8_t* out = canvas.pixels.data() + size_t(y + row) * canvas.bytesPerRow + size_t(x) * 4;
        for (uint32_t i = 0; i < image.width(); ++i, in += 4, out += 4) {
            if (!blend) {
                out[0] = 255, out[1] = in[1], out[2] = in[2], out[3] = in[3];
                continue;
            }
            // Since premultiplied colours do not exceed their alpha, the sum stays within 255.
            // Alpha 128 over an opaque pixel gives keep = 127 and 128 + (255 * 127 + 127) / 255 =
            // 128 + 127 = 255. The 127 rounds the division to nearest.
            const unsigned keep = 255 - in[0];  // A, R, G, B
            for (int c = 0; c < 4; ++c) out[c] = uint8_t(in[c] + (out[c] * keep + 127) / 255);
        }
    }
}

// The rectangle in stored points of a rectangle in displayed points of an image whose stored
// size is `sw` x `sh` points.
platform::Rect ImageCropStoredRect(platform::Rect shown, platform::ImageOrientation orientation,
                                   double sw, double sh) {
    using O = platform::ImageOrientation;
    // Maps one displayed point to its stored place. For kRight with a stored size of 40 x 30, the
    // displayed point (10, 5) becomes (5, 20).
    const auto stored = [&](double dx, double dy) -> platform::Point {
        switch (orientation) {
            case O::kDown:
                return {sw - dx, sh - dy};
            case O::kLeft:
                return {sw - dy, dx};
            case O::kRight:
                return {dy, sh - dx};
            case O::kUpMirrored:
                return {sw - dx, dy};
            case O::kDownMirrored:
                return {dx, sh - dy};
            case O::kLeftMirrored:
                return {dy, dx};
            case O::kRightMirrored:
                return {sw - dy, sh - dx};
            default:
                return {dx, dy};
        }
    };
    // Two opposite corners are enough, because quarter turns and mirrors keep edges parallel to
    // the axes. They may swap which corner is the smaller, so min and max rebuild the origin. For
    // kRight at 40 x 30, a 10 x 5 rectangle at (0, 0) has corners (0, 30) and (5, 20), and becomes
    // 5 x 10 at (0, 20).
    const platform::Point a = stored(shown.origin.x, shown.origin.y);
    const platform::Point b =
        stored(shown.origin.x + shown.size.width, shown.origin.y + shown.size.height);
    const double x = std::min(a.x, b.x);
    const double y = std::min(a.y, b.y);
    return {{x, y}, {std::max(a.x, b.x) - x, std::max(a.y, b.y) - y}};
}

}  // namespace

RgbaImageRef ZanfoBitmapContext::MakeImage(double scale,
                                           platform::ImageOrientation orientation) const {
    const size_t row = size_t(width) * 4;
    std::vector<uint8_t> packed;
    // Rows without padding are copied in one go. Otherwise the padding is dropped row by row: with
    // width 3 and rows of 16 bytes, 12 are kept from each. In both cases the context keeps its own
    // pixels and can be drawn on further.
    if (bytesPerRow == row) {
        packed = pixels;
    } else {
        packed.resize(row * height);
        for (uint32_t y = 0; y < height; ++y) {
            std::memcpy(&packed[y * row], &pixels[y * bytesPerRow], row);
        }
    }
    return RgbaImage::Create(width, height, std::move(packed), alphaInfo, scale, orientation);
}

std::unique_ptr<ZanfoBitmapContext> createARGBBitmapContext(size_t width, size_t height,
                                                            size_t bytesPerRow, bool hasAlpha) {
    // The width is bounded before width * 4 is computed, so that product cannot overflow, and the
    // upper limit on the row length bounds the allocation below.
    if (width == 0 || height == 0 || width > RgbaImage::kMaxSide || height > RgbaImage::kMaxSide ||
        bytesPerRow < width * 4 || bytesPerRow > size_t(RgbaImage::kMaxSide) * 4) {
        UMB_LOGW(kImageCropTag, "no bitmap of %zux%zu with rows of %zu bytes", width, height,
                 bytesPerRow);
        return nullptr;
    }
    auto context = std::make_unique<ZanfoBitmapContext>();
    context->width = static_cast<uint32_t>(width);
    context->height = static_cast<uint32_t>(height);
    context->bytesPerRow = bytesPerRow;
    context->alphaInfo = CanvasLayout(hasAlpha);
    // Zero bytes make an alpha canvas fully transparent; crop draws straight onto this, while fill
    // paints a background first.
    context->pixels.assign(bytesPerRow * height, 0);
    return context;
}

// A null image counts as having no alpha, so callers may ask before checking it.
bool imageHasAlpha(const RgbaImageRef& image) {
    return image && platform::ImageAlphaInfoHasAlpha(image->alphaInfo());
}

RgbaImageRef ZanfoImageCrop::generateImage() const {
    return cropMode_ != 0 ? crop() : fill();
}

RgbaImageRef ZanfoImageCrop::fill() const {
    if (!originImage_) {
        UMB_LOGW(kImageCropTag, "fill: no source image");
        return nullptr;
    }
    const RgbaImage& source = *originImage_;
    const bool quarter = platform::IsQuarterTurn(source.orientation());
    uint32_t cw = 0;
    uint32_t ch = 0;
    if (!ImageCropCanvasSides(outputSize_, source.scale(), quarter, &cw, &ch)) return nullptr;
    const bool hasAlpha = imageHasAlpha(originImage_);
    // Rows are made exactly cw * 4 bytes long, which lets the background loop step over the whole
    // buffer four bytes at a time.
    auto canvas = createARGBBitmapContext(cw, ch, size_t(cw) * 4, hasAlpha);
    if (!canvas) return nullptr;

    // The stored pixels fitted into the stored canvas: the same fit as displayed.
    const double a = double(source.width()) / source.height();
    const double c = double(cw) / ch;
    double x = 0, y = 0, w = cw, h = ch;
    // A source relatively wider than the canvas fills its width and leaves bars above and below:
    // 400 x 200 on 100 x 100 has a = 2 and c = 1, so h = 50 and y = 25. A narrower one fills the
    // height, with bars at the sides.
    if (a >= c) {
        h = cw / a;
        y = (ch - h) * 0.5;
    } else {
        w = a * ch;
        x = (cw - w) * 0.5;
    }
    // Edges are rounded, not sizes, and at least one pixel is kept. A 1000 x 1 source on 100 x 100
    // has h = 0.1 and y = 49.95: both edges round to 50, and the clamp moves the lower one to 51.
    // Capping x0 at cw - 1 keeps the clamp's lower bound from passing its upper one.
    const uint32_t x0 = std::min(static_cast<uint32_t>(std::lround(x)), cw - 1);
    const uint32_t y0 = std::min(static_cast<uint32_t>(std::lround(y)), ch - 1);
    const uint32_t x1 = std::clamp<uint32_t>(uint32_t(std::lround(x + w)), x0 + 1, cw);
    const uint32_t y1 = std::clamp<uint32_t>(uint32_t(std::lround(y + h)), y0 + 1, ch);

    const uint32_t rgb = fillBackgroundColor_ ? pemrik_colorRGB(*fillBackgroundColor_) : 0;
    // In canvas order A, R, G, B: the colour 0x112233 gives 255, 0x11, 0x22, 0x33. With no
    // background colour set the bars are black. The alpha of 255 makes the bars opaque even when
    // the source has alpha.
    const uint8_t background[4] = {255, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    // Must come before the drawing, which blends see-through pixels with what the canvas already
    // holds.
    for (size_t i = 0; i < canvas->pixels.size(); i += 4) {
        std::memcpy(&canvas->pixels[i], background, 4);
    }

    const RgbaImageRef scalable = ImageCropScalable(originImage_);
    if (!scalable) return nullptr;
    const RgbaImageRef drawn = ImageCropScaled(
        *scalable, scalable->pixels().data(), int(scalable->bytesPerRow()), int(source.width()),
        int(source.height()), int(x1 - x0), int(y1 - y0), canvas->alphaInfo);
    if (!drawn) return nullptr;
    ImageCropDraw(*canvas, *drawn, x0, y0);
    // The stored pixels were not turned, so the result needs the source's orientation to display
    // the same way up.
    return canvas->MakeImage(source.scale(), source.orientation());
}

RgbaImageRef ZanfoImageCrop::crop() const {
    if (!originImage_) {
        UMB_LOGW(kImageCropTag, "crop: no source image");
        return nullptr;
    }
    const RgbaImage& source = *originImage_;
    const double scale = source.scale();
    const platform::Rect r = cropRect_;
    // The tests read !(x > 0), which turns away empty and negative sizes alike before any edge is
    // computed.
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !ImageCropFinite(r.size) ||
        !(r.size.width > 0) || !(r.size.height > 0)) {
        UMB_LOGW(kImageCropTag, "crop: refused rectangle (%g, %g, %g, %g)", r.origin.x, r.origin.y,
                 r.size.width, r.size.height);
        return nullptr;
    }
    const bool quarter = platform::IsQuarterTurn(source.orientation());
    uint32_t cw = 0;
    uint32_t ch = 0;
    if (!ImageCropCanvasSides(outputSize_, scale, quarter, &cw, &ch)) return nullptr;

    // The cut in stored pixels: edges outward to whole pixels, clipped to the image.
    const platform::Rect s = ImageCropStoredRect(r, source.orientation(), source.width() / scale,
                                                 source.height() / scale);
    // The slack pulls near misses back onto the pixel line: a left edge of 29.9999999 counts as 30
    // instead of 29, and a right edge of 60.0000001 as 60 instead of 61. A real fraction still
    // grows outward, so 10.4 to 20.2 covers pixels 10 to 21.
    const double left = std::floor(s.origin.x * scale + kImageCropEdgeSlack);
    const double top = std::floor(s.origin.y * scale + kImageCropEdgeSlack);
    const double right = std::ceil((s.origin.x + s.size.width) * scale - kImageCropEdgeSlack);
    const double bottom = std::ceil((s.origin.y + s.size.height) * scale - kImageCropEdgeSlack);
    const double x0 = std::max(left, 0.0);
    const double y0 = std::max(top, 0.0);
    const double x1 = std::min(right, double(source.width()));
    const double y1 = std::min(bottom, double(source.height()));
    // True when clipping leaves no pixel in either direction; going on would hand the scaler an
    // empty region.
    if (!(x1 > x0 && y1 > y0)) {
        UMB_LOGW(kImageCropTag, "crop: rectangle (%g, %g, %g, %g) lies outside the %ux%u image",
                 r.origin.x, r.origin.y, r.size.width, r.size.height, source.width(),
                 source.height());
        return nullptr;
    }
    auto canvas = createARGBBitmapContext(cw, ch, size_t(cw) * 4, imageHasAlpha(originImage_));
    if (!canvas) return nullptr;

    const RgbaImageRef scalable = ImageCropScalable(originImage_);
    if (!scalable) return nullptr;
    // Counts pixels in rows of width() and then takes 4 bytes for each: x0 = 10 and y0 = 2 in an
    // image 100 wide give (200 + 10) * 4 = 840. The pointer refers to the memory of scalable,
    // which must live until the scaling is done.
    const uint8_t* cut =
        scalable->pixels().data() + (size_t(y0) * scalable->width() + size_t(x0)) * 4;
    // The clipped cut is stretched over the whole canvas, each side by its own factor. Proportions
    // therefore hold when the cut and the output size have the same shape, and a rectangle that
    // reaches past the image is stretched more on the side that was clipped.
    const RgbaImageRef drawn =
        ImageCropScaled(*scalable, cut, int(scalable->bytesPerRow()), int(x1 - x0), int(y1 - y0),
                        int(cw), int(ch), canvas->alphaInfo);
    if (!drawn) return nullptr;
    // Over a transparent canvas source-over is the source itself.
    ImageCropDraw(*canvas, *drawn, 0, 0);
    return canvas->MakeImage(scale, source.orientation());
}

}  // namespace zanfo
