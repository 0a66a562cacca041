/*
 * Turns a double into text, with fixed spellings for NaN and the infinities.
 */
#include "sdk/public/ZanfoParamDict.h"

#include <charconv>
#include <cmath>

namespace zanfo {

ZanfoParamValue::ZanfoParamValue(double value) {
    if (std::isnan(value)) {
        text_ = "nan";
        return;
    }
    if (std::isinf(value)) {
        text_ = value > 0 ? "inf" : "-inf";
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    // std::to_chars writes no terminating zero, so result.ptr marks where the text ends.
    text_.assign(buffer, result.ptr);
}

}  // namespace zanfo
