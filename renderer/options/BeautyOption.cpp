/*
 * Casts compare class ids, not the tag, and leave unmatched ids to Option.
 */
#include "renderer/options/BeautyOption.h"

namespace zerivo::nerbo {

BeautyOption::~BeautyOption() = default;

void* BeautyOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == BeautyOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
