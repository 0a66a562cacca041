/*
 * Destruction does not end the view's life, since the window is held weakly; casts fall back to
 * Option.
 */
#include "renderer/options/DisplayOutputOption.h"

namespace zerivo::nerbo {

DisplayOutputOption::~DisplayOutputOption() = default;

void* DisplayOutputOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == DisplayOutputOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
