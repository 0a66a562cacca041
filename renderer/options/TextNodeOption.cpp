/*
 * Casts reach TextNodeOption and Option only; the embedded options are members, not bases.
 */
#include "renderer/options/TextNodeOption.h"

namespace zerivo::nerbo {

TextNodeOption::~TextNodeOption() = default;

void* TextNodeOption::RTTI_CastTo(uint64_t clsId) {
    return clsId == TextNodeOption::RTTI_GetClsId() ? this : Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
