/*
 * Answers format lookups from a fixed table indexed by the code itself, and picks row alignments
 * for pixel transfers.
 */
#include "renderer/rhi/PixelFormatInfo.h"

#include <array>
#include <optional>

#include "renderer/rhi/GLCall.h"

namespace tolm {
namespace {

// Marks a format or type that has no value, as in the compressed rows below.
constexpr uint32_t kNone = 0xFFFFFFFFu;

std::array<std::optional<PixelFormatInfo>, 29> BuildTable() {
    // Every slot starts empty, so a code without an assignment below stays empty and its lookup
    // gives null.
    std::array<std::optional<PixelFormatInfo>, 29> t{};
    // The pixels are handed over in BGRA order while the texture's internal format is RGBA, so the
    // two fields differ.
    t[2] = PixelFormatInfo{GL_RGBA, GL_BGRA_EXT, GL_UNSIGNED_BYTE, 32, false, true};
    t[3] = PixelFormatInfo{GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 32, false, true};
    t[5] = PixelFormatInfo{GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 24, false, false};
    t[7] = PixelFormatInfo{GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 16, false, false};
    t[8] = PixelFormatInfo{GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, 8, false, false};
    t[9] = PixelFormatInfo{GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, 8, false, false};
    t[10] =
        PixelFormatInfo{GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 16, false, true};
    t[11] = PixelFormatInfo{GL_R8, GL_RED, GL_UNSIGNED_BYTE, 8, false, false};
    t[12] = PixelFormatInfo{GL_R32F, GL_RED, GL_FLOAT, 32, false, false};
    t[13] = PixelFormatInfo{GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 16, false, false};
    t[14] = PixelFormatInfo{GL_RED, GL_RED, GL_UNSIGNED_BYTE, 8, false, false};
    t[15] = PixelFormatInfo{GL_RG, GL_RG, GL_UNSIGNED_BYTE, 16, false, false};
    t[16] = PixelFormatInfo{GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 16, false, true};
    t[17] = PixelFormatInfo{GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 16, false, true};
    t[18] = PixelFormatInfo{0x8C00, kNone, kNone, 4, true, false};
    t[19] = PixelFormatInfo{0x8C02, kNone, kNone, 4, true, true};
    t[20] = PixelFormatInfo{0x8C01, kNone, kNone, 2, true, false};
    t[21] = PixelFormatInfo{0x8C03, kNone, kNone, 2, true, true};
    t[22] = PixelFormatInfo{0x8D64, kNone, kNone, 4, true, false};
    t[23] = PixelFormatInfo{0x83F1, kNone, kNone, 4, true, false};
    t[24] = PixelFormatInfo{0x83F2, kNone, kNone, 8, true, false};
    t[25] = PixelFormatInfo{0x83F3, kNone, kNone, 8, true, false};
    t[26] = PixelFormatInfo{0x8C92, kNone, kNone, 4, true, false};
    t[27] = PixelFormatInfo{0x8C93, kNone, kNone, 8, true, false};
    t[28] = PixelFormatInfo{0x87EE, kNone, kNone, 8, true, false};
    return t;
}

}  // namespace

const PixelFormatInfo* GetPixelFormatInfo(uint8_t code) {
    // The table is built on the first call and lives until the program ends, so returned row
    // pointers stay valid.
    static const auto table = BuildTable();
    // The range test must come first: a code can reach 255, but the last index is 28.
    if (code >= table.size() || !table[code]) return nullptr;
    return &*table[code];
}

// Picks the largest GL alignment that divides the row length, so GL assumes no padding between
// rows. 12 bytes give 4, 6 give 2, 15 give 1, and 0 gives 8.
uint32_t RowAlignment(uint32_t rowBytes) {
    if (rowBytes % 8 == 0) return 8;
    if (rowBytes % 4 == 0) return 4;
    if (rowBytes % 2 == 1) return 1;
    return 2;
}

}  // namespace tolm
