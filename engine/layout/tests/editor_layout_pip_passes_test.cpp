// The GL work of a picture-in-picture clip in the editor layout's export: a plain clip (neutral
// colours, opaque, unturned, on whole pixels) is converted straight into its box, one draw and
// no clear of its own; any other clip still goes through its full-window input target. The box
// draw gives the copy's picture (45 dB and more) and ffmpeg's scale and overlay.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/tests/support/RawVideoPipe.h"
#include "engine/layout/tests/support/RenderPluginTestSupport.h"
#include "renderer/options/VideoStreamOption.h"
#include "testing/TestKit.h"

namespace layout_test {
namespace {

using namespace zerivo::nerbo;

constexpr uint32_t kPassWidth = 640;
constexpr uint32_t kPassHeight = 360;
constexpr size_t kPassFrames = 10;
constexpr size_t kPassFrameBytes = size_t(kPassWidth) * kPassHeight * 3 / 2;
constexpr int64_t kPassClipUs = 1'000'000;
constexpr int32_t kPassMainId = 1;
constexpr int32_t kPassPipId = 2;
// Half size with its top-left corner on (40, 45): centre (200, 135) of the window.
constexpr float kBoxCenterX = 200.0f / kPassWidth;
constexpr float kBoxCenterY = 135.0f / kPassHeight;
constexpr const char* kBoxGraph = "[1]scale=320:180[p];[0][p]overlay=40:45";

// The clip as the editor service hands one to the layout, edited by the case.
struct PipEdit {
    float centerX = kBoxCenterX;
    float centerY = kBoxCenterY;
    float alpha = 1.0f;
    bool flip = false;
    std::function<void(NerboEditorLayout&)> colours;
};

class PipPassesRun : public RenderChainTest {
  public:
    void TestBody() override {}

    ChainExport Export(const std::string& main, const std::string& pip, const PipEdit* edit) {
        const FileStreamTrack mainTrack =
            PlacedTrack(main, kPassMainId, 0, kPassClipUs, kPassWidth, kPassHeight);
        const FileStreamTrack pipTrack =
            PlacedTrack(pip, kPassPipId, 0, kPassClipUs, kPassWidth, kPassHeight);
        NerboEditorLayout layout;
        EXPECT_EQ(layout.Init(kPassWidth, kPassHeight), 0);
        layout.AddStream(nullptr, FillStreamOption(mainTrack, kPassWidth, kPassHeight));
        std::vector<FileStreamTrack> tracks{mainTrack};
        if (edit) {
            auto option = FillStreamOption(pipTrack, kPassWidth, kPassHeight);
            option->ignoreFillMode = 1;
            option->displayRect = {edit->centerX, edit->centerY, 1.0f, 1.0f};
            option->scale = 0.5f;
            option->alpha = edit->alpha;
            option->start = pipTrack.mStartTime;
            option->duration = pipTrack.mEndTime - pipTrack.mStartTime;
            layout.AddPip(nullptr, nullptr, option);
            // The editor service sets every value, neutral ones included.
            layout.SetBrightness(kPassPipId, 0.5f);
            layout.SetContrast(kPassPipId, 0.25f);
            layout.SetSaturation(kPassPipId, 0.5f);
            layout.SetSharpness(kPassPipId, 0.0f);
            layout.SetVignette(kPassPipId, 0.0f);
            if (edit->colours) edit->colours(layout);
            if (edit->flip) EXPECT_EQ(layout.SetPipFlip(kPassPipId, true), 0);
            layout.SortPip();
            tracks.push_back(pipTrack);
        }
        return ExportToBuffer(layout, tracks, kPassWidth, kPassHeight, kPassFrames, false);
    }
};

class EditorLayoutPipPassesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        const std::string x264 = " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p ";
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=s=640x360:r=25:d=1" + x264 +
                                    testkit::ShellQuote(dir_->File("main.mp4"))));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i smptebars=s=640x360:r=25:d=1" + x264 +
                                    testkit::ShellQuote(dir_->File("pip.mp4"))));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static ChainExport Export(const PipEdit* edit) {
        return PipPassesRun().Export(dir_->File("main.mp4"), dir_->File("pip.mp4"), edit);
    }

    // ffmpeg's first kPassFrames frames of `graph` over the two clips, packed I420.
    static std::vector<std::vector<uint8_t>> Reference(const std::string& graph) {
        const std::string command =
            "ffmpeg -nostdin -v error -i " + testkit::ShellQuote(dir_->File("main.mp4")) + " -i " +
            testkit::ShellQuote(dir_->File("pip.mp4")) + " -filter_complex " +
            testkit::ShellQuote(graph + ",format=yuv420p") + " -frames:v " +
            std::to_string(kPassFrames) + " -f rawvideo -";
        return RawVideoFrames(command, kPassFrameBytes);
    }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> EditorLayoutPipPassesTest::dir_;

// The draw or clear calls of each frame after the first (which also makes the targets), as one
// value when all agree, else -1. Frames handed over on another thread (-1) are skipped.
int64_t SteadyCount(const std::vector<int64_t>& perFrame) {
    int64_t value = -2;
    for (size_t i = 1; i < perFrame.size(); ++i) {
        const int64_t n = perFrame[i];
        if (n < 0) continue;
        if (value == -2) value = n;
        if (n != value) return -1;
    }
    return value;
}

TEST_F(EditorLayoutPipPassesTest, APlainClipIsDrawnIntoItsBoxAloneOthersThroughTheirTarget) {
    const ChainExport bare = Export(nullptr);
    ASSERT_EQ(bare.frames.size(), kPassFrames);
    // The main clip: one draw, 1:1 and opaque, so no clear.
    ASSERT_EQ(SteadyCount(bare.draws), 1);
    ASSERT_EQ(SteadyCount(bare.clears), 0);

    struct Case {
        const char* name;
        PipEdit edit;
        int64_t draws;
        int64_t clears;
    };
    const Case cases[] = {
        {"plain clip on whole pixels", {}, 2, 0},
        {"plain clip mirrored", {.flip = true}, 2, 0},
        // The copy path: the clip 1:1 into its whole target (no clear), then the copy.
        {"half a pixel to the right", {.centerX = 200.5f / kPassWidth}, 3, 0},
        {"alpha below 1", {.alpha = 0.5f}, 3, 0},
        // A stage: the clip into the equaliser's input target, the stage into the copy's; both
        // targets are cleared as they begin, and the stage clears its own again.
        {"brightness",
         {.colours = [](NerboEditorLayout& layout) { layout.SetBrightness(kPassPipId, 0.6f); }},
         4,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChainExport run = Export(&c.edit);
        ASSERT_EQ(run.frames.size(), kPassFrames);
        EXPECT_EQ(SteadyCount(run.draws), c.draws);
        EXPECT_EQ(SteadyCount(run.clears), c.clears);
    }
}

TEST_F(EditorLayoutPipPassesTest, TheBoxDrawGivesTheCopysPictureAndFfmpegs) {
    struct Case {
        const char* name;
        bool flip;
        const char* graph;
    };
    const Case cases[] = {
        {"plain", false, kBoxGraph},
        {"mirrored", true, "[1]scale=320:180,hflip[p];[0][p]overlay=40:45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipEdit box;
        box.flip = c.flip;
        // An alpha a hair below 1 takes the copy path and changes the picture by far less than
        // a level.
        PipEdit copy = box;
        copy.alpha = 0.9999f;
        const ChainExport direct = Export(&box);
        const ChainExport copied = Export(&copy);
        ASSERT_EQ(SteadyCount(direct.draws), 2);
        ASSERT_EQ(SteadyCount(copied.draws), 3);
        const std::vector<std::vector<uint8_t>> reference = Reference(c.graph);
        ASSERT_EQ(reference.size(), kPassFrames);
        ASSERT_EQ(direct.frames.size(), kPassFrames);
        ASSERT_EQ(copied.frames.size(), kPassFrames);
        std::vector<uint8_t> a, b;
        for (size_t n = 0; n < kPassFrames; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            PackI420(*direct.frames[n], a);
            PackI420(*copied.frames[n], b);
            const PlanePsnr same = ComparePackedI420(a, b, kPassWidth, kPassHeight);
            EXPECT_GE(same.y, 45.0);
            EXPECT_GE(same.u, 45.0);
            EXPECT_GE(same.v, 45.0);
            // ffmpeg's bicubic scale against the bilinear one, as the copy path.
            const PlanePsnr ffmpeg = ComparePackedI420(a, reference[n], kPassWidth, kPassHeight);
            EXPECT_GE(ffmpeg.y, 30.0);
            EXPECT_GE(ffmpeg.u, 30.0);
            EXPECT_GE(ffmpeg.v, 30.0);
        }
    }
}

}  // namespace
}  // namespace layout_test
