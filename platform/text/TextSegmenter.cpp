#include "platform/text/TextSegmenter.h"

#include <unicode/ubrk.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Utf8.h"

namespace platform::text {
namespace {

struct BreakCloser {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

// The text in UTF-16, which ICU's iterators walk directly (a UTF-8 UText costs them a conversion
// per chunk), and the byte offset of every UTF-16 index. Each thread reuses its own.
struct Utf16Text {
    std::u16string units;
    std::vector<uint32_t> byte_offset;  // units.size() + 1 entries

    void Assign(std::string_view utf8) {
        units.clear();
        byte_offset.clear();
        for (size_t pos = 0; pos < utf8.size();) {
            const size_t at = pos;
            const char32_t cp = DecodeUtf8(utf8, pos);
            AppendUtf16(units, cp);
            byte_offset.insert(byte_offset.end(), Utf16Length(cp), static_cast<uint32_t>(at));
        }
        byte_offset.push_back(static_cast<uint32_t>(utf8.size()));
    }
};

// This thread's ICU iterator of `type` (opening one loads its rules, so each thread keeps one),
// set on this thread's UTF-16 text of `utf8`; null on failure. The text stays valid until the
// thread's next call.
UBreakIterator* Iterator(UBreakIteratorType type, std::string_view utf8, Utf16Text*& text) {
    thread_local std::unique_ptr<UBreakIterator, BreakCloser> character;
    thread_local std::unique_ptr<UBreakIterator, BreakCloser> line;
    thread_local Utf16Text converted;
    auto& slot = type == UBRK_CHARACTER ? character : line;
    UErrorCode status = U_ZERO_ERROR;
    if (!slot) {
        slot.reset(ubrk_open(type, "", nullptr, 0, &status));
        if (U_FAILURE(status)) {
            slot.reset();
            return nullptr;
        }
    }
    converted.Assign(utf8);
    if (converted.units.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return nullptr;
    text = &converted;
    ubrk_setText(slot.get(), converted.units.data(), static_cast<int32_t>(converted.units.size()),
                 &status);
    return U_FAILURE(status) ? nullptr : slot.get();
}

}  // namespace

std::vector<size_t> TextSegmenter::GraphemeBoundaries(std::string_view utf8) {
    std::vector<size_t> out;
    if (utf8.empty() || !IsValidUtf8(utf8)) return out;
    Utf16Text* text = nullptr;
    UBreakIterator* it = Iterator(UBRK_CHARACTER, utf8, text);
    if (!it) return out;
    ubrk_first(it);
    for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it))
        out.push_back(text->byte_offset[static_cast<size_t>(b)]);
    return out;
}

std::vector<LineBreak> TextSegmenter::LineBreaks(std::string_view utf8) {
    std::vector<LineBreak> out;
    if (utf8.empty() || !IsValidUtf8(utf8)) return out;
    Utf16Text* text = nullptr;
    UBreakIterator* it = Iterator(UBRK_LINE, utf8, text);
    if (!it) return out;
    ubrk_first(it);
    for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) {
        const int32_t status = ubrk_getRuleStatus(it);
        out.push_back({text->byte_offset[static_cast<size_t>(b)],
                       status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT});
    }
    return out;
}

}  // namespace platform::text
