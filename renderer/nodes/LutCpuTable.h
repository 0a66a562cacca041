#pragma once
// LutCpuTable: the look-up-table node's 512 x 512 picture on the CPU, for frames composed without
// GL. The picture holds 8 x 8 tiles of 64 x 64: tile n (column n mod 8, row n / 8 from the top)
// holds blue level n, red runs along a tile's x, green along its y; only its RGB is read.
//
// Apply recolours RGBA8 pixels (R in the low byte) as LutFilterNode's GLES 3 program does over
// colours stored at 8 bits: each channel scaled to the 63 intervals between the table's levels,
// the cube's entries at the base corner, at 111, and at the two corners between them on the
// path that follows the fractions' order, weighted tetrahedrally; then mix(colour, table,
// intensity) rounded to 8 bits, alpha kept. Weights are exact (multiples of 1 / 255); only the
// final mix is in float.
//
// Thread contract: made once, then read-only; Apply may run on any threads at once. Apply
// allocates nothing.

#include <cstdint>
#include <optional>
#include <vector>

namespace tolm {

class LutCpuTable {
  public:
    static constexpr uint32_t kSide = 512;

    // From `width` x `height` RGBA pixels `stride` bytes apart; null (logged) unless the picture
    // is 512 x 512 with rows of at least 2048 bytes.
    static std::optional<LutCpuTable> FromRgba(const uint8_t* pixels, uint32_t width,
                                               uint32_t height, uint32_t stride);

    // `count` pixels in place; intensity within [0, 1] (outside it clamped, NaN as 0). Eight
    // pixels at a time with AVX2 where the processor has it.
    void Apply(uint32_t* pixels, int count, float intensity) const;
    // Apply by the portable loop alone: the reference of the vector path.
    void ApplyPlain(uint32_t* pixels, int count, float intensity) const;

  private:
    // Entry (r, g, b) at r + 64 g + 4096 b: R, G, B in bits 0, 8, 16.
    std::vector<uint32_t> cube_;
};

}  // namespace tolm
