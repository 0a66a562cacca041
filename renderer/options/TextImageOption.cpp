/*
 * Returns the object for TextImageOption's id, otherwise whatever Option answers for the id.
 */
#include "renderer/options/TextImageOption.h"

namespace zerivo::nerbo {

TextImageOption::~TextImageOption() = default;

void* TextImageOption::RTTI_CastTo(uint64_t clsId) {
    return clsId == TextImageOption::RTTI_GetClsId() ? this : Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
