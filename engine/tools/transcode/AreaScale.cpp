/*
 * Shrinks an 8-bit plane in two separable passes over weights worked out beforehand.
 * AreaScalePlane checks its arguments, has AreaScaleMakeTaps build one table per axis, averages
 * every source row across into a float buffer, then blends those rows down into the output. Values
 * stay in float between the passes, so rounding to bytes happens once, at the very end.
 */
#include "engine/tools/transcode/AreaScale.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Ob {
namespace {

// The source samples under each output sample's footprint and their weights (summing to 1).
struct AreaScaleTaps {
    // Output i reads source samples from first[i] on, with weights[offset[i]] up to but not
    // including weights[offset[i + 1]].
    std::vector<int32_t> first;   // first source sample of output i
    std::vector<int32_t> offset;  // where output i's weights start in `weights`
    std::vector<float> weights;
};

// For src 5 and dst 2 the scale is 2.5: output 0 covers 0 to 2.5 with weights 0.4, 0.4, 0.2, and
// output 1 starts at sample 2 with 0.2, 0.4, 0.4. That gives first {0, 2} and offset {0, 3, 6}.
AreaScaleTaps AreaScaleMakeTaps(int32_t src, int32_t dst) {
    AreaScaleTaps taps;
    const double scale = double(src) / double(dst);
    for (int32_t i = 0; i < dst; ++i) {
        const double a = i * scale, b = std::min(double(src), (i + 1) * scale);
        const int32_t from = int32_t(std::floor(a));
        // The limit to src keeps a product rounded slightly upwards from reaching a sample past
        // the end.
        const int32_t to = std::min(src, int32_t(std::ceil(b)));
        taps.first.push_back(from);
        taps.offset.push_back(int32_t(taps.weights.size()));
        for (int32_t k = from; k < to; ++k) {
            const double covered = std::min(double(k + 1), b) - std::max(double(k), a);
            taps.weights.push_back(float(covered / (b - a)));
        }
    }
    // One closing entry, so that the last output also finds its end at offset[i + 1].
    taps.offset.push_back(int32_t(taps.weights.size()));
    return taps;
}

}  // namespace

// An enlargement answers false too, as 640 % 1920 leaves 640.
bool AreaScaleWholeRatio(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return false;
    return srcWidth % dstWidth == 0 && srcHeight % dstHeight == 0;
}

bool AreaScalePlane(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight,
                    uint8_t* dst, int32_t dstStride, int32_t dstWidth, int32_t dstHeight) {
    if (!src || !dst || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 ||
        dstWidth > srcWidth || dstHeight > srcHeight) {
        return false;
    }
    const AreaScaleTaps across = AreaScaleMakeTaps(srcWidth, dstWidth);
    const AreaScaleTaps down = AreaScaleMakeTaps(srcHeight, dstHeight);
    // Across first, every source row; then down.
    std::vector<float> rows(static_cast<size_t>(srcHeight) * static_cast<size_t>(dstWidth));
    for (int32_t y = 0; y < srcHeight; ++y) {
        const uint8_t* in = src + size_t(y) * size_t(srcStride);
        float* out = rows.data() + size_t(y) * size_t(dstWidth);
        for (int32_t x = 0; x < dstWidth; ++x) {
            float sum = 0.0f;
            const int32_t first = across.first[size_t(x)];
            for (int32_t t = across.offset[size_t(x)]; t < across.offset[size_t(x) + 1]; ++t) {
                sum += across.weights[size_t(t)] * float(in[first + t - across.offset[size_t(x)]]);
            }
            out[x] = sum;
        }
    }
    std::vector<float> line(static_cast<size_t>(dstWidth));
    for (int32_t y = 0; y < dstHeight; ++y) {
        std::fill(line.begin(), line.end(), 0.0f);
        const int32_t first = down.first[size_t(y)];
        for (int32_t t = down.offset[size_t(y)]; t < down.offset[size_t(y) + 1]; ++t) {
            const float w = down.weights[size_t(t)];
            const float* in =
                rows.data() + size_t(first + t - down.offset[size_t(y)]) * size_t(dstWidth);
            for (int32_t x = 0; x < dstWidth; ++x) line[size_t(x)] += w * in[x];
        }
        uint8_t* out = dst + size_t(y) * size_t(dstStride);
        for (int32_t x = 0; x < dstWidth; ++x) {
            // Float weights may add up to slightly more than 1, so the rounded value is held to
            // the byte range.
            out[x] = uint8_t(std::clamp(std::lround(line[size_t(x)]), 0L, 255L));
        }
    }
    return true;
}

}  // namespace Ob
