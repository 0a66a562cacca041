/*
 * Works out each code point's script and layout flags on first request and keeps them in blocks of
 * 256 entries. Slot finds or makes the block, Fill writes the answers that depend on the character
 * alone, and HasChar adds the one that depends on the current face. The two kinds have separate
 * known bits, so SetFace can drop the face's answers and leave the rest.
 */
#include "platform/text/CodePointTable.h"

#include <unicode/uchar.h>

#include "platform/text/BidiRuns.h"
#include "platform/text/EmojiSet.h"

namespace platform::text {
namespace {

constexpr size_t kCodePointLimit = 0x110000;

// C0 controls and the line and paragraph separators are listed because ICU's default-ignorable
// property leaves them out; the property adds such characters as the soft hyphen.
bool IsIgnorable(char32_t cp) {
    return cp < 0x20 || cp == 0x200D || cp == 0x200C || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           (cp >= 0xE0020 && cp <= 0xE007F) || cp == 0x2028 || cp == 0x2029 || cp == 0x85 ||
           u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool IsTrailingSpace(char32_t cp) {
    return cp == ' ' || cp == '\t' || cp == 0x3000 || cp == '\n' || cp == '\r' || cp == 0x0B ||
           cp == 0x0C || cp == 0x85 || cp == 0x2028 || cp == 0x2029 ||
           BidiRuns::IsLineEndNeutral(cp);
}

uint16_t BidiFlags(char32_t cp) {
    switch (u_charDirection(static_cast<UChar32>(cp))) {
        case U_LEFT_TO_RIGHT:
            return CodePointTable::kBidiLeft;
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
            return CodePointTable::kBidiRight;
        // Neutrals, and separators that only act next to numbers.
        case U_WHITE_SPACE_NEUTRAL:
        case U_OTHER_NEUTRAL:
        case U_SEGMENT_SEPARATOR:
        case U_COMMON_NUMBER_SEPARATOR:
        case U_EUROPEAN_NUMBER_SEPARATOR:
        case U_EUROPEAN_NUMBER_TERMINATOR:
        case U_DIR_NON_SPACING_MARK:
            return 0;
        default:
            return CodePointTable::kBidiComplex;
    }
}

hb_script_t RealScript(char32_t cp) {
    const hb_script_t s = hb_unicode_script(hb_unicode_funcs_get_default(), cp);
    return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN
               ? HB_SCRIPT_INVALID
               : s;
}

}  // namespace

CodePointTable::CodePointTable() = default;
CodePointTable::~CodePointTable() = default;

void CodePointTable::SetFace(const FontFace* face) {
    if (face == face_) return;
    face_ = face;
    for (Block* block : made_)
        for (Info& info : *block) info.flags &= static_cast<uint16_t>(~(kFaceKnown | kInFace));
}

// The index is the code point shifted right by 8: U+1F600 lands in block 502, slot 0. made_ holds
// plain pointers, valid because the blocks live on the heap until the table goes.
CodePointTable::Block& CodePointTable::MakeBlock(size_t index) {
    if (blocks_.empty()) blocks_.resize(kCodePointLimit >> kBlockBits);
    auto& block = blocks_[index];
    block = std::make_unique<Block>();
    made_.push_back(block.get());
    return *block;
}

void CodePointTable::Fill(char32_t cp, Info& info) {
    info.script = RealScript(cp);
    // OR, not assignment: HasChar may have set the face bits of this entry already.
    info.flags |= kKnown | (EmojiSet::Contains(cp) ? kEmoji : 0) |
                  (IsIgnorable(cp) ? kIgnorable : 0) | (IsTrailingSpace(cp) ? kTrailingSpace : 0) |
                  BidiFlags(cp);
}

}  // namespace platform::text
