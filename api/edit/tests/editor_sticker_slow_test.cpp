// Stickers through the public editor's sticker manager in 640x360 exports of a 3 s testsrc2 clip
// (ZanfoEditor, ExportWithEditor), against ffmpeg: an image sticker over [1 s, 2 s) against
// ffmpeg's overlay of the PNG scaled by 360/640 and the plain export outside its span; a caption
// "Hello" in the DejaVu Sans file that changes pixels only inside its box during its span; and an
// alpha animation the application adds through the sticker's controller, which reaches the engine
// through the editor's notification handler (against fade=in:alpha=1) while a second open editor
// ignores it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoStickerManager.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "engine/model/Caption.h"
#include "platform/text/FontCatalog.h"
#include "testing/TestKit.h"

namespace editor_sticker_slow_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using testkit::ShellQuote;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 90;
// The sticker picture: 320x160, smooth colours, alpha rising from 96 to 255 left to right. On the
// 640x360 display the manager sizes it 180x90 (360/640 of it); it is centred at (320, 180).
using sticker_test::kBoxH;
using sticker_test::kBoxW;
using sticker_test::kBoxX;
using sticker_test::kBoxY;

class EditorStickerSlowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        dir_ = std::make_unique<testkit::TempDir>("zanfo_editor_sticker_slow");
        ASSERT_TRUE(MakeClip(File("clip.mp4"), {kWidth, kHeight, 3, 440}));
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i gradients=s=320x160:c0=0xff5020:c1=0x2050ff:x0=0:y0=0:x1=320:y1=160:"
            "speed=1e-5,format=rgba,geq=r='r(X\\,Y)':g='g(X\\,Y)':b='b(X\\,Y)':a='96+159*X/W' "
            "-frames:v 1 " +
            ShellQuote(File("sticker.png"))));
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

    // An image sticker over [start, start + duration), centred on the display.
    static std::shared_ptr<ZanfoImageStickerController> CentredImage(ZanfoEditor& editor,
                                                                     double start,
                                                                     double duration) {
        auto image = editor.getStickerManager()->addImage(File("sticker.png"), start, duration);
        EXPECT_TRUE(image);
        if (!image) return nullptr;
        EXPECT_EQ(image->sticker()->size(), (ZanfoSize{kBoxW, kBoxH}));
        image->sticker()->setCenter({kWidth / 2, kHeight / 2});
        return image;
    }

    // ffmpeg's composition of the plain export with the sticker picture, scaled to the box,
    // through `stickerFilter`, laid over the box while `enable` holds.
    static std::string Reference(const std::string& name, const std::string& stickerFilter,
                                 const std::string& enable) {
        const std::string out = File(name);
        EXPECT_TRUE(sticker_test::OverlayReference(File("plain.mp4"), File("sticker.png"),
                                                   stickerFilter, enable, out));
        return out;
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
};

TEST_F(EditorStickerSlowTest, ImageStickerMatchesOverlayInItsSpanOnly) {
    auto editor = Open("image");
    ASSERT_TRUE(editor);
    ASSERT_TRUE(CentredImage(*editor, 1.0, 1.0));
    const std::string out = File("image.mp4");
    ASSERT_TRUE(ExportWithEditor(*editor, out));

    const std::string reference = Reference("image.nut", "null", "between(t\\,1\\,2)");
    const double box = sticker_test::BoxPsnr(out, 45, reference, 45, kBoxX, kBoxY, kBoxW, kBoxH);
    const double before =
        sticker_test::BoxPsnr(out, 15, File("plain.mp4"), 15, 0, 0, kWidth, kHeight);
    const double after =
        sticker_test::BoxPsnr(out, 75, File("plain.mp4"), 75, 0, 0, kWidth, kHeight);
    std::printf(
        "editor image sticker: box at 1.5 s %.2f dB against overlay; whole frame at 0.5 s "
        "%.2f dB, at 2.5 s %.2f dB against the plain export\n",
        box, before, after);
    EXPECT_GE(box, 30.0);
    EXPECT_GE(before, 45.0);
    EXPECT_GE(after, 45.0);
}

TEST_F(EditorStickerSlowTest, CaptionChangesPixelsOnlyInItsBoxDuringItsSpan) {
    const std::string font = platform::text::FontCatalog::MatchFile("DejaVu Sans");
    ASSERT_NE(font.find("DejaVuSans.ttf"), std::string::npos) << font;
    auto editor = Open("caption");
    ASSERT_TRUE(editor);
    auto controller =
        editor->getStickerManager()->addCaptionText(std::string("Hello"), std::nullopt, 1.0, 1.0);
    ASSERT_TRUE(controller);
    const auto caption = controller->captionModel();
    controller->beginEdit();
    caption->setFontName(font);
    caption->setFontSizeRadio(0.2);
    caption->setOutlineColor(platform::PlatformColor::RGBA(0, 0, 0, 1));
    caption->setOutlineWidth(8);
    controller->endEdit();
    const std::string out = File("caption.mp4");
    ASSERT_TRUE(ExportWithEditor(*editor, out));
    const zerivo::nerbo::Caption& native = *caption->shareCaption();
    const auto position = native.getPosition();
    const auto size = native.getSize();
    ASSERT_GT(size.x, 0.05f);
    ASSERT_GT(size.y, 0.05f);

    const std::vector<uint8_t> plain = sticker_test::RgbFrames(File("plain.mp4"));
    const std::vector<uint8_t> captioned = sticker_test::RgbFrames(out);
    const size_t frameBytes = size_t(kWidth) * kHeight * 3;
    ASSERT_GE(plain.size(), kFrames * frameBytes);
    ASSERT_EQ(captioned.size(), plain.size());
    const int margin = 8;
    const int x0 = int((position.x - size.x / 2) * kWidth) - margin;
    const int x1 = int((position.x + size.x / 2) * kWidth) + margin;
    const int y0 = int((position.y - size.y / 2) * kHeight) - margin;
    const int y1 = int((position.y + size.y / 2) * kHeight) + margin;
    size_t mostInside = 0;
    for (size_t n = 0; n < kFrames; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        size_t inside = 0, outside = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const size_t at = n * frameBytes + (size_t(y) * kWidth + size_t(x)) * 3;
                int diff = 0;
                for (size_t c = 0; c < 3; ++c)
                    diff = std::max(diff, std::abs(int(plain[at + c]) - int(captioned[at + c])));
                if (diff < 60) continue;
                (x >= x0 && x <= x1 && y >= y0 && y <= y1 ? inside : outside)++;
            }
        }
        EXPECT_EQ(outside, 0u);
        // Frames 30 and 60 sit on the span's ends.
        if (n <= 28 || n >= 62) EXPECT_EQ(inside, 0u);
        if (n >= 32 && n <= 58) EXPECT_GT(inside, 1000u);
        mostInside = std::max(mostInside, inside);
    }
    std::printf("editor caption: box %d..%d x %d..%d, at most %zu pixels changed in a frame\n", x0,
                x1, y0, y1, mostInside);
}

TEST_F(EditorStickerSlowTest, AlphaAnimationThroughTheControllerMatchesFadeIn) {
    auto editor = Open("alpha");
    auto other = Open("other");
    ASSERT_TRUE(editor && other);
    // The other editor shows a sticker as well, with a manager that hears every post.
    auto otherImage = CentredImage(*other, 0.0, 3.0);
    ASSERT_TRUE(otherImage);
    sticker_test::ServiceTasks otherTasks(other->editorHandle());
    const std::string otherFile = testkit::ReadFileText(other->projectManager()->projectFile());

    auto image = CentredImage(*editor, 0.0, 3.0);
    ASSERT_TRUE(image);
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    alpha->setFromAlpha(0);
    alpha->setToAlpha(1);
    alpha->setStartTime(1);
    alpha->setDuration(1);
    alpha->setFillBefore(true);
    alpha->setFillAfter(true);
    ASSERT_EQ(image->addFrameAnimation(alpha), 0);
    EXPECT_EQ(alpha->placingEditor(), editor->editorHandle());
    EXPECT_EQ(alpha->targetID(), image->sticker()->nodeId());
    EXPECT_GT(alpha->actionID(), 0);
    EXPECT_EQ(otherTasks.Count("AddFrameAnimation"), 0u);
    EXPECT_TRUE(testkit::ReadFileText(other->projectManager()->projectFile()) == otherFile);

    const std::string out = File("alpha.mp4");
    ASSERT_TRUE(ExportWithEditor(*editor, out));
    const std::string reference =
        Reference("alpha.nut", "fade=in:st=1:d=1:alpha=1", "between(t\\,0\\,3)");
    sticker_test::ExpectFadeInMatches(out, reference, "editor ");
    EXPECT_EQ(otherTasks.Count("AddFrameAnimation"), 0u);
}

}  // namespace
}  // namespace editor_sticker_slow_test
