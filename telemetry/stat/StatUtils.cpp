/*
 * Turns numbers into text that does not depend on the locale, cuts text into pieces and sums up a
 * record's payload bytes. NumberToString prints whole numbers in the int32 range itself and leaves
 * the others to FormatFixed, which writes through std::to_chars. SplitString and GetRecordBytes
 * stand alone.
 */
#include "telemetry/stat/StatUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace umb_stat {

std::string FormatFixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // A sign, 309 digits, the point and the 60 decimals allowed below make 371 characters at most.
    char buf[400];  // the largest double has 309 integral digits
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed,
                                      std::max(0, std::min(decimals, 60)));
    if (result.ec != std::errc()) return "nan";
    return std::string(buf, result.ptr);
}

std::string NumberToString(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    const double c = std::ceil(value);
    const double d = c - value;
    // ceil is not below value, so only a shortfall counts: 2.9999999995 lies 5e-10 under 3 and
    // prints as 3, while 3.0000001 has the ceiling 4 and takes the six decimals.
    if (d >= -0.000000001 && d <= 0.000000001) {
        if (c >= std::numeric_limits<int32_t>::min() && c <= std::numeric_limits<int32_t>::max()) {
            return std::to_string(static_cast<int32_t>(c));
        }
        // Whole numbers beyond int32: the exact integral decimal of the double.
        return FormatFixed(c, 0);
    }
    std::string text = FormatFixed(value, 6);
    const size_t last = text.find_last_not_of('0');
    text.erase(last == std::string::npos ? 1 : last + 1);
    return text;
}

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiters,
                                     uint32_t max_count,
                                     const std::function<void(const std::string&)>& on_piece) {
    std::vector<std::string> pieces;
    std::string_view rest = text;
    uint32_t n = 0;
    for (;;) {
        const size_t p = (rest.empty() || delimiters.empty()) ? std::string_view::npos
                                                              : rest.find_first_of(delimiters);
        const bool last = p == std::string_view::npos;
        std::string piece(last ? rest : rest.substr(0, p));
        // Skips exactly one delimiter, so "a," still ends with an empty piece.
        if (!last) rest.remove_prefix(p + 1);
        pieces.push_back(std::move(piece));
        // The reference is good only during the call, since a later push_back may move the
        // strings.
        if (on_piece) on_piece(pieces.back());
        if (last) break;
        ++n;
        // Tested after a piece is stored, so a limit of 0 still yields one piece; "a,b,c" cut at
        // commas with limit 2 gives a and b.
        if (max_count != std::numeric_limits<uint32_t>::max() && n >= max_count) break;
    }
    return pieces;
}

uint32_t GetRecordBytes(const StatRecord& record) {
    uint64_t total = 0;
    for (const auto& [key, value] : record.params) {
        total += key.size() + value.size();
        if (total >= std::numeric_limits<uint32_t>::max()) {
            return std::numeric_limits<uint32_t>::max();
        }
    }
    return static_cast<uint32_t>(total);
}

}  // namespace umb_stat
