/*
 * Gives RenderCachesOption a class id match of its own, although it adds no fields to Option.
 */
#include "renderer/options/RenderCachesOption.h"

namespace zerivo::nerbo {

RenderCachesOption::~RenderCachesOption() = default;

void* RenderCachesOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == RenderCachesOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
