/*
 * Resolves casts by class id, own id first; destruction gives up one provider reference.
 */
#include "renderer/options/BitmapImageOption.h"

namespace zerivo::nerbo {

BitmapImageOption::~BitmapImageOption() = default;

void* BitmapImageOption::RTTI_CastTo(uint64_t clsId) {
    return clsId == BitmapImageOption::RTTI_GetClsId() ? this : Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
