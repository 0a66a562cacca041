/*
 * Turns the background settings into an option for the renderer. updateOption reuses the caller's
 * option if it is a background one, fills in size, colour, image and display mode, and also adds
 * it to the result under this object's action id. The image first goes through packedPixels, which
 * checks the buffer and removes row padding.
 */
#include "engine/model/media_source/BackgroundInfo.h"

#include <algorithm>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo::media_source {
namespace background_info_detail {
constexpr const char* kBackgroundInfoTag = "BackgroundInfo";
}  // namespace background_info_detail
using background_info_detail::kBackgroundInfoTag;

// The base is built fresh and the assignment then copies the fields, so a new field must be added
// to operator= alone to be carried by both.
BackgroundInfo::BackgroundInfo(const BackgroundInfo& other) : ActionSource() {
    *this = other;
}

BackgroundInfo& BackgroundInfo::operator=(const BackgroundInfo& other) {
    setActionId(other.getActionId());
    renderMode = other.renderMode;
    color = other.color;
    hasColor = other.hasColor;
    imagePixels = other.imagePixels;
    imageWidth = other.imageWidth;
    imageHeight = other.imageHeight;
    imageStride = other.imageStride;
    return *this;
}

void* BackgroundInfo::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : ActionSource::RTTI_CastTo(clsId);
}

std::shared_ptr<Option> BackgroundInfo::updateOption(const std::shared_ptr<Option>& option,
                                                     uint32_t width, uint32_t height,
                                                     ActionUpdateResult* result) {
    // The tag is tested before the cast; a null or foreign option leads to a new one.
    std::shared_ptr<BackgroundOption> out;
    if (IsBackgroundOption(option))
        out = avbase::RTTI::DynamicPointerCast<BackgroundOption>(option);
    if (!out) out = std::make_shared<BackgroundOption>();
    out->width = width;
    out->height = height;
    std::shared_ptr<const std::vector<uint8_t>> pixels = packedPixels();
    // A rejected image without a colour makes the background invisible, although enabled() still
    // answers true.
    out->visible = hasColor || pixels ? 1 : 0;
    // The top byte is dropped and alpha is fixed at 255: 0x80FF4020 gives 255, 64, 32, 255.
    out->color =
        hasColor ? tolm::Color4B(static_cast<uint8_t>(color >> 16),
                                 static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color), 255)
                 : tolm::Color4B(0, 0, 0, 255);
    out->pixels = pixels;
    out->imageWidth = pixels ? imageWidth : 0;
    out->imageHeight = pixels ? imageHeight : 0;
    // Modes 0 and 1 swap numbers between the settings and the option; any other value becomes 2.
    out->displayMode = renderMode == 0 ? 1 : renderMode == 1 ? 0 : 2;
    if (result) result->addOption(out, getActionId());
    return out;
}

// For a 2 x 3 image with stride 10, a row is 8 bytes and the buffer needs 2 * 10 + 8 = 28. With 28
// bytes, (28 - 8) / 10 = 2 passes; with 27 it gives 1 and the image is refused. Testing size
// against row first keeps the unsigned subtraction from wrapping.
std::shared_ptr<const std::vector<uint8_t>> BackgroundInfo::packedPixels() const {
    if (!imagePixels || imageWidth == 0 || imageHeight == 0) return nullptr;
    const uint64_t row = uint64_t(imageWidth) * 4u;
    const uint64_t stride = imageStride == 0 ? row : imageStride;
    const uint64_t size = imagePixels->size();
    // The last row needs only `row` bytes; divided so that no product overflows.
    if (stride < row || size < row || (size - row) / stride < imageHeight - 1u) {
        UMB_LOGE(kBackgroundInfoTag,
                 "background image %ux%u with row stride %llu has %zu bytes; colour only",
                 imageWidth, imageHeight, (unsigned long long)stride, imagePixels->size());
        return nullptr;
    }
    // Rows without padding need no copy, so the option shares the caller's buffer, which may be
    // longer than the image.
    if (stride == row) return imagePixels;
    auto packed = std::make_shared<std::vector<uint8_t>>(row * imageHeight);
    for (uint64_t y = 0; y < imageHeight; ++y)
        std::copy_n(imagePixels->data() + y * stride, row, packed->data() + y * row);
    return packed;
}

bool IsBackgroundOption(const std::shared_ptr<Option>& option) {
    return option && option->tag == kTagOfBackground;
}

}  // namespace zerivo::nerbo::media_source
