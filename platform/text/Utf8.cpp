#include "platform/text/Utf8.h"

namespace platform::text {

namespace {

// The strict decode of the multi-byte sequence that starts at p[0] (>= 0x80), `left` bytes from
// p[0] to the text's end: its length, with the code point in *cp; 0 for a bad lead or
// continuation byte, a cut sequence, an overlong form, a surrogate or a value past U+10FFFF.
inline size_t DecodeStrictSequence(const unsigned char* p, size_t left, char32_t* cp) {
    const unsigned c = p[0];
    size_t extra = 0;
    char32_t value = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
        extra = 1, value = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, value = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, value = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (extra >= left) return 0;
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned cc = p[k];
        if ((cc & 0xC0) != 0x80) return 0;
        value = (value << 6) | (cc & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return extra + 1;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t length = DecodeStrictSequence(p + i, n - i, &cp);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

char32_t DecodeUtf8(std::string_view s, size_t& pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    ++pos;
    for (int k = 0; k < extra && pos < s.size(); ++k, ++pos)
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos]) & 0x3F);
    return cp;
}

bool Utf8ToUtf16(std::string_view s, std::u16string& units, std::vector<uint32_t>& byteOfUnit) {
    // Sized for the worst case (one unit a byte) and cut to length: no growth checks per unit.
    units.resize(s.size());
    byteOfUnit.resize(s.size() + 1);
    char16_t* u = units.data();
    uint32_t* b = byteOfUnit.data();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t size = s.size();
    size_t n = 0;
    for (size_t pos = 0; pos < size;) {
        const auto at = static_cast<uint32_t>(pos);
        const unsigned c = p[pos];
        if (c < 0x80) {
            ++pos;
            u[n] = static_cast<char16_t>(c);
            b[n++] = at;
            continue;
        }
        char32_t cp = 0;
        const size_t length = DecodeStrictSequence(p + pos, size - pos, &cp);
        if (length == 0) return false;
        pos += length;
        if (cp >= 0x10000) {
            u[n] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            b[n++] = at;
            u[n] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            u[n] = static_cast<char16_t>(cp);
        }
        b[n++] = at;
    }
    units.resize(n);
    b[n] = static_cast<uint32_t>(size);
    byteOfUnit.resize(n + 1);
    return true;
}

}  // namespace platform::text
