/*
 * Gives sticker records their class-id cast, which falls back to the base class, and a
 * field-by-field comparison that leaves out the inherited action state.
 */
#include "engine/model/StickerInfo.h"

namespace zerivo::nerbo {

void* StickerInfo::RTTI_CastTo(uint64_t clsId) {
    return clsId == StickerInfo::RTTI_GetClsId() ? this : ActionSource::RTTI_CastTo(clsId);
}

bool StickerInfo::isEqual(const StickerInfo& other) const {
    return stickerId == other.stickerId && resourcePath == other.resourcePath &&
           centerX == other.centerX && centerY == other.centerY && width == other.width &&
           height == other.height && rotation == other.rotation;
}

}  // namespace zerivo::nerbo
