/*
 * Turns a picture file into an RGBA image for the engine by reading it whole and decoding its
 * bytes, with a null image as the answer to each failure.
 */
#include "api/edit/ZanfoEditorPicture.h"

#include <cstdint>
#include <vector>

#include "api/edit/ZanfoEditorLog.h"
#include "renderer/rhi/ImageCodec.h"

namespace zanfo::detail {

platform::RgbaImageRef LoadEditorPicture(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (path.empty() || !tolm::detail::ReadWholeFile(path, &bytes) || bytes.empty()) {
        ZANFO_EDITOR_LOGE("picture \"%s\" cannot be read", path.c_str());
        return nullptr;
    }
    tolm::PlatformImageRef decoded = tolm::detail::DecodePng(bytes.data(), bytes.size());
    // The bytes decide the format, not the file's name: JPEG is tried only when PNG decoding gives
    // nothing.
    if (!decoded) decoded = tolm::detail::DecodeJpeg(bytes.data(), bytes.size());
    // RgbaImage takes four bytes a pixel, so another pixel size is refused like a failed decode.
    if (!decoded || decoded->bytesPerPixel != 4) {
        ZANFO_EDITOR_LOGE("picture \"%s\" does not decode as a PNG or JPEG picture", path.c_str());
        return nullptr;
    }
    platform::RgbaImageRef image = platform::RgbaImage::Create(decoded->width, decoded->height,
                                                               decoded->pixels, decoded->alpha);
    if (!image) ZANFO_EDITOR_LOGE("picture \"%s\" is refused as an image", path.c_str());
    return image;
}

}  // namespace zanfo::detail
