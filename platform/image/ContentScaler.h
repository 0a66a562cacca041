#pragma once
// ContentScaler: scales four-byte pixels (each byte on its own, so premultiplied colours stay
// premultiplied) with ffmpeg's "bilinear" filter into a window of the scaled picture, with its
// filters and rows kept between calls: scaling the same sizes again allocates nothing. Pixel
// centres aligned; a triangle one source pixel wide when enlarging and one destination pixel wide
// when shrinking; edges repeated; 14-bit weights.
//
// Thread contract: one scaler belongs to one thread at a time. Plain object.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class ContentScaler {
  public:
    // Longest side of a scaled picture.
    static constexpr int kMaxSide = 1 << 15;

    // Writes the window (wx, wy, ww, wh) of `src` scaled to dw x dh into `dst` (rows dstStride
    // bytes apart). False, nothing written, for a side below 1 or above kMaxSide, a window outside
    // the scaled picture or a stride below its row.
    bool scale(const uint8_t* src, size_t srcStride, int srcWidth, int srcHeight, int dw, int dh,
               int wx, int wy, int ww, int wh, uint8_t* dst, size_t dstStride);

  private:
    struct Taps {
        int first = 0;
        int count = 0;
        size_t offset = 0;  // into Filter::weights
    };
    struct Filter {
        int src = 0;
        int dst = 0;
        std::vector<Taps> taps;
        std::vector<int32_t> weights;
        uint64_t lastUse = 0;
    };
    const Filter& filter(int src, int dst);

    std::array<Filter, 8> filters_;
    uint64_t clock_ = 0;
    std::vector<double> w_;
    std::vector<uint32_t> sums_;
    std::vector<uint16_t> row_;
};

}  // namespace platform
