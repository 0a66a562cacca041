/*
 * One class id serves every tag, so a successful cast does not tell which effect it is.
 */
#include "renderer/options/AnimationFilterOption.h"

namespace zerivo::nerbo {

AnimationFilterOption::~AnimationFilterOption() = default;

void* AnimationFilterOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == AnimationFilterOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
