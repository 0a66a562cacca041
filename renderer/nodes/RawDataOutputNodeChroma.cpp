#include "renderer/nodes/RawDataOutputNodeChroma.h"

#include <algorithm>

// The row loops are meant to run vectorised; GCC's default cost model at -O2 leaves them scalar
// (four times slower).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
#endif

namespace tolm::rawchroma {

void UndoBilinearChroma(uint8_t* plane, size_t stride, uint32_t width, uint32_t height,
                        uint32_t step, std::vector<int16_t>* scratch) {
    if (!plane || width == 0 || height == 0 || step == 0) return;
    const size_t w = width;
    const size_t h = height;
    // Three source rows (a ring, since the plane is written in place) and one vertically
    // filtered row with its ends repeated. Vertical sums lie in [-510, 2550], horizontal ones in
    // [-10200, 26520]: 16 bits hold both.
    scratch->resize(3 * w + w + 2);
    int16_t* ring = scratch->data();
    int16_t* line = ring + 3 * w;
    auto load = [&](size_t y) {
        const uint8_t* src = plane + y * stride;
        int16_t* dst = ring + (y % 3) * w;
        if (step == 1) {
            for (size_t x = 0; x < w; ++x) dst[x] = src[x];
        } else {
            for (size_t x = 0; x < w; ++x) dst[x] = src[x * step];
        }
    };
    load(0);
    for (size_t y = 0; y < h; ++y) {
        if (y + 1 < h) load(y + 1);
        // Rows past an edge repeat the edge row.
        const int16_t* above = ring + ((y - std::min<size_t>(y, 1)) % 3) * w;
        const int16_t* row = ring + (y % 3) * w;
        const int16_t* below = ring + (std::min(y + 1, h - 1) % 3) * w;
        // v[x] is line[x + 1]: line[x] is its left neighbour (an index below v would wrap).
        int16_t* v = line + 1;
        for (size_t x = 0; x < w; ++x) {
            v[x] = int16_t(10 * row[x] - above[x] - below[x]);
        }
        line[0] = v[0];
        v[w] = v[w - 1];
        uint8_t* dst = plane + y * stride;
        if (step == 1) {
            for (size_t x = 0; x < w; ++x) {
                const int16_t sum = int16_t(10 * v[x] - line[x] - v[x + 1]);
                dst[x] = uint8_t(std::clamp((sum + 32) >> 6, 0, 255));
            }
        } else {
            for (size_t x = 0; x < w; ++x) {
                const int16_t sum = int16_t(10 * v[x] - line[x] - v[x + 1]);
                dst[x * step] = uint8_t(std::clamp((sum + 32) >> 6, 0, 255));
            }
        }
    }
}

}  // namespace tolm::rawchroma

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
