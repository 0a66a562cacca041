// The editor layout's export scene with a look-up table over the main target (output -> table ->
// the clip's wrappers -> clip) composes its frames on the CPU, without a GL draw, and gives
// frames within 40 dB of those the GL path draws: identity, inverting and sepia tables, at full
// and half intensity, and a table whose time range covers part of the export. Such an export
// never starts the GL driver, not even for the application's set-up and destroy callbacks (they
// wait for GL work, and a drawn export gets them around its draws). A table the CPU does not
// hold (not 512 x 512) is drawn.

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/layout/tests/support/RenderPluginTestSupport.h"
#include "renderer/options/LutOption.h"
#include "testing/TestKit.h"

namespace layout_test {
namespace {

using namespace zerivo::nerbo;

constexpr size_t kFrames = 30;

struct TableCase {
    const char* name;
    std::string table;
    float intensity = 1.0f;
    // The table's span in frames; the whole export when empty.
    size_t from = 0;
    size_t to = 0;
};

class TableExportRun : public RenderChainTest {
  public:
    using RenderChainTest::onChainMade_;
    using RenderChainTest::render_;

    void TestBody() override {}

    ChainExport Export(const std::string& clip, const TableCase& c, bool passThrough) {
        NerboEditorLayout layout;
        EXPECT_EQ(layout.Init(kEditorClipWidth, kEditorClipHeight), 0);
        const FileStreamTrack track =
            PlacedTrack(clip, 1, 0, 2'000'000, kEditorClipWidth, kEditorClipHeight);
        uint32_t id = 0;
        layout.AddStream(&id, FillStreamOption(track, kEditorClipWidth, kEditorClipHeight));
        auto lut = std::make_shared<LutOption>();
        lut->lutPath = c.table;
        lut->intensity = c.intensity;
        lut->start = int64_t(c.from) * kEditorFrameUs;
        lut->duration = c.to > c.from ? int64_t(c.to - c.from) * kEditorFrameUs : 10'000'000;
        layout.SetFilter(NerboEditorLayout::kMainTarget, lut);
        return ExportToBuffer(layout, {track}, kEditorClipWidth, kEditorClipHeight, kFrames,
                              passThrough);
    }
};

class RenderLutPassThroughTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        // Band-limited content in the RGB gamut, as the colour round trip is compared.
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=640x360:r=25:d=2,gblur=sigma=1.5 -c:v libx264 -preset "
            "ultrafast -g 25 -pix_fmt yuv420p " +
            testkit::ShellQuote(dir_->File("clip.mp4"))));
        // The identity in the engine's layout (entry levels round(i * 255 / 63)), then through
        // each filter.
        const std::string level = "floor(%s*255/63+0.5)";
        auto at = [&](const std::string& index) {
            std::string text = level;
            text.replace(text.find("%s"), 2, index);
            return text;
        };
        const std::string identity = "color=c=black:size=512x512:rate=1,format=rgb24,geq=r='" +
                                     at("mod(X,64)") + "':g='" + at("mod(Y,64)") + "':b='" +
                                     at("(floor(Y/64)*8+floor(X/64))") + "'";
        for (const auto& [name, chain] : std::vector<std::pair<std::string, std::string>>{
                 {"identity", "null"},
                 {"negate", "negate"},
                 {"sepia", "colorchannelmixer=.393:.769:.189:0:.349:.686:.168:0:.272:.534:.131"},
             }) {
            ASSERT_TRUE(testkit::Ffmpeg(
                "-f lavfi -i " +
                testkit::ShellQuote(identity + ",format=gbrp," + chain + ",format=rgb24") +
                " -frames:v 1 " + testkit::ShellQuote(dir_->File(name + ".png"))));
        }
        ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(dir_->File("negate.png")) +
                                    " -vf scale=256:256 " +
                                    testkit::ShellQuote(dir_->File("small.png"))));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> RenderLutPassThroughTest::dir_;

// The best of the drawn frames n - 2 .. n against passed frame n, per plane: the drawn path may
// show a clip frame a little late.
PlanePsnr BestMatch(const ChainExport& drawn, const std::vector<uint8_t>& passed, size_t n) {
    PlanePsnr best{0, 0, 0};
    std::vector<uint8_t> packed;
    for (size_t back = 0; back <= std::min<size_t>(n, 2); ++back) {
        PackI420(*drawn.frames[n - back], packed);
        const PlanePsnr psnr =
            ComparePackedI420(packed, passed, kEditorClipWidth, kEditorClipHeight);
        if (std::min({psnr.y, psnr.u, psnr.v}) > std::min({best.y, best.u, best.v})) best = psnr;
    }
    return best;
}

TEST_F(RenderLutPassThroughTest, FramesUnderATableComposeOnTheCpuAsTheGlPathDrawsThem) {
    const std::string clip = dir_->File("clip.mp4");
    const TableCase cases[] = {
        {"identity", dir_->File("identity.png")},
        {"inverting", dir_->File("negate.png")},
        {"sepia", dir_->File("sepia.png")},
        {"inverting at half intensity", dir_->File("negate.png"), 0.5f},
        {"inverting over frames 10 to 19", dir_->File("negate.png"), 1.0f, 10, 20},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChainExport drawn = TableExportRun().Export(clip, c, false);
        const ChainExport passed = TableExportRun().Export(clip, c, true);
        EXPECT_EQ(drawn.stats.passThrough, 0u);
        EXPECT_TRUE(drawn.glStarted);
        // Known from the nodes' settings: no frame needs a proving draw.
        EXPECT_EQ(passed.stats.passThrough, passed.stats.frames);
        EXPECT_FALSE(passed.glStarted);
        for (size_t n = 0; n < passed.draws.size(); ++n) {
            EXPECT_LE(passed.draws[n], 0) << "frame " << n;
        }
        ASSERT_EQ(drawn.frames.size(), kFrames);
        ASSERT_EQ(passed.frames.size(), kFrames);
        std::vector<uint8_t> packed;
        double worst = 999;
        for (size_t n = 0; n < kFrames; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            EXPECT_EQ(passed.frames[n]->pts, drawn.frames[n]->pts);
            PackI420(*passed.frames[n], packed);
            const PlanePsnr psnr = BestMatch(drawn, packed, n);
            worst = std::min({worst, psnr.y, psnr.u, psnr.v});
        }
        EXPECT_GE(worst, 40.0);
    }
}

TEST_F(RenderLutPassThroughTest, SetUpAndDestroyCallbacksWaitForGlWork) {
    const TableCase sepia{"sepia", dir_->File("sepia.png")};
    for (const bool passThrough : {true, false}) {
        SCOPED_TRACE(passThrough ? "composed on the CPU" : "drawn");
        // Calls in order: 'S' set-up, 'D' destroy, each with whether a context was current.
        auto calls = std::make_shared<std::string>();
        auto current = std::make_shared<bool>(true);
        TableExportRun run;
        run.onChainMade_ = [&] {
            auto note = [calls, current](char kind) {
                *calls += kind;
                *current = *current && eglGetCurrentContext() != EGL_NO_CONTEXT;
            };
            ASSERT_EQ(
                run.render_->RenderRequest(std::make_shared<RenderSetCallbackReq>(
                    -1, nullptr, nullptr, nullptr, [note] { note('S'); }, [note] { note('D'); })),
                0);
        };
        const ChainExport result = run.Export(dir_->File("clip.mp4"), sepia, passThrough);
        ASSERT_EQ(result.frames.size(), kFrames);
        // The chain is down: a destroy has come where a set-up did.
        EXPECT_EQ(*calls, passThrough ? "" : "SD");
        EXPECT_EQ(result.glStarted, !passThrough);
        EXPECT_TRUE(*current);
    }
}

TEST_F(RenderLutPassThroughTest, ATableTheCpuDoesNotHoldIsDrawn) {
    const TableCase small{"256 x 256", dir_->File("small.png")};
    const ChainExport passed = TableExportRun().Export(dir_->File("clip.mp4"), small, true);
    ASSERT_EQ(passed.frames.size(), kFrames);
    EXPECT_EQ(passed.stats.passThrough, 0u);
}

}  // namespace
}  // namespace layout_test
