// Views in the editor layout's export scene (an image view, a caption of box and glyph) and
// animation effects count only over their spans: every frame outside them skips the GL pass (no
// draw call at all), the frames inside are drawn, and the stream keeps its count, times and
// format, with pictures within 50 dB of those the all-drawn export gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/tests/support/RenderPluginTestSupport.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/CompositeImageOption.h"
#include "renderer/options/CompoundTextOption.h"
#include "renderer/options/GifContainerOption.h"
#include "renderer/options/ImageFileOption.h"
#include "testing/TestKit.h"

namespace layout_test {
namespace {

using namespace zerivo::nerbo;

constexpr size_t kFrames = 50;

// Frames [first, last] of the timeline: a node's span shows at both of its ends.
struct FrameSpan {
    size_t first;
    size_t last;
    int64_t start() const { return int64_t(first) * kEditorFrameUs; }
    int64_t duration() const { return int64_t(last - first) * kEditorFrameUs; }
};

void SetSpan(Option& option, FrameSpan span) {
    option.start = span.start();
    option.duration = span.duration();
    option.width = kEditorClipWidth;
    option.height = kEditorClipHeight;
}

void AddImageView(NerboEditorLayout& layout, const std::string& png, FrameSpan span) {
    auto image = std::make_shared<ImageFileOption>(kTagOfImageFile);
    image->path = png;
    image->centerX = image->centerY = 0.25f;
    image->stickerWidth = image->stickerHeight = 0.25f;
    SetSpan(*image, span);
    uint32_t id = 0;
    layout.AddImageView(&id, image);
    EXPECT_GT(id, 0u);
}

// A caption as the editor lays one out: bubble container, text box with a filled background,
// one glyph (a plain 16 x 16 bitmap), all over `span`.
void AddCaption(NerboEditorLayout& layout, FrameSpan span) {
    auto bubble = std::make_shared<GifContainerOption>();
    bubble->position = {0.5f, 0.75f};
    bubble->size = {0.5f, 0.2f};
    SetSpan(*bubble, span);
    auto box = std::make_shared<CompositeImageOption>();
    box->fillColor = {0.1f, 0.2f, 0.8f, 1.0f};
    SetSpan(*box, span);
    auto glyph = std::make_shared<CompoundTextOption>();
    constexpr uint32_t kSide = 16;
    auto pixels = std::shared_ptr<uint8_t[]>(new uint8_t[kSide * kSide * 4]);
    std::fill_n(pixels.get(), kSide * kSide * 4, uint8_t(255));
    glyph->bitmapPixels = std::shared_ptr<const uint8_t>(pixels, pixels.get());
    glyph->bitmapWidth = glyph->bitmapHeight = kSide;
    glyph->bitmapByteCount = kSide * kSide * 4;
    glyph->plainBitmap = 1;
    glyph->size = {0.2f, 0.6f};
    SetSpan(*glyph, span);
    uint32_t id = 0;
    layout.AddCompoundTextGroup(&id, bubble, box, {glyph});
    EXPECT_GT(id, 0u);
}

// An effect of the animation chain over `span` (the chain runs it while first <= n <= last).
void AddEffect(NerboEditorLayout& layout, FrameSpan span) {
    auto effect = std::make_shared<AnimationFilterOption>(kTagOfSoul);
    effect->start = span.start();
    effect->duration = span.duration() + kEditorFrameUs;
    uint32_t id = 0;
    layout.ApplyAnimationEffect(&id, effect);
    EXPECT_GT(id, 0u);
}

struct Edit {
    const char* name;
    std::vector<FrameSpan> images;
    std::vector<FrameSpan> captions;
    std::vector<FrameSpan> effects;
    // Frames a view shows on.
    std::set<size_t> Viewed() const { return Frames({&images, &captions}); }
    // Frames a view shows on or an effect runs on.
    std::set<size_t> Shown() const { return Frames({&images, &captions, &effects}); }

    static std::set<size_t> Frames(std::initializer_list<const std::vector<FrameSpan>*> lists) {
        std::set<size_t> frames;
        for (const auto* spans : lists) {
            for (const FrameSpan& span : *spans) {
                for (size_t n = span.first; n <= span.last; ++n) frames.insert(n);
            }
        }
        return frames;
    }
};

class ViewExportRun : public RenderChainTest {
  public:
    void TestBody() override {}

    ChainExport Export(const FileStreamTrack& track, const std::string& png, const Edit& edit,
                       bool passThrough) {
        NerboEditorLayout layout;
        EXPECT_EQ(layout.Init(kEditorClipWidth, kEditorClipHeight), 0);
        uint32_t stream = 0;
        layout.AddStream(&stream, FillStreamOption(track, kEditorClipWidth, kEditorClipHeight));
        for (const FrameSpan& span : edit.images) AddImageView(layout, png, span);
        for (const FrameSpan& span : edit.captions) AddCaption(layout, span);
        for (const FrameSpan& span : edit.effects) AddEffect(layout, span);
        return ExportToBuffer(layout, {track}, kEditorClipWidth, kEditorClipHeight, kFrames,
                              passThrough);
    }
};

class RenderViewPassThroughTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        // Band-limited content: the GL path's colour round trip is exact only off sharp edges.
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=640x360:r=25:d=2,gblur=sigma=1.5 -c:v libx264 -preset "
            "ultrafast -g 25 -pix_fmt yuv420p " +
            testkit::ShellQuote(dir_->File("clip.mp4"))));
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc=s=160x90,format=rgba,colorchannelmixer=aa=0.6 -frames:v 1 " +
            testkit::ShellQuote(dir_->File("logo.png"))));
        decoded_ = FfmpegFrames(dir_->File("clip.mp4"), "yuv420p",
                                kEditorClipWidth * kEditorClipHeight * 3 / 2);
    }
    static void TearDownTestSuite() {
        decoded_.clear();
        dir_.reset();
    }

    // The index among the clip's frames n - 3 .. n that `frame` (packed I420) shows best.
    static size_t ShownIndex(const std::vector<uint8_t>& frame, size_t n) {
        constexpr size_t kLuma = size_t(kEditorClipWidth) * kEditorClipHeight;
        size_t best = n;
        double bestPsnr = -1;
        for (size_t back = 0; back <= std::min<size_t>(n, 3); ++back) {
            const double psnr = Psnr(frame.data(), decoded_[n - back].data(), kLuma);
            if (psnr > bestPsnr) bestPsnr = psnr, best = n - back;
        }
        return best;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    static std::vector<std::vector<uint8_t>> decoded_;
};
std::unique_ptr<testkit::TempDir> RenderViewPassThroughTest::dir_;
std::vector<std::vector<uint8_t>> RenderViewPassThroughTest::decoded_;

TEST_F(RenderViewPassThroughTest, FramesOutsideEveryViewSpanMakeNoDrawCall) {
    ASSERT_GE(decoded_.size(), kFrames);
    const FileStreamTrack track =
        PlacedTrack(dir_->File("clip.mp4"), 1, 0, 2'000'000, kEditorClipWidth, kEditorClipHeight);
    const Edit edits[] = {
        {"image view over frames 10 to 19", {{10, 19}}, {}},
        {"caption over frames 20 to 29, image view over 35 to 39", {{35, 39}}, {{20, 29}}},
        {"caption from the first frame, image view to the last", {{44, 49}}, {{0, 5}}},
        {"effect over frames 10 to 19 under a caption over 15 to 24", {}, {{15, 24}}, {{10, 19}}},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        const std::set<size_t> shown = edit.Shown();
        const std::set<size_t> viewed = edit.Viewed();
        const ChainExport drawn =
            ViewExportRun().Export(track, dir_->File("logo.png"), edit, false);
        const ChainExport passed =
            ViewExportRun().Export(track, dir_->File("logo.png"), edit, true);
        ASSERT_EQ(drawn.frames.size(), kFrames);
        ASSERT_EQ(passed.frames.size(), kFrames);
        ASSERT_EQ(passed.draws.size(), kFrames);
        EXPECT_EQ(drawn.stats.passThrough, 0u);
        EXPECT_EQ(passed.stats.passThrough, kFrames - shown.size());
        size_t compared = 0;
        std::vector<uint8_t> px, py;
        for (size_t n = 0; n < kFrames; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            if (shown.count(n)) {
                EXPECT_GT(passed.draws[n], 0);
            } else {
                EXPECT_EQ(passed.draws[n], 0);
            }
            const VideoFrame& x = *drawn.frames[n];
            const VideoFrame& y = *passed.frames[n];
            EXPECT_EQ(y.pts, int64_t(n) * kEditorFrameUs);
            EXPECT_EQ(y.duration, x.duration);
            EXPECT_EQ(y.format, x.format);
            EXPECT_EQ(y.colorSpace, x.colorSpace);
            EXPECT_EQ(y.colorRange, x.colorRange);
            ASSERT_EQ(y.width, x.width);
            ASSERT_EQ(y.height, x.height);
            PackI420(x, px);
            PackI420(y, py);
            // The export waits for each frame: it shows the clip's frame at its time. The runs
            // are compared when both show the same one.
            EXPECT_EQ(ShownIndex(py, n), n);
            // The views are there over their spans, and nothing is where nothing shows.
            constexpr size_t kLuma = size_t(kEditorClipWidth) * kEditorClipHeight;
            const double clean = Psnr(py.data(), decoded_[n].data(), kLuma);
            if (viewed.count(n)) EXPECT_LT(clean, 35.0);
            if (!shown.count(n)) EXPECT_GE(clean, 40.0);
            if (ShownIndex(px, n) != n) continue;
            ++compared;
            const PlanePsnr psnr = ComparePackedI420(px, py, kEditorClipWidth, kEditorClipHeight);
            EXPECT_GE(psnr.y, 50.0);
            EXPECT_GE(psnr.u, 50.0);
            EXPECT_GE(psnr.v, 50.0);
        }
        EXPECT_GE(compared, kFrames * 3 / 4);
    }
}

}  // namespace
}  // namespace layout_test
