// Editor layout scenes drawn for real: pool -> render plugin (export, mode 1) -> sink, over
// ffmpeg-made 720x1280 clips, against ffmpeg's xfade, overlay, scale, hflip and box blur.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/layout/EditorLayoutOptions.h"
#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/tests/support/RawVideoPipe.h"
#include "engine/layout/tests/support/RenderPluginTestSupport.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/TransitionDeprecatedOption.h"
#include "testing/TestKit.h"

namespace layout_test {
namespace {

using namespace zerivo::nerbo;

constexpr uint32_t kWidth = 720;
constexpr uint32_t kHeight = 1280;
// Packed I420 is a full-size Y plane followed by two planes of a quarter of its size, so a frame
// takes 720 * 1280 * 3 / 2 = 1,382,400 bytes. The reference pipe is cut into pictures by this
// number, so it has to agree with the yuv420p raw video that Reference asks ffmpeg for.
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;

// A pip as the editor engine fills it: layout flag set, fit inside, its clip's span.
std::shared_ptr<VideoStreamOption> PipOption(const FileStreamTrack& track, float centerX,
                                             float centerY, float scale) {
    auto option = FillStreamOption(track, kWidth, kHeight);
    option->ignoreFillMode = 1;
    // Centre first, then size, all as fractions of the window: the 720x640 pip gives a size of 1.0
    // x 0.5. The float casts matter, as 640 / 1280 in integers would be 0. The scale stays a
    // separate factor and is not multiplied in here.
    option->displayRect = {centerX, centerY, float(track.mWidth) / kWidth,
                           float(track.mHeight) / kHeight};
    option->scale = scale;
    option->start = track.mStartTime;
    option->duration = track.mEndTime - track.mStartTime;
    return option;
}

// The rate of 25 matches the clips (r=25) and gives the 40,000 us between frames that the tests
// check. The duration has to fit the frame count a test asks for: 5,000,000 us for 125 frames,
// 1,000,000 us for 25.
std::shared_ptr<BufferOutputOption> I420Output(int64_t durationUs) {
    auto option = std::make_shared<BufferOutputOption>();
    option->pixelBuffer = 0;
    option->pixelFormat = 9;
    option->width = kWidth;
    option->height = kHeight;
    option->fps = 25;
    option->duration = durationUs;
    return option;
}

// Fixture of the drawn scenes. The clips are made once for the suite and shared through the static
// dir_; a test then builds a layout, runs it through Export and holds the frames against the
// ffmpeg run described by Reference.
class EditorLayoutDrawnTest : public RenderChainTest {
  protected:
    // All clips run at 25 fps, so frame n of a clip and frame n of an export show the same moment.
    // The pip clip is 720x640, half the window's height: centred at full width, it leaves 320 rows
    // free above and below, which both the overlay and the blur test count on.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        const std::string x264 = " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p ";
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=s=720x1280:r=25:d=3" + x264 +
                                    testkit::ShellQuote(dir_->File("a.mp4"))));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i smptebars=s=720x1280:r=25:d=3" + x264 +
                                    testkit::ShellQuote(dir_->File("b.mp4"))));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i smptebars=s=720x640:r=25:d=1" + x264 +
                                    testkit::ShellQuote(dir_->File("pip.mp4"))));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The ffmpeg run giving the first `count` frames of `graph` over the inputs, as packed I420 of
    // the layout size on its standard output.
    static std::string Reference(const std::vector<std::string>& inputs, const std::string& graph,
                                 size_t count) {
        std::string command = "ffmpeg -nostdin -v error";
        // The order of the inputs decides the labels in the graph: the first file is [0], the
        // second [1].
        for (const auto& input : inputs) command += " -i " + testkit::ShellQuote(dir_->File(input));
        // The format filter is joined to the graph with a comma, so the graph has to end in a
        // filter without an output label. "[0]pad=720:1280:0:320" becomes
        // "[0]pad=720:1280:0:320,format=yuv420p".
        return command + " -filter_complex " + testkit::ShellQuote(graph + ",format=yuv420p") +
               " -frames:v " + std::to_string(count) + " -f rawvideo -";
    }

    // Exports the layout's scene over `tracks` and collects `count` frames.
    std::vector<std::shared_ptr<VideoFrame>> Export(NerboEditorLayout& layout,
                                                    const std::vector<FileStreamTrack>& tracks,
                                                    size_t count) {
        SetUpChain(tracks);
        auto scene = layout.Request();
        // gtest's ASSERT macros need a function returning void, so a null scene is reported here
        // and then left by hand. The caller gets an empty vector and stops at its own check of the
        // frame count.
        EXPECT_TRUE(scene);
        if (!scene) return {};
        EXPECT_EQ(render_->RenderReqScene(scene), 0);
        PreparePlay(1);
        EXPECT_TRUE(testkit::WaitUntilCount([&] { return sink_->FrameCount(); }, count));
        // The wait above ends as soon as the count is reached. The extra 200 ms give surplus
        // frames time to arrive, so that an export running past its duration shows up as a wrong
        // size.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return sink_->Frames();
    }

    // Each frame against the reference run's: luma PSNR at least `inside` for frames [from, to),
    // else `outside`; chroma at least 30 dB.
    static void Compare(const std::vector<std::shared_ptr<VideoFrame>>& frames,
                        const std::string& reference, size_t count, size_t from, size_t to,
                        double inside, double outside) {
        // Fatal, because the loop below indexes the frames up to count.
        ASSERT_EQ(frames.size(), count);
        RawVideoPipe pipe(reference, kFrameBytes);
        std::vector<uint8_t> picture, expected;
        for (size_t n = 0; n < count; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            ASSERT_TRUE(pipe.Next(expected)) << "the reference ends";
            // At 25 fps frame n lies at n * 40,000 us: frame 50 at 2,000,000, where the fade
            // test's transition starts.
            EXPECT_EQ(frames[n]->pts, int64_t(n) * 40000);
            PackI420(*frames[n], picture);
            const PlanePsnr psnr = ComparePackedI420(picture, expected, kWidth, kHeight);
            // The range is half open. With from and to both 0 no frame falls inside it, so
            // `outside` applies to the whole run; callers without a transition pass 0.0 for
            // `inside`.
            EXPECT_GE(psnr.y, n >= from && n < to ? inside : outside);
            EXPECT_GE(psnr.u, 30.0);
            EXPECT_GE(psnr.v, 30.0);
        }
        EXPECT_EQ(pipe.Close(), 0);
    }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> EditorLayoutDrawnTest::dir_;

// Clip a covers 0-3 s and clip b 2-5 s, so they share one second and the scene lasts 5 s, or 125
// frames. The fade fills that shared second, as xfade does with offset 2 and duration 1. Frames 50
// to 74 are the mixed ones and need 35 dB; the others show a single clip and need 40.
TEST_F(EditorLayoutDrawnTest, FadeTransitionMatchesXfade) {
    const FileStreamTrack a = PlacedTrack(dir_->File("a.mp4"), 1, 0, 3'000'000, 720, 1280);
    const FileStreamTrack b = PlacedTrack(dir_->File("b.mp4"), 2, 2'000'000, 3'000'000, 720, 1280);
    NerboEditorLayout layout;
    ASSERT_EQ(layout.Init(kWidth, kHeight), 0);
    // The transition names its streams by the ids AddStream writes here, not by the track ids 1
    // and 2.
    uint32_t first = 0, second = 0;
    layout.AddStream(&first, FillStreamOption(a, kWidth, kHeight));
    layout.AddStream(&second, FillStreamOption(b, kWidth, kHeight));
    auto fade = std::make_shared<TransitionDeprecatedOption>(kTagOfTransitionFade);
    fade->start = 2'000'000;
    fade->duration = 1'000'000;
    layout.AddTransition(nullptr, first, second, fade);
    layout.SetBufferOutput(nullptr, I420Output(5'000'000));
    const auto frames = Export(layout, {a, b}, 125);
    Compare(frames,
            Reference({"a.mp4", "b.mp4"}, "[0][1]xfade=transition=fade:duration=1:offset=2", 125),
            125, 50, 75, 35.0, 40.0);
}

TEST_F(EditorLayoutDrawnTest, PipMatchesOverlay) {
    struct Case {
        const char* name;
        float centerX, centerY, scale;
        bool flip;
        const char* graph;
        double psnr;
    };
    // Overlay positions follow from centre and size. At full size the 720x640 pip centred in 1280
    // rows starts at (1280 - 640) / 2 = 320. At half size it is 360x320 around (180, 960), so its
    // corner is (180 - 180, 960 - 160) = (0, 800). Mirroring keeps the box in place. The half-size
    // case is the one that resamples the clip, hence its lower bound of 30 dB.
    const Case cases[] = {
        {"fit inside", 0.5f, 0.5f, 1.0f, false, "[0][1]overlay=0:320", 40.0},
        {"half size at (0.25, 0.75)", 0.25f, 0.75f, 0.5f, false,
         "[1]scale=360:320[p];[0][p]overlay=0:800", 30.0},
        {"flipped", 0.5f, 0.5f, 1.0f, true, "[1]hflip[p];[0][p]overlay=0:320", 40.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileStreamTrack main = PlacedTrack(dir_->File("a.mp4"), 1, 0, 1'000'000, 720, 1280);
        const FileStreamTrack pip = PlacedTrack(dir_->File("pip.mp4"), 2, 0, 1'000'000, 720, 640);
        NerboEditorLayout layout;
        ASSERT_EQ(layout.Init(kWidth, kHeight), 0);
        layout.AddStream(nullptr, FillStreamOption(main, kWidth, kHeight));
        layout.AddPip(nullptr, nullptr, PipOption(pip, c.centerX, c.centerY, c.scale));
        if (c.flip) {
            // The pip is addressed by its track id, the 2 given to PlacedTrack.
            ASSERT_EQ(layout.SetPipFlip(2, true), 0);
        }
        layout.SortPip();
        layout.SetBufferOutput(nullptr, I420Output(1'000'000));
        const auto frames = Export(layout, {main, pip}, 25);
        Compare(frames, Reference({"a.mp4", "pip.mp4"}, c.graph, 25), 25, 0, 0, 0.0, c.psnr);
        // The cases share one test body, so gtest does not renew the fixture between them. The
        // chain is taken down by hand while its members still exist, then the core and the clock
        // are made anew and the rest is left empty for the next Export. gtest calls TearDown once
        // more after the body.
        TearDown();
        core_ = std::make_shared<zerivo::MicroCoreHandler>();
        clock_ = std::make_shared<zerivo::nerbo::Clock>();
        render_.reset();
        pool_.reset();
        sink_.reset();
        events_.reset();
    }
}

TEST_F(EditorLayoutDrawnTest, MvScreenBlendMatchesBlend) {
    // Items 1 (an MV video), 2 (Screen of [1, 3]) and 3 ("main"): the chain screens the MV video
    // with the main composition.
    const FileStreamTrack main = PlacedTrack(dir_->File("a.mp4"), 1, 0, 1'000'000, 720, 1280);
    const FileStreamTrack mv = PlacedTrack(dir_->File("b.mp4"), 9, 0, 1'000'000, 720, 1280);
    NerboEditorLayout layout;
    ASSERT_EQ(layout.Init(kWidth, kHeight), 0);
    layout.AddStream(nullptr, FillStreamOption(main, kWidth, kHeight));
    auto video = std::make_shared<MvBlendOption>();
    video->track = mv;
    video->itemId = 1;
    video->duration = 1'000'000;
    layout.SetMVVideoStream(video);
    auto screen = std::make_shared<MvBlendOption>();
    screen->itemId = 2;
    screen->blendName = "Screen";
    // These are item ids, a numbering of their own beside the track ids 1 and 9. Item 3 is added
    // further down, so an input may be named before it exists.
    screen->inputIds = {1, 3};
    layout.SetMVBlend(screen, 0);
    auto named = std::make_shared<MvBlendOption>();
    named->itemId = 3;
    named->itemName = "main";
    layout.SetMVVideoStream(named);
    layout.SetBufferOutput(nullptr, I420Output(1'000'000));
    const auto frames = Export(layout, {main, mv}, 25);
    // The reference blends in RGB planes, since a screen of YUV planes would shift the colours:
    // two neutral chroma values of 128 would give 255 - 127 * 127 / 255, about 192.
    Compare(
        frames,
        Reference({"a.mp4", "b.mp4"},
                  "[0]format=gbrp[a];[1]format=gbrp[b];[a][b]blend=all_mode=screen:shortest=1", 25),
        25, 0, 0, 0.0, 30.0);
}

TEST_F(EditorLayoutDrawnTest, BlurredBackgroundFillsBandsInItsRange) {
    // A 720x640 clip fitted into 720x1280 with a blur of radius 12 over its first 0.6 s (frames
    // 0-14). There the bands show the clip stretched over the window, blurred 24 px either way
    // (12 taps 2 px apart) and enlarged from its part at x 0.25-0.68, y 0.29-0.72 (the fill's
    // window, cut by 8 x 12/1280); ffmpeg's box blur stands in for the truncated Gaussian. It
    // differs at the bars' edges only: the bands match at about 32 (Y), 36 (U) and 28 (V) dB,
    // while a sharp copy or the same blur 28 rows off score at most 27.6, 32 and 24 dB. Later
    // frames keep the plain black bands.
    const FileStreamTrack clip = PlacedTrack(dir_->File("pip.mp4"), 1, 0, 1'000'000, 720, 640);
    NerboEditorLayout layout;
    ASSERT_EQ(layout.Init(kWidth, kHeight), 0);
    layout.AddStream(nullptr, FillStreamOption(clip, kWidth, kHeight));
    auto blur = std::make_shared<BlurBackgroundOption>();
    // The blur finds its clip by the track id given to PlacedTrack.
    blur->targetStreamId = 1;
    blur->start = 0;
    blur->duration = 600'000;
    blur->blurRadius = 12.0f;
    ASSERT_EQ(layout.AddBlurBackgroundDisplay(blur), 0);
    layout.SetBufferOutput(nullptr, I420Output(1'000'000));
    const auto frames = Export(layout, {clip}, 25);
    ASSERT_EQ(frames.size(), 25u);
    // The crop is the window named above in pixels: x from 0.25 * 720 = 180, 312 wide, so up to
    // 492 / 720 = 0.68; y from 368, 554 high, so up to 922 / 1280 = 0.72. The chroma radius is 12
    // against 24 for luma because those planes have half the size. The sharp clip goes on top
    // last, at row 320.
    RawVideoPipe blurred(Reference({"pip.mp4"},
                                   "[0]split[a][b];[a]scale=720:1280,boxblur=lr=24:lp=1:cr=12:cp=1,"
                                   "crop=312:554:180:368,scale=720:1280[bg];[bg][b]overlay=0:320",
                                   25),
                         kFrameBytes);
    RawVideoPipe plain(Reference({"pip.mp4"}, "[0]pad=720:1280:0:320", 25), kFrameBytes);
    // PSNR of each plane over the band rows (outside the middle half) or the picture rows.
    const auto rowsPsnr = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                             bool bands) {
        double result[3] = {};
        size_t offset = 0;
        for (int plane = 0; plane < 3; ++plane) {
            const uint32_t width = plane ? kWidth / 2 : kWidth;
            const uint32_t height = plane ? kHeight / 2 : kHeight;
            double sum = 0;
            size_t count = 0;
            for (uint32_t row = 0; row < height; ++row) {
                // For luma the bands are rows 0-319 and 960-1279, for chroma 0-159 and 480-639,
                // which is what the centred clip leaves free.
                const bool inBand = row < height / 4 || row >= height * 3 / 4;
                if (inBand != bands) continue;
                const size_t at = offset + size_t(row) * width;
                for (size_t i = at; i < at + width; ++i) {
                    const double d = double(a[i]) - double(b[i]);
                    sum += d * d;
                }
                count += width;
            }
            // No rows counted gives 0 dB, which fails any bound used here; identical rows give 999
            // instead of a division by zero.
            result[plane] = count == 0 ? 0
                            : sum == 0 ? 999
                                       : 10.0 * std::log10(255.0 * 255.0 / (sum / double(count)));
            // Planes lie one after the other: U starts at 720 * 1280 = 921,600 and V 360 * 640 =
            // 230,400 bytes later, at 1,152,000.
            offset += size_t(width) * height;
        }
        return PlanePsnr{result[0], result[1], result[2]};
    };
    std::vector<uint8_t> picture, blurredFrame, plainFrame;
    for (size_t n = 0; n < 25; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        // Both pipes are read for every frame, though a frame is compared with one of them, so
        // that each stays in step with n.
        ASSERT_TRUE(blurred.Next(blurredFrame)) << "the blurred reference ends";
        ASSERT_TRUE(plain.Next(plainFrame)) << "the plain reference ends";
        EXPECT_EQ(frames[n]->pts, int64_t(n) * 40000);
        PackI420(*frames[n], picture);
        // The blur ends at 600,000 us, and 600,000 / 40,000 = 15: frame 15 lies on the end itself
        // and already has plain bands.
        if (n >= 15) {
            const PlanePsnr psnr = ComparePackedI420(picture, plainFrame, kWidth, kHeight);
            EXPECT_GE(psnr.y, 40.0);
            EXPECT_GE(psnr.u, 30.0);
            EXPECT_GE(psnr.v, 30.0);
            continue;
        }
        const PlanePsnr middle = rowsPsnr(picture, blurredFrame, false);
        EXPECT_GE(middle.y, 40.0);
        EXPECT_GE(middle.u, 30.0);
        EXPECT_GE(middle.v, 30.0);
        const PlanePsnr bands = rowsPsnr(picture, blurredFrame, true);
        // Each bound lies between the score of the right blur and that of the wrong pictures named
        // above: 30 between 27.6 and 32 for Y, 33 between 32 and 36 for U, 26 between 24 and 28
        // for V.
        EXPECT_GE(bands.y, 30.0);
        EXPECT_GE(bands.u, 33.0);
        EXPECT_GE(bands.v, 26.0);
    }
    EXPECT_EQ(blurred.Close(), 0);
    EXPECT_EQ(plain.Close(), 0);
}

}  // namespace
}  // namespace layout_test
