#pragma once
// UTF-8 helpers of the text stand-in: strict validation (no overlongs, surrogates or code points
// above U+10FFFF) and decoding, and the UTF-16 length of a code point.
// Thread contract: pure functions.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::text {

bool IsValidUtf8(std::string_view text);
// Decodes the code point at `pos` of valid UTF-8 and advances `pos` past it.
char32_t DecodeUtf8(std::string_view text, size_t& pos);
inline int Utf16Length(char32_t cp) {
    return cp >= 0x10000 ? 2 : 1;
}

}  // namespace platform::text
