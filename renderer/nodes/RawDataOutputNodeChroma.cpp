#include "renderer/nodes/RawDataOutputNodeChroma.h"

#include <algorithm>
#include <cmath>

namespace tolm::rawchroma {

namespace {

// The inverse of [1/8, 3/4, 1/8] is sqrt(2) * r^|n| with r = 2 sqrt(2) - 3; taps up to |n| = 2,
// scaled to sum to 1.
struct Taps {
    float k0, k1, k2;
};

Taps InverseTaps() {
    const double r = 2.0 * std::sqrt(2.0) - 3.0;
    const double sum = 1.0 + 2.0 * r + 2.0 * r * r;
    return Taps{float(1.0 / sum), float(r / sum), float(r * r / sum)};
}

}  // namespace

void UndoBilinearChroma(uint8_t* plane, size_t stride, uint32_t width, uint32_t height,
                        uint32_t step, std::vector<float>* scratch) {
    if (!plane || width == 0 || height == 0 || step == 0) return;
    static const Taps taps = InverseTaps();
    const size_t w = width;
    const size_t h = height;
    scratch->resize(w * h + 2 * w + 4);
    float* rows = scratch->data();  // horizontally filtered plane
    float* line = rows + w * h;     // one source row, padded by two samples each side
    float* out = line + w + 4;      // the vertically filtered row
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* src = plane + y * stride;
        for (size_t x = 0; x < w; ++x) line[x + 2] = float(src[x * step]);
        line[0] = line[1] = line[2];
        line[w + 2] = line[w + 3] = line[w + 1];
        float* dst = rows + y * w;
        for (size_t x = 0; x < w; ++x) {
            dst[x] = taps.k0 * line[x + 2] + taps.k1 * (line[x + 1] + line[x + 3]) +
                     taps.k2 * (line[x] + line[x + 4]);
        }
    }
    for (size_t y = 0; y < h; ++y) {
        const float* m2 = rows + (y - std::min<size_t>(y, 2)) * w;
        const float* m1 = rows + (y - std::min<size_t>(y, 1)) * w;
        const float* c = rows + y * w;
        const float* p1 = rows + std::min(y + 1, h - 1) * w;
        const float* p2 = rows + std::min(y + 2, h - 1) * w;
        for (size_t x = 0; x < w; ++x) {
            out[x] = taps.k0 * c[x] + taps.k1 * (m1[x] + p1[x]) + taps.k2 * (m2[x] + p2[x]);
        }
        uint8_t* dst = plane + y * stride;
        for (size_t x = 0; x < w; ++x) {
            dst[x * step] = uint8_t(std::clamp(out[x] + 0.5f, 0.0f, 255.0f));
        }
    }
}

}  // namespace tolm::rawchroma
