/*
 * Ends the cast chain: an id no derived class claimed matches Option or yields null.
 */
#include "renderer/options/Option.h"

namespace zerivo::nerbo {

Option::~Option() = default;

void* Option::RTTI_CastTo(uint64_t clsId) {
    return clsId == Option::RTTI_GetClsId() ? this : nullptr;
}

}  // namespace zerivo::nerbo
