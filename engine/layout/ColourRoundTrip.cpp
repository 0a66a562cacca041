#include "engine/layout/ColourRoundTrip.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/media/VectorClones.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/layout/DecodedPlanes.h"
#include "engine/layout/PlaneFormats.h"
#include "renderer/nodes/LoadableNodeShaders.h"
#include "renderer/nodes/LutCpuTable.h"
#include "renderer/nodes/RawDataOutputNode.h"

namespace zerivo::nerbo {

namespace {

// Loops run over whole blocks of a fixed size, so that the compiler vectorises them without
// scalar remainders; rows are padded to whole blocks.
constexpr int kBlock = 32;
// Sums are in 1 / 2^kShift of a level; the largest, 1244 levels, stays below 2^31.
constexpr int kShift = 20;

// Interpolated chroma (times four) of pixels 2j and 2j + 1 from the chroma samples c[j] of
// `blocks` blocks; c[-1] and c[kBlock * blocks] are read.
ZANFO_VECTOR_CLONES void Horizontal(const uint8_t* __restrict c, int blocks,
                                    uint16_t* __restrict out) {
    for (int b = 0; b < blocks; ++b) {
        for (int j = 0; j < kBlock; ++j) {
            const uint16_t mid = uint16_t(3 * c[j]);
            out[2 * j] = uint16_t(mid + c[j - 1]);
            out[2 * j + 1] = uint16_t(mid + c[j + 1]);
        }
        c += kBlock;
        out += 2 * kBlock;
    }
}

// As Horizontal, for interleaved U and V samples: both planes in one pass over the row.
ZANFO_VECTOR_CLONES void HorizontalPairs(const uint8_t* __restrict c, int blocks,
                                         uint16_t* __restrict u, uint16_t* __restrict v) {
    for (int b = 0; b < blocks; ++b) {
        for (int j = 0; j < kBlock; ++j) {
            const uint16_t midU = uint16_t(3 * c[2 * j]), midV = uint16_t(3 * c[2 * j + 1]);
            u[2 * j] = uint16_t(midU + c[2 * j - 2]);
            u[2 * j + 1] = uint16_t(midU + c[2 * j + 2]);
            v[2 * j] = uint16_t(midV + c[2 * j - 1]);
            v[2 * j + 1] = uint16_t(midV + c[2 * j + 3]);
        }
        c += 2 * kBlock;
        u += 2 * kBlock;
        v += 2 * kBlock;
    }
}

// std::clamp(level, 0, 255), inlined at every optimisation level: it runs three times a pixel.
[[gnu::always_inline]] inline int32_t ClampLevel(int32_t level) {
    return level < 0 ? 0 : level > 255 ? 255 : level;
}

// RGBA (R in the low byte) of `blocks` blocks of pixels: chroma is 3 * near + far of the
// horizontally interpolated rows; k holds the luma coefficient, U's and V's of R, G and B, and
// the offsets of R, G and B. kSparse: U's coefficient of R and V's of B are 0 (as in BT.601 and
// BT.709), and their products are skipped.
template <bool kSparse>
ZANFO_VECTOR_CLONES void Pixels(const uint8_t* __restrict luma, const uint16_t* __restrict nearU,
                                const uint16_t* __restrict farU, const uint16_t* __restrict nearV,
                                const uint16_t* __restrict farV, int blocks, const int32_t* k,
                                uint32_t* __restrict out) {
    const int32_t y = k[0], ur = k[1], ug = k[2], ub = k[3], vr = k[4], vg = k[5], vb = k[6],
                  or_ = k[7], og = k[8], ob = k[9];
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < kBlock; ++i) {
            const int32_t l = y * luma[i];
            const int32_t u = 3 * nearU[i] + farU[i], v = 3 * nearV[i] + farV[i];
            const int32_t r = ClampLevel((l + (kSparse ? 0 : ur * u) + vr * v + or_) >> kShift);
            const int32_t g = ClampLevel((l + ug * u + vg * v + og) >> kShift);
            const int32_t bl = ClampLevel((l + ub * u + (kSparse ? 0 : vb * v) + ob) >> kShift);
            out[i] = uint32_t(r) | uint32_t(g) << 8 | uint32_t(bl) << 16 | 0xff000000u;
        }
        luma += kBlock;
        nearU += kBlock;
        farU += kBlock;
        nearV += kBlock;
        farV += kBlock;
        out += kBlock;
    }
}

}  // namespace

bool ColourRoundTrip::Run(const DecodedPlanes& planes, uint8_t colorSpace, VideoFrame& dst,
                          const tolm::LutCpuTable* table, float intensity) {
    const int w = int(dst.width), h = int(dst.height);
    if (w < 1 || h < 1 || planes.format() == 0 ||
        (dst.format != kPlaneFormatI420 && dst.format != kPlaneFormatNV12)) {
        return false;
    }
    MakeMatrix(colorSpace);
    padded_ = (w + kBlock - 1) / kBlock * kBlock;
    const size_t padded = size_t(padded_);
    chroma_.resize(6 * padded);
    rgba_.resize(2 * padded);
    tail_.resize(kBlock);
    const int32_t k[10] = {matrix_.y,         matrix_.u[0],     matrix_.u[1], matrix_.u[2],
                           matrix_.v[0],      matrix_.v[1],     matrix_.v[2], matrix_.offset[0],
                           matrix_.offset[1], matrix_.offset[2]};
    // Chroma rows k - 1, k and k + 1: pixel row 2k reads rows k and k - 1, row 2k + 1 rows k and
    // k + 1 (three parts near, one far).
    uint16_t* ring[3] = {chroma_.data(), chroma_.data() + 2 * padded, chroma_.data() + 4 * padded};
    Interpolate(planes, -1, w, h, ring[0]);
    Interpolate(planes, 0, w, h, ring[1]);
    const int full = w / kBlock, rest = w - full * kBlock;
    const auto pixels = matrix_.u[0] == 0 && matrix_.v[2] == 0 ? Pixels<true> : Pixels<false>;
    const auto& d = dst.strides;
    const uint8_t* rgba = reinterpret_cast<const uint8_t*>(rgba_.data());
    for (int row = 0; 2 * row < h; ++row) {
        Interpolate(planes, row + 1, w, h, ring[2]);
        const int rows = std::min(2, h - 2 * row);
        for (int half = 0; half < rows; ++half) {
            const uint16_t* near = ring[1];
            const uint16_t* far = half ? ring[2] : ring[0];
            const uint8_t* luma =
                planes.data(0) + size_t(2 * row + half) * size_t(planes.stride(0));
            uint32_t* out = rgba_.data() + size_t(half) * padded;
            pixels(luma, near, far, near + padded, far + padded, full, k, out);
            if (rest > 0) {
                // The luma row may end at the end of its buffer: its last block goes via a copy.
                const size_t at = size_t(full) * kBlock;
                std::memcpy(tail_.data(), luma + at, size_t(rest));
                pixels(tail_.data(), near + at, far + at, near + padded + at, far + padded + at, 1,
                       k, out + at);
            }
            if (table) table->Apply(out, w, intensity);
        }
        const size_t y = size_t(2 * row), c = size_t(row);
        const int stride = padded_ * 4;
        const int made =
            dst.format == kPlaneFormatNV12
                ? libyuv::ABGRToNV12(rgba, stride, dst.PlaneData(0) + y * d[0], int(d[0]),
                                     dst.PlaneData(1) + c * d[1], int(d[1]), w, rows)
                : libyuv::ABGRToI420(rgba, stride, dst.PlaneData(0) + y * d[0], int(d[0]),
                                     dst.PlaneData(1) + c * d[1], int(d[1]),
                                     dst.PlaneData(2) + c * d[2], int(d[2]), w, rows);
        if (made != 0) return false;
        std::swap(ring[0], ring[1]);
        std::swap(ring[1], ring[2]);
    }
    return true;
}

void ColourRoundTrip::Interpolate(const DecodedPlanes& planes, int row, int w, int h,
                                  uint16_t* out) const {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    row = std::clamp(row, 0, ch - 1);
    const bool nv12 = planes.format() == kPlaneFormatNV12;
    const int step = nv12 ? 2 : 1;
    const uint8_t* u = planes.data(1) + size_t(row) * size_t(planes.stride(1));
    const uint8_t* v = nv12 ? u + 1 : planes.data(2) + size_t(row) * size_t(planes.stride(2));
    // Pixel 2j reads chroma j and j - 1, pixel 2j + 1 chroma j and j + 1, clamped at the edges:
    // the inner columns [1, cw - 1) in whole blocks, then the rest one by one.
    const int blocks = std::max(cw - 2, 0) / kBlock;
    if (blocks > 0) {
        uint16_t* outU = out + 2;
        uint16_t* outV = out + padded_ + 2;
        if (nv12) {
            HorizontalPairs(u + 2, blocks, outU, outV);
        } else {
            Horizontal(u + 1, blocks, outU);
            Horizontal(v + 1, blocks, outV);
        }
    }
    for (int plane = 0; plane < 2; ++plane) {
        const uint8_t* c = plane ? v : u;
        uint16_t* o = out + size_t(plane) * size_t(padded_);
        for (int j = 1 + blocks * kBlock; j < cw - 1; ++j) {
            const int mid = 3 * c[j * step];
            o[2 * j] = uint16_t(mid + c[(j - 1) * step]);
            o[2 * j + 1] = uint16_t(mid + c[(j + 1) * step]);
        }
        for (const int j : {0, cw - 1}) {
            const int mid = 3 * c[j * step];
            o[2 * j] = uint16_t(mid + c[std::max(j - 1, 0) * step]);
            if (2 * j + 1 < w) o[2 * j + 1] = uint16_t(mid + c[std::min(j + 1, cw - 1) * step]);
        }
    }
}

void ColourRoundTrip::MakeMatrix(uint8_t colorSpace) {
    if (made_ && colorSpace == colorSpace_) return;
    const tolm::Mat4 m = tolm::loadable::ColorConversion(colorSpace);
    // Column-major: column j holds the coefficient of input j for the rows R, G, B. Luma is
    // (Y - 16) / 219, chroma (C / 16 - 128) / 224 for C sixteen times the sample.
    constexpr double kScale = 255.0 * double(1 << kShift);
    const double y = m.m[0] * kScale / 219.0;
    matrix_.y = int32_t(std::lround(y));
    for (int c = 0; c < 3; ++c) {
        const double u = m.m[4 + c] * kScale / (224.0 * 16.0);
        const double v = m.m[8 + c] * kScale / (224.0 * 16.0);
        matrix_.u[c] = int32_t(std::lround(u));
        matrix_.v[c] = int32_t(std::lround(v));
        // The rounding half of the final shift is part of the offset.
        matrix_.offset[c] =
            int32_t(std::lround(-16.0 * y - 2048.0 * (u + v) + double(1 << (kShift - 1))));
    }
    colorSpace_ = colorSpace;
    made_ = true;
}

}  // namespace zerivo::nerbo
