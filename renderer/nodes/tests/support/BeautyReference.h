#pragma once
// The beauty node's smoothing formula transcribed in double precision over an RGBA picture (row 0
// at v 0), sampled bilinearly with clamped edges at the shader's offsets. Kept with the helpers,
// which compile optimised, since it runs about 20 samples per pixel.
//
// Thread contract: any thread.

#include <cstdint>
#include <vector>

namespace tolm::testing {

// The formula at `level` (0 to 100) for every pixel of `input` (width x height), as RGBA bytes.
std::vector<uint8_t> BeautyReference(const std::vector<uint8_t>& input, uint32_t width,
                                     uint32_t height, int level);

}  // namespace tolm::testing
