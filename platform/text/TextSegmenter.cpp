#include "platform/text/TextSegmenter.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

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

// This thread's ICU iterator of `type` (opening one loads its rules, so each thread keeps one), set
// on `utf16`, which ICU walks directly; null on failure. Valid until the thread's next call.
UBreakIterator* Iterator(UBreakIteratorType type, std::u16string_view utf16) {
    thread_local std::unique_ptr<UBreakIterator, BreakCloser> character;
    thread_local std::unique_ptr<UBreakIterator, BreakCloser> line;
    if (utf16.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
    auto& slot = type == UBRK_CHARACTER ? character : line;
    UErrorCode status = U_ZERO_ERROR;
    if (!slot) {
        slot.reset(ubrk_open(type, "", nullptr, 0, &status));
        if (U_FAILURE(status)) {
            slot.reset();
            return nullptr;
        }
    }
    ubrk_setText(slot.get(), utf16.data(), static_cast<int32_t>(utf16.size()), &status);
    return U_FAILURE(status) ? nullptr : slot.get();
}

// UTF-8 text in UTF-16 (a UTF-8 UText costs ICU a conversion per chunk) with the byte offset of
// every unit; each thread reuses its own.
struct Utf16Text {
    std::u16string units;
    std::vector<uint32_t> byteOffset;
};

// Null for invalid UTF-8.
const Utf16Text* Converted(std::string_view utf8) {
    thread_local Utf16Text text;
    return Utf8ToUtf16(utf8, text.units, text.byteOffset) ? &text : nullptr;
}

// Grapheme break class Other or Control (CR and LF are ASCII). Between two such characters there
// is a boundary whatever surrounds them, except inside CR LF: every rule that joins characters
// needs one of another class.
bool PlainForGraphemes(char32_t cp) {
    if (cp < 0x80) return true;
    const int32_t gcb =
        u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return gcb == U_GCB_OTHER || gcb == U_GCB_CONTROL;
}

}  // namespace

bool TextSegmenter::GraphemeBoundaries(std::u16string_view utf16, std::vector<size_t>& out) {
    out.clear();
    if (utf16.empty()) return true;
    // Plain pairs break without ICU; from the first other pair on, ICU's iterator takes over at
    // the last boundary found.
    const size_t n = utf16.size();
    size_t at = 0;
    char32_t cp = 0;
    U16_NEXT(utf16.data(), at, n, cp);
    bool plain = PlainForGraphemes(cp);
    while (at < n) {
        char32_t next = 0;
        size_t after = at;
        U16_NEXT(utf16.data(), after, n, next);
        const bool nextPlain = PlainForGraphemes(next);
        if (!plain || !nextPlain || (cp == '\r' && next == '\n')) break;
        out.push_back(at);
        cp = next;
        plain = nextPlain;
        at = after;
    }
    if (at >= n) {
        out.push_back(n);
        return true;
    }
    UBreakIterator* it = Iterator(UBRK_CHARACTER, utf16);
    if (!it) {
        out.clear();
        return false;
    }
    const int32_t from = out.empty() ? 0 : static_cast<int32_t>(out.back());
    for (int32_t b = ubrk_following(it, from); b != UBRK_DONE; b = ubrk_next(it))
        out.push_back(static_cast<size_t>(b));
    return true;
}

bool TextSegmenter::LineBreaks(std::u16string_view utf16, std::vector<LineBreak>& out) {
    out.clear();
    if (utf16.empty()) return true;
    UBreakIterator* it = Iterator(UBRK_LINE, utf16);
    if (!it) return false;
    ubrk_first(it);
    for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) {
        const int32_t status = ubrk_getRuleStatus(it);
        out.push_back(
            {static_cast<size_t>(b), status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT});
    }
    return true;
}

std::vector<size_t> TextSegmenter::GraphemeBoundaries(std::string_view utf8) {
    std::vector<size_t> out;
    const Utf16Text* text = utf8.empty() ? nullptr : Converted(utf8);
    if (!text || !GraphemeBoundaries(text->units, out)) return out;
    for (size_t& b : out) b = text->byteOffset[b];
    return out;
}

std::vector<LineBreak> TextSegmenter::LineBreaks(std::string_view utf8) {
    std::vector<LineBreak> out;
    const Utf16Text* text = utf8.empty() ? nullptr : Converted(utf8);
    if (!text || !LineBreaks(text->units, out)) return out;
    for (LineBreak& b : out) b.offset = text->byteOffset[b.offset];
    return out;
}

}  // namespace platform::text
