/*
 * Matches its own class id, then defers to AnimationFilterOption rather than Option, keeping the
 * intermediate class castable.
 */
#include "renderer/options/LutGlitchOption.h"

namespace zerivo::nerbo {

LutGlitchOption::~LutGlitchOption() = default;

void* LutGlitchOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == LutGlitchOption::RTTI_GetClsId()) return this;
    return AnimationFilterOption::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
