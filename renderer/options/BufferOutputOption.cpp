/*
 * The defaulted destructor leaves the sink alone, as it is a raw pointer; casts end at Option.
 */
#include "renderer/options/BufferOutputOption.h"

namespace zerivo::nerbo {

BufferOutputOption::~BufferOutputOption() = default;

void* BufferOutputOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == BufferOutputOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
