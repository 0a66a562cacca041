#pragma once
// Chroma planes of the raw output node that undo the loaders' chroma interpolation.
//
// A 4:2:0 frame shown 1:1 has its chroma interpolated bilinearly between sample centres (weights
// 3/4 and 1/4 per axis); the 2x2 box average that makes the output's chroma then gives back each
// sample blurred by [1/8, 3/4, 1/8] = 1 - L/8 per axis (L the second difference [-1, 2, -1]).
// UndoBilinearChroma sharpens a chroma plane with the first-order inverse 1 + L/8, that is
// [-1/8, 5/4, -1/8] per axis (edges repeated, a flat plane kept): such a frame leaves with nearly
// the chroma it came with (the residual blur is of second order), and a sharp edge of other
// pictures overshoots by about an eighth of its height.
//
// A frame turned by quarters or mirrored, with its chroma samples on the output's 2x2 blocks,
// maps each chroma sample to one output sample and its neighbours to that sample's neighbours:
// the blur is the same kernel on the turned grid, and so is its inverse, since both are the same
// along either axis and symmetric. The plane is sharpened as it is.
//
// Thread contract: plain functions; the scratch belongs to the caller.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolm::rawchroma {

// `plane`: width x height samples, `step` bytes apart in a row (1 planar, 2 interleaved), rows
// `stride` bytes apart. Nothing happens for an empty plane.
void UndoBilinearChroma(uint8_t* plane, size_t stride, uint32_t width, uint32_t height,
                        uint32_t step, std::vector<int16_t>* scratch);

}  // namespace tolm::rawchroma
