/*
 * On a matching id the caller gets this object; otherwise Option's answer is passed back
 * unchanged.
 */
#include "renderer/options/AugmentationOption.h"

namespace zerivo::nerbo {

AugmentationOption::~AugmentationOption() = default;

void* AugmentationOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == AugmentationOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
