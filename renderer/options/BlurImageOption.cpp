/*
 * Casts go from this class straight to Option, so AnimationFilterOption's id is not tried.
 */
#include "renderer/options/BlurImageOption.h"

namespace zerivo::nerbo {

BlurImageOption::~BlurImageOption() = default;

void* BlurImageOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == BlurImageOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
