/*
 * Group options derived from this one forward their unmatched ids here, then to Option.
 */
#include "renderer/options/GroupOption.h"

namespace zerivo::nerbo {

GroupOption::~GroupOption() = default;

void* GroupOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == GroupOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
