#pragma once
// UTF-8 helpers of the text stand-in: strict validation (no overlongs, surrogates or code points
// above U+10FFFF) and decoding, and a code point in UTF-16.
// Thread contract: pure functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

bool IsValidUtf8(std::string_view text);
// Decodes the code point at `pos` of valid UTF-8 and advances `pos` past it.
char32_t DecodeUtf8(std::string_view text, size_t& pos);
inline int Utf16Length(char32_t cp) {
    return cp >= 0x10000 ? 2 : 1;
}
// Appends `cp` to `out` in UTF-16 (a surrogate pair above U+FFFF).
inline void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

}  // namespace platform::text
