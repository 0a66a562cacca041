// The editor layout's export scene (output -> transition group -> blurred-background group ->
// colour equaliser -> clip) skips the GL pass for frames that show one clip unchanged or a fade
// of two, and gives frames within 50 dB of those the GL path gives; frames inside a blur range
// are drawn.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/layout/EditorLayoutOptions.h"
#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/tests/support/RenderPluginTestSupport.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/TransitionDeprecatedOption.h"
#include "testing/TestKit.h"

namespace layout_test {
namespace {

using namespace zerivo::nerbo;

struct Edit {
    const char* name;
    std::vector<FileStreamTrack> tracks;
    // Frames [drawnFrom, drawnTo) compose (transition, blur).
    size_t drawnFrom = 0;
    size_t drawnTo = 0;
    bool fade = false;
    bool blur = false;
    size_t frames = 0;
};

using ExportResult = ChainExport;

// ComparePackedI420(a, b, clip size).y
double LumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    constexpr size_t kLuma = size_t(kEditorClipWidth) * kEditorClipHeight;
    if (a.size() < kLuma * 3 / 2 || b.size() < kLuma * 3 / 2) return 0;
    return Psnr(a.data(), b.data(), kLuma);
}

class EditorExportRun : public RenderChainTest {
  public:
    void TestBody() override {}

    ExportResult Export(const Edit& edit, bool passThrough) {
        NerboEditorLayout layout;
        EXPECT_EQ(layout.Init(kEditorClipWidth, kEditorClipHeight), 0);
        std::vector<uint32_t> ids(edit.tracks.size());
        for (size_t i = 0; i < edit.tracks.size(); ++i) {
            layout.AddStream(&ids[i],
                             FillStreamOption(edit.tracks[i], kEditorClipWidth, kEditorClipHeight));
        }
        if (edit.fade) {
            auto fade = std::make_shared<TransitionDeprecatedOption>(kTagOfTransitionFade);
            fade->start = int64_t(edit.drawnFrom) * kEditorFrameUs;
            fade->duration = int64_t(edit.drawnTo - edit.drawnFrom) * kEditorFrameUs;
            layout.AddTransition(nullptr, ids[0], ids[1], fade);
        }
        if (edit.blur) {
            auto blur = std::make_shared<BlurBackgroundOption>();
            blur->targetStreamId = edit.tracks[0].mid;
            blur->blurRadius = 10.0f;
            blur->start = int64_t(edit.drawnFrom) * kEditorFrameUs;
            blur->duration = int64_t(edit.drawnTo - edit.drawnFrom) * kEditorFrameUs;
            EXPECT_GE(layout.AddBlurBackgroundDisplay(blur), 0);
        }
        return ExportToBuffer(layout, edit.tracks, kEditorClipWidth, kEditorClipHeight, edit.frames,
                              passThrough);
    }
};

class RenderEditorPassThroughTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        // Band-limited content in the RGB gamut: at pixel-sharp saturated edges, or for colours
        // outside the gamut, the GL path's colour round trip itself is far from exact.
        const std::string x264 = " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p ";
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=s=640x360:r=25:d=3,gblur=sigma=1.5" +
                                    x264 + testkit::ShellQuote(dir_->File("a.mp4"))));
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i testsrc2=s=640x360:r=25:d=3,vflip,gblur=sigma=1.5" + x264 +
                            testkit::ShellQuote(dir_->File("b.mp4"))));
    }
    static void TearDownTestSuite() {
        decoded_.clear();
        dir_.reset();
    }

    // The clip's frames as ffmpeg decodes them (packed I420).
    static const std::vector<std::vector<uint8_t>>& Decoded(const std::string& path) {
        auto it = decoded_.find(path);
        if (it == decoded_.end()) {
            it = decoded_
                     .emplace(path, FfmpegFrames(path, "yuv420p",
                                                 kEditorClipWidth * kEditorClipHeight * 3 / 2))
                     .first;
        }
        return it->second;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    static std::map<std::string, std::vector<std::vector<uint8_t>>> decoded_;
};
std::unique_ptr<testkit::TempDir> RenderEditorPassThroughTest::dir_;
std::map<std::string, std::vector<std::vector<uint8_t>>> RenderEditorPassThroughTest::decoded_;

TEST_F(RenderEditorPassThroughTest, FramesWithOneClipUnchangedSkipTheGlPassAndEqualDrawnOnes) {
    const std::string a = dir_->File("a.mp4"), b = dir_->File("b.mp4");
    Edit plain{"one clip", {PlacedTrack(a, 1, 0, 2'000'000, kEditorClipWidth, kEditorClipHeight)}};
    plain.frames = 50;
    // A fade over frames 25 to 49: b's first frame after it is drawn again (a new clip).
    Edit fade{"fade between two clips",
              {PlacedTrack(a, 1, 0, 2'000'000, kEditorClipWidth, kEditorClipHeight),
               PlacedTrack(b, 2, 1'000'000, 2'000'000, kEditorClipWidth, kEditorClipHeight)},
              25,
              50};
    fade.fade = true;
    fade.frames = 75;
    Edit blur{"blurred background over frames 10 to 19",
              {PlacedTrack(a, 1, 0, 2'000'000, kEditorClipWidth, kEditorClipHeight)},
              10,
              20};
    blur.blur = true;
    blur.frames = 50;
    for (const Edit& edit : {plain, fade, blur}) {
        SCOPED_TRACE(edit.name);
        const ExportResult drawn = EditorExportRun().Export(edit, false);
        const ExportResult passed = EditorExportRun().Export(edit, true);
        EXPECT_EQ(drawn.stats.passThrough, 0u);
        // A fade mixes its frames on the CPU; the shapes are known without a proving draw.
        const size_t composing = edit.fade ? 0 : edit.drawnTo - edit.drawnFrom;
        // Drawn: the composing frames only.
        EXPECT_LE(passed.stats.passThrough, edit.frames - composing);
        EXPECT_GE(passed.stats.passThrough, edit.frames - composing - 2);
        ASSERT_EQ(drawn.frames.size(), edit.frames);
        ASSERT_EQ(passed.frames.size(), edit.frames);
        size_t compared = 0;
        std::vector<uint8_t> px, py;
        for (size_t n = 0; n < edit.frames; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            const VideoFrame& x = *drawn.frames[n];
            const VideoFrame& y = *passed.frames[n];
            EXPECT_EQ(y.pts, int64_t(n) * kEditorFrameUs);
            EXPECT_EQ(y.pts, x.pts);
            EXPECT_EQ(y.duration, x.duration);
            EXPECT_EQ(y.format, x.format);
            EXPECT_EQ(y.colorSpace, x.colorSpace);
            EXPECT_EQ(y.colorRange, x.colorRange);
            ASSERT_EQ(y.width, x.width);
            ASSERT_EQ(y.height, x.height);
            PackI420(x, px);
            PackI420(y, py);
            // The decoded frame each run shows is found among the clip's frames at or before the
            // frame's time (a repeated picture shows as an earlier one); the runs are compared
            // when both show the same.
            const int64_t t = int64_t(n) * kEditorFrameUs;
            for (const FileStreamTrack& track : edit.tracks) {
                if (t < track.mStartTime || t >= track.mEndTime) continue;
                const size_t index = size_t((t - track.mStartTime) / kEditorFrameUs);
                const std::vector<std::vector<uint8_t>>& source = Decoded(track.mFilePath);
                ASSERT_LT(index, source.size());
                const auto shown = [&](const std::vector<uint8_t>& frame) {
                    size_t best = index;
                    double bestY = -1;
                    for (size_t back = 0; back <= std::min<size_t>(index, 3); ++back) {
                        const double y = LumaPsnr(frame, source[index - back]);
                        if (y > bestY) bestY = y, best = index - back;
                    }
                    return best;
                };
                // An export waits for each frame: it shows the clip's frame at its time.
                const size_t passedShows = shown(py);
                EXPECT_EQ(passedShows, index);
                if (shown(px) != passedShows) break;
                ++compared;
                // The frames without a GL pass take the GL path's colour round trip.
                const PlanePsnr psnr =
                    ComparePackedI420(px, py, kEditorClipWidth, kEditorClipHeight);
                EXPECT_GE(psnr.y, 50.0);
                EXPECT_GE(psnr.u, 50.0);
                EXPECT_GE(psnr.v, 50.0);
                break;
            }
        }
        EXPECT_GE(compared, edit.frames * 3 / 4);
    }
}

}  // namespace
}  // namespace layout_test
