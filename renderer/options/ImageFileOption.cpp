/*
 * Both file tags share one class id; other ids climb through ImageStickerOption and then Option.
 */
#include "renderer/options/ImageFileOption.h"

namespace zerivo::nerbo {

ImageFileOption::~ImageFileOption() = default;

void* ImageFileOption::RTTI_CastTo(uint64_t clsId) {
    return clsId == ImageFileOption::RTTI_GetClsId() ? this
                                                     : ImageStickerOption::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
