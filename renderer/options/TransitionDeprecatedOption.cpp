/*
 * Casts identify the transition class as a whole; the tag alone separates shutter, translate,
 * circle, star and fade.
 */
#include "renderer/options/TransitionDeprecatedOption.h"

namespace zerivo::nerbo {

TransitionDeprecatedOption::~TransitionDeprecatedOption() = default;

void* TransitionDeprecatedOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == TransitionDeprecatedOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
