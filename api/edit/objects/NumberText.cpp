/*
 * Turns numbers and text into bounded values without undefined conversions or locale rules. The
 * text readers share one path: skip white space, take an optional sign, then scan as far as the
 * characters still fit. Scanning stops quietly at the first character that doesn't fit, so "12px"
 * reads as 12 and callers get no sign that text was left over.
 */
#include "api/edit/objects/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "engine/base/SaturatingMath.h"

namespace zanfo {
namespace {

// Compares characters directly, so the result does not depend on the C locale and negative char
// values are harmless.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Returns text.size() for blank or empty text, so callers must check the index before reading a
// character.
size_t SkipSpace(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    return i;
}

}  // namespace

int32_t SaturateToInt32(double value) {
    return avbase::util::SaturatingCast<int32_t>(value);
}
int64_t SaturateToInt64(double value) {
    return avbase::util::SaturatingCast<int64_t>(value);
}
uint64_t SaturateToUInt64(double value) {
    return avbase::util::SaturatingCast<uint64_t>(value);
}

// The bounds are tested while the value is still 64 bits wide; after narrowing, 2^32 would already
// look like 0.
int32_t SaturateToInt32(int64_t value) {
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// Converting a finite double beyond the float range is undefined, so the clamp has to come before
// the cast: 1e300 gives the largest float. Infinities leave earlier and are not clamped.
double RoundToSingle(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (std::isnan(value) || std::isinf(value)) return value;
    if (value > kMax) return kMax;
    if (value < -kMax) return -kMax;
    return static_cast<double>(static_cast<float>(value));
}

int64_t LeadingIntegerValue(std::string_view text) {
    size_t i = SkipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a negative number, whose range holds the minimum.
    int64_t value = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    bool saturated = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const int digit = text[i] - '0';
        // Tests for overflow before it can happen. Division truncates toward zero, which for a
        // negative bound rounds up to the smallest value that still fits. With -922337203685477580
        // accumulated, digit 8 passes and lands exactly on the minimum, while 9 saturates. The
        // flag stays set whatever digits follow.
        if (value < (kMin + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated) return negative ? kMin : std::numeric_limits<int64_t>::max();
    if (negative) return value;
    // The minimum has no positive counterpart, so negating it would overflow;
    // "9223372036854775808" therefore gives the maximum.
    return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

double LeadingDoubleValue(std::string_view text) {
    size_t i = SkipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t start = i;
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    }
    // Digits on either side of the point count, so ".5" and "5." are numbers, while "." and "-"
    // alone give 0.
    if (digits == 0) return 0.0;
    size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        // An exponent counts only if it has a digit; otherwise the end stays before the "e", and
        // "2e+x" reads as 2.
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j])) ++j;
            end = j;
        }
    }
    // The sign is left out because std::from_chars rejects a leading plus; it is applied to the
    // result at the end.
    const std::string_view number = text.substr(start, end - start);
    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small: tell them apart by the exponent's sign (plus the integer digits).
        const size_t e = number.find_first_of("eE");
        const int64_t exponent =
            e == std::string_view::npos ? 0 : LeadingIntegerValue(number.substr(e + 1));
        value = exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

bool LeadingBoolValue(std::string_view text) {
    size_t i = SkipSpace(text);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    // Zeros have been skipped by now, so "000" ends here as false, "007" stops at 7 and is true,
    // and "0.5" stops at the point and is false.
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace zanfo
