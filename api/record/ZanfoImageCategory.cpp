/*
 * Copies images between the SDK's RGBA form and the media types used for recording. Drawing
 * converts the image to premultiplied alpha, locks a destination buffer, swaps the channel order
 * with libyuv and unlocks again; the sample buffer is built on that same result. The bitmap path
 * stops after the premultiplied conversion and hands over a copy of the bytes. Reading a pixel
 * buffer back is delegated to the SDK's image function.
 */
#include "api/record/ZanfoImageCategory.h"

#include <libyuv/convert_argb.h>

#include <utility>
#include <vector>

#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordLog.h"
#include "sdk/ZanfoSDKImage.h"

namespace zanfo {
namespace record_image_detail {

std::shared_ptr<platform::PixelBuffer> DrawIntoPixelBuffer(
    const platform::RgbaImageRef& image,
    const std::function<std::shared_ptr<platform::PixelBuffer>(size_t, size_t)>& make) {
    if (!image) {
        ZANFO_RECORD_LOGW("no image to draw into a pixel buffer");
        return nullptr;
    }
    const size_t width = image->width();
    const size_t height = image->height();
    std::shared_ptr<platform::PixelBuffer> buffer = make(width, height);
    if (!ZANFO_RECORD_ASSERT(buffer,
                             "Invalid parameter not satisfying: status == kCVReturnSuccess && "
                             "pxbuffer != nil")) {
        return nullptr;
    }
    // A non-zero result means the lock was not taken, so this path returns without unlocking. From
    // here on, each path has to reach the Unlock below.
    if (buffer->Lock(platform::kLockReadWrite) != 0) {
        ZANFO_RECORD_ASSERT_FAILURE("Invalid parameter not satisfying: pxdata != nil");
        return nullptr;
    }
    uint8_t* pxdata = buffer->BaseAddressOfPlane(0);
    const auto premultiplied = image->ConvertedTo(platform::ImageAlphaInfo::kPremultipliedLast);
    // The drawing context needs a 32-bit BGRA buffer at least as large as the image.
    const bool drawable = buffer->Format() == platform::PixelFormat::kBGRA32 &&
                          buffer->Width() >= width && buffer->Height() >= height && premultiplied;
    // Stays false on each failed check, so failures fall through to the Unlock and then answer
    // null instead of a half-filled buffer.
    bool drawn = false;
    if (!pxdata) {
        ZANFO_RECORD_ASSERT_FAILURE("Invalid parameter not satisfying: pxdata != nil");
    } else if (!drawable) {
        ZANFO_RECORD_ASSERT_FAILURE("Invalid parameter not satisfying: context");
    } else {
        // Memory R, G, B, A (libyuv's ABGR) to B, G, R, A (libyuv's ARGB).
        drawn = libyuv::ABGRToARGB(premultiplied->pixels().data(), static_cast<int>(width * 4),
                                   pxdata, static_cast<int>(buffer->BytesPerRowOfPlane(0)),
                                   static_cast<int>(width), static_cast<int>(height)) == 0;
        if (!drawn) ZANFO_RECORD_ASSERT_FAILURE("Invalid parameter not satisfying: context");
    }
    buffer->Unlock(platform::kLockReadWrite);
    return drawn ? buffer : nullptr;
}

}  // namespace record_image_detail

std::shared_ptr<platform::PixelBuffer> zanfo_cvPiexelBuffer(const platform::RgbaImageRef& image) {
    return record_image_detail::DrawIntoPixelBuffer(image, [](size_t width, size_t height) {
        return platform::PixelBuffer::Create(width, height, platform::PixelFormat::kBGRA32);
    });
}

std::shared_ptr<platform::SampleBuffer> zanfo_sampleBuffer(const platform::RgbaImageRef& image) {
    auto buffer = zanfo_cvPiexelBuffer(image);
    // The assertion reporter or the log has already been told why there is no buffer, so null is
    // passed on silently.
    if (!buffer) return nullptr;
    // No timestamps: every time of the timing stays invalid.
    return platform::SampleBuffer::CreateForImageBuffer(std::move(buffer),
                                                        platform::SampleTimingInfo{});
}

std::shared_ptr<const ZanfoBitmapData> zanfo_bitmapData(const platform::RgbaImageRef& image) {
    if (!image) {
        ZANFO_RECORD_LOGW("no image for a bitmap");
        return nullptr;
    }
    const auto premultiplied = image->ConvertedTo(platform::ImageAlphaInfo::kPremultipliedLast);
    if (!premultiplied) {
        ZANFO_RECORD_LOGE("image of %ux%u cannot be drawn into a bitmap", image->width(),
                          image->height());
        return nullptr;
    }
    // A separate copy, so the bitmap can take over the bytes without touching the converted image,
    // which may be shared.
    std::vector<uint8_t> bytes = premultiplied->pixels();
    // Read before the move below: the order in which arguments are evaluated is unspecified, so
    // calling size() inside the call could see an emptied vector.
    const size_t size = bytes.size();
    return ZanfoBitmapData::initWithData(std::move(bytes), size, premultiplied->bytesPerRow(),
                                         premultiplied->width(), premultiplied->height());
}

platform::RgbaImageRef zanfo_imageFromCVPixelBuffer(
    const std::shared_ptr<platform::PixelBuffer>& buffer) {
    return pemrik_imageWithCVPixelBuffer(buffer, false, false, 0);
}

}  // namespace zanfo
