/*
 * Fills an image option for a still sticker, taking one of two routes: pixels copied out of the
 * application's buffer, or just the path of an image file. Both routes reuse or create an option
 * through Reuse and then share the placement code at the end. The buffer is checked before
 * anything is touched, so a refused one changes no option and records nothing.
 */
#include "engine/model/ImageStickerInfo.h"

#include <cstring>

#include "engine/core/log/UmbLog.h"
#include "engine/model/StickerModelLog.h"
#include "engine/model/StickerOptions.h"

namespace zerivo::nerbo {
namespace {
constexpr uint64_t kMaxPixelBytes = uint64_t{1} << 30;  // refuse copies past 1 GiB

// Makes out hold an option of class T with this tag, replacing it when either differs. The
// returned pointer is owned by out and lasts only as long as an owner does.
template <class T>
T* Reuse(std::shared_ptr<Option>& out, int32_t tag) {
    if (!out || out->tag != tag || !out->RTTI_CastTo(T::RTTI_GetClsId()))
        out = std::make_shared<T>();
    return static_cast<T*>(out->RTTI_CastTo(T::RTTI_GetClsId()));
}
}  // namespace

// Lets Reuse-style checks on the class id work for this type; ids it does not know go to the base
// class.
void* ImageStickerInfo::RTTI_CastTo(uint64_t clsId) {
    return clsId == ImageStickerInfo::RTTI_GetClsId() ? this : StickerInfo::RTTI_CastTo(clsId);
}

std::shared_ptr<Option> ImageStickerInfo::updateOption(const std::shared_ptr<Option>& option,
                                                       uint32_t width, uint32_t height,
                                                       ActionUpdateResult* result) {
    std::shared_ptr<Option> out = option;
    ImageStickerOption* image = nullptr;
    if (buffer) {
        // Widened to 64 bits before multiplying, as a large 32-bit width times 4 would wrap.
        const uint64_t row = uint64_t{buffer->width} * 4;
        // The order of the tests matters: once the row is known to be no longer than the 32-bit
        // bytesPerRow, row times height cannot overflow 64 bits. A copy of exactly 1 GiB, such as
        // 16384 x 16384, still passes.
        if (!buffer->pixels || buffer->width == 0 || buffer->height == 0 ||
            buffer->bytesPerRow < row || row * buffer->height > kMaxPixelBytes) {
            UMB_LOGE(kStickerModelTag,
                     "image sticker buffer refused width:%u height:%u bytesPerRow:%u "
                     "forStickerId:%zu ",
                     buffer->width, buffer->height, buffer->bytesPerRow,
                     static_cast<size_t>(stickerId));
            return option;
        }
        auto* pixels = Reuse<ImageBufferOption>(out, kTagOfImageBuffer);
        pixels->pixelWidth = buffer->width;
        pixels->pixelHeight = buffer->height;
        pixels->bytesPerRow = static_cast<uint32_t>(row);  // repacked to tight rows
        pixels->pixels.resize(row * buffer->height);
        // Source and target advance by different steps. With a width of 3 and 16 bytes per row, 12
        // bytes are copied each time and 4 skipped, so row 2 goes from offset 32 to offset 24.
        for (uint32_t y = 0; y < buffer->height; ++y)
            std::memcpy(pixels->pixels.data() + y * row,
                        buffer->pixels + uint64_t{y} * buffer->bytesPerRow, row);
        image = pixels;
    } else {
        // Only the path is stored; the file is not opened here, so a missing one is not noticed at
        // this point.
        auto* file = Reuse<ImageFileOption>(out, kTagOfImageFile);
        file->path = resourcePath;
        image = file;
    }
    image->width = width;
    image->height = height;
    image->centerX = centerX;
    image->centerY = centerY;
    // this-> reaches the sticker's own size, which the width and height parameters hide.
    image->stickerWidth = this->width;
    image->stickerHeight = this->height;
    image->rotation = rotation;
    image->pixelFlag = 1;
    if (result) result->addOption(out, getActionId());
    return out;
}

}  // namespace zerivo::nerbo
