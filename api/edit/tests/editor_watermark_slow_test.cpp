// Watermark and tail picture in 720x1280 exports of a 3 s testsrc2 clip through the public editor,
// against ffmpeg's overlay over the editor's plain export: a half-transparent watermark in the
// frame (0, 0, 100, 50) over the whole export, a 2 s tail picture only in the last 2 s (overlay
// with enable), and the older frame call, which gives the watermark's pixels. Compared inside each
// picture's box, where an absent or misplaced picture shows; the box of the plain export is
// checked to differ, so that the comparison can fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "testing/TestKit.h"

namespace editor_watermark_slow_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using editor_test::PsnrAverages;
using testkit::ShellQuote;

constexpr int kWidth = 720;
constexpr int kHeight = 1280;
// The watermark's box and the tail's box (output pixels).
constexpr const char* kMarkCrop = "crop=100:50:0:0";
constexpr const char* kTailCrop = "crop=100:100:310:590";

class EditorWatermarkSlowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        dir_ = std::make_unique<testkit::TempDir>("editor_watermark_slow");
        ASSERT_TRUE(MakeClip(File("clip.mp4"), {kWidth, kHeight, 3, 440}));
        // 200x100, smooth colours at alpha 192: shown at half size in the 100x50 box.
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i gradients=s=200x100:c0=0xff5020:c1=0x2050ff:x0=0:y0=0:x1=200:y1=100:"
            "speed=1e-5,format=rgba,geq=r='r(X\\,Y)':g='g(X\\,Y)':b='b(X\\,Y)':a=192 "
            "-frames:v 1 " +
            ShellQuote(File("mark.png"))));
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i gradients=s=100x100:c0=0x20ff50:c1=0xffff20:x0=0:y0=0:x1=0:y1=100:"
            "speed=1e-5 -frames:v 1 " +
            ShellQuote(File("tail.png"))));
        auto plain = Open("plain");
        ASSERT_TRUE(plain);
        ASSERT_TRUE(ExportWithEditor(*plain, File("plain.mp4")));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void TearDown() override { Drain(); }

    static std::string File(const std::string& name) { return dir_->File(name); }

    // An editor on a new task holding the clip's 3 s, its engine prepared in export mode.
    static std::shared_ptr<ZanfoEditor> Open(const std::string& name) {
        ProjectShape shape;
        shape.width = kWidth;
        shape.height = kHeight;
        shape.aStart = 0.0;
        shape.length = 3.0;
        shape.fade = 0;
        auto editor = OpenOneClipEditor(File(name), File("clip.mp4"), shape);
        if (editor) EXPECT_EQ(editor->impl_prepare(), 0);
        return editor;
    }

    // ffmpeg's overlay of the pictures over the plain export, losslessly kept.
    static std::string Reference(const std::string& name, bool tail) {
        const std::string out = File(name + ".nut");
        const std::string picture = " -loop 1 -framerate 30 -t 3 -i ";
        std::string inputs = picture + ShellQuote(File("mark.png"));
        std::string graph =
            "[1:v]format=rgba,scale=100:50:flags=bilinear[m];"
            "[0:v][m]overlay=0:0:format=yuv444:shortest=1";
        if (tail) {
            inputs += picture + ShellQuote(File("tail.png"));
            graph +=
                "[v];[2:v]format=rgba[t];[v][t]overlay=310:590:format=yuv444:shortest=1:"
                "enable='gte(t,1)'";
        }
        EXPECT_TRUE(testkit::Ffmpeg("-i " + ShellQuote(File("plain.mp4")) + inputs +
                                    " -filter_complex \"" + graph +
                                    ",format=yuv420p\" -an -c:v ffv1 " + ShellQuote(out)));
        return out;
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
};

TEST_F(EditorWatermarkSlowTest, WatermarkAndTailMatchFfmpegOverlay) {
    auto editor = Open("marked");
    ASSERT_TRUE(editor);
    auto mark = ZanfoEffectImage::initWithFile(File("mark.png"));
    mark->setFrame({{0, 0}, {100, 50}});
    ASSERT_EQ(editor->setWaterMark(mark), 0);
    auto tail = ZanfoEffectImage::initWithFile(File("tail.png"));
    tail->setFrame({{310, 590}, {100, 100}});
    tail->setStartTime(0.0);
    tail->setEndTime(2.0);
    ASSERT_EQ(editor->setTailWaterMark(tail), 0);
    ASSERT_TRUE(ExportWithEditor(*editor, File("marked.mp4")));

    const std::string reference = Reference("marked_reference", true);
    // The tail's box in the first second alone, where no tail may show.
    const std::string before = std::string("trim=end=1,") + kTailCrop;
    const auto psnr =
        PsnrAverages(File("marked.mp4"), reference,
                     {{kMarkCrop, kMarkCrop}, {kTailCrop, kTailCrop}, {"", ""}, {before, before}});
    // The plain export's boxes against the reference: what an absent picture would score.
    const auto absent = PsnrAverages(File("plain.mp4"), reference,
                                     {{kMarkCrop, kMarkCrop}, {kTailCrop, kTailCrop}});
    std::printf(
        "watermark box %.2f dB, tail box %.2f dB (first second %.2f dB), whole frame "
        "%.2f dB; plain export's boxes %.2f / %.2f dB\n",
        psnr[0], psnr[1], psnr[3], psnr[2], absent[0], absent[1]);
    EXPECT_GE(psnr[0], 30.0);
    EXPECT_GE(psnr[1], 30.0);
    EXPECT_GE(psnr[2], 30.0);
    EXPECT_GE(psnr[3], 30.0);
    EXPECT_LT(absent[0], 25.0);
    EXPECT_LT(absent[1], 25.0);
    EXPECT_EQ(testkit::RunCommand("ffprobe -v error -select_streams v:0 -count_frames "
                                  "-show_entries stream=width,height,nb_read_frames -of csv=p=0 " +
                                  ShellQuote(File("marked.mp4")))
                  .output,
              "720,1280,90\n");
}

TEST_F(EditorWatermarkSlowTest, TheFrameCallGivesTheSamePixels) {
    auto editor = Open("frame_call");
    ASSERT_TRUE(editor);
    ASSERT_GE(editor->setWaterMark(File("mark.png"), {{0, 0}, {100, 50}}), 0);
    ASSERT_TRUE(ExportWithEditor(*editor, File("frame_call.mp4")));
    const std::string reference = Reference("frame_call_reference", false);
    const auto psnr =
        PsnrAverages(File("frame_call.mp4"), reference, {{kMarkCrop, kMarkCrop}, {"", ""}});
    std::printf("frame call: watermark box %.2f dB, whole frame %.2f dB\n", psnr[0], psnr[1]);
    EXPECT_GE(psnr[0], 30.0);
    EXPECT_GE(psnr[1], 30.0);
}

// Set on an editor without an engine, the watermark and the tail are only recorded; a start on
// the folder replays them onto its native editor and the export shows both as above.
TEST_F(EditorWatermarkSlowTest, RecordedBeforeTheEngineAndShownAfterReplay) {
    ProjectShape shape;
    shape.width = kWidth;
    shape.height = kHeight;
    shape.aStart = 0.0;
    shape.length = 3.0;
    shape.fade = 0;
    auto editor = OpenOneClipEditor(File("replayed"), File("clip.mp4"), shape, false);
    ASSERT_TRUE(editor);
    auto mark = ZanfoEffectImage::initWithFile(File("mark.png"));
    mark->setFrame({{0, 0}, {100, 50}});
    ASSERT_EQ(editor->setWaterMark(mark), 0);
    auto tail = ZanfoEffectImage::initWithFile(File("tail.png"));
    tail->setFrame({{310, 590}, {100, 100}});
    tail->setStartTime(0.0);
    tail->setEndTime(2.0);
    ASSERT_EQ(editor->setTailWaterMark(tail), 0);
    editor.reset();
    Drain();

    auto reopened = ZanfoEditor::initWithPath(File("replayed"), nullptr);
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->startEditForExport(), 0);
    ASSERT_TRUE(ExportWithEditor(*reopened, File("replayed.mp4")));
    const std::string reference = Reference("replayed_reference", true);
    const auto psnr = PsnrAverages(File("replayed.mp4"), reference,
                                   {{kMarkCrop, kMarkCrop}, {kTailCrop, kTailCrop}, {"", ""}});
    std::printf("replayed: watermark box %.2f dB, tail box %.2f dB, whole frame %.2f dB\n", psnr[0],
                psnr[1], psnr[2]);
    EXPECT_GE(psnr[0], 30.0);
    EXPECT_GE(psnr[1], 30.0);
    EXPECT_GE(psnr[2], 30.0);
}

}  // namespace
}  // namespace editor_watermark_slow_test
