#pragma once
// Chroma planes of the raw output node that undo the loaders' chroma interpolation.
//
// A 4:2:0 frame shown 1:1 has its chroma interpolated bilinearly between sample centres (weights
// 3/4 and 1/4 per axis); the 2x2 box average that makes the output's chroma then gives back each
// sample blurred by [1/8, 3/4, 1/8] per axis. UndoBilinearChroma sharpens a chroma plane with the
// inverse of that filter (its taps beyond two samples dropped, edges repeated, a flat plane
// kept), so such a frame leaves with the chroma it came with, up to rounding and clipping.
//
// Thread contract: plain functions; the scratch belongs to the caller.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolm::rawchroma {

// `plane`: width x height samples, `step` bytes apart in a row (1 planar, 2 interleaved), rows
// `stride` bytes apart. Nothing happens for an empty plane.
void UndoBilinearChroma(uint8_t* plane, size_t stride, uint32_t width, uint32_t height,
                        uint32_t step, std::vector<float>* scratch);

}  // namespace tolm::rawchroma
