/*
 * The embedded GifOption is a member, not a base, so this cast does not answer to its id.
 */
#include "renderer/options/GifContainerOption.h"

namespace zerivo::nerbo {

GifContainerOption::~GifContainerOption() = default;

void* GifContainerOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == GifContainerOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
