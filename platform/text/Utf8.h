#pragma once
// UTF-8 helpers of the text stand-in: strict validation (no overlongs, surrogates or code points
// above U+10FFFF) and decoding, a code point in UTF-16, and UTF-8 in UTF-16 (checked on the way)
// with the byte offset of every unit.
// Thread contract: pure functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// UTF-8 in UTF-16 (replacing `units`) and the byte offset where each unit's code point starts,
// with the text's length after the last (`byteOfUnit` gets units.size() + 1 entries). Checks as
// IsValidUtf8 does in the same pass: false, the outputs then unspecified, for invalid UTF-8.
bool Utf8ToUtf16(std::string_view text, std::u16string& units, std::vector<uint32_t>& byteOfUnit);

}  // namespace platform::text
