/*
 * The cast must continue at ImageGroupOption, not Option, or this box would stop passing as an
 * image group.
 */
#include "renderer/options/CompositeImageOption.h"

namespace zerivo::nerbo {

CompositeImageOption::~CompositeImageOption() = default;

void* CompositeImageOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == CompositeImageOption::RTTI_GetClsId()) return this;
    return ImageGroupOption::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
