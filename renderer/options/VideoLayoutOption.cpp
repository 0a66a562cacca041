/*
 * Checks for VideoLayoutOption's id before Option's, so either type can be requested from one
 * object.
 */
#include "renderer/options/VideoLayoutOption.h"

namespace zerivo::nerbo {

VideoLayoutOption::~VideoLayoutOption() = default;

void* VideoLayoutOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == VideoLayoutOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
