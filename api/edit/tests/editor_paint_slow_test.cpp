// The editor's paint in 640x360 exports of a 3 s testsrc2 clip (ZanfoEditor, ExportWithEditor):
// the paint canvas's image of synthetic strokes, stored as a PNG and applied over the whole
// display, against ffmpeg's overlay of the same PNG on the plain export; and a second paint that
// replaces the first: the engine's paint view deleted, one paint track left in the project (jq),
// and only the second picture in the export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoICanvasView.h"
#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "engine/editor/EditorViewArgs.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "platform/image/PngFile.h"
#include "testing/TestKit.h"

namespace editor_paint_slow_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using testkit::ShellQuote;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// One finger along the points.
void DrawStroke(ZanfoICanvasView& canvas, const std::vector<ZanfoPoint>& points) {
    auto touch = std::make_shared<ZanfoTouch>(points.front());
    const ZanfoTouchEvent event{{touch}};
    canvas.touchesBegan({touch}, event);
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        touch->setLocation(points[i]);
        canvas.touchesMoved({touch}, event);
    }
    touch->setLocation(points.back());
    canvas.touchesEnded({touch}, event);
}

// A 640x360 canvas's strokes in `colour`, written as a PNG (straight alpha); its lines.
ZanfoICanvasView::LineList PaintPicture(const std::string& path,
                                        const platform::PlatformColor& colour, double offset) {
    auto canvas = ZanfoICanvasView::initWithFrame({{0, 0}, {kWidth, kHeight}},
                                                  ZanfoIPaint::initWithLineWidth(14, colour));
    std::vector<ZanfoPoint> wave;
    for (int i = 0; i <= 40; ++i)
        wave.push_back({40 + 14.0 * i, 180 + offset + 90 * std::sin(i / 40.0 * 2 * M_PI)});
    DrawStroke(*canvas, wave);
    DrawStroke(*canvas, {{100 + offset, 40},
                         {200 + offset, 120},
                         {300 + offset, 60},
                         {420 + offset, 300},
                         {560, 320 - offset}});
    DrawStroke(*canvas, {{320 + offset, 180}});
    const platform::RgbaImageRef image = canvas->complete();
    EXPECT_TRUE(image);
    if (!image) return {};
    const platform::RgbaImageRef straight = image->ConvertedTo(platform::ImageAlphaInfo::kLast);
    EXPECT_TRUE(platform::WritePngRgba(path, kWidth, kHeight, straight->pixels().data(),
                                       straight->bytesPerRow()));
    return canvas->lines();
}

class EditorPaintSlowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        dir_ = std::make_unique<testkit::TempDir>("zanfo_editor_paint_slow");
        ASSERT_TRUE(MakeClip(File("clip.mp4"), {kWidth, kHeight, 3, 440}));
        redLines_ = PaintPicture(File("red.png"), platform::PlatformColor::RGBA(1, 0, 0, 1), 0);
        greenLines_ =
            PaintPicture(File("green.png"), platform::PlatformColor::RGBA(0.1, 0.9, 0.2, 1), 30);
        auto plain = Open("plain");
        ASSERT_TRUE(plain);
        ASSERT_TRUE(ExportWithEditor(*plain, File("plain.mp4")));
        ASSERT_TRUE(Overlay(File("red.png"), File("red.nut")));
        ASSERT_TRUE(Overlay(File("green.png"), File("green.nut")));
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

    // ffmpeg's overlay of the picture over the whole plain export.
    static bool Overlay(const std::string& picture, const std::string& out) {
        return testkit::Ffmpeg("-i " + ShellQuote(File("plain.mp4")) +
                               " -loop 1 -framerate 30 -t 3 -i " + ShellQuote(picture) +
                               " -filter_complex '[1:v]format=rgba[p];[0:v][p]overlay=0:0:"
                               "format=yuv444:shortest=1,format=yuv420p' -an -c:v ffv1 " +
                               ShellQuote(out));
    }

    // The paint image over the whole display for the clip's 3 s.
    static std::shared_ptr<ZanfoEffectImage> Paint(const std::string& picture) {
        auto paint = ZanfoEffectImage::initWithFile(picture);
        paint->setDisplaySize({kWidth, kHeight});
        paint->setFrame({{0, 0}, {kWidth, kHeight}});
        paint->setStartTime(0);
        paint->setEndTime(3);
        return paint;
    }

    static double Psnr(const std::string& a, const std::string& b) {
        return editor_test::PsnrAverages(a, b, {{"", ""}})[0];
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
    static inline ZanfoICanvasView::LineList redLines_;
    static inline ZanfoICanvasView::LineList greenLines_;
};

TEST_F(EditorPaintSlowTest, PaintMatchesOverlayOfItsPicture) {
    auto editor = Open("paint");
    ASSERT_TRUE(editor);
    auto paint = Paint(File("red.png"));
    ASSERT_EQ(editor->applyPaint(paint, redLines_), 0);
    EXPECT_GT(paint->effectVid(), 0);
    const std::string out = File("paint.mp4");
    ASSERT_TRUE(ExportWithEditor(*editor, out));

    const double painted = Psnr(out, File("red.nut"));
    const double plain = Psnr(File("plain.mp4"), File("red.nut"));
    std::printf("editor paint: %.2f dB against overlay of the picture (the plain export %.2f dB)\n",
                painted, plain);
    EXPECT_GE(painted, 30.0);
    // The strokes are there to see: without them the export is far from the reference.
    EXPECT_LT(plain, 25.0);
}

TEST_F(EditorPaintSlowTest, SecondPaintReplacesTheFirst) {
    auto editor = Open("twice");
    ASSERT_TRUE(editor);
    auto red = Paint(File("red.png"));
    ASSERT_EQ(editor->applyPaint(red, redLines_), 0);
    sticker_test::ServiceTasks tasks(editor->editorHandle());
    auto green = Paint(File("green.png"));
    ASSERT_EQ(editor->applyPaint(green, greenLines_), 0);

    // The first view deleted (paint view type 0) before the second was added.
    const std::vector<std::string> names = tasks.Names();
    const auto deleted = std::find(names.begin(), names.end(), "DeleteView");
    const auto added = std::find(names.begin(), names.end(), "AddImageView");
    ASSERT_NE(deleted, names.end());
    EXPECT_LT(deleted, added);
    const auto deletes = tasks.Records<zerivo::nerbo::DeleteViewArgs>("DeleteView");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].viewType, 0);
    // One paint track: the second's (its lines in the file; its engine id, which the file does
    // not keep, on the track).
    EXPECT_EQ(ProjectJq(*editor,
                        "[.Timeline.GlobalTracks[]|select(.Type==\"paint\")|"
                        "(.CanvasInfo.mSerPaths|length)]"),
              "[" + std::to_string(greenLines_.size()) + "]");
    ASSERT_TRUE(editor->projectManager()->findPaint());
    EXPECT_EQ(editor->projectManager()->findPaint()->trackId(), green->effectVid());
    EXPECT_EQ(editor->projectManager()->findPaint()->editorPaint(), green);

    const std::string out = File("twice.mp4");
    ASSERT_TRUE(ExportWithEditor(*editor, out));
    const double second = Psnr(out, File("green.nut"));
    const double first = Psnr(out, File("red.nut"));
    std::printf("editor second paint: %.2f dB against its overlay, %.2f dB against the first's\n",
                second, first);
    EXPECT_GE(second, 30.0);
    EXPECT_LT(first, 25.0);
}

}  // namespace
}  // namespace editor_paint_slow_test
