/*
 * Resamples one 8-bit plane in two phases. BuildMixAxisTaps first turns the linear mapping of one
 * output axis into a table of up to four plane indices and fixed-point weights per output sample;
 * SampleMixPlane then applies a column table and a row table together as a separable filter. The
 * sampler does no bounds checks of its own: it relies on the table builder having clamped every
 * index to the plane axis, so both tables must be built for the plane they are used on. Tap
 * counts, sample step and orientation are chosen once per call and become template arguments,
 * which keeps branches out of the pixel loops.
 */
#include "engine/tools/mix_composer/MixPlaneSampler.h"

#include <algorithm>
#include <cmath>

namespace zerivo::nerbo {

namespace {

constexpr int32_t kOne = 1 << MixAxisTaps::kWeightBits;
// A column weight times a row weight carries twice the weight bits, 20 in all. The largest sum,
// 255 * 1024 * 1024 plus the rounding half, is about 268 million and fits in int32_t.
constexpr int32_t kShift = 2 * MixAxisTaps::kWeightBits;
constexpr int32_t kRound = 1 << (kShift - 1);

// Adds one half before the shift, so the result rounds to nearest: a flat area of 200 accumulates
// 200 * 1048576 and comes back as 200. Only the upper end is capped, because no weight is
// negative.
uint8_t MixSampleValue(int32_t acc) {
    return uint8_t(std::min((acc + kRound) >> kShift, 255));
}

}  // namespace

// Walks the luma pixels of each output sample, gathers their bilinear lookups in floating point,
// then converts the mean to fixed point. With origin 0 and scale 0.5, pixel 1 looks up c = 1.5 *
// 0.5 - 0.5 = 0.25, giving index 0 weight 768 and index 1 weight 256.
void BuildMixAxisTaps(MixAxisTaps* taps, double origin, double scale, int32_t first, int32_t count,
                      int32_t factor, int32_t spanBegin, int32_t spanEnd, int32_t planeSize) {
    constexpr int32_t n = MixAxisTaps::kMaxTaps;
    count = std::max(count, 0);
    taps->first = first;
    taps->count = count;
    taps->taps = 1;
    taps->index.assign(size_t(count) * n, 0);
    taps->weight.assign(size_t(count) * n, 0);
    taps->coverage.assign(size_t(count), 0);
    const int32_t last = std::max(planeSize - 1, 0);
    for (int32_t k = 0; k < count; ++k) {
        int32_t index[n] = {0, 0, 0, 0};
        double weight[n] = {0, 0, 0, 0};
        int32_t used = 0;
        int32_t covered = 0;
        // Lookups that hit the same plane sample share one tap. At the edge both neighbours clamp
        // to the same index and collapse into a single tap; two lookups of two samples each fill
        // at most the four slots.
        const auto add = [&](int32_t at, double w) {
            for (int32_t t = 0; t < used; ++t) {
                if (index[t] == at) {
                    weight[t] += w;
                    return;
                }
            }
            if (used < n) {
                index[used] = at;
                weight[used++] = w;
            }
        };
        for (int32_t s = 0; s < factor; ++s) {
            // With factor 2 and a span starting at pixel 1, output sample 0 stands for pixels 0
            // and 1, but only pixel 1 counts and coverage becomes 1.
            const int32_t pixel = (first + k) * factor + s;
            if (pixel < spanBegin || pixel >= spanEnd) continue;
            ++covered;
            // Texel centres lie at half-integers: the lookup at c interpolates the two samples
            // around c - 0.5, each clamped to the plane.
            const double c = std::clamp(origin + (double(pixel) + 0.5) * scale - 0.5, -2.0,
                                        double(planeSize) + 1.0);
            const double below = std::floor(c);
            const double f = c - below;
            const int32_t i0 = int32_t(below);
            add(std::clamp(i0, 0, last), 1.0 - f);
            add(std::clamp(i0 + 1, 0, last), f);
        }
        int32_t* outIndex = &taps->index[size_t(k) * n];
        int16_t* outWeight = &taps->weight[size_t(k) * n];
        taps->coverage[size_t(k)] = uint8_t(covered);
        // The zeros from assign stay in place, so a sample outside the span has no weight at all
        // and SampleMixPlane writes 0 for it.
        if (covered == 0) continue;
        int32_t kept = 0;
        int32_t sum = 0;
        int32_t largest = 0;
        for (int32_t t = 0; t < used; ++t) {
            // Dividing by the covered pixels makes the weights a mean: lookups of 0.75/0.25 and
            // 0.25/0.75 on the same two samples give 512 each. Weights that round to zero are
            // dropped, which can lower the tap count.
            const int32_t w = int32_t(std::lround(weight[t] / covered * kOne));
            if (w <= 0) continue;
            outIndex[kept] = index[t];
            outWeight[kept] = int16_t(w);
            if (w > outWeight[largest]) largest = kept;
            sum += w;
            ++kept;
        }
        if (kept == 0) {
            outIndex[0] = index[0];
            outWeight[0] = int16_t(kOne);
            kept = 1;
        } else {
            // The rounding's remainder goes to the heaviest tap: every sample sums to one.
            outWeight[largest] = int16_t(outWeight[largest] + kOne - sum);
        }
        // Unused taps read the first sample with no weight.
        for (int32_t t = kept; t < n; ++t) outIndex[t] = outIndex[0];
        // The widest sample decides for the whole axis, because the sampler reads this many taps
        // for each sample, including those that need fewer.
        taps->taps = std::max(taps->taps, kept);
    }
}

namespace {

// The rows of output samples [0, rows.count) with NX column taps and NY row taps over samples Step
// bytes apart (compile-time counts, so that the tap loops unroll); taps beyond a sample's own
// carry no weight.
template <int32_t NX, int32_t NY, int32_t Step, bool Transposed>
void SampleMixRows(const MixPlane& plane, const MixAxisTaps& columns, const MixAxisTaps& rows,
                   uint8_t* dst, int32_t dstStride) {
    // Tables are always laid out kMaxTaps apart, whatever NX and NY are, so the pointers advance
    // by n and not by the tap count.
    constexpr int32_t n = MixAxisTaps::kMaxTaps;
    const size_t stride = size_t(plane.stride);
    for (int32_t j = 0; j < rows.count; ++j) {
        const int32_t* ri = &rows.index[size_t(j) * n];
        const int16_t* rw = &rows.weight[size_t(j) * n];
        uint8_t* out = dst + size_t(j) * size_t(dstStride);
        const int32_t* ci = columns.index.data();
        const int16_t* cw = columns.weight.data();
        int32_t weight[NY];
        for (int32_t b = 0; b < NY; ++b) weight[b] = rw[b];
        if constexpr (Transposed) {
            // Output columns walk the plane's rows, output rows its columns.
            size_t offset[NY];
            // One output row stays on the same plane columns, so their byte offsets are worked out
            // once per row; the plane line changes with each output pixel instead.
            for (int32_t b = 0; b < NY; ++b) offset[b] = size_t(ri[b]) * Step;
            for (int32_t i = 0; i < columns.count; ++i, ci += n, cw += n) {
                int32_t acc = 0;
#pragma GCC unroll 4
                for (int32_t a = 0; a < NX; ++a) {
                    const uint8_t* line = plane.data + size_t(ci[a]) * stride;
                    int32_t h = 0;
#pragma GCC unroll 4
                    for (int32_t b = 0; b < NY; ++b) h += weight[b] * line[offset[b]];
                    acc += cw[a] * h;
                }
                out[i] = MixSampleValue(acc);
            }
        } else {
            const uint8_t* line[NY];
            // The output row fixes the plane lines here, so the line pointers are set once and
            // only the column index varies along the row.
            for (int32_t b = 0; b < NY; ++b) line[b] = plane.data + size_t(ri[b]) * stride;
            for (int32_t i = 0; i < columns.count; ++i, ci += n, cw += n) {
                int32_t acc = 0;
#pragma GCC unroll 4
                for (int32_t b = 0; b < NY; ++b) {
                    int32_t h = 0;
#pragma GCC unroll 4
                    for (int32_t a = 0; a < NX; ++a) h += cw[a] * line[b][size_t(ci[a]) * Step];
                    acc += weight[b] * h;
                }
                out[i] = MixSampleValue(acc);
            }
        }
    }
}

template <int32_t NX, int32_t Step, bool Transposed>
void SampleMixRowsBy(int32_t ny, const MixPlane& plane, const MixAxisTaps& columns,
                     const MixAxisTaps& rows, uint8_t* dst, int32_t dstStride) {
    // Turns the run-time row tap count into a template argument; the default case is the maximum
    // of four.
    switch (ny) {
        case 1:
            return SampleMixRows<NX, 1, Step, Transposed>(plane, columns, rows, dst, dstStride);
        case 2:
            return SampleMixRows<NX, 2, Step, Transposed>(plane, columns, rows, dst, dstStride);
        case 3:
            return SampleMixRows<NX, 3, Step, Transposed>(plane, columns, rows, dst, dstStride);
        default:
            return SampleMixRows<NX, 4, Step, Transposed>(plane, columns, rows, dst, dstStride);
    }
}

template <int32_t Step, bool Transposed>
void SampleMixPlaneAs(const MixPlane& plane, const MixAxisTaps& columns, const MixAxisTaps& rows,
                      uint8_t* dst, int32_t dstStride) {
    const int32_t ny = rows.taps;
    switch (columns.taps) {
        case 1:
            return SampleMixRowsBy<1, Step, Transposed>(ny, plane, columns, rows, dst, dstStride);
        case 2:
            return SampleMixRowsBy<2, Step, Transposed>(ny, plane, columns, rows, dst, dstStride);
        case 3:
            return SampleMixRowsBy<3, Step, Transposed>(ny, plane, columns, rows, dst, dstStride);
        default:
            return SampleMixRowsBy<4, Step, Transposed>(ny, plane, columns, rows, dst, dstStride);
    }
}

}  // namespace

// Picks the instantiation for the plane's step and orientation. The destination needs room for
// rows.count rows, dstStride apart, with columns.count bytes written in each.
void SampleMixPlane(const MixPlane& plane, const MixAxisTaps& columns, const MixAxisTaps& rows,
                    bool transposed, uint8_t* dst, int32_t dstStride) {
    // With no plane data or an empty axis the destination keeps its former content.
    if (!plane.data || columns.count <= 0 || rows.count <= 0) return;
    // Planar samples and one component of interleaved pairs.
    if (plane.step == 2) {
        if (transposed) return SampleMixPlaneAs<2, true>(plane, columns, rows, dst, dstStride);
        return SampleMixPlaneAs<2, false>(plane, columns, rows, dst, dstStride);
    }
    if (transposed) return SampleMixPlaneAs<1, true>(plane, columns, rows, dst, dstStride);
    SampleMixPlaneAs<1, false>(plane, columns, rows, dst, dstStride);
}

}  // namespace zerivo::nerbo
