/*
 * Builds RgbaImage objects from pixel buffers or raw bytes, hands their bytes out and turns them.
 * The functions that make an image check their input first, and log and answer null when they
 * refuse it. Both turning functions bring the source to premultiplied alpha, reduce the angle in
 * TurnOfDegrees and then choose TurnByQuarters, which only moves whole pixels, or TurnNearest,
 * which samples. No state is kept between calls. libyuv's ARGB means the bytes B, G, R, A in
 * memory and its ABGR means R, G, B, A, which explains the conversion names used here.
 */
#include "sdk/ZanfoSDKImage.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate_argb.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "platform/media/MediaStatus.h"

namespace zanfo {
namespace {

using platform::ImageAlphaInfo;
using platform::RgbaImage;
using platform::RgbaImageRef;

constexpr const char* kSDKImageTag = "ZanfoSDKImage";

// Takes a double so that size_t, int32_t and computed sides share one check; negative values and
// NaN fail it. The casts to int and uint32_t later on rely on it having passed.
bool SideFits(double side) {
    return side >= 1.0 && side <= RgbaImage::kMaxSide;
}

// The sine and cosine of a clockwise turn; exact for multiples of 90 degrees.
struct SDKImageTurn {
    double sin = 0.0;
    double cos = 1.0;
    int quarter = -1;  // 0..3 for multiples of 90 degrees, else -1
};

SDKImageTurn TurnOfDegrees(double degrees) {
    SDKImageTurn turn;
    double reduced = std::fmod(degrees, 360.0);
    // fmod keeps the sign of the angle, so -90 stays -90 and becomes 270 here, which is quarter 3.
    if (reduced < 0) reduced += 360.0;
    if (std::fmod(reduced, 90.0) == 0.0) {
        // The remainder by 4 matters for tiny negative angles: -1e-20 plus 360 rounds to exactly
        // 360, which would give index 4, past the tables.
        turn.quarter = static_cast<int>(reduced / 90.0) % 4;
        // Tables are used because std::sin of M_PI is not exactly 0, and such an error could take
        // a pixel off a side when the canvas is truncated.
        static constexpr double kSin[] = {0.0, 1.0, 0.0, -1.0};
        static constexpr double kCos[] = {1.0, 0.0, -1.0, 0.0};
        turn.sin = kSin[turn.quarter];
        turn.cos = kCos[turn.quarter];
        return turn;
    }
    const double radians = reduced * M_PI / 180.0;
    turn.sin = std::sin(radians);
    turn.cos = std::cos(radians);
    return turn;
}

libyuv::RotationMode RotationOfQuarter(int quarter) {
    static constexpr libyuv::RotationMode kModes[] = {libyuv::kRotate0, libyuv::kRotate90,
                                                      libyuv::kRotate180, libyuv::kRotate270};
    return kModes[quarter & 3];
}

// Quarter turns (clockwise) of packed four-byte pixels, mirrored horizontally first on request.
RgbaImageRef TurnByQuarters(const RgbaImage& image, int quarter, bool mirror) {
    const int w = static_cast<int>(image.width());
    const int h = static_cast<int>(image.height());
    const uint8_t* src = image.pixels().data();
    std::vector<uint8_t> mirrored;
    if (mirror) {
        mirrored.resize(image.pixels().size());
        // Whole four-byte pixels are moved, so the channel order does not matter. The mirrored
        // vector is declared outside this block because src points into it until the rotation is
        // done.
        libyuv::ARGBMirror(src, w * 4, mirrored.data(), w * 4, w, h);
        src = mirrored.data();
    }
    // An odd quarter swaps the sides: 640x480 becomes 480x640. The output stride follows the new
    // width, while ARGBRotate still takes the source's width and height.
    const bool swap = (quarter & 1) != 0;
    const int ow = swap ? h : w;
    const int oh = swap ? w : h;
    std::vector<uint8_t> out(image.pixels().size());
    libyuv::ARGBRotate(src, w * 4, out.data(), ow * 4, w, h, RotationOfQuarter(quarter));
    return RgbaImage::Create(ow, oh, std::move(out), image.alphaInfo());
}

// Any turn: each canvas pixel takes the source pixel under its centre, or stays transparent
// black. The source is `pointW` x `pointH` points of `scale` pixels each, mirrored horizontally
// first on request, turned clockwise; the canvas is the turned bounds (sides truncated), placed
// at their origin or, when `centred`, around the centre.
RgbaImageRef TurnNearest(const RgbaImage& image, double pointW, double pointH, double scale,
                         const SDKImageTurn& turn, bool mirror, bool centred) {
    const double xs[] = {0.0, pointW, 0.0, pointW};
    const double ys[] = {0.0, 0.0, pointH, pointH};
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    // Turns the four corners to find the bounds. With y pointing down this formula is clockwise: a
    // 100x50 source at 90 degrees spans x from -50 to 0 and y from 0 to 100, a 50x100 canvas.
    for (int i = 0; i < 4; ++i) {
        const double x = xs[i] * turn.cos - ys[i] * turn.sin;
        const double y = xs[i] * turn.sin + ys[i] * turn.cos;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    const double canvasW = std::trunc(maxX - minX);
    const double canvasH = std::trunc(maxY - minY);
    // Checked before the casts and the allocation; a very thin source can also truncate to a side
    // of 0, which is refused here.
    if (!SideFits(canvasW) || !SideFits(canvasH)) {
        UMB_LOGW(kSDKImageTag, "turned canvas %gx%g refused (sides 1..%u)", canvasW, canvasH,
                 RgbaImage::kMaxSide);
        return nullptr;
    }
    const auto cw = static_cast<uint32_t>(canvasW);
    const auto ch = static_cast<uint32_t>(canvasH);
    const uint8_t* src = image.pixels().data();
    const int64_t sw = image.width();
    const int64_t sh = image.height();
    std::vector<uint8_t> out(size_t(cw) * ch * 4, 0);
    for (uint32_t v = 0; v < ch; ++v) {
        for (uint32_t u = 0; u < cw; ++u) {
            // Samples at the pixel's centre. In the 100x50 example at 90 degrees, canvas pixel (0,
            // 0) becomes (-49.5, 0.5) after adding the minimum, and the inverse turn gives (0.5,
            // 49.5): source pixel (0, 49), so the bottom left corner moves to the top left.
            double px = u + 0.5;
            double py = v + 0.5;
            if (centred) {
                px -= canvasW / 2, py -= canvasH / 2;
            } else {
                px += minX, py += minY;
            }
            // Inverse turn.
            double sx = px * turn.cos + py * turn.sin;
            double sy = -px * turn.sin + py * turn.cos;
            if (centred) sx += pointW / 2, sy += pointH / 2;
            // The walk goes from canvas to source, so the mirroring that comes first in the
            // forward direction is undone last.
            if (mirror) sx = pointW - sx;
            // floor and not a cast, because -0.3 would be cut to 0 and smear the edge pixel
            // outward. The range check is made on doubles, before the conversion to size_t, where
            // a negative value would be undefined.
            const double fx = std::floor(sx * scale);
            const double fy = std::floor(sy * scale);
            // A skipped pixel keeps the zeros the vector was filled with.
            if (fx < 0 || fy < 0 || fx >= sw || fy >= sh) continue;
            const size_t from = (size_t(fy) * sw + size_t(fx)) * 4;
            std::copy_n(src + from, 4, &out[(size_t(v) * cw + u) * 4]);
        }
    }
    return RgbaImage::Create(cw, ch, std::move(out), image.alphaInfo());
}

// The image must not be null, as it is dereferenced at once; the result can be null, and the
// callers check it.
RgbaImageRef Premultiplied(const RgbaImageRef& image) {
    return image->ConvertedTo(ImageAlphaInfo::kPremultipliedLast);
}

// Holds a read-only lock of a pixel buffer.
class SDKImageBufferLock {
  public:
    // The lock is attempted on construction, and failure is only recorded, so the user must ask
    // locked() before reading the planes.
    explicit SDKImageBufferLock(platform::PixelBuffer& buffer)
        : buffer_(buffer), locked_(buffer.Lock(platform::kLockReadOnly) == platform::kMediaOk) {}
    ~SDKImageBufferLock() {
        // Unlocks only what was locked, with the same flag. This covers the early returns of the
        // conversion as well.
        if (locked_) buffer_.Unlock(platform::kLockReadOnly);
    }
    // A copy would unlock the same buffer a second time.
    SDKImageBufferLock(const SDKImageBufferLock&) = delete;
    SDKImageBufferLock& operator=(const SDKImageBufferLock&) = delete;
    bool locked() const { return locked_; }

  private:
    platform::PixelBuffer& buffer_;
    const bool locked_;
};

// Picks the conversion constants from the buffer's matrix attachment. A missing attachment, one
// that is not a string or another name all fall through to the second pair: a full-range buffer
// without an attachment gets kYuvJPEGConstants.
const libyuv::YuvConstants* YuvMatrixOf(const platform::PixelBuffer& buffer, bool fullRange) {
    const auto matrix = buffer.GetAttachment(platform::kImageBufferYCbCrMatrixKey);
    const std::string* name = matrix ? std::get_if<std::string>(&*matrix) : nullptr;
    if (name && *name == platform::kYCbCrMatrixBT709) {
        return fullRange ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    }
    return fullRange ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
}

}  // namespace

std::vector<uint8_t> pemrik_dataFromImage(const RgbaImageRef& image) {
    if (!image) return {};
    // The bytes go out in the image's own alpha layout; pemrik_dataRGBAFromImage is the one that
    // converts to premultiplied first.
    return image->pixels();
}

std::vector<uint8_t> pemrik_dataRGBAFromImage(const RgbaImageRef& image) {
    if (!image) return {};
    const RgbaImageRef rgba = Premultiplied(image);
    return rgba ? rgba->pixels() : std::vector<uint8_t>();
}

RgbaImageRef pemrik_imageWithCVPixelBuffer(const std::shared_ptr<platform::PixelBuffer>& buffer,
                                           bool, bool, int) {
    if (!buffer) {
        UMB_LOGW(kSDKImageTag, "imageWithCVPixelBuffer: no pixel buffer");
        return nullptr;
    }
    const size_t w = buffer->Width();
    const size_t h = buffer->Height();
    if (!SideFits(double(w)) || !SideFits(double(h))) {
        UMB_LOGW(kSDKImageTag, "imageWithCVPixelBuffer: refused size %zux%zu", w, h);
        return nullptr;
    }
    // Taken before any plane address is read and held until the function returns, since the
    // conversions read the buffer's memory directly.
    SDKImageBufferLock lock(*buffer);
    if (!lock.locked()) {
        UMB_LOGW(kSDKImageTag, "imageWithCVPixelBuffer: cannot lock the buffer");
        return nullptr;
    }
    const int iw = static_cast<int>(w);
    const int ih = static_cast<int>(h);
    const auto plane = [&](size_t i) { return buffer->BaseAddressOfPlane(i); };
    // Rows in the buffer may be padded, so its own stride is used for reading, while the output is
    // packed at four bytes per pixel.
    const auto stride = [&](size_t i) { return static_cast<int>(buffer->BytesPerRowOfPlane(i)); };
    std::vector<uint8_t> rgba(w * h * 4);
    std::vector<uint8_t> bgra;
    int rv = 0;
    using platform::PixelFormat;
    const PixelFormat format = buffer->Format();
    switch (format) {
        case PixelFormat::kRGBA32:
            rv = libyuv::ARGBCopy(plane(0), stride(0), rgba.data(), iw * 4, iw, ih);
            break;
        case PixelFormat::kBGRA32:
            // Swaps the first and third byte of each pixel, turning B, G, R, A into R, G, B, A.
            rv = libyuv::ARGBToABGR(plane(0), stride(0), rgba.data(), iw * 4, iw, ih);
            break;
        case PixelFormat::kRGB24:
            for (size_t y = 0; y < h; ++y) {
                // The row start is computed afresh from the stride, because running on from the
                // previous row would read its padding as pixels.
                const uint8_t* in = plane(0) + y * buffer->BytesPerRowOfPlane(0);
                uint8_t* out = &rgba[y * w * 4];
                for (size_t x = 0; x < w; ++x, in += 3, out += 4) {
                    out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
                }
            }
            break;
        case PixelFormat::kNV12VideoRange:
        case PixelFormat::kNV12FullRange:
        case PixelFormat::kI420VideoRange:
        case PixelFormat::kI420FullRange: {
            const bool nv12 =
                format == PixelFormat::kNV12VideoRange || format == PixelFormat::kNV12FullRange;
            const bool full =
                format == PixelFormat::kNV12FullRange || format == PixelFormat::kI420FullRange;
            const libyuv::YuvConstants* matrix = YuvMatrixOf(*buffer, full);
            bgra.resize(w * h * 4);
            // The matrix converters write B, G, R, A, so the result goes through a second buffer
            // and is reordered below. NV12 has its chroma interleaved in plane 1; I420 has it in
            // planes 1 and 2.
            rv = nv12 ? libyuv::NV12ToARGBMatrix(plane(0), stride(0), plane(1), stride(1),
                                                 bgra.data(), iw * 4, matrix, iw, ih)
                      : libyuv::I420ToARGBMatrix(plane(0), stride(0), plane(1), stride(1), plane(2),
                                                 stride(2), bgra.data(), iw * 4, matrix, iw, ih);
            // Runs only after a successful first step, so that its result cannot hide an earlier
            // failure.
            if (rv == 0) rv = libyuv::ARGBToABGR(bgra.data(), iw * 4, rgba.data(), iw * 4, iw, ih);
            break;
        }
        default:
            UMB_LOGW(kSDKImageTag, "imageWithCVPixelBuffer: unsupported format %s",
                     platform::PixelFormatName(format).c_str());
            return nullptr;
    }
    if (rv != 0) {
        UMB_LOGW(kSDKImageTag, "imageWithCVPixelBuffer: conversion of %s failed (%d)",
                 platform::PixelFormatName(format).c_str(), rv);
        return nullptr;
    }
    // Opaque pixels read the same premultiplied or not, so the label suits RGB24 and the YUV
    // formats. The bytes of the two 32-bit formats are taken as premultiplied already.
    return RgbaImage::Create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), std::move(rgba),
                             ImageAlphaInfo::kPremultipliedLast);
}

RgbaImageRef pemrik_imageWithRawImage(const RgbaImageRef& image, double rotate) {
    if (!image) {
        UMB_LOGW(kSDKImageTag, "imageWithRawImage: no image");
        return nullptr;
    }
    // fmod of an infinite angle gives NaN, which would spread into the canvas size.
    if (!std::isfinite(rotate)) {
        UMB_LOGW(kSDKImageTag, "imageWithRawImage: refused angle %g", rotate);
        return nullptr;
    }
    const RgbaImageRef source = Premultiplied(image);
    if (!source) return nullptr;
    const SDKImageTurn turn = TurnOfDegrees(rotate);
    // The quarter path works in pixels, so it is used only when a point is one pixel. At any other
    // scale even 90 degrees is sampled.
    if (turn.quarter >= 0 && image->scale() == 1.0)
        return TurnByQuarters(*source, turn.quarter, false);
    // The canvas is measured in points: 200x100 pixels at scale 2 are laid out as 100x50, and the
    // scale is applied again when a source pixel is looked up.
    return TurnNearest(*source, image->width() / image->scale(), image->height() / image->scale(),
                       image->scale(), turn, false, false);
}

RgbaImageRef pemrik_rotateImage(const RgbaImageRef& image, double angle, bool mirror) {
    if (!image) {
        UMB_LOGW(kSDKImageTag, "rotateImage: no image");
        return nullptr;
    }
    if (!std::isfinite(angle)) {
        UMB_LOGW(kSDKImageTag, "rotateImage: refused angle %g", angle);
        return nullptr;
    }
    const RgbaImageRef source = Premultiplied(image);
    if (!source) return nullptr;
    // Counter-clockwise as displayed: a clockwise turn by the negated angle.
    const SDKImageTurn turn = TurnOfDegrees(-angle);
    // No test of the scale here, unlike pemrik_imageWithRawImage: this function works in pixels
    // throughout and passes 1.0 below. An angle of 90 is negated to -90 and arrives as quarter 3.
    if (turn.quarter >= 0) return TurnByQuarters(*source, turn.quarter, mirror);
    return TurnNearest(*source, image->width(), image->height(), 1.0, turn, mirror, true);
}

RgbaImageRef pemrik_imageWithRawData(std::span<const uint8_t> data, int32_t width, int32_t height,
                                     bool invert) {
    if (!SideFits(width) || !SideFits(height)) {
        UMB_LOGW(kSDKImageTag, "imageWithRawData: refused size %dx%d", width, height);
        return nullptr;
    }
    // Widened before multiplying, so that large sides do not overflow 32-bit arithmetic.
    const size_t bytes = size_t(width) * size_t(height) * 4;
    // Extra bytes after the last row are accepted and ignored; too few are refused, because the
    // copy would read past the end.
    if (data.data() == nullptr || data.size() < bytes) {
        UMB_LOGW(kSDKImageTag, "imageWithRawData: %zu bytes for %dx%d pixels", data.size(), width,
                 height);
        return nullptr;
    }
    std::vector<uint8_t> pixels(bytes);
    // A negative height reads the source bottom row first.
    libyuv::ARGBCopy(data.data(), width * 4, pixels.data(), width * 4, width,
                     invert ? -height : height);
    // The bytes are labelled premultiplied without being converted, so the caller has to supply
    // them in that form.
    return RgbaImage::Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                             std::move(pixels), ImageAlphaInfo::kPremultipliedLast);
}

}  // namespace zanfo
