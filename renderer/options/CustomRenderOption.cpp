/*
 * Destroying the option frees the three callbacks without calling them, destroyCallback included;
 * casts fall back to Option.
 */
#include "renderer/options/CustomRenderOption.h"

namespace zerivo::nerbo {

CustomRenderOption::~CustomRenderOption() = default;

void* CustomRenderOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == CustomRenderOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
