/*
 * Compares a requested class id with MvBlendOption's own before letting Option decide the rest.
 */
#include "renderer/options/MvBlendOption.h"

namespace zerivo::nerbo {

MvBlendOption::~MvBlendOption() = default;

void* MvBlendOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == MvBlendOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
