#include "engine/model/ParseHexColor.h"

namespace zerivo::nerbo {
namespace {

// All of `digits` as one hexadecimal number; 0 when any character is not a hex digit or the
// number does not fit 32 bits.
uint32_t ParseHexDigits(std::string_view digits) {
    if (digits.empty() || digits.size() > 8) return 0;
    uint32_t value = 0;
    for (char c : digits) {
        uint32_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return 0;
        }
        value = value << 4 | d;
    }
    return value;
}

}  // namespace

uint32_t ParseHexColor(std::string_view text) {
    if (text.empty() || text[0] != '#') return 0;
    if (text.size() == 7) return 0xFF000000u | ParseHexDigits(text.substr(1));
    if (text.size() == 9) return ParseHexDigits(text.substr(1));
    return 0;
}

}  // namespace zerivo::nerbo
