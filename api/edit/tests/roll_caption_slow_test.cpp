// Roll captions in a 640x360 export of a 3 s testsrc2 clip through the public editor
// (ZanfoEditor, ExportWithEditor): three items, one without text, shown by the editor's composer
// with a fixed seed. Frame by frame against the plain export of the same edit: the picture is the
// plain one (>= 45 dB) outside the two lines' spans and differs inside them (below 40 dB); the
// engine animates the lines, so where they are inside a frame is its choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoRollCaptionComposer.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "testing/TestKit.h"

namespace roll_caption_slow_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;

class RollCaptionSlowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        dir_ = std::make_unique<testkit::TempDir>("zanfo_roll_caption_slow");
        ASSERT_TRUE(MakeClip(File("clip.mp4"), {kWidth, kHeight, 3, 440}));
        auto plain = Open("plain");
        ASSERT_TRUE(plain);
        ASSERT_TRUE(ExportWithEditor(*plain, File("plain.mp4")));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void TearDown() override { Drain(); }

    static std::string File(const std::string& name) { return dir_->File(name); }

    // An editor on a new task holding the clip's 3 s, with a native editor in export mode.
    static std::shared_ptr<ZanfoEditor> Open(const std::string& name) {
        ProjectShape shape;
        shape.aStart = 0.0;
        shape.length = 3.0;
        return OpenOneClipEditor(File(name), File("clip.mp4"), shape);
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
};

TEST_F(RollCaptionSlowTest, LinesAreDrawnOnlyInTheirSpans) {
    auto editor = Open("roll");
    ASSERT_TRUE(editor);
    auto composer = editor->rollCaptionComposer();
    composer->seedGapGenerator(2026);
    auto first = ZanfoRollCaptionItemStyle::initWithText(std::string("Roll captions rise"), 0.5);
    first->setEndTime(1.2);
    auto untexted = ZanfoRollCaptionItemStyle::initWithText(std::nullopt, 0.0);
    untexted->setEndTime(3.0);
    auto second = ZanfoRollCaptionItemStyle::initWithText(std::string("over the picture"), 1.7);
    second->setEndTime(2.3);
    second->setTextColor(platform::PlatformColor::RGBA(1, 0.8, 0, 1));
    composer->updateCaptionList({first, untexted, second});
    ASSERT_EQ(composer->captionList().size(), 2u);
    ASSERT_TRUE(composer->show());
    const std::string out = File("roll.mp4");
    ASSERT_TRUE(ExportWithEditor(*editor, out));

    const std::vector<uint8_t> plain = sticker_test::RgbFrames(File("plain.mp4"));
    const std::vector<uint8_t> rolled = sticker_test::RgbFrames(out);
    const size_t frameBytes = size_t(kWidth) * kHeight * 3;
    ASSERT_EQ(rolled.size(), plain.size());
    ASSERT_GE(plain.size() / frameBytes, size_t(3 * kFps));
    // Frames whose time lies in [start, end), one frame of slack at each end.
    const auto within = [](size_t n, double start, double end) {
        const double t = double(n) / kFps;
        return t >= start + 1.0 / kFps && t < end - 1.0 / kFps;
    };
    const auto near = [](size_t n, double edge) {
        return std::abs(double(n) / kFps - edge) <= 1.0 / kFps;
    };
    // Frames of each span that show no line. The engine draws nothing for one frame right after
    // a line's wipe entry ends (its custom keyframe at its end); one such frame a span is let
    // through, a line missing from its span is not.
    size_t blank[2] = {0, 0};
    double worstOutside = 1e9;
    size_t inside = 0, outside = 0;
    for (size_t n = 0; n < size_t(3 * kFps); ++n) {
        if (near(n, 0.5) || near(n, 1.2) || near(n, 1.7) || near(n, 2.3)) continue;
        const double psnr = testkit::Psnr(plain.data() + n * frameBytes,
                                          rolled.data() + n * frameBytes, frameBytes);
        const int span = within(n, 0.5, 1.2) ? 0 : within(n, 1.7, 2.3) ? 1 : -1;
        if (span >= 0) {
            ++inside;
            if (psnr >= 40.0) {
                ++blank[span];
                std::printf("frame %zu of line %d shows no line (%.2f dB)\n", n, span, psnr);
            }
        } else {
            ++outside;
            worstOutside = std::min(worstOutside, psnr);
            EXPECT_GE(psnr, 45.0) << "frame " << n << " shows a line outside its span";
        }
    }
    std::printf(
        "editor roll captions: %zu frames outside the spans, lowest %.2f dB against the plain "
        "export; %zu frames inside, %zu and %zu of them without their line\n",
        outside, worstOutside, inside, blank[0], blank[1]);
    EXPECT_LE(blank[0], 1u);
    EXPECT_LE(blank[1], 1u);
    EXPECT_GT(inside, 30u);
    EXPECT_GT(outside, 40u);
}

}  // namespace
}  // namespace roll_caption_slow_test
