/*
 * Middle step of the image options' casts: derived classes forward here, and this forwards to
 * Option.
 */
#include "renderer/options/ImageStickerOption.h"

namespace zerivo::nerbo {

ImageStickerOption::~ImageStickerOption() = default;

void* ImageStickerOption::RTTI_CastTo(uint64_t clsId) {
    return clsId == ImageStickerOption::RTTI_GetClsId() ? this : Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
