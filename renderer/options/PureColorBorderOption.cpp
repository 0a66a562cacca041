/*
 * Recognises PureColorBorderOption's class id; the qualified base call avoids virtual dispatch,
 * which would recurse endlessly.
 */
#include "renderer/options/PureColorBorderOption.h"

namespace zerivo::nerbo {

PureColorBorderOption::~PureColorBorderOption() = default;

void* PureColorBorderOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == PureColorBorderOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
