/*
 * Translates a platform pixel buffer's properties into the engine's numbers, answering for a null
 * buffer before reading from it. Pixel format and range both follow from the buffer's format code,
 * while the colour space depends on an attachment.
 */
#include "engine/media/decode/video/PixelBufferUtils.h"

#include <string>
#include <variant>

#include "engine/core/media/ImageFormat.h"
#include "platform/media/SampleBuffer.h"

namespace zerivo::nerbo {

int32_t GetPixelBufferFormat(const std::shared_ptr<platform::PixelBuffer>& buffer) {
    if (!buffer) return -1;
    const uint32_t format = ImageFormatOfPixelBuffer(buffer->Format());
    return format == IMAGE_FORMAT_NONE ? -1 : static_cast<int32_t>(format);
}

int32_t GetPixelBufferColorRange(const std::shared_ptr<platform::PixelBuffer>& buffer) {
    if (!buffer) return 0;
    return static_cast<int32_t>(ColorRangeOfPixelBuffer(buffer->Format()));
}

int32_t GetPixelBufferColorSpace(const std::shared_ptr<platform::PixelBuffer>& buffer) {
    if (!buffer) return 0;
    const auto value = buffer->GetAttachment(platform::kImageBufferYCbCrMatrixKey);
    // A missing attachment and one holding something other than a string both become a null
    // pointer here, so neither throws and both give 0.
    const std::string* matrix = value ? std::get_if<std::string>(&*value) : nullptr;
    if (!matrix) return 0;
    if (*matrix == platform::kYCbCrMatrixBT601) return kColorSpaceBT601;
    if (*matrix == platform::kYCbCrMatrixBT709) return kColorSpaceBT709;
    if (*matrix == platform::kYCbCrMatrixBT2020) return kColorSpaceBT2020;
    return 0;
}

}  // namespace zerivo::nerbo
