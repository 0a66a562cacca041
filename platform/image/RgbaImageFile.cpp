/*
 * Moves pictures between PNG files and RgbaImage. Loading decodes the bytes, bounds the sides and
 * picks the layout by looking at the alpha bytes; saving first converts to straight alpha, so the
 * colours of a premultiplied image reach the file rounded.
 */
#include "platform/image/RgbaImageFile.h"

#include <utility>
#include <vector>

#include "platform/SystemLog.h"
#include "platform/image/PngFile.h"

namespace platform {

RgbaImageRef LoadRgbaImagePng(const std::string& path) {
    size_t width = 0;
    size_t height = 0;
    std::vector<uint8_t> rgba;
    if (!ReadPngRgba(path, &width, &height, &rgba)) {
        PLATFORM_LOG(kWarning, "RgbaImageFile", "cannot read PNG %s", path.c_str());
        return nullptr;
    }
    // Compared while the sides are still size_t, because the casts to uint32_t below would cut a
    // larger value down.
    if (width > RgbaImage::kMaxSide || height > RgbaImage::kMaxSide) {
        PLATFORM_LOG(kWarning, "RgbaImageFile", "PNG %s of %zux%zu is too large", path.c_str(),
                     width, height);
        return nullptr;
    }
    bool opaque = true;
    // Visits the alpha bytes at offsets 3, 7, 11 and so on, and stops at the first that is not
    // 255.
    for (size_t i = 3; i < rgba.size() && opaque; i += 4) opaque = rgba[i] == 255;
    return RgbaImage::Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                             std::move(rgba),
                             opaque ? ImageAlphaInfo::kNoneSkipLast : ImageAlphaInfo::kLast);
}

bool SaveRgbaImagePng(const RgbaImageRef& image, const std::string& path) {
    if (!image) return false;
    const RgbaImageRef straight = image->ConvertedTo(ImageAlphaInfo::kLast);
    if (!straight) return false;
    return WritePngRgba(path, straight->width(), straight->height(), straight->pixels().data(),
                        straight->bytesPerRow());
}

}  // namespace platform
