/*
 * Falls back on ViewOption, not Option, because skipping it would make casts to ViewOption fail.
 */
#include "renderer/options/ViewSizeOption.h"

namespace zerivo::nerbo {

ViewSizeOption::~ViewSizeOption() = default;

void* ViewSizeOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == ViewSizeOption::RTTI_GetClsId()) return this;
    return ViewOption::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
