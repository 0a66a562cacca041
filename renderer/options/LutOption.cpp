/*
 * Answers casts to LutOption itself and passes every other class id to Option.
 */
#include "renderer/options/LutOption.h"

namespace zerivo::nerbo {

LutOption::~LutOption() = default;

void* LutOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == LutOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
