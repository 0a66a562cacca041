/*
 * Compares rectangles with a strict tolerance; a size difference of exactly kMathEpsilon counts as
 * unequal.
 */
#include "renderer/rhi/Rect.h"

#include <cmath>

namespace tolm {

bool Rect::Equals(const Rect& other) const {
    return origin.Equals(other.origin) && std::fabs(size.x - other.size.x) < kMathEpsilon &&
           std::fabs(size.y - other.size.y) < kMathEpsilon;
}

}  // namespace tolm
