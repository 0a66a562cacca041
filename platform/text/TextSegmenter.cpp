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

// An ICU iterator of `type` over the UTF-8 text (null on failure).
std::pair<std::unique_ptr<UText, UTextCloser>, std::unique_ptr<UBreakIterator, BreakCloser>> Open(
    UBreakIteratorType type, std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> text(
        utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status));
    if (U_FAILURE(status)) return {};
    std::unique_ptr<UBreakIterator, BreakCloser> it(ubrk_open(type, "", nullptr, 0, &status));
    if (U_FAILURE(status)) return {};
    ubrk_setUText(it.get(), text.get(), &status);
    if (U_FAILURE(status)) return {};
    return {std::move(text), std::move(it)};
}

}  // namespace

std::vector<size_t> TextSegmenter::GraphemeBoundaries(std::string_view utf8) {
    std::vector<size_t> out;
    if (utf8.empty() || !IsValidUtf8(utf8)) return out;
    auto [text, it] = Open(UBRK_CHARACTER, utf8);
    if (!it) return out;
    ubrk_first(it.get());
    for (int32_t b = ubrk_next(it.get()); b != UBRK_DONE; b = ubrk_next(it.get()))
        out.push_back(static_cast<size_t>(b));
    return out;
}

std::vector<LineBreak> TextSegmenter::LineBreaks(std::string_view utf8) {
    std::vector<LineBreak> out;
    if (utf8.empty() || !IsValidUtf8(utf8)) return out;
    auto [text, it] = Open(UBRK_LINE, utf8);
    if (!it) return out;
    ubrk_first(it.get());
    for (int32_t b = ubrk_next(it.get()); b != UBRK_DONE; b = ubrk_next(it.get())) {
        const int32_t status = ubrk_getRuleStatus(it.get());
        out.push_back(
            {static_cast<size_t>(b), status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT});
    }
    return out;
}

}  // namespace platform::text
