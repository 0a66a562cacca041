#include "platform/text/TextSegmenter.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

#include "platform/text/Utf8.h"

namespace platform::text {
namespace {

struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};
struct BreakCloser {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

// This thread's ICU iterator of `type` (opening one loads its rules, so each thread keeps one),
// set on the UTF-8 text; null on failure. The UText must outlive the iterator's use.
UBreakIterator* Iterator(UBreakIteratorType type, UText* text) {
    thread_local std::unique_ptr<UBreakIterator, BreakCloser> character;
    thread_local std::unique_ptr<UBreakIterator, BreakCloser> line;
    auto& slot = type == UBRK_CHARACTER ? character : line;
    UErrorCode status = U_ZERO_ERROR;
    if (!slot) {
        slot.reset(ubrk_open(type, "", nullptr, 0, &status));
        if (U_FAILURE(status)) {
            slot.reset();
            return nullptr;
        }
    }
    ubrk_setUText(slot.get(), text, &status);
    return U_FAILURE(status) ? nullptr : slot.get();
}

std::unique_ptr<UText, UTextCloser> OpenText(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> text(
        utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status));
    if (U_FAILURE(status)) text.reset();
    return text;
}

}  // namespace

std::vector<size_t> TextSegmenter::GraphemeBoundaries(std::string_view utf8) {
    std::vector<size_t> out;
    if (utf8.empty() || !IsValidUtf8(utf8)) return out;
    auto text = OpenText(utf8);
    UBreakIterator* it = text ? Iterator(UBRK_CHARACTER, text.get()) : nullptr;
    if (!it) return out;
    ubrk_first(it);
    for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it))
        out.push_back(static_cast<size_t>(b));
    return out;
}

std::vector<LineBreak> TextSegmenter::LineBreaks(std::string_view utf8) {
    std::vector<LineBreak> out;
    if (utf8.empty() || !IsValidUtf8(utf8)) return out;
    auto text = OpenText(utf8);
    UBreakIterator* it = text ? Iterator(UBRK_LINE, text.get()) : nullptr;
    if (!it) return out;
    ubrk_first(it);
    for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) {
        const int32_t status = ubrk_getRuleStatus(it);
        out.push_back(
            {static_cast<size_t>(b), status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT});
    }
    return out;
}

}  // namespace platform::text
