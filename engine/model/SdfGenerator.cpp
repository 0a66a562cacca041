/*
 * Turns the alpha channel of an image into a signed distance field with p pixels of padding on
 * each side. The alpha is copied into the padded output, buildGrids seeds two opposite grids from
 * it, and propagate spreads offsets through each. The difference of the two distances is encoded
 * into channels 0 and 1, while the copied alpha stays in channel 3. The grids and sizes are
 * members that a generate call fills, so two calls must not run on one object at once.
 */
#include "engine/model/SdfGenerator.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kSdfGeneratorTag = "SdfGenerator";

// Takes the neighbour's offset, extended by the step to it, only if that is strictly shorter. A
// neighbour at ox = -1 holding (-2, 0) offers (-3, 0), squared length 9.
inline void Compare(SdfGrid& grid, int32_t x, int32_t y, int32_t ox, int32_t oy) {
    SdfPoint other = grid.At(x + ox, y + oy);
    other.dx += ox;
    other.dy += oy;
    SdfPoint& here = grid.At(x, y);
    if (other.SquaredLength() < here.SquaredLength()) here = other;
}

}  // namespace

TesqoBitmap::Pixels SdfGenerator::generate(const uint8_t* rgba, uint32_t w, uint32_t h,
                                           uint32_t p) {
    // Added in 64 bits, since w + 2 * p can wrap in 32; narrowing waits until the side limit has
    // been checked.
    const uint64_t paddedW = static_cast<uint64_t>(w) + 2ull * p;
    const uint64_t paddedH = static_cast<uint64_t>(h) + 2ull * p;
    if (paddedW == 0 || paddedH == 0) return TesqoBitmap::Pixels();
    if (paddedW > kMaxSide || paddedH > kMaxSide) {
        UMB_LOGE(kSdfGeneratorTag, "refused %llu x %llu field (side limit %u)",
                 static_cast<unsigned long long>(paddedW), static_cast<unsigned long long>(paddedH),
                 kMaxSide);
        return TesqoBitmap::Pixels();
    }
    const uint32_t W = static_cast<uint32_t>(paddedW);
    const uint32_t H = static_cast<uint32_t>(paddedH);
    TesqoBitmap::Pixels out = TesqoBitmap::Allocate(W, H);
    if (!out) {
        UMB_LOGE(kSdfGeneratorTag, "no memory for a %u x %u field", W, H);
        return out;
    }
    uint8_t* dst = out.get();
    if (rgba != nullptr) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                dst[(static_cast<size_t>(y + p) * W + (x + p)) * 4 + 3] =
                    rgba[(static_cast<size_t>(y) * w + x) * 4 + 3];
    }

    buildGrids(static_cast<int32_t>(W), static_cast<int32_t>(H), dst);
    propagate(*gridA_);
    propagate(*gridB_);

    for (int32_t y = 0; y < height_; ++y) {
        for (int32_t x = 0; x < width_; ++x) {
            const float dA = static_cast<float>(
                std::sqrt(static_cast<double>(gridA_->At(x + 1, y + 1).SquaredLength())));
            const float dB = static_cast<float>(
                std::sqrt(static_cast<double>(gridB_->At(x + 1, y + 1).SquaredLength())));
            const float v = dA - dB;
            // Half-pixel steps around 128: a difference of 3.5 gives 135, -64 gives 0, and 64 or
            // more saturates at 255 in channel 1.
            int32_t code = static_cast<int32_t>(v * 2.0f + 128.0f);
            if (code < 0) code = 0;
            const double q = std::min(static_cast<double>(code), 255.999);
            const float qf = static_cast<float>(q);
            uint8_t* px = dst + (static_cast<size_t>(y) * W + static_cast<size_t>(x)) * 4;
            px[1] = static_cast<uint8_t>(static_cast<int32_t>(qf));
            const double low = 256.0 * std::floor(static_cast<double>(qf)) - qf + 256.0;
            px[0] = static_cast<uint8_t>(static_cast<int64_t>(low) & 0xFF);
        }
    }
    gridA_.reset();
    gridB_.reset();
    return out;
}

void SdfGenerator::buildGrids(int32_t width, int32_t height, const uint8_t* rgba) {
    width_ = width;
    height_ = height;
    // The extra cell on each side lets Compare read the neighbours of edge pixels without a bounds
    // test.
    gridA_ = std::make_shared<SdfGrid>(width + 2, height + 2);
    gridB_ = std::make_shared<SdfGrid>(width + 2, height + 2);
    SdfGrid& a = *gridA_;
    SdfGrid& b = *gridB_;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const bool in = rgba[(static_cast<size_t>(y) * width + x) * 4 + 3] >= 128;
            a.At(x + 1, y + 1) = in ? empty_ : inside_;
            b.At(x + 1, y + 1) = in ? inside_ : empty_;
        }
    }
    // The border rows come first; the column loop then runs from row 0 to height + 1 and so fills
    // the corners from them.
    for (SdfGrid* g : {&a, &b}) {
        for (int32_t x = 1; x <= width; ++x) {
            g->At(x, 0) = g->At(x, 1);
            g->At(x, height + 1) = g->At(x, height);
        }
        for (int32_t y = 0; y <= height + 1; ++y) {
            g->At(0, y) = g->At(1, y);
            g->At(width + 1, y) = g->At(width, y);
        }
    }
}

// Updates in place, so the sweep order matters: the downward pass carries offsets from above and
// from the left, with a return sweep from the right, and the upward pass mirrors it.
void SdfGenerator::propagate(SdfGrid& grid) {
    const int32_t W = grid.width - 2;
    const int32_t H = grid.height - 2;
    for (int32_t y = 1; y <= H; ++y) {
        for (int32_t x = 1; x <= W; ++x) {
            Compare(grid, x, y, -1, 0);
            Compare(grid, x, y, 0, -1);
            Compare(grid, x, y, -1, -1);
            Compare(grid, x, y, 1, -1);
        }
        for (int32_t x = W; x >= 1; --x) Compare(grid, x, y, 1, 0);
    }
    for (int32_t y = H; y >= 1; --y) {
        for (int32_t x = W; x >= 1; --x) {
            Compare(grid, x, y, 1, 0);
            Compare(grid, x, y, 0, 1);
            Compare(grid, x, y, -1, 1);
            Compare(grid, x, y, 1, 1);
        }
        for (int32_t x = 1; x <= W; ++x) Compare(grid, x, y, -1, 0);
    }
}

}  // namespace zerivo::nerbo
