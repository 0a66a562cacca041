/*
 * Unmatched ids pass through GroupOption before Option, so a chain group casts to both group
 * classes.
 */
#include "renderer/options/ChainGroupOption.h"

namespace zerivo::nerbo {

ChainGroupOption::~ChainGroupOption() = default;

void* ChainGroupOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == ChainGroupOption::RTTI_GetClsId()) return this;
    return GroupOption::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
