/*
 * A cast succeeds here on this class's own id; any other id goes to Option.
 */
#include "renderer/options/AlphaTrackOption.h"

namespace zerivo::nerbo {

AlphaTrackOption::~AlphaTrackOption() = default;

void* AlphaTrackOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == AlphaTrackOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
