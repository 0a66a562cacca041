#pragma once
// MixPlaneSampler: the CPU compositor's picture scaler. It samples one 8-bit plane of a decoded
// picture as the render engine's bilinear texture lookup does (texel centres at half-integers,
// edges clamped, no area filter: the mix's display-rectangle draws always sample bilinearly),
// into a rectangle of output samples.
//
// Each output axis maps linearly onto a plane axis: the plane coordinate (in samples, 0 at the
// plane's first edge) of the output position x (in output luma pixels, continuous) is
// origin + x * scale; a negative scale mirrors. A luma output sample is one lookup at its pixel
// centre; a 4:2:0 chroma output sample is the mean of the lookups at the centres of the (one or
// two per axis) luma pixels of its 2x2 block that lie inside the drawn luma span, as the read-back
// of a drawn RGBA target averages its 2x2 blocks. Weights are fixed point (1 << kWeightBits per
// axis), so a sample is exact to within one step of rounding.
//
// Thread contract: plain values and functions; the taps belong to their caller.

#include <cstdint>
#include <vector>

namespace zerivo::nerbo {

// One plane of a source picture: `width` x `height` samples, `step` bytes apart in a row (1 planar,
// 2 for one component of an interleaved pair; no other value), rows `stride` bytes apart.
struct MixPlane {
    const uint8_t* data = nullptr;
    int32_t stride = 0;
    int32_t step = 1;
    int32_t width = 0;
    int32_t height = 0;
};

// The taps of `count` consecutive output samples along one axis, from `first` on.
struct MixAxisTaps {
    static constexpr int32_t kMaxTaps = 4;
    static constexpr int32_t kWeightBits = 10;

    int32_t first = 0;
    int32_t count = 0;
    int32_t taps = 1;               // taps per output sample (the most any sample needs)
    std::vector<int32_t> index;     // kMaxTaps per output sample: plane sample indices
    std::vector<int16_t> weight;    // kMaxTaps per output sample, summing to 1 << kWeightBits
    std::vector<uint8_t> coverage;  // luma pixels of the output sample inside the span: 1 or 2
};

// The taps of the output samples [first, first + count) of an axis whose output samples are
// `factor` luma pixels wide (1 luma, 2 chroma of a 4:2:0 output), over the luma pixels
// [spanBegin, spanEnd) drawn, for a plane axis of `planeSize` samples. Output samples without a
// luma pixel inside the span get coverage 0 (and the first plane sample).
void BuildMixAxisTaps(MixAxisTaps* taps, double origin, double scale, int32_t first, int32_t count,
                      int32_t factor, int32_t spanBegin, int32_t spanEnd, int32_t planeSize);

// Writes columns.count x rows.count samples of `plane` to `dst` (rows `dstStride` apart).
// Not transposed: the column taps index plane columns and the row taps plane rows; transposed
// (a picture turned a quarter): the column taps index plane rows and the row taps plane columns.
void SampleMixPlane(const MixPlane& plane, const MixAxisTaps& columns, const MixAxisTaps& rows,
                    bool transposed, uint8_t* dst, int32_t dstStride);

}  // namespace zerivo::nerbo
