#include "platform/text/Utf8.h"

namespace platform::text {

bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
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
        size_t extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (extra >= size - pos) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned cc = p[pos + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        pos += extra + 1;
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
