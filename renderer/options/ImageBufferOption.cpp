/*
 * An id that is not this class's goes to ImageStickerOption, so shared placement code can cast to
 * that base.
 */
#include "renderer/options/ImageBufferOption.h"

namespace zerivo::nerbo {

ImageBufferOption::~ImageBufferOption() = default;

void* ImageBufferOption::RTTI_CastTo(uint64_t clsId) {
    return clsId == ImageBufferOption::RTTI_GetClsId() ? this
                                                       : ImageStickerOption::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
