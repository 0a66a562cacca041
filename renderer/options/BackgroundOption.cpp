/*
 * Destruction drops only this option's share of the pixels; casts fall back to Option.
 */
#include "renderer/options/BackgroundOption.h"

namespace zerivo::nerbo {

BackgroundOption::~BackgroundOption() = default;

void* BackgroundOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == BackgroundOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
