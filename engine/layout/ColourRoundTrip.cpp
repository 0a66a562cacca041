#include "engine/layout/ColourRoundTrip.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>

#include "engine/core/media/VideoFrame.h"
#include "engine/layout/DecodedPlanes.h"
#include "renderer/nodes/LoadableNodeShaders.h"
#include "renderer/nodes/RawDataOutputNode.h"

namespace zerivo::nerbo {

namespace {

constexpr uint32_t kNV12 = tolm::RawDataOutputNode::kFormatNV12;

// Sums are in 1/65536 of a level.
uint8_t Level(int32_t sum) {
    const int32_t v = (sum + 32768) >> 16;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

bool ColourRoundTrip::Run(const DecodedPlanes& planes, uint8_t colorSpace, VideoFrame& dst) {
    const int w = int(dst.width), h = int(dst.height);
    if (w < 1 || h < 1 || planes.format() == 0) return false;
    MakeTables(colorSpace);
    rgba_.resize(size_t(w) * size_t(h) * 4);
    // Bands of whole chroma rows, one per thread; each band has its own chroma rows.
    const int chromaRows = (h + 1) / 2;
    const int bands = std::clamp(chromaRows / 64, 1, kBands);
    rows_.resize(size_t(bands) * 6 * size_t(w));
    std::vector<std::thread>& workers = workers_;
    workers.clear();
    for (int b = 1; b < bands; ++b) {
        workers.emplace_back([&, b] { Band(planes, w, h, b, bands); });
    }
    Band(planes, w, h, 0, bands);
    for (std::thread& t : workers) t.join();
    const auto& d = dst.strides;
    if (dst.format == kNV12) {
        return libyuv::ABGRToNV12(rgba_.data(), w * 4, dst.PlaneData(0), int(d[0]),
                                  dst.PlaneData(1), int(d[1]), w, h) == 0;
    }
    return libyuv::ABGRToI420(rgba_.data(), w * 4, dst.PlaneData(0), int(d[0]), dst.PlaneData(1),
                              int(d[1]), dst.PlaneData(2), int(d[2]), w, h) == 0;
}

void ColourRoundTrip::Band(const DecodedPlanes& planes, int w, int h, int band, int bands) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int first = band * ch / bands, last = (band + 1) * ch / bands;
    // Horizontally interpolated chroma (x4) of chroma rows k - 1, k, k + 1: u then v.
    uint16_t* base = rows_.data() + size_t(band) * 6 * size_t(w);
    uint16_t* ring[3] = {base, base + 2 * w, base + 4 * w};
    const bool nv12 = planes.format() == kNV12;
    const auto interpolate = [&](int row, uint16_t* out) {
        row = std::clamp(row, 0, ch - 1);
        const uint8_t* u = nv12 ? planes.data(1) + size_t(row) * planes.stride(1)
                                : planes.data(1) + size_t(row) * planes.stride(1);
        const uint8_t* v = nv12 ? u + 1 : planes.data(2) + size_t(row) * planes.stride(2);
        const int step = nv12 ? 2 : 1;
        uint16_t* ou = out;
        uint16_t* ov = out + w;
        for (int x = 0; x < w; ++x) {
            const int k = x >> 1;
            const int n = std::clamp(x & 1 ? k + 1 : k - 1, 0, cw - 1);
            ou[x] = uint16_t(3 * u[k * step] + u[n * step]);
            ov[x] = uint16_t(3 * v[k * step] + v[n * step]);
        }
    };
    interpolate(first - 1, ring[0]);
    interpolate(first, ring[1]);
    for (int k = first; k < last; ++k) {
        interpolate(k + 1, ring[2]);
        // Pixel row 2k reads chroma rows k and k - 1, row 2k + 1 rows k and k + 1.
        for (int half = 0; half < 2; ++half) {
            const int y = 2 * k + half;
            if (y >= h) break;
            const uint16_t* near = ring[1];
            const uint16_t* far = half ? ring[2] : ring[0];
            Row(planes.data(0) + size_t(y) * planes.stride(0), near, far, w,
                rgba_.data() + size_t(y) * size_t(w) * 4);
        }
        std::swap(ring[0], ring[1]);
        std::swap(ring[1], ring[2]);
    }
}

void ColourRoundTrip::Row(const uint8_t* luma, const uint16_t* near, const uint16_t* far, int w,
                          uint8_t* out) const {
    const Rgb* ty = y_.data();
    const Rgb* tu = u_.data();
    const Rgb* tv = v_.data();
    for (int x = 0; x < w; ++x) {
        const Rgb& a = ty[luma[x]];
        const Rgb& b = tu[3 * near[x] + far[x]];
        const Rgb& c = tv[3 * near[w + x] + far[w + x]];
        out[0] = Level(a.r + b.r + c.r);
        out[1] = Level(a.g + b.g + c.g);
        out[2] = Level(a.b + b.b + c.b);
        out[3] = 255;
        out += 4;
    }
}

void ColourRoundTrip::MakeTables(uint8_t colorSpace) {
    if (made_ && colorSpace == colorSpace_) return;
    const tolm::Mat4 m = tolm::loadable::ColorConversion(colorSpace);
    constexpr double kScale = 255.0 * 65536.0;
    const auto fixed = [](double v) { return int32_t(std::lround(v * kScale)); };
    // Column-major: column j holds the coefficient of input j for the rows R, G, B.
    y_.resize(256);
    for (int i = 0; i < 256; ++i) {
        const double luma = (i - 16.0) / 219.0;
        y_[size_t(i)] = {fixed(m.m[0] * luma), fixed(m.m[1] * luma), fixed(m.m[2] * luma)};
    }
    u_.resize(kChromaSteps);
    v_.resize(kChromaSteps);
    for (int i = 0; i < kChromaSteps; ++i) {
        const double chroma = (i / 16.0 - 128.0) / 224.0;
        u_[size_t(i)] = {fixed(m.m[4] * chroma), fixed(m.m[5] * chroma), fixed(m.m[6] * chroma)};
        v_[size_t(i)] = {fixed(m.m[8] * chroma), fixed(m.m[9] * chroma), fixed(m.m[10] * chroma)};
    }
    colorSpace_ = colorSpace;
    made_ = true;
}

}  // namespace zerivo::nerbo
