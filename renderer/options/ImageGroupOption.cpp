/*
 * Serves plain image groups and, as the next step, derived options whose own id did not match.
 */
#include "renderer/options/ImageGroupOption.h"

namespace zerivo::nerbo {

ImageGroupOption::~ImageGroupOption() = default;

void* ImageGroupOption::RTTI_CastTo(uint64_t clsId) {
    return clsId == ImageGroupOption::RTTI_GetClsId() ? this : Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
