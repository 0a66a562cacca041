/*
 * Serves as a middle link: ViewSizeOption's casts continue here before they reach Option.
 */
#include "renderer/options/ViewOption.h"

namespace zerivo::nerbo {

ViewOption::~ViewOption() = default;

void* ViewOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == ViewOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
