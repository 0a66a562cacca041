/*
 * Lets code holding an Option pointer recover VideoStreamOption; unrelated class ids end in null.
 */
#include "renderer/options/VideoStreamOption.h"

namespace zerivo::nerbo {

VideoStreamOption::~VideoStreamOption() = default;

void* VideoStreamOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == VideoStreamOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
