#pragma once
// TextSegmenter: grapheme cluster boundaries and line-break opportunities of UTF-8 text, from ICU.
// Offsets are byte offsets into the text; both lists start after 0 and end with the text's length
// (empty for empty text). A line break opportunity at offset k means a line may start at k;
// `mandatory` marks hard breaks (after a line feed and the like). Invalid UTF-8 gives empty
// lists. The UTF-16 forms take text already converted, give offsets in UTF-16 units and fill the
// caller's list (kept for its capacity); they return false, with the list empty, when ICU fails.
// Runs in time linear in the text's length.
// Thread contract: any thread; each thread keeps its own ICU iterators.

#include <cstddef>
#include <string_view>
#include <vector>

namespace platform::text {

struct LineBreak {
    size_t offset = 0;
    bool mandatory = false;
};

class TextSegmenter {
  public:
    static std::vector<size_t> GraphemeBoundaries(std::string_view utf8);
    static std::vector<LineBreak> LineBreaks(std::string_view utf8);

    static bool GraphemeBoundaries(std::u16string_view utf16, std::vector<size_t>& out);
    static bool LineBreaks(std::u16string_view utf16, std::vector<LineBreak>& out);
};

}  // namespace platform::text
