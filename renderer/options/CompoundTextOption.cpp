/*
 * Destruction releases this holder's share of the bitmap, which lives on while others hold it.
 */
#include "renderer/options/CompoundTextOption.h"

namespace zerivo::nerbo {

CompoundTextOption::~CompoundTextOption() = default;

void* CompoundTextOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == CompoundTextOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
