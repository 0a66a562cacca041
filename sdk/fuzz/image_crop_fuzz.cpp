// The image crop (and the turns it is shown through) over random images, sizes, rectangles,
// orientations, scales and fill colours. Input: a header of 40 bytes (below), then the pixels,
// repeated to fill the image. Sizes come from a selector byte: NaN, infinities, negative, 0,
// over 16384 (refused before any canvas is made), or 0..255.75 in quarter points. Whatever the
// input, no crash, and a result has the canvas size of its output, the source's scale and
// orientation, and a layout that follows the source's alpha (opaque sources give opaque pixels).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/PlatformColor.h"
#include "platform/image/RgbaImage.h"
#include "sdk/ZanfoSDKImage.h"
#include "sdk/public/ZanfoImageCrop.h"

namespace {

using platform::ImageAlphaInfo;
using platform::RgbaImage;
using platform::RgbaImageRef;

constexpr size_t kImageCropFuzzHeader = 40;

double ImageCropFuzzLength(uint8_t selector, uint8_t value) {
    switch (selector % 8) {
        case 0:
            return std::numeric_limits<double>::quiet_NaN();
        case 1:
            return std::numeric_limits<double>::infinity();
        case 2:
            return -std::numeric_limits<double>::infinity();
        case 3:
            return -double(value);
        case 4:
            return 16385.0 + value * 1000.0;
        default:
            return value + (selector >> 3) / 32.0;
    }
}

void ImageCropFuzzCheck(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kImageCropFuzzHeader || size > 4096) return 0;
    const uint8_t* h = data;
    const uint32_t width = 1 + h[0] % 48;
    const uint32_t height = 1 + h[1] % 48;
    static constexpr ImageAlphaInfo kLayouts[] = {ImageAlphaInfo::kPremultipliedLast,
                                                  ImageAlphaInfo::kPremultipliedFirst,
                                                  ImageAlphaInfo::kLast,
                                                  ImageAlphaInfo::kFirst,
                                                  ImageAlphaInfo::kNoneSkipLast,
                                                  ImageAlphaInfo::kNoneSkipFirst};
    const ImageAlphaInfo layout = kLayouts[h[2] % 6];
    const auto orientation = static_cast<platform::ImageOrientation>(h[3] % 8);
    static constexpr double kScales[] = {1.0, 2.0, 3.0, 0.5, 1.5, 0.25};
    const double scale = kScales[h[4] % 6];

    const uint8_t* pixelBytes = data + kImageCropFuzzHeader;
    const size_t pixelCount = size - kImageCropFuzzHeader;
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0);
    for (size_t i = 0; i < pixels.size() && pixelCount > 0; ++i) {
        pixels[i] = pixelBytes[i % pixelCount];
    }
    if (layout == ImageAlphaInfo::kPremultipliedLast ||
        layout == ImageAlphaInfo::kPremultipliedFirst) {
        // Premultiplied colours never exceed their alpha.
        const size_t alphaAt = layout == ImageAlphaInfo::kPremultipliedFirst ? 0 : 3;
        for (size_t i = 0; i < pixels.size(); i += 4) {
            for (size_t c = 0; c < 4; ++c) {
                if (c != alphaAt) pixels[i + c] = std::min(pixels[i + c], pixels[i + alphaAt]);
            }
        }
    }
    const RgbaImageRef image =
        RgbaImage::Create(width, height, std::move(pixels), layout, scale, orientation);
    ImageCropFuzzCheck(image != nullptr);

    zanfo::ZanfoImageCrop crop;
    crop.setOriginImage(image);
    crop.setCropMode(h[5] % 2);
    const platform::Size output{ImageCropFuzzLength(h[6], h[7]), ImageCropFuzzLength(h[8], h[9])};
    crop.setOutputSize(output);
    crop.setCropRect(
        {{ImageCropFuzzLength(h[10], h[11]) - 64, ImageCropFuzzLength(h[12], h[13]) - 64},
         {ImageCropFuzzLength(h[14], h[15]), ImageCropFuzzLength(h[16], h[17])}});
    if (h[18] % 3 == 1) {
        crop.setFillBackgroundColor(platform::PlatformColor::RGBA(h[19] / 200.0, h[20] / 200.0,
                                                                  h[21] / 200.0, h[22] / 200.0));
    } else if (h[18] % 3 == 2) {
        crop.setFillBackgroundColor(platform::PlatformColor::Grey(h[19] / 255.0, h[20] / 255.0));
    }

    const RgbaImageRef result = crop.generateImage();
    if (result) {
        const bool quarter = platform::IsQuarterTurn(orientation);
        const auto w = static_cast<uint32_t>(std::trunc(output.width * scale));
        const auto hgt = static_cast<uint32_t>(std::trunc(output.height * scale));
        ImageCropFuzzCheck(result->width() == (quarter ? hgt : w));
        ImageCropFuzzCheck(result->height() == (quarter ? w : hgt));
        ImageCropFuzzCheck(result->scale() == scale);
        ImageCropFuzzCheck(result->orientation() == orientation);
        const bool alpha = zanfo::imageHasAlpha(image);
        ImageCropFuzzCheck(result->alphaInfo() == (alpha ? ImageAlphaInfo::kPremultipliedFirst
                                                         : ImageAlphaInfo::kNoneSkipFirst));
        if (!alpha || crop.cropMode() == 0) {
            for (size_t i = 0; i < result->pixels().size(); i += 4) {
                ImageCropFuzzCheck(result->pixels()[i] == 255);
            }
        }
        // Shown through a turn of the result, as a caller would.
        const double angle = (int8_t(h[23]) * 7.5);
        const RgbaImageRef turned = zanfo::pemrik_rotateImage(result, angle, h[24] & 1);
        ImageCropFuzzCheck(turned != nullptr || result->width() * result->height() > 0);
    }
    // Turns of the source at any angle and scale.
    const RgbaImageRef turned = zanfo::pemrik_imageWithRawImage(image, int8_t(h[25]) * 3.75);
    if (turned) {
        ImageCropFuzzCheck(turned->pixels().size() == turned->bytesPerRow() * turned->height());
    }
    return 0;
}
