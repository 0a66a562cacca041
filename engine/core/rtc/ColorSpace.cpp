/*
 * Checks each colour code against its accepted set before storing it; the fields are checked
 * independently, so no combination of them is refused.
 */
#include "engine/core/rtc/ColorSpace.h"

namespace avbase {

bool ColorSpace::set_primaries(uint8_t value) {
    if (!(value == 1 || value == 2 || (value >= 4 && value <= 12) || value == 22)) return false;
    primaries_ = value;
    return true;
}

bool ColorSpace::set_transfer(uint8_t value) {
    if (!(value == 1 || value == 2 || (value >= 4 && value <= 18))) return false;
    transfer_ = value;
    return true;
}

bool ColorSpace::set_matrix(uint8_t value) {
    // Accepts 0, which the primaries and transfer checks refuse; 3 is a gap in all three.
    if (!(value <= 2 || (value >= 4 && value <= 14))) return false;
    matrix_ = value;
    return true;
}

bool ColorSpace::set_range(uint8_t value) {
    if (value > 3) return false;
    range_ = value;
    return true;
}

}  // namespace avbase
