// The mix layout's scenes drawn by the real render plugin from decoded clips, against ffmpeg:
// display mode 1 matches `force_original_aspect_ratio=increase,crop`, mode 2 matches `decrease`
// over the background colour, and a clip turned by 90 degrees is fitted by its displayed sides.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/layout/tests/support/RenderPluginTestSupport.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/tools/mix_composer/MixLayout.h"
#include "engine/tools/mix_composer/Track.h"
#include "renderer/options/BufferOutputOption.h"
#include "testing/TestKit.h"

namespace mix_composer_test {
namespace {

using zerivo::nerbo::LayoutParam;
using zerivo::nerbo::MixLayout;
using zerivo::nerbo::MixStreamEntry;
using zerivo::nerbo::Track;

constexpr uint32_t kDrawnWidth = 240;
constexpr uint32_t kDrawnHeight = 160;
constexpr size_t kDrawnFrames = 4;

// Y-plane PSNR of the columns [x0, x1) of two packed I420 pictures of the drawn size.
double DrawnColumnsPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t x0,
                        uint32_t x1) {
    std::vector<uint8_t> ra, rb;
    for (uint32_t y = 0; y < kDrawnHeight; ++y) {
        for (uint32_t x = x0; x < x1; ++x) {
            ra.push_back(a[size_t(y) * kDrawnWidth + x]);
            rb.push_back(b[size_t(y) * kDrawnWidth + x]);
        }
    }
    return testkit::Psnr(ra.data(), rb.data(), ra.size());
}

class MixLayoutDrawnTest : public layout_test::RenderChainTest {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("mix_layout_drawn");
        const std::string src = "-f lavfi -i testsrc2=size=320x180:rate=25:duration=0.4 ";
        const std::string wide = testkit::ShellQuote(dir_->File("wide.mp4"));
        ASSERT_TRUE(testkit::FfmpegChains({{
            src + "-c:v libx264 -pix_fmt yuv420p " + wide,
            "-i " + wide + " -c copy -metadata:s:v:0 rotate=90 " +
                testkit::ShellQuote(dir_->File("turned.mp4")),
        }}));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Draws a 240x160 mix of `tracks` over 0x123456; the frames.
    std::vector<std::vector<uint8_t>> DrawTracks(const std::vector<Track>& tracks) {
        MixLayout layout;
        EXPECT_EQ(layout.OnChange(int32_t(kDrawnWidth), int32_t(kDrawnHeight)), 0);
        layout.SetBackgroundColor(0x123456);
        auto output = std::make_shared<zerivo::nerbo::BufferOutputOption>();
        output->pixelBuffer = 0;
        output->pixelFormat = 9;
        output->width = kDrawnWidth;
        output->height = kDrawnHeight;
        output->fps = 25;
        output->duration = 400000;
        uint32_t outputId = 0;
        layout.SetOutputOption(&outputId, output);
        MixLayout::StreamActionMap map;
        std::vector<zerivo::nerbo::FileStreamTrack> streams;
        for (const Track& track : tracks) {
            layout.AddTrack(track, &map);
            for (const auto& s : track.GetStreams()) streams.push_back(s);
        }
        SetUpChain(streams);
        auto scene = layout.Request();
        EXPECT_TRUE(scene);
        std::vector<std::vector<uint8_t>> frames;
        if (!scene) return frames;
        EXPECT_EQ(render_->RenderReqScene(scene), 0);
        PreparePlay(1);
        EXPECT_TRUE(testkit::WaitUntilCount([&] { return sink_->FrameCount(); }, kDrawnFrames));
        for (const auto& frame : sink_->Frames()) frames.push_back(layout_test::PackedI420(*frame));
        TearDown();
        return frames;
    }

    // `file` alone in the left half.
    std::vector<std::vector<uint8_t>> Draw(const std::string& file, MixStreamEntry entry) {
        Track track(1, LayoutParam{0.25f, 0.5f, 0.5f, 1.0f}, false);
        track.AddStream(track.MakeStream(file, 0, 0, 400000), entry);
        return DrawTracks({track});
    }

    static std::vector<std::vector<uint8_t>> Reference(const std::string& file,
                                                       const std::string& fit) {
        return layout_test::FfmpegFrames(file, "yuv420p", kDrawnWidth * kDrawnHeight * 3 / 2,
                                         fit + ",pad=240:160:(120-iw)/2:(oh-ih)/2:color=0x123456");
    }

    static testkit::TempDir* dir_;
};

testkit::TempDir* MixLayoutDrawnTest::dir_ = nullptr;

const std::string kDrawnCrop =
    "scale=120:160:force_original_aspect_ratio=increase:flags=bilinear,crop=120:160";
const std::string kDrawnFit = "scale=120:160:force_original_aspect_ratio=decrease:flags=bilinear";
const std::string kDrawnStretch = "scale=120:160:flags=bilinear";

// Each case draws through a chain of its own (the fixture's core ends with its chain).
struct DrawnCase {
    const char* name;
    const char* file;
    int32_t displayMode;
    int32_t rotation;  // as the demuxer reports it
    std::string fit;   // ffmpeg's picture of the left half
    // The turned clip is drawn through the GL quarter turn, whose sampling of testsrc2's hard
    // edges differs from ffmpeg's transpose by up to half a pixel; a stretched or unturned
    // picture scores below 17 dB in every case.
    double minTrackDb;
};

class MixLayoutDrawnCaseTest : public MixLayoutDrawnTest,
                               public ::testing::WithParamInterface<DrawnCase> {};

TEST_P(MixLayoutDrawnCaseTest, LeftHalfMatchesFfmpegAndTheRestIsBackground) {
    const DrawnCase& c = GetParam();
    const std::string file = dir_->File(c.file);
    // The entry holds the sides and the turn as the demuxer reports them.
    zerivo::nerbo::FFmpegDemuxer demuxer;
    ASSERT_EQ(demuxer.Init(file), 0);
    const zerivo::nerbo::VideoStreamParam video = demuxer.GetStreamParam().video;
    demuxer.UnInit();
    EXPECT_EQ(video.rotation, c.rotation);
    const auto drawn = Draw(file, {c.displayMode, video.width, video.height, video.rotation});
    const auto want = Reference(file, c.fit);
    const auto stretched = Reference(file, kDrawnStretch);
    ASSERT_GE(drawn.size(), kDrawnFrames);
    ASSERT_GE(want.size(), kDrawnFrames);
    for (size_t i = 0; i < kDrawnFrames; ++i) {
        const double track = DrawnColumnsPsnr(drawn[i], want[i], 0, 120);
        const double other = DrawnColumnsPsnr(drawn[i], stretched[i], 0, 120);
        const double background = DrawnColumnsPsnr(drawn[i], want[i], 120, 240);
        std::printf("%s frame %zu: track %.1f dB (a stretch: %.1f dB), background %.1f dB\n",
                    c.name, i, track, other, background);
        EXPECT_GE(track, c.minTrackDb) << "frame " << i;
        EXPECT_GE(background, 40.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MixLayoutDrawnCaseTest,
    ::testing::Values(
        DrawnCase{"mode_1_crops_to_fill", "wide.mp4", 1, 0, kDrawnCrop, 35.0},
        DrawnCase{"mode_2_fits_inside", "wide.mp4", 2, 0, kDrawnFit, 33.0},
        DrawnCase{"turned_clip_cropped_by_displayed_sides", "turned.mp4", 1, 270, kDrawnCrop, 26.0},
        DrawnCase{"turned_clip_fitted_by_displayed_sides", "turned.mp4", 2, 270, kDrawnFit, 22.0}),
    [](const ::testing::TestParamInfo<DrawnCase>& info) { return std::string(info.param.name); });

// Y-plane PSNR of the rectangle [x0, x1) x [y0, y1) of two packed I420 pictures of the drawn size.
double DrawnRectPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t x0,
                     uint32_t x1, uint32_t y0, uint32_t y1) {
    std::vector<uint8_t> ra, rb;
    for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = x0; x < x1; ++x) {
            ra.push_back(a[size_t(y) * kDrawnWidth + x]);
            rb.push_back(b[size_t(y) * kDrawnWidth + x]);
        }
    }
    return testkit::Psnr(ra.data(), rb.data(), ra.size());
}

// The right track fitted inside its half with a border of 4.8 pixels over its edges: the picture
// inside the border as ffmpeg fits it (drawn once at its place, not squeezed into the border),
// the background in its bars, and the border in its exact colour.
TEST_F(MixLayoutDrawnTest, TwoTracksSideBySideWithABorderOnTheRight) {
    const std::string file = dir_->File("wide.mp4");
    Track left(1, LayoutParam{0.25f, 0.5f, 0.5f, 1.0f}, false);
    left.AddStream(left.MakeStream(file, 0, 0, 400000), {1, 320, 180, 0});
    Track right(2, LayoutParam{0.75f, 0.5f, 0.5f, 1.0f}, false);
    right.SetBorder({0.02f, 0xFFE0A030u, 0.0f});  // 4.8 pixels of orange
    right.AddStream(right.MakeStream(file, 1, 0, 400000), {2, 320, 180, 0});
    const auto drawn = DrawTracks({left, right});
    const auto want = layout_test::FfmpegFrames(
        file, "yuv420p", kDrawnWidth * kDrawnHeight * 3 / 2,
        "split[a][b];[a]" + kDrawnCrop + "[l];[b]" + kDrawnFit +
            "[r];color=c=0x123456:s=240x160[bg];[bg][l]overlay=0:0:shortest=1[x];"
            "[x][r]overlay=120:(160-h)/2,drawbox=x=120:y=0:w=120:h=160:color=0xE0A030:t=5");
    ASSERT_GE(drawn.size(), kDrawnFrames);
    ASSERT_GE(want.size(), kDrawnFrames);
    // Limited-range BT.601 of the border colour, rounded.
    const int wantY = 159, wantU = 69, wantV = 164;
    const size_t luma = size_t(kDrawnWidth) * kDrawnHeight;
    for (size_t i = 0; i < kDrawnFrames; ++i) {
        const double leftDb = DrawnRectPsnr(drawn[i], want[i], 0, 120, 0, 160);
        // The picture (120 x 67.5 at rows 46.25 to 113.75, where ffmpeg's is 67 whole rows, as in
        // the fit case above), clear of the border and of its own top and bottom rows.
        const double picture = DrawnRectPsnr(drawn[i], want[i], 128, 232, 48, 112);
        // The background in the bars above and below it.
        const double bars = std::min(DrawnRectPsnr(drawn[i], want[i], 128, 232, 8, 44),
                                     DrawnRectPsnr(drawn[i], want[i], 128, 232, 116, 152));
        std::printf("frame %zu: left %.1f dB, right picture %.1f dB, bars %.1f dB\n", i, leftDb,
                    picture, bars);
        EXPECT_GE(leftDb, 35.0) << i;
        EXPECT_GE(picture, 33.0) << i;
        EXPECT_GE(bars, 45.0) << i;
        // The border's solid part: its top band and its left and right edges, every sample.
        const auto expectColour = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
            for (uint32_t y = y0; y < y1; ++y) {
                for (uint32_t x = x0; x < x1; ++x) {
                    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                    EXPECT_NEAR(drawn[i][y * kDrawnWidth + x], wantY, 1);
                    const size_t c = luma + (y / 2) * (kDrawnWidth / 2) + x / 2;
                    EXPECT_NEAR(drawn[i][c], wantU, 1);
                    EXPECT_NEAR(drawn[i][c + luma / 4], wantV, 1);
                }
            }
        };
        expectColour(120, 0, 240, 4);
        expectColour(120, 0, 124, 160);
        expectColour(236, 0, 240, 160);
    }
}

}  // namespace
}  // namespace mix_composer_test
