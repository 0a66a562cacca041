/*
 * Resolves casts for MirrorOption, falling back on Option, which returns null for unknown ids.
 */
#include "renderer/options/MirrorOption.h"

namespace zerivo::nerbo {

MirrorOption::~MirrorOption() = default;

void* MirrorOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == MirrorOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
