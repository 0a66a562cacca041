#pragma once
// SdfGenerator: the signed distance field of one glyph bitmap, padded by p pixels on every side.
// Input: w x h RGBA pixels (only alpha is read; alpha >= 128 is inside). Output: (w + 2p) x
// (h + 2p) RGBA pixels: green = distance code (128 + 2 x signed distance in pixels, positive
// inside, clamped to 0..255), red = (256 - code) mod 256 (0 once the code saturates), blue = 0,
// alpha = the glyph's own alpha (0 in the padding). Distances come from an eight-neighbour
// two-pass sequential transform. Null pixels count as fully transparent. Sides whose padded size
// exceeds kMaxSide, or whose buffer cannot be allocated, give a null result and an error line.
// Thread contract: one generator per thread; generate may be called again on the same object.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/TesqoBitmap.h"

namespace zerivo::nerbo {

struct SdfPoint {
    int32_t dx = 0;
    int32_t dy = 0;
    uint32_t SquaredLength() const {
        return static_cast<uint32_t>(dx * dx) + static_cast<uint32_t>(dy * dy);
    }
};

struct SdfGrid {
    SdfGrid(int32_t w, int32_t h)
        : width(w), height(h), points(static_cast<size_t>(w) * static_cast<size_t>(h)) {}
    SdfPoint& At(int32_t x, int32_t y) {
        return points[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    int32_t width;
    int32_t height;
    std::vector<SdfPoint> points;
};

class SdfGenerator {
  public:
    static constexpr uint32_t kMaxSide = 4096;

    // A zero-filled then computed (w + 2p) x (h + 2p) x 4 byte buffer; null on refusal.
    TesqoBitmap::Pixels generate(const uint8_t* rgba, uint32_t w, uint32_t h, uint32_t p);

    void buildGrids(int32_t width, int32_t height, const uint8_t* rgba);
    static void propagate(SdfGrid& grid);

  private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::shared_ptr<SdfGrid> gridA_;
    std::shared_ptr<SdfGrid> gridB_;
    const SdfPoint inside_{0, 0};
    const SdfPoint empty_{9999, 9999};
};

}  // namespace zerivo::nerbo
