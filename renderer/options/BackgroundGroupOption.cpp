/*
 * Casts try this class, then GroupOption, then Option, so code expecting a plain group can take
 * it.
 */
#include "renderer/options/BackgroundGroupOption.h"

namespace zerivo::nerbo {

BackgroundGroupOption::~BackgroundGroupOption() = default;

void* BackgroundGroupOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == BackgroundGroupOption::RTTI_GetClsId()) return this;
    return GroupOption::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
