// The editor's export of two clips with a transition: a fade mixes the two decoded frames on the
// CPU (no GL pass) and gives frames within 50 dB of the GL-drawn ones and within 35 dB of
// ffmpeg's xfade; a transition that is not a linear mix is still drawn.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/tests/support/RawVideoPipe.h"
#include "engine/layout/tests/support/RenderPluginTestSupport.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/TransitionDeprecatedOption.h"
#include "testing/TestKit.h"

namespace layout_test {
namespace {

using namespace zerivo::nerbo;

constexpr size_t kClipFrameBytes = kEditorClipWidth * kEditorClipHeight * 3 / 2;
// Clip a over frames [0, 50), clip b over [25, 75), the transition over [25, 50).
constexpr size_t kTimelineFrames = 75;
constexpr size_t kMixFrom = 25;
constexpr size_t kMixTo = 50;

// A clip's first 50 frames placed at frame `fromFrame`.
FileStreamTrack ClipFrom(const std::string& path, int32_t id, size_t fromFrame,
                         uint32_t width = kEditorClipWidth, uint32_t height = kEditorClipHeight) {
    return PlacedTrack(path, id, int64_t(fromFrame) * kEditorFrameUs, 50 * kEditorFrameUs,
                       int32_t(width), int32_t(height));
}

using ExportResult = ChainExport;

class DissolveExportRun : public RenderChainTest {
  public:
    void TestBody() override {}

    ExportResult Export(const std::vector<FileStreamTrack>& tracks, int32_t transitionTag,
                        bool passThrough) {
        NerboEditorLayout layout;
        EXPECT_EQ(layout.Init(kEditorClipWidth, kEditorClipHeight), 0);
        uint32_t ids[2] = {0, 0};
        for (size_t i = 0; i < 2; ++i) {
            layout.AddStream(&ids[i],
                             FillStreamOption(tracks[i], kEditorClipWidth, kEditorClipHeight));
        }
        auto transition = std::make_shared<TransitionDeprecatedOption>(transitionTag);
        transition->start = int64_t(kMixFrom) * kEditorFrameUs;
        transition->duration = int64_t(kMixTo - kMixFrom) * kEditorFrameUs;
        layout.AddTransition(nullptr, ids[0], ids[1], transition);
        return ExportToBuffer(layout, tracks, kEditorClipWidth, kEditorClipHeight, kTimelineFrames,
                              passThrough);
    }
};

class RenderDissolvePassThroughTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        // Band-limited content in the RGB gamut, where the GL path's colour round trip is close
        // to exact; the two clips differ everywhere. Clip c is half the size (scaled to fit).
        const std::string x264 = " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p ";
        const std::string a = dir_->File("a.mp4"), b = dir_->File("b.mp4");
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=s=640x360:r=25:d=2,gblur=sigma=1.5" +
                                    x264 + testkit::ShellQuote(a)));
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i testsrc2=s=640x360:r=25:d=2,vflip,gblur=sigma=1.5" + x264 +
                            testkit::ShellQuote(b)));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=s=320x180:r=25:d=2,gblur=sigma=1" + x264 +
                                    testkit::ShellQuote(dir_->File("c.mp4"))));
        clips_[0] = FfmpegFrames(a, "yuv420p", kClipFrameBytes);
        clips_[1] = FfmpegFrames(b, "yuv420p", kClipFrameBytes);
        int status = -1;
        xfade_ = RawVideoFrames(
            testkit::FfmpegCommand("-i " + testkit::ShellQuote(a) + " -i " +
                                   testkit::ShellQuote(b) +
                                   " -filter_complex '[0:v][1:v]xfade=transition=fade:duration=1:"
                                   "offset=1,format=yuv420p' -f rawvideo -"),
            kClipFrameBytes, &status);
        ASSERT_EQ(status, 0);
    }
    static void TearDownTestSuite() {
        for (auto& clip : clips_) clip.clear();
        xfade_.clear();
        dir_.reset();
    }

    // The decoded frames of the clips an output frame shows: for each clip active at frame n,
    // the frame at n or up to two before it (a repeated picture), whichever mix at the
    // transition's progress is nearest in luma. -1 for a clip not shown.
    static std::array<int, 2> Shown(const std::vector<uint8_t>& frame, size_t n) {
        constexpr size_t kLuma = size_t(kEditorClipWidth) * kEditorClipHeight;
        const size_t first[2] = {0, kMixFrom};
        const size_t end[2] = {kMixTo, kTimelineFrames};
        std::array<std::vector<int>, 2> choices;
        for (size_t c = 0; c < 2; ++c) {
            if (n < first[c] || n >= end[c]) {
                choices[c] = {-1};
                continue;
            }
            const int index = int(n - first[c]);
            for (int back = 0; back <= std::min(index, 2); ++back)
                choices[c].push_back(index - back);
        }
        const double t =
            n < kMixFrom || n >= kMixTo ? 0.0 : double(n - kMixFrom) / double(kMixTo - kMixFrom);
        std::array<int, 2> best{-1, -1};
        double bestError = -1;
        for (int i : choices[0]) {
            for (int j : choices[1]) {
                const uint8_t* a = i >= 0 ? clips_[0][size_t(i)].data() : nullptr;
                const uint8_t* b = j >= 0 ? clips_[1][size_t(j)].data() : nullptr;
                const uint8_t* f = frame.data();
                double error = 0;
                if (a && b) {
                    for (size_t p = 0; p < kLuma; ++p) {
                        const double d = f[p] - (a[p] * (1 - t) + b[p] * t);
                        error += d * d;
                    }
                } else {
                    const uint8_t* only = a ? a : b;
                    for (size_t p = 0; p < kLuma; ++p) {
                        const double d = f[p] - double(only[p]);
                        error += d * d;
                    }
                }
                if (bestError < 0 || error < bestError) bestError = error, best = {i, j};
            }
        }
        return best;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    static std::array<std::vector<std::vector<uint8_t>>, 2> clips_;
    static std::vector<std::vector<uint8_t>> xfade_;
};
std::unique_ptr<testkit::TempDir> RenderDissolvePassThroughTest::dir_;
std::array<std::vector<std::vector<uint8_t>>, 2> RenderDissolvePassThroughTest::clips_;
std::vector<std::vector<uint8_t>> RenderDissolvePassThroughTest::xfade_;

TEST_F(RenderDissolvePassThroughTest, FadeMixesOnTheCpuOtherTransitionsAndClipsDraw) {
    ASSERT_EQ(xfade_.size(), kTimelineFrames);
    struct Case {
        const char* name;
        int32_t tag;
        FileStreamTrack second;
        // Both runs draw frames [kMixFrom, drawnTo).
        size_t drawnTo;
        // Frames the pass-through run draws: only those that compose (a shape known from the
        // nodes' settings needs no proving draw).
        size_t drawn;
    };
    const FileStreamTrack b = ClipFrom(dir_->File("b.mp4"), 2, kMixFrom);
    const FileStreamTrack halfSize = ClipFrom(dir_->File("c.mp4"), 2, kMixFrom, 320, 180);
    const Case cases[] = {
        {"fade", kTagOfTransitionFade, b, kMixFrom, 0},
        {"circle wipe", kTagOfTransitionCircle, b, kMixTo, kMixTo - kMixFrom},
        {"fade to a clip scaled to fit", kTagOfTransitionFade, halfSize, kTimelineFrames,
         kTimelineFrames - kMixFrom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<FileStreamTrack> tracks = {ClipFrom(dir_->File("a.mp4"), 1, 0), c.second};
        const ExportResult drawn = DissolveExportRun().Export(tracks, c.tag, false);
        const ExportResult passed = DissolveExportRun().Export(tracks, c.tag, true);
        ASSERT_EQ(drawn.frames.size(), kTimelineFrames);
        ASSERT_EQ(passed.frames.size(), kTimelineFrames);
        EXPECT_EQ(drawn.stats.passThrough, 0u);
        EXPECT_LE(passed.stats.passThrough, kTimelineFrames - c.drawn);
        EXPECT_GE(passed.stats.passThrough, kTimelineFrames - c.drawn - 2);

        const bool mixedOnCpu = c.drawnTo == kMixFrom;
        size_t compared = 0, againstXfade = 0;
        std::vector<uint8_t> px, py;
        for (size_t n = 0; n < kTimelineFrames; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            const VideoFrame& x = *drawn.frames[n];
            const VideoFrame& y = *passed.frames[n];
            EXPECT_EQ(y.pts, int64_t(n) * kEditorFrameUs);
            EXPECT_EQ(y.pts, x.pts);
            EXPECT_EQ(y.format, x.format);
            EXPECT_EQ(y.colorSpace, x.colorSpace);
            EXPECT_EQ(y.colorRange, x.colorRange);
            ASSERT_EQ(y.width, x.width);
            ASSERT_EQ(y.height, x.height);
            if (n >= kMixFrom && n < c.drawnTo) continue;
            PackI420(x, px);
            PackI420(y, py);
            // An export waits for each frame: every output frame shows the clips' frames at its
            // time.
            const std::array<int, 2> expected = {n < kMixTo ? int(n) : -1,
                                                 n >= kMixFrom ? int(n - kMixFrom) : -1};
            const std::array<int, 2> shown = Shown(py, n);
            EXPECT_EQ(shown, expected);
            if (Shown(px, n) != shown) continue;
            ++compared;
            const PlanePsnr psnr = ComparePackedI420(px, py, kEditorClipWidth, kEditorClipHeight);
            EXPECT_GE(psnr.y, 50.0);
            EXPECT_GE(psnr.u, 50.0);
            EXPECT_GE(psnr.v, 50.0);
            if (n < kMixFrom || n >= kMixTo || shown != expected) continue;
            ++againstXfade;
            const PlanePsnr reference =
                ComparePackedI420(xfade_[n], py, kEditorClipWidth, kEditorClipHeight);
            EXPECT_GE(reference.y, 35.0);
            EXPECT_GE(reference.u, 35.0);
            EXPECT_GE(reference.v, 35.0);
        }
        EXPECT_GE(compared, (kTimelineFrames - (c.drawnTo - kMixFrom)) * 3 / 4);
        if (mixedOnCpu) {
            EXPECT_GE(againstXfade, (kMixTo - kMixFrom) / 2);
        }
    }
}

}  // namespace
}  // namespace layout_test
