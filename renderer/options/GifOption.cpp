/*
 * Matches its own class id first, then hands the question to Option.
 */
#include "renderer/options/GifOption.h"

namespace zerivo::nerbo {

GifOption::~GifOption() = default;

void* GifOption::RTTI_CastTo(uint64_t clsId) {
    return clsId == GifOption::RTTI_GetClsId() ? this : Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
