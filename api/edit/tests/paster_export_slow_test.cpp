// Older pasters through the public editor's paster manager (the editor as its render) in 640x360
// exports of a 3 s testsrc2 clip, against ffmpeg: an animated paster package (config.json and
// numbered PNGs) whose box shows, at each tested time, the picture the package's frame times name
// (ffmpeg's scale of that PNG), after an edit cycle that took it out of the engine and put it
// back (counted on the editor's service); and a bubble caption over the same pictures whose
// bubble matches the animated paster's drawing and whose black text changes pixels only inside
// its text box, within the caption's span; nothing changes outside the bubble's box and span.
// (The text span the caption sends, cut at its end, is checked on the engine's record in
// paster_render_test.cpp: the renderer's text-over-picture node draws the text over the node's
// whole span.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoPasterManager.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "testing/TestKit.h"

namespace paster_export_slow_test {
namespace {

namespace fs = std::filesystem;
using namespace zanfo;
using namespace editor_api_test;
using testkit::ShellQuote;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
// The package's box: 160x160 centred on the display.
constexpr int kBoxX = 240, kBoxY = 100, kBoxSide = 160;
// The caption's text box: 120x40 centred in the bubble.
constexpr int kTextX = 260, kTextY = 160, kTextW = 120, kTextH = 40;

class PasterExportSlowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        dir_ = std::make_unique<testkit::TempDir>("paster_export_slow");
        ASSERT_TRUE(MakeClip(File("clip.mp4"), {kWidth, kHeight, 3, 440}));
        ASSERT_TRUE(sticker_test::MakeSixFrameTemplate(File("six")));
        // The bubble: the same pictures, frames and sections, with a text box of 120x40 in the
        // middle of its 160x160.
        fs::copy(File("six"), File("bubble"));
        std::string config = testkit::ReadFileText(File("six/config.json"));
        ASSERT_EQ(config.front(), '{');
        config.insert(1, R"("pText":"HELLO","tLeft":80,"tTop":80,"tWidth":120,"tHeight":40,)"
                         R"("tBegin":0.25,"tEnd":1.25,"tR":0,"tG":0,"tB":0,)");
        ASSERT_TRUE(testkit::WriteFileText(File("bubble/config.json"), config));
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

    // A package through the editor's manager over [0.5 s, 2.5 s), edited once (out of the engine,
    // then in again); the counts of the service's tasks in `tasks`.
    static std::shared_ptr<ZanfoPasterController> AddThroughEditCycle(
        ZanfoEditor& editor, const std::string& package, sticker_test::ServiceTasks& tasks) {
        auto controller = editor.getPasterManager()->addPaster(package, 0.5, 2.0);
        EXPECT_TRUE(controller);
        if (!controller) return nullptr;
        controller->editWillStart();
        EXPECT_EQ(tasks.Count("DeleteView"), 1u);
        controller->editDidStart();
        EXPECT_EQ(tasks.Names().size(), 1u);  // nothing added while the edit runs
        controller->editCompleted();
        return controller;
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
};

// The template's sections last 0.5 s each; over 2 s the middle (extendable) one plays twice
// while the outer ones play once. Frame times 0, 0.25, ... 1.25 s name pictures 1 to 6.
TEST_F(PasterExportSlowTest, PackageBoxShowsThePictureItsFrameTimesName) {
    auto editor = Open("gif");
    ASSERT_TRUE(editor);
    sticker_test::ServiceTasks tasks(editor->editorHandle());
    auto controller = AddThroughEditCycle(*editor, File("six"), tasks);
    ASSERT_TRUE(controller);
    EXPECT_EQ(tasks.Count("AddGifView"), 1u);
    EXPECT_EQ(controller->pasterFrame(), (ZanfoRect{{kBoxX, kBoxY}, {kBoxSide, kBoxSide}}));
    const std::string out = File("gif.mp4");
    ASSERT_TRUE(ExportWithEditor(*editor, out));

    // One frame per picture, 144x144: the box without its edges.
    const std::string pictures = File("pictures.nut");
    ASSERT_TRUE(testkit::Ffmpeg("-framerate 1 -i " + ShellQuote(File("six/a%d.png")) +
                                " -vf scale=144:144,format=yuv420p -c:v ffv1 " +
                                ShellQuote(pictures)));
    struct Case {
        int frame;    // of the export, 30 per second
        int picture;  // 1 to 6
    };
    const Case cases[] = {
        {18, 1}, {27, 2},  // first section
        {33, 3}, {42, 4},  // middle section, first pass
        {48, 3}, {57, 4},  // middle section again
        {63, 5}, {72, 6},  // last section
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        // The box against each picture: the named one matches, and best.
        std::vector<editor_test::PsnrChains> chains;
        for (int k = 0; k < 6; ++k) {
            chains.push_back({"select=eq(n\\," + std::to_string(c.frame) +
                                  "),setpts=PTS-STARTPTS,crop=144:144:" +
                                  std::to_string(kBoxX + 8) + ":" + std::to_string(kBoxY + 8),
                              "select=eq(n\\," + std::to_string(k) + "),setpts=PTS-STARTPTS"});
        }
        const std::vector<double> psnrs = editor_test::PsnrAverages(out, pictures, chains);
        const size_t best = size_t(std::max_element(psnrs.begin(), psnrs.end()) - psnrs.begin());
        std::printf("paster frame %d: box %.2f dB against picture %d; best %zu\n", c.frame,
                    psnrs[size_t(c.picture - 1)], c.picture, best + 1);
        EXPECT_GE(psnrs[size_t(c.picture - 1)], 30.0);
        EXPECT_EQ(best + 1, size_t(c.picture));
    }
    for (const int frame : {9, 80}) {
        const double outside =
            sticker_test::BoxPsnr(out, frame, File("plain.mp4"), frame, 0, 0, kWidth, kHeight);
        std::printf("paster frame %d: whole frame %.2f dB against the plain export\n", frame,
                    outside);
        EXPECT_GE(outside, 45.0);
    }
}

TEST_F(PasterExportSlowTest, BubbleCaptionDrawsItsTextInItsBoxAndSpanOnly) {
    // The bubble alone: the same pictures as an animated paster.
    auto bubbleOnly = Open("bubble_only");
    ASSERT_TRUE(bubbleOnly);
    sticker_test::ServiceTasks bubbleTasks(bubbleOnly->editorHandle());
    ASSERT_TRUE(AddThroughEditCycle(*bubbleOnly, File("six"), bubbleTasks));
    ASSERT_TRUE(ExportWithEditor(*bubbleOnly, File("bubble_only.mp4")));

    auto editor = Open("caption");
    ASSERT_TRUE(editor);
    sticker_test::ServiceTasks tasks(editor->editorHandle());
    auto controller = editor->getPasterManager()->addPaster(File("bubble"), 0.5, 2.0);
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->pasterType(), ZanfoPasterController::kTypeCaption);
    auto caption = std::static_pointer_cast<ZanfoEffectCaption>(controller->effectPaster());
    // Begin 1.0 s and end 1.3 s exceed the 2 s: the text shows from 1.5 s to the caption's end.
    caption->setTextRelativeToBeginTime(1.0);
    caption->setTextRelativeToEndTime(1.3);
    controller->editWillStart();
    controller->editDidStart();
    controller->editCompleted();
    EXPECT_EQ(tasks.Count("AddGifTextView"), 1u);
    ASSERT_TRUE(ExportWithEditor(*editor, File("caption.mp4")));

    const std::string out = File("caption.mp4");
    const std::string bubble = File("bubble_only.mp4");
    const std::string plain = File("plain.mp4");
    struct Region {
        const char* name;
        int x, y, w, h;
    };
    const Region text{"text box", kTextX, kTextY, kTextW, kTextH};
    const Region aboveText{"bubble above the text", kBoxX, kBoxY, kBoxSide, kTextY - kBoxY};
    const Region belowText{"bubble below the text", kBoxX, kTextY + kTextH, kBoxSide,
                           kBoxY + kBoxSide - kTextY - kTextH};
    const Region left{"left of the bubble", 0, 0, kBoxX, kHeight};
    const Region right{"right of the bubble", kBoxX + kBoxSide, 0, kWidth - kBoxX - kBoxSide,
                       kHeight};
    struct Case {
        int frame;
        const char* against;  // "bubble" or "plain"
        Region region;
        bool differs;
    };
    const Case cases[] = {
        // The bubble as the animated paster draws it, with the text in its box only.
        {18, "bubble", text, true},
        {54, "bubble", text, true},
        {72, "bubble", text, true},
        {40, "bubble", aboveText, false},
        {72, "bubble", aboveText, false},
        {72, "bubble", belowText, false},
        // Outside the bubble's box, and outside its span, the plain export.
        {72, "plain", left, false},
        {72, "plain", right, false},
        {9, "plain", text, false},
        {80, "plain", text, false},
    };
    for (const Case& c : cases) {
        const std::string& reference = std::string(c.against) == "bubble" ? bubble : plain;
        const Region& r = c.region;
        const double psnr =
            sticker_test::BoxPsnr(out, c.frame, reference, c.frame, r.x, r.y, r.w, r.h);
        std::printf("caption frame %d, %s: %.2f dB against the %s export\n", c.frame, r.name, psnr,
                    c.against);
        if (c.differs) {
            EXPECT_LT(psnr, 25.0) << c.frame << " " << r.name;
        } else {
            EXPECT_GE(psnr, 40.0) << c.frame << " " << r.name;
        }
    }
}

}  // namespace
}  // namespace paster_export_slow_test
