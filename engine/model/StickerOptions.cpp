#include "engine/model/StickerOptions.h"

namespace zerivo::nerbo {

GifOption::~GifOption() = default;
void* GifOption::RTTI_CastTo(uint64_t clsId) {
    return clsId == GifOption::RTTI_GetClsId() ? this : Option::RTTI_CastTo(clsId);
}

ImageStickerOption::~ImageStickerOption() = default;
void* ImageStickerOption::RTTI_CastTo(uint64_t clsId) {
    return clsId == ImageStickerOption::RTTI_GetClsId() ? this : Option::RTTI_CastTo(clsId);
}

ImageBufferOption::~ImageBufferOption() = default;
void* ImageBufferOption::RTTI_CastTo(uint64_t clsId) {
    return clsId == ImageBufferOption::RTTI_GetClsId() ? this
                                                       : ImageStickerOption::RTTI_CastTo(clsId);
}

ImageFileOption::~ImageFileOption() = default;
void* ImageFileOption::RTTI_CastTo(uint64_t clsId) {
    return clsId == ImageFileOption::RTTI_GetClsId() ? this
                                                     : ImageStickerOption::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
