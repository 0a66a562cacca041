#pragma once
// CodePointTable: what text layout asks about every character, worked out once per code point and
// kept: whether it is in the emoji set, whether it is ignorable (joiners, selectors, controls:
// no glyph of its own face needed), whether it is white space or an invisible control that hangs
// at a line's end, its HarfBuzz script (INVALID for common and inherited ones), its part in the
// bidi algorithm (strong left to right, strong right to left, a neutral, or a class that needs the
// full analysis: numbers, controls, separators), and whether the face last given to SetFace has a
// glyph for it. Answers live in blocks of 256 code points made on
// first use. Code points above U+10FFFF are not asked about.
// Thread contract: one thread at a time; the face must outlive its use here.

#include <hb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/text/FontFace.h"

namespace platform::text {

class CodePointTable {
  public:
    struct Info {
        hb_script_t script = HB_SCRIPT_INVALID;
        uint16_t flags = 0;  // k* bits
    };
    static constexpr uint16_t kKnown = 1;
    static constexpr uint16_t kEmoji = 2;
    static constexpr uint16_t kIgnorable = 4;
    static constexpr uint16_t kTrailingSpace = 8;
    static constexpr uint16_t kFaceKnown = 16;
    static constexpr uint16_t kInFace = 32;
    static constexpr uint16_t kBidiLeft = 64;      // L
    static constexpr uint16_t kBidiRight = 128;    // R, AL
    static constexpr uint16_t kBidiComplex = 256;  // EN, AN, B, BN and the explicit controls

    CodePointTable();
    ~CodePointTable();
    CodePointTable(const CodePointTable&) = delete;
    CodePointTable& operator=(const CodePointTable&) = delete;

    // The face HasChar answers for; a different face drops the answers for the previous one.
    void SetFace(const FontFace* face);

    const Info& Get(char32_t cp) {
        Info& info = Slot(cp);
        if (!(info.flags & kKnown)) Fill(cp, info);
        return info;
    }

    bool HasChar(char32_t cp) {
        Info& info = Slot(cp);
        if (!(info.flags & kFaceKnown))
            info.flags |= kFaceKnown | (face_ && face_->HasChar(cp) ? kInFace : 0);
        return (info.flags & kInFace) != 0;
    }

  private:
    static constexpr size_t kBlockBits = 8;
    using Block = std::array<Info, size_t{1} << kBlockBits>;

    Info& Slot(char32_t cp) {
        const size_t index = cp >> kBlockBits;
        if (index >= blocks_.size() || !blocks_[index]) return MakeBlock(index)[cp & 0xFF];
        return (*blocks_[index])[cp & 0xFF];
    }
    Block& MakeBlock(size_t index);
    static void Fill(char32_t cp, Info& info);

    const FontFace* face_ = nullptr;
    std::vector<std::unique_ptr<Block>> blocks_;  // by code point >> kBlockBits
    std::vector<Block*> made_;
};

}  // namespace platform::text
