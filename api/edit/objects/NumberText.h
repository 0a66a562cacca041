#pragma once
// Number conversions of the project model's readers. Floating values convert to integers by
// truncation toward zero, saturating at the type's bounds (NaN gives 0), so that no input reaches
// an undefined conversion. Text converts by its leading numeric part after leading white space (a
// string without one gives 0), as the platform's string-to-number conversions do. Pure functions.

#include <cstdint>
#include <string_view>

namespace zanfo {

int32_t SaturateToInt32(double value);
int64_t SaturateToInt64(double value);
uint64_t SaturateToUInt64(double value);
int32_t SaturateToInt32(int64_t value);
// The nearest single-precision value, as a double; finite values beyond the single-precision
// range give the largest finite one of their sign. Infinities and NaN pass unchanged.
double RoundToSingle(double value);

// Leading optional sign and decimal digits; saturates at the bounds.
int64_t LeadingIntegerValue(std::string_view text);
// Leading optional sign, digits, fraction and exponent; out of range gives an infinity or 0.
double LeadingDoubleValue(std::string_view text);
// True when, after white space, an optional sign and leading zeros, the first character is Y, y,
// T, t or a digit from 1 to 9.
bool LeadingBoolValue(std::string_view text);

}  // namespace zanfo
