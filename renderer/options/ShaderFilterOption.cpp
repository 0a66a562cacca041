/*
 * One class id covers all three filter tags, so a cast cannot tell 9, 36 and 37 apart.
 */
#include "renderer/options/ShaderFilterOption.h"

namespace zerivo::nerbo {

ShaderFilterOption::~ShaderFilterOption() = default;

void* ShaderFilterOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == ShaderFilterOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
