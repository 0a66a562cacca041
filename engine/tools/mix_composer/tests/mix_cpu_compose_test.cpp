// The CPU compositor against the GL render plugin on the same layouts and decoded clips (40 dB
// or more in every region), its bilinear sampler against a plain double-precision lookup, and
// its answers to layouts and frames out of proportion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RefCounted.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/tools/mix_composer/MixCpuBackground.h"
#include "engine/tools/mix_composer/MixCpuCompositor.h"
#include "engine/tools/mix_composer/MixLayout.h"
#include "engine/tools/mix_composer/MixPlaneSampler.h"
#include "engine/tools/mix_composer/Track.h"
#include "engine/tools/mix_composer/tests/support/MixComposeChain.h"
#include "testing/TestKit.h"

namespace mix_composer_test {
namespace {

using zerivo::nerbo::LayoutParam;
using zerivo::nerbo::MixAxisTaps;
using zerivo::nerbo::MixPlane;
using zerivo::nerbo::PureColorBorderParam;
using zerivo::nerbo::Track;

// ---- the sampler ----

// The render engine's lookup of `plane` at plane coordinates (cx, cy): texel centres at
// half-integers, the four samples around clamped to the plane, interpolated in doubles.
double PlainLookup(const std::vector<uint8_t>& plane, int w, int h, double cx, double cy) {
    const double x = cx - 0.5, y = cy - 0.5;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const auto at = [&](int i, int j) {
        return double(
            plane[size_t(std::clamp(j, 0, h - 1)) * size_t(w) + size_t(std::clamp(i, 0, w - 1))]);
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

struct SamplerCase {
    const char* name;
    double originX, scaleX, originY, scaleY;  // plane coordinate = origin + output * scale
    int32_t factor;                           // 1 luma, 2 chroma (the mean of 2 x 2 lookups)
    bool transposed;
};

class MixPlaneSamplerTest : public ::testing::TestWithParam<SamplerCase> {};

// Every output sample is the plain lookup (the mean of the lookups at the luma pixels of its
// block inside the span, for chroma) to within one step.
TEST_P(MixPlaneSamplerTest, MatchesPlainBilinearLookup) {
    const SamplerCase& c = GetParam();
    constexpr int kW = 53, kH = 37;
    std::mt19937 random(7);
    std::vector<uint8_t> plane(size_t(kW) * kH);
    for (auto& v : plane) v = uint8_t(random() & 0xFF);
    const MixPlane source{plane.data(), kW, 1, kW, kH};
    // A luma span of odd ends, so that the chroma blocks at both ends are half inside.
    const int32_t x0 = 3, x1 = 44, y0 = 5, y1 = 30;
    const int32_t f = c.factor;
    const int32_t cx0 = x0 / f, cx1 = (x1 + f - 1) / f, cy0 = y0 / f, cy1 = (y1 + f - 1) / f;
    MixAxisTaps columns, rows;
    const int32_t sizeX = c.transposed ? kH : kW, sizeY = c.transposed ? kW : kH;
    BuildMixAxisTaps(&columns, c.originX, c.scaleX, cx0, cx1 - cx0, f, x0, x1, sizeX);
    BuildMixAxisTaps(&rows, c.originY, c.scaleY, cy0, cy1 - cy0, f, y0, y1, sizeY);
    std::vector<uint8_t> out(size_t(cx1 - cx0) * size_t(cy1 - cy0));
    SampleMixPlane(source, columns, rows, c.transposed, out.data(), cx1 - cx0);
    double worst = 0;
    for (int32_t j = cy0; j < cy1; ++j) {
        for (int32_t i = cx0; i < cx1; ++i) {
            double sum = 0;
            int n = 0;
            for (int32_t y = std::max(j * f, y0); y < std::min(j * f + f, y1); ++y) {
                for (int32_t x = std::max(i * f, x0); x < std::min(i * f + f, x1); ++x, ++n) {
                    const double u = c.originX + (x + 0.5) * c.scaleX;
                    const double v = c.originY + (y + 0.5) * c.scaleY;
                    sum += c.transposed ? PlainLookup(plane, kW, kH, v, u)
                                        : PlainLookup(plane, kW, kH, u, v);
                }
            }
            const double want = sum / n;
            const double got = out[size_t(j - cy0) * size_t(cx1 - cx0) + size_t(i - cx0)];
            worst = std::max(worst, std::fabs(got - want));
            ASSERT_LE(std::fabs(got - want), 1.0) << "sample " << i << "," << j;
        }
    }
    std::printf("%s: worst %.3f\n", c.name, worst);
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, MixPlaneSamplerTest,
    ::testing::Values(SamplerCase{"one_to_one", 0, 1, 0, 1, 1, false},
                      SamplerCase{"shrunk_3_6_times", 1.7, 0.9, -2.3, 1.3, 1, false},
                      SamplerCase{"enlarged_past_the_edges", -4.2, 0.37, -1.1, 0.61, 1, false},
                      SamplerCase{"mirrored", 52.5, -1.13, 36.0, -0.83, 1, false},
                      SamplerCase{"quarter_turn", 0.4, 0.71, 50.0, -1.09, 1, true},
                      SamplerCase{"chroma_blocks", 0.3, 0.55, -0.7, 0.47, 2, false},
                      SamplerCase{"chroma_shrunk_and_turned", 36.5, -0.8, 2.0, 1.9, 2, true}),
    [](const ::testing::TestParamInfo<SamplerCase>& info) { return std::string(info.param.name); });

// ---- bad layouts ----

struct ExtremeCase {
    const char* name;
    LayoutParam rect;
    PureColorBorderParam border;
};

class MixCpuCompositorExtremeTest : public ::testing::TestWithParam<ExtremeCase> {};

// Rectangles and borders far out of proportion draw without a fault (the sanitizers watch):
// the frame is made, and a pixel the track cannot reach keeps the background.
TEST_P(MixCpuCompositorExtremeTest, DrawsWithoutFault) {
    using namespace zerivo::nerbo;
    const ExtremeCase& c = GetParam();
    constexpr uint32_t kW = 64, kH = 48;
    MixCpuLayout layout;
    layout.width = kW;
    layout.height = kH;
    layout.backgroundRgb = 0x123456;
    layout.tracks.push_back({LayoutParam{0.5f, 0.5f, 0.25f, 0.25f}, {}});
    layout.tracks.push_back({c.rect, c.border});
    MixCpuCompositor compositor;
    ASSERT_EQ(compositor.Configure(layout), 0);
    // A grey picture of 16 x 10 in every track, placed as the mix places it.
    auto picture = ToShared(MakeRefPtr<VideoFrame>(16, 10, VideoFrame::Strides{16, 8, 8, 0},
                                                   IMAGE_FORMAT_YUV420P, 0, 0));
    std::memset(picture->PlaneData(0), 200, 16 * 10);
    std::vector<MixStreamPlacement> places;
    for (const auto& track : layout.tracks) {
        places.push_back(PlaceMixStream(track.rect, MixStreamEntry{2, 16, 10, 0}, kW, kH));
    }
    const std::vector<MixCpuLayer> layers = {{&places[0], picture.get()},
                                             {&places[1], picture.get()}};
    auto out = ToShared(MakeRefPtr<VideoFrame>(kW, kH, VideoFrame::Strides{kW, kW / 2, kW / 2, 0},
                                               IMAGE_FORMAT_YUV420P, 0, 0));
    ASSERT_TRUE(compositor.Compose(layers, *out));
    uint8_t background[3];
    MixRgbToYuv(0x123456, background);
    // The top-left pixel lies outside the first track; the second reaches it in some cases.
    const bool reached =
        c.rect.centerX - c.rect.width / 2 <= 0.0f && c.rect.centerY - c.rect.height / 2 <= 0.0f;
    if (!reached) EXPECT_EQ(out->PlaneData(0)[0], background[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MixCpuCompositorExtremeTest,
    ::testing::Values(
        ExtremeCase{
            "huge_rectangle_and_border", {0.5f, 0.5f, 1e30f, 1e30f}, {1e30f, 0xFFFFFFFFu, 1e30f}},
        ExtremeCase{
            "empty_rectangle_with_border", {0.5f, 0.5f, 0.0f, 0.0f}, {0.1f, 0xFF00FF00u, 0.1f}},
        ExtremeCase{
            "far_outside_the_frame", {40.0f, 30.0f, 0.2f, 0.2f}, {0.05f, 0xFF00FF00u, 0.02f}},
        ExtremeCase{
            "line_wider_than_the_track", {0.8f, 0.8f, 0.1f, 0.05f}, {3.0f, 0x80FF0000u, 0.0f}},
        ExtremeCase{"radius_beyond_half_the_side", {0.3f, 0.7f, 0.4f, 0.3f}, {0.0f, 0u, 5.0f}},
        ExtremeCase{
            "one_pixel_track", {0.51f, 0.13f, 1.0f / 64, 1.0f / 48}, {0.01f, 0xFFFFFFFFu, 0.0f}}),
    [](const ::testing::TestParamInfo<ExtremeCase>& info) { return std::string(info.param.name); });

// A size the engine cannot draw is refused; a frame of another size or format is not drawn into.
TEST(MixCpuCompositorTest, RefusesBadSizesAndFrames) {
    using namespace zerivo::nerbo;
    MixCpuCompositor compositor;
    for (const auto& [w, h] : {std::pair{0, 10}, std::pair{10, -1}, std::pair{16385, 8}}) {
        MixCpuLayout layout;
        layout.width = w;
        layout.height = h;
        EXPECT_EQ(compositor.Configure(layout), kMixLayoutSizeError) << w << "x" << h;
    }
    MixCpuLayout layout;
    layout.width = 32;
    layout.height = 32;
    ASSERT_EQ(compositor.Configure(layout), 0);
    auto small = ToShared(MakeRefPtr<VideoFrame>(16, 16, VideoFrame::Strides{16, 8, 8, 0},
                                                 IMAGE_FORMAT_YUV420P, 0, 0));
    auto nv12 = ToShared(
        MakeRefPtr<VideoFrame>(32, 32, VideoFrame::Strides{32, 32, 0, 0}, IMAGE_FORMAT_NV12, 0, 0));
    EXPECT_FALSE(compositor.Compose({}, *small));
    EXPECT_FALSE(compositor.Compose({}, *nv12));
}

// ---- CPU against GL ----

struct TrackSetup {
    LayoutParam rect;
    PureColorBorderParam border;
    const char* clip;
    int32_t displayMode;  // 1 crop to fill, 2 fit, other values stretch
};

struct ComposeCase {
    const char* name;
    int32_t width;
    int32_t height;
    std::vector<TrackSetup> tracks;
    int32_t pictureMode;  // -1: no background picture
};

class MixCpuComposeTest : public ::testing::TestWithParam<ComposeCase> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("mix_cpu_compose");
        const std::string wide = testkit::ShellQuote(dir_->File("wide.mp4"));
        const std::string src = "-f lavfi -i testsrc2=size=640x360:rate=25:duration=0.4 ";
        ready_ = testkit::FfmpegChains({
            {src + "-c:v libx264 -pix_fmt yuv420p " + wide,
             "-i " + wide + " -c copy -metadata:s:v:0 rotate=90 " +
                 testkit::ShellQuote(dir_->File("turned.mp4"))},
            {"-f lavfi -i testsrc2=size=160x90:rate=25:duration=0.4 -c:v libx264 -pix_fmt "
             "yuv420p " +
             testkit::ShellQuote(dir_->File("small.mp4"))},
            {"-f lavfi -i testsrc2=size=320x180:rate=25:duration=0.4 -vf "
             "scale=out_color_matrix=bt709:out_range=full,format=yuvj420p -c:v libx264 "
             "-color_range pc -colorspace bt709 -color_primaries bt709 -color_trc bt709 " +
             testkit::ShellQuote(dir_->File("full709.mp4"))},
            {"-f lavfi -i smptebars=size=320x240:rate=25:duration=0.4 -c:v libx264 -pix_fmt "
             "yuv420p " +
             testkit::ShellQuote(dir_->File("bars.mp4"))},
        });
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static mixtest::ComposeSetup Setup(const ComposeCase& c) {
        mixtest::ComposeSetup setup;
        setup.width = c.width;
        setup.height = c.height;
        uint32_t id = 1;
        for (const TrackSetup& t : c.tracks) {
            const std::string file = dir_->File(t.clip);
            zerivo::nerbo::FFmpegDemuxer demuxer;
            EXPECT_EQ(demuxer.Init(file), 0) << file;
            const zerivo::nerbo::VideoStreamParam video = demuxer.GetStreamParam().video;
            demuxer.UnInit();
            Track track(id, t.rect, false);
            track.SetBorder(t.border);
            track.AddStream(track.MakeStream(file, int32_t(id), 0, 400000),
                            {t.displayMode, video.width, video.height, video.rotation});
            setup.tracks.push_back(track);
            ++id;
        }
        if (c.pictureMode >= 0) {
            // A gradient with its alpha falling off to the right.
            constexpr int32_t kW = 97, kH = 61;
            auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(kW) * kH * 4);
            for (int32_t y = 0; y < kH; ++y) {
                for (int32_t x = 0; x < kW; ++x) {
                    uint8_t* p = &(*pixels)[(size_t(y) * kW + size_t(x)) * 4];
                    p[0] = uint8_t(255 * x / (kW - 1));
                    p[1] = uint8_t(255 * y / (kH - 1));
                    p[2] = uint8_t((x * 7 + y * 3) & 0xFF);
                    p[3] = uint8_t(255 - 200 * x / (kW - 1));
                }
            }
            setup.picture = pixels;
            setup.pictureWidth = kW;
            setup.pictureHeight = kH;
            setup.pictureMode = c.pictureMode;
        }
        return setup;
    }

    static testkit::TempDir* dir_;
    static bool ready_;
};

testkit::TempDir* MixCpuComposeTest::dir_ = nullptr;
bool MixCpuComposeTest::ready_ = false;

// Regions of the output: the background (label 0) and the inside of each track's rectangle
// (label 1 + track), each kept 2 pixels clear of every rectangle edge (-1), later tracks over
// earlier ones.
std::vector<int> RegionLabels(const ComposeCase& c) {
    std::vector<int> labels(size_t(c.width) * size_t(c.height), 0);
    for (size_t t = 0; t < c.tracks.size(); ++t) {
        const LayoutParam& r = c.tracks[t].rect;
        const double x0 = (r.centerX - r.width / 2) * c.width,
                     x1 = (r.centerX + r.width / 2) * c.width;
        const double y0 = (r.centerY - r.height / 2) * c.height,
                     y1 = (r.centerY + r.height / 2) * c.height;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                const bool near = px > x0 - 2 && px < x1 + 2 && py > y0 - 2 && py < y1 + 2;
                const bool inside = px > x0 + 2 && px < x1 - 2 && py > y0 + 2 && py < y1 - 2;
                if (inside) {
                    labels[size_t(y) * c.width + x] = int(t) + 1;
                } else if (near) {
                    labels[size_t(y) * c.width + x] = -1;
                }
            }
        }
    }
    return labels;
}

// PSNR of the samples of `plane` (0 Y, 1 U, 2 V) of two packed I420 pictures where the label
// is `label` (a chroma sample counts when its whole block has it); 999 when equal, -1 when the
// region is empty.
double LabelPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                 const std::vector<int>& labels, int width, int height, int plane, int label) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const size_t offset =
        plane == 0 ? 0 : size_t(width) * height + (plane == 2 ? size_t(cw) * ch : 0);
    const int w = plane == 0 ? width : cw, h = plane == 0 ? height : ch;
    double sum = 0;
    size_t n = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool in = true;
            const int s = plane == 0 ? 1 : 2;
            for (int yy = y * s; yy < std::min(y * s + s, height); ++yy) {
                for (int xx = x * s; xx < std::min(x * s + s, width); ++xx) {
                    in = in && labels[size_t(yy) * width + xx] == label;
                }
            }
            if (!in) continue;
            const size_t at = offset + size_t(y) * w + x;
            const double d = double(a[at]) - double(b[at]);
            sum += d * d;
            ++n;
        }
    }
    if (n == 0) return -1;
    if (sum == 0) return 999;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

TEST_P(MixCpuComposeTest, MatchesTheGlPathInEveryRegion) {
    ASSERT_TRUE(ready_);
    const ComposeCase& c = GetParam();
    constexpr size_t kFrames = 4;
    const mixtest::ComposeSetup setup = Setup(c);
    const auto drawn = mixtest::ComposeFrames(setup, true, kFrames);
    const auto composed = mixtest::ComposeFrames(setup, false, kFrames);
    ASSERT_EQ(drawn.size(), kFrames);
    ASSERT_EQ(composed.size(), kFrames);
    const std::vector<int> labels = RegionLabels(c);
    for (size_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(drawn[i].size(), composed[i].size());
        const double whole =
            testkit::Psnr(drawn[i].data(), composed[i].data(), size_t(c.width) * c.height);
        std::printf("%s frame %zu: whole luma %.1f dB;", c.name, i, whole);
        for (int label = 0; label <= int(c.tracks.size()); ++label) {
            std::printf(" %s",
                        label == 0 ? "background" : ("track " + std::to_string(label)).c_str());
            for (int plane = 0; plane < 3; ++plane) {
                const double db =
                    LabelPsnr(drawn[i], composed[i], labels, c.width, c.height, plane, label);
                std::printf(" %.1f", db);
                if (db < 0) continue;  // no such region in this layout
                EXPECT_GE(db, 40.0) << "frame " << i << " region " << label << " plane " << plane;
            }
            std::printf(";");
        }
        std::printf("\n");
    }
}

const PureColorBorderParam kNoBorder{};

INSTANTIATE_TEST_SUITE_P(
    Layouts, MixCpuComposeTest,
    ::testing::Values(
        // Crop to fill on the left; fit inside with a border on the right.
        ComposeCase{"cropped_and_fitted_with_a_border",
                    240,
                    160,
                    {{{0.25f, 0.5f, 0.5f, 1.0f}, kNoBorder, "wide.mp4", 1},
                     {{0.75f, 0.5f, 0.5f, 1.0f}, {0.02f, 0xFFE0A030u, 0.0f}, "wide.mp4", 2}},
                    -1},
        // A small clip stretched and enlarged; a large one shrunk 3 times into a rectangle whose
        // edges fall between pixels.
        ComposeCase{"enlarged_and_shrunk_at_fractional_edges",
                    240,
                    160,
                    {{{0.3f, 0.5f, 0.6f, 1.0f}, kNoBorder, "small.mp4", 0},
                     {{0.713f, 0.418f, 0.37f, 0.53f}, kNoBorder, "wide.mp4", 2}},
                    -1},
        // A clip stored turned a quarter, cropped and fitted by its displayed sides.
        ComposeCase{"turned_clip",
                    240,
                    160,
                    {{{0.25f, 0.5f, 0.5f, 1.0f}, kNoBorder, "turned.mp4", 1},
                     {{0.75f, 0.5f, 0.5f, 1.0f}, kNoBorder, "turned.mp4", 2}},
                    -1},
        // A half-transparent border with rounded corners over another track, which shows
        // through the corners.
        ComposeCase{"rounded_border_over_another_track",
                    240,
                    160,
                    {{{0.5f, 0.5f, 1.0f, 1.0f}, kNoBorder, "wide.mp4", 1},
                     {{0.55f, 0.45f, 0.5f, 0.6f}, {0.03f, 0x80FF2040u, 0.08f}, "small.mp4", 2}},
                    -1},
        // A full-range BT.709 clip and colour bars, whose colours take the frame's matrix.
        ComposeCase{"full_range_bt709_and_bars",
                    240,
                    160,
                    {{{0.25f, 0.5f, 0.5f, 1.0f}, kNoBorder, "full709.mp4", 1},
                     {{0.75f, 0.5f, 0.5f, 1.0f}, kNoBorder, "bars.mp4", 1}},
                    -1},
        // A background picture fitted inside, then cropped to fill, with a track over it.
        ComposeCase{"background_picture_fitted",
                    240,
                    160,
                    {{{0.7f, 0.6f, 0.3f, 0.4f}, kNoBorder, "small.mp4", 2}},
                    1},
        ComposeCase{"background_picture_cropped",
                    240,
                    160,
                    {{{0.7f, 0.6f, 0.3f, 0.4f}, {0.01f, 0xFF30C0E0u, 0.0f}, "small.mp4", 2}},
                    0},
        // An odd output size: the last chroma column and row cover one luma pixel.
        ComposeCase{"odd_output_size",
                    241,
                    161,
                    {{{0.31f, 0.47f, 0.55f, 0.81f}, {0.015f, 0xFF20FF20u, 0.0f}, "wide.mp4", 2},
                     {{0.8f, 0.7f, 0.39f, 0.6f}, kNoBorder, "small.mp4", 1}},
                    -1}),
    [](const ::testing::TestParamInfo<ComposeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mix_composer_test
