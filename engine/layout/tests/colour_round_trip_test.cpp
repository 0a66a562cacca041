// ColourRoundTrip against a plain double-precision model of the GL path's colour round trip:
// chroma sampled bilinearly at pixel centres (edges clamped), the loadable node's matrix, RGBA8
// rounded and clamped, then BT.601 video-range Y per pixel and U/V from each 2x2 block's mean
// colour, with the 8-bit coefficients of the read-back's conversion (libyuv's). Odd sizes, both
// planar layouts in and out, padded strides, each matrix.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RefCounted.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/layout/ColourRoundTrip.h"
#include "engine/layout/DecodedPlanes.h"
#include "renderer/nodes/LoadableNodeShaders.h"
#include "renderer/nodes/RawDataOutputNode.h"

namespace layout_test {
namespace {

using namespace zerivo::nerbo;

constexpr uint32_t kI420 = tolm::RawDataOutputNode::kFormatI420;
constexpr uint32_t kNV12 = tolm::RawDataOutputNode::kFormatNV12;
// The filler lets the test recognise stride bytes that a conversion wrote by mistake.
constexpr uint8_t kPadding = 0xa5;

// A frame whose rows end in `pad` bytes of kPadding.
RefPtr<VideoFrame> Frame(int w, int h, uint32_t format, uint32_t pad) {
    // Chroma is half the width rounded up, so the last odd column keeps its own sample: width 641
    // gives 321.
    const uint32_t cw = uint32_t(w + 1) / 2;
    // NV12 puts U and V side by side in one plane, so that row holds 2 * cw bytes. For width 3 and
    // pad 7 the strides are 10 and 11; I420 would have 10, 9 and 9.
    const VideoFrame::Strides strides =
        format == kNV12 ? VideoFrame::Strides{uint32_t(w) + pad, 2 * cw + pad, 0, 0}
                        : VideoFrame::Strides{uint32_t(w) + pad, cw + pad, cw + pad, 0};
    auto frame = MakeRefPtr<VideoFrame>(uint32_t(w), uint32_t(h), strides, format, 0, 0);
    // Stops at the first plane of size zero, so an NV12 frame has two planes filled and an I420
    // frame three.
    for (uint32_t p = 0; p < 3 && frame->planeSizes[p] > 0; ++p) {
        std::fill_n(frame->PlaneData(p), frame->planeSizes[p], kPadding);
    }
    return frame;
}

// The samples of an I420 or NV12 frame, its planes looked up once.
class Samples {
  public:
    // Keeps raw pointers into the frame and takes no reference, so the frame must outlive this
    // object.
    explicit Samples(const VideoFrame& f)
        : nv12_(f.format == kNV12),
          width_(int(f.width)),
          height_(int(f.height)),
          data_{f.PlaneData(0), f.PlaneData(1), nv12_ ? nullptr : f.PlaneData(2)},
          strides_{f.strides[0], f.strides[1], f.strides[2]} {}

    // Sample (x, y) of plane `c` (0 Y, 1 U, 2 V).
    int At(int c, int x, int y) const {
        if (c == 0) return data_[0][size_t(y) * strides_[0] + size_t(x)];
        // In the interleaved plane U sits at byte 2x and V at 2x + 1, which 2 * x + c - 1 yields
        // for c = 1 and 2.
        if (nv12_) return data_[1][size_t(y) * strides_[1] + size_t(2 * x + c - 1)];
        return data_[c][size_t(y) * strides_[c] + size_t(x)];
    }

    // Chroma plane `c` sampled bilinearly at the centre of pixel (x, y), edges clamped.
    double Chroma(int c, int x, int y) const {
        const int cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
        // Converts a pixel centre to chroma sample coordinates. Pixel 0 maps to -0.25 and pixel 1
        // to 0.25, so pixel 1 mixes 75% of sample 0 with 25% of sample 1.
        const double fx = (x + 0.5) / 2 - 0.5, fy = (y + 0.5) / 2 - 0.5;
        // Floor is needed because a plain cast rounds towards zero: -0.25 must give index -1 with
        // weight 0.75, not index 0 with a negative weight. The clamp then brings -1 back to the
        // edge.
        const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
        const double tx = fx - x0, ty = fy - y0;
        const auto s = [&](int i, int j) {
            return double(At(c, std::clamp(i, 0, cw - 1), std::clamp(j, 0, ch - 1)));
        };
        return (1 - ty) * ((1 - tx) * s(x0, y0) + tx * s(x0 + 1, y0)) +
               ty * ((1 - tx) * s(x0, y0 + 1) + tx * s(x0 + 1, y0 + 1));
    }

  private:
    // Must stay declared before data_, whose initialiser reads it; members are initialised in
    // declaration order.
    bool nv12_;
    int width_, height_;
    const uint8_t* data_[3];
    uint32_t strides_[3];
};

// The round trip in doubles, into packed I420.
std::vector<int> Reference(const VideoFrame& in, uint8_t colorSpace) {
    // Taken from the node's own function, so the reference follows whatever matrix the renderer
    // uses for this colour space.
    const tolm::Mat4 m = tolm::loadable::ColorConversion(colorSpace);
    const int w = int(in.width), h = int(in.height), cw = (w + 1) / 2, ch = (h + 1) / 2;
    const Samples samples(in);
    std::vector<double> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Video range is expanded first: Y 16 to 235 becomes 0 to 1, and chroma 16 to 240
            // becomes -0.5 to 0.5 around 128.
            const double l = (samples.At(0, x, y) - 16.0) / 219.0;
            const double u = (samples.Chroma(1, x, y) - 128.0) / 224.0;
            const double v = (samples.Chroma(2, x, y) - 128.0) / 224.0;
            for (int c = 0; c < 3; ++c) {
                // The matrix is stored by columns: entries c, 4 + c and 8 + c are the Y, U and V
                // factors of colour channel c.
                const double level = 255.0 * (m.m[c] * l + m.m[4 + c] * u + m.m[8 + c] * v);
                // Rounding and clamping here imitate storage in an 8-bit texture. Carrying exact
                // values on to the second conversion would model a different round trip.
                rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] =
                    std::clamp(std::round(level), 0.0, 255.0);
            }
        }
    }
    const auto level = [](double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); };
    std::vector<int> out(size_t(w) * size_t(h) + 2 * size_t(cw) * size_t(ch));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            // White, 255 in the three channels, gives 16 + 220 * 255 / 256 = 235.1, stored as 235;
            // black gives 16.
            out[size_t(y) * size_t(w) + size_t(x)] =
                level(16.0 + (66.0 * p[0] + 129.0 * p[1] + 25.0 * p[2]) / 256.0);
        }
    }
    for (int j = 0; j < ch; ++j) {
        for (int i = 0; i < cw; ++i) {
            double r = 0, g = 0, b = 0;
            int n = 0;
            // Blocks at an odd right or bottom edge hold fewer pixels, and n counts the real ones.
            // In a 3 x 5 frame the last column's blocks have two pixels and the corner block just
            // one.
            for (int y = 2 * j; y < std::min(2 * j + 2, h); ++y) {
                for (int x = 2 * i; x < std::min(2 * i + 2, w); ++x) {
                    const double* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
                    r += p[0], g += p[1], b += p[2], ++n;
                }
            }
            r /= n, g /= n, b /= n;
            const size_t at = size_t(w) * size_t(h) + size_t(j) * size_t(cw) + size_t(i);
            // The three coefficients add up to zero in both chroma formulas, so a grey block comes
            // out as exactly 128.
            out[at] = level(128.0 + (-38.0 * r - 74.0 * g + 112.0 * b) / 256.0);
            // The V plane follows U in the packed output, cw * ch entries further on.
            out[at + size_t(cw) * size_t(ch)] =
                level(128.0 + (112.0 * r - 94.0 * g - 18.0 * b) / 256.0);
        }
    }
    return out;
}

struct Case {
    int w, h;
    uint32_t in, out;
    uint8_t colorSpace;
};

TEST(ColourRoundTripTest, MatchesTheRoundTripInDoublesWithinOneLevel) {
    std::vector<Case> cases;
    // The sizes cover a single pixel, odd width and height, a large odd frame, and a wide one with
    // just one chroma row. Combined with the layouts and colour spaces they make 4 * 2 * 2 * 3 =
    // 48 cases.
    for (const auto& [w, h] : {std::pair{1, 1}, {3, 5}, {641, 361}, {64, 2}}) {
        for (const uint32_t in : {kI420, kNV12}) {
            for (const uint32_t out : {kI420, kNV12}) {
                for (const uint8_t space : {uint8_t(kColorSpaceBT601), uint8_t(kColorSpaceBT709),
                                            uint8_t(kColorSpaceUnspecified)}) {
                    cases.push_back({w, h, in, out, space});
                }
            }
        }
    }
    // The fixed seed gives the same samples on each run, so a failing case can be repeated.
    std::mt19937 random(7);
    ColourRoundTrip trip;  // one object throughout: kept buffers and matrices must not leak over
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " +
                     std::to_string(c.in) + " out " + std::to_string(c.out) + " colour space " +
                     std::to_string(c.colorSpace));
        // Input rows get 7 bytes of padding and output rows 5, so using one frame's stride for the
        // other would show up as wrong samples.
        RefPtr<VideoFrame> in = Frame(c.w, c.h, c.in, 7);
        // Smooth gradients under noise, so that both flat areas and sharp steps occur.
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                in->PlaneData(0)[size_t(y) * in->strides[0] + size_t(x)] =
                    uint8_t((x * 3 + y * 2 + int(random() % 48)) % 256);
            }
        }
        const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x) {
                for (int p = 1; p < 3; ++p) {
                    // U and V get different slopes, x + 2y against 2x + y, so that swapped chroma
                    // planes do not pass unnoticed.
                    const uint8_t s = uint8_t((x * p + y * (3 - p) + int(random() % 64)) % 256);
                    if (c.in == kNV12) {
                        in->PlaneData(1)[size_t(y) * in->strides[1] + size_t(2 * x + p - 1)] = s;
                    } else {
                        in->PlaneData(uint32_t(p))[size_t(y) * in->strides[p] + size_t(x)] = s;
                    }
                }
            }
        }
        RefPtr<VideoFrame> out = Frame(c.w, c.h, c.out, 5);
        const DecodedPlanes planes(*in);
        ASSERT_TRUE(trip.Run(planes, c.colorSpace, *out));

        const std::vector<int> want = Reference(*in, c.colorSpace);
        const Samples got(*out);
        int worst[3] = {0, 0, 0};
        for (int p = 0; p < 3; ++p) {
            const int pw = p ? cw : c.w, ph = p ? ch : c.h;
            // Start of the plane in the packed reference. For 3 x 5, with 2 x 3 chroma, the bases
            // are 0, 15 and 21.
            const size_t base = p == 0 ? 0 : size_t(c.w) * size_t(c.h) + (p - 1) * size_t(cw * ch);
            for (int y = 0; y < ph; ++y) {
                for (int x = 0; x < pw; ++x) {
                    const int d = std::abs(got.At(p, x, y) - want[base + size_t(y * pw + x)]);
                    worst[p] = std::max(worst[p], d);
                }
            }
        }
        // One level of difference is allowed per sample, which leaves room for the rounding of
        // arithmetic less precise than doubles. The planes are checked apart so that a failure
        // tells which one is off.
        EXPECT_LE(worst[0], 1);
        EXPECT_LE(worst[1], 1);
        EXPECT_LE(worst[2], 1);
        // The rows' padding stays untouched.
        for (uint32_t p = 0; p < (c.out == kNV12 ? 2u : 3u); ++p) {
            const uint32_t rows = p ? uint32_t(ch) : uint32_t(c.h);
            // Bytes of real samples in a row; NV12 chroma has two per position. At width 3 that is
            // 4 of a 9-byte stride, leaving 5 filler bytes to count.
            const uint32_t bytes = p == 0 ? uint32_t(c.w) : c.out == kNV12 ? 2u * cw : uint32_t(cw);
            for (uint32_t y = 0; y < rows; ++y) {
                const uint8_t* row = out->PlaneData(p) + size_t(y) * out->strides[p];
                ASSERT_EQ(std::count(row + bytes, row + out->strides[p], kPadding),
                          out->strides[p] - bytes)
                    << "plane " << p << " row " << y;
            }
        }
    }
}

// Run reports an unsupported format by returning false, for the destination as well as for the
// source.
TEST(ColourRoundTripTest, RefusesFramesItCannotFill) {
    RefPtr<VideoFrame> in = Frame(4, 4, kI420, 0);
    const DecodedPlanes planes(*in);
    ColourRoundTrip trip;
    // One plane with 4 bytes per pixel, hence a stride of 16 for width 4.
    RefPtr<VideoFrame> rgba = MakeRefPtr<VideoFrame>(4u, 4u, VideoFrame::Strides{16, 0, 0, 0},
                                                     uint32_t(IMAGE_FORMAT_RGBA), 0, 0);
    EXPECT_FALSE(trip.Run(planes, kColorSpaceBT601, *rgba));
    // Planes that are not I420 or NV12.
    const DecodedPlanes none(*rgba);
    RefPtr<VideoFrame> out = Frame(4, 4, kI420, 0);
    EXPECT_FALSE(trip.Run(none, kColorSpaceBT601, *out));
}

}  // namespace
}  // namespace layout_test
