// Exports with an image view (a PNG with alpha) through the editor service's tasks, against
// ffmpeg's own composition of the same edit: the view over its span, the frames outside it
// untouched and made without a GL pass, an alpha frame animation on the view against ffmpeg's
// alpha fade, the tail, a GIF view added under an inversion, a text view and a GIF text view.

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorViewArgs.h"
#include "engine/editor/FrameAnimationParamParser.h"
#include "engine/editor/tests/support/ComposeCounts.h"
#include "engine/editor/tests/support/EditorEventLog.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

// A stretch [from, to) seconds of two videos, `crop` ("w:h:x:y", optional) limiting it to a box.
struct Span {
    double from = 0;
    double to = 1e9;
    std::string crop;
};

// Average PSNR of `file` against `reference` over each span, in one ffmpeg run; infinity for
// identical pictures, -1 when ffmpeg printed none.
std::vector<double> Psnrs(const std::string& file, const std::string& reference,
                          const std::vector<Span>& spans) {
    std::vector<PsnrChains> chains;
    for (const Span& span : spans) {
        const std::string trim = "trim=" + std::to_string(span.from) + ":" +
                                 std::to_string(span.to) + ",setpts=PTS-STARTPTS" +
                                 (span.crop.empty() ? "" : ",crop=" + span.crop);
        chains.emplace_back(trim, trim);
    }
    return PsnrAverages(file, reference, chains);
}

class EditorViewExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=640x360:r=30:d=5 -f lavfi -i sine=d=5 -c:v libx264 -preset "
            "ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
            testkit::ShellQuote(dir_->File("clip.mp4"))));
        // 160 x 90 with a pattern and 60 % alpha.
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc=s=160x90,format=rgba,colorchannelmixer=aa=0.6 -frames:v 1 " +
            testkit::ShellQuote(dir_->File("logo.png"))));
    }
    static void TearDownTestSuite() {
        dir_.reset();
        plain_.clear();
    }

    void SetUp() override {
        log_.Attach(*core_);
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
        AddVideoArgs clip{dir_->File("clip.mp4"), 0, 5'000'000, {}, 640, 360};
        ASSERT_EQ(service_->RunTask("AddVideo", clip), 1);
    }
    void TearDown() override { StopEditorService(*service_, *core_); }

    void Export(const std::string& out) {
        EncodeParams params{30.0, 30, 4'000'000, 23, 640, 360, 48000, 1, 1, 3};
        ASSERT_NO_FATAL_FAILURE(PrepareExport(*service_, params, out));
        ASSERT_EQ(service_->RunTask("Play"), 0);
        ASSERT_TRUE(log_.WaitForEndOrError(std::chrono::seconds(90)));
        ASSERT_EQ(log_.Count(kEditorEventError), 0u);
    }

    // A fresh service with the plain edit again.
    void Restart() {
        TearDown();
        core_ = std::make_shared<zerivo::MicroCoreHandler>();
        log_.Clear();
        SetUp();
    }

    // The plain edit's export, made once per suite (restarts the service: call it last).
    std::string Plain() {
        if (plain_.empty()) {
            Restart();
            const std::string out = dir_->File("plain.mp4");
            Export(out);
            if (!HasFatalFailure()) plain_ = out;
        }
        return plain_;
    }

    // The logo centred at (0.25, 0.25) at a quarter of the picture's size, over [1 s, 3 s).
    int32_t AddLogo() {
        ImageViewArgs view;
        view.path = dir_->File("logo.png");
        view.x = 0.25f, view.y = 0.25f, view.width = 0.25f, view.height = 0.25f;
        view.start = 1'000'000;
        view.duration = 2'000'000;
        view.viewType = 1;
        return service_->RunTask("AddImageView", view);
    }

    // ffmpeg's composition: the clip with the logo (through `logoFilter`) over [1 s, 3 s).
    static std::string Reference(const std::string& name, const std::string& logoFilter,
                                 const char* span = "between(t\\,1\\,3)") {
        const std::string out = dir_->File(name);
        EXPECT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(dir_->File("clip.mp4")) +
                                    " -loop 1 -framerate 30 -t 5 -i " +
                                    testkit::ShellQuote(dir_->File("logo.png")) +
                                    " -filter_complex '[1:v]format=rgba," + logoFilter +
                                    "[l];[0:v][l]overlay=80:45:enable=" + span +
                                    ",format=yuv420p' -an -c:v ffv1 " + testkit::ShellQuote(out)));
        return out;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    static std::string plain_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
    EditorEventLog log_;
};
std::unique_ptr<testkit::TempDir> EditorViewExportTest::dir_;
std::string EditorViewExportTest::plain_;

TEST_F(EditorViewExportTest, ImageViewMatchesOverlay) {
    ASSERT_GT(AddLogo(), 0);
    const std::string out = dir_->File("view.mp4");
    testkit::UmbLogCapture capture;
    Export(out);
    ASSERT_FALSE(HasFatalFailure());
    // The frames outside the view's span (pts below 1 s or above 3 s: 89, or 90 as the 1 s frame
    // falls) skip the GL pass; the render plugin counts them as it stops.
    ASSERT_EQ(service_->RunTask("Stop"), 0);
    const ComposeCounts counts = FindComposeCounts(capture);
    EXPECT_EQ(counts.frames, 150);
    EXPECT_GE(counts.passed, 89);
    EXPECT_LE(counts.passed, 90);
    const std::string plain = Plain();
    ASSERT_FALSE(plain.empty());
    const std::string reference = Reference("view_reference.nut", "null");
    const auto overlay = Psnrs(out, reference, {{}, {1, 3}});
    EXPECT_GE(overlay[0], 30.0);
    EXPECT_GE(overlay[1], 30.0);
    // Outside [1 s, 3 s) the frames are the plain export's.
    const auto outside = Psnrs(out, plain, {{0, 1}, {3, 5}});
    EXPECT_GE(outside[0], 45.0);
    EXPECT_GE(outside[1], 45.0);
}

TEST_F(EditorViewExportTest, AlphaAnimationMatchesFade) {
    const int32_t view = AddLogo();
    ASSERT_GT(view, 0);
    FrameAniamtionParamStruct record;
    record.mAnimationType = kFrameAnimationAlpha;
    record.mTargetId = uint32_t(view);
    record.mFromAlpha = 0;
    record.mToAlpha = 1;
    record.mStartTime = 1'000'000;
    record.mDuration = 1'000'000;
    const auto entry = nerbo_editor_parseFrameAnimationParam(record);
    ASSERT_TRUE(entry);
    ASSERT_GT(service_->RunTask("AddFrameAnimation", FrameAnimationArgs{view, 0, *entry}), 0);
    const std::string out = dir_->File("fade.mp4");
    Export(out);
    ASSERT_FALSE(HasFatalFailure());
    const std::string reference = Reference("fade_reference.nut", "fade=in:st=1:d=1:alpha=1");
    // Also inside the picture's box alone, where the fade happens.
    const auto psnrs = Psnrs(out, reference, {{}, {1, 2}, {1, 2, "160:90:80:45"}});
    EXPECT_GE(psnrs[0], 30.0);
    EXPECT_GE(psnrs[1], 30.0);
    EXPECT_GE(psnrs[2], 30.0);
}

TEST_F(EditorViewExportTest, TailCoversTheLastSecond) {
    ASSERT_GT(service_->RunTask("SetTail", TailArgs{dir_->File("logo.png"), 0.25f, 0.25f, 0.25f,
                                                    0.25f, 1'000'000}),
              0);
    const std::string out = dir_->File("tail.mp4");
    Export(out);
    ASSERT_FALSE(HasFatalFailure());
    const std::string reference = Reference("tail_reference.nut", "null", "gte(t\\,4)");
    const auto psnrs = Psnrs(out, reference, {{}, {4, 5}});
    EXPECT_GE(psnrs[0], 30.0);
    EXPECT_GE(psnrs[1], 30.0);
}

// A GIF view over [1 s, 2 s) added under an inversion of the 5 s edit shows over [3 s, 4 s).
TEST_F(EditorViewExportTest, GifViewUnderInversionIsMirrored) {
    const std::string gif = dir_->File("gif");
    ASSERT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(gif)).status == 0);
    for (const char* frame : {"/dot1.png", "/dot2.png"}) {
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=blue:s=16x16,format=rgba -frames:v 1 " +
                                    testkit::ShellQuote(gif + frame)));
    }
    std::ofstream(gif + "/config.json")
        << R"({"n":"dot","du":1.0,"frameArry":[{"time":0,"pic":1},{"time":0.5,"pic":2}],)"
        << R"("timeArry":[]})";
    ASSERT_EQ(service_->RunTask("Invert"), 0);
    const std::string plain = dir_->File("inverted.mp4");
    Export(plain);
    ASSERT_FALSE(HasFatalFailure());
    Restart();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(service_->RunTask("Invert"), 0);
    ASSERT_GT(service_->RunTask("AddGifView", GifViewArgs{gif, 0.5f, 0.5f, 0.25f, 0.25f, 0, 0,
                                                          1'000'000, 1'000'000}),
              0);
    const std::string out = dir_->File("inverted_gif.mp4");
    Export(out);
    ASSERT_FALSE(HasFatalFailure());
    const std::string reference = dir_->File("inverted_gif_reference.nut");
    ASSERT_TRUE(testkit::Ffmpeg(
        "-i " + testkit::ShellQuote(plain) +
        " -f lavfi -i color=c=blue:s=160x90:r=30:d=5 -filter_complex "
        "'[0:v][1:v]overlay=240:135:enable=between(t\\,3\\,4),format=yuv420p' -an -c:v ffv1 " +
        testkit::ShellQuote(reference)));
    EXPECT_GE(Psnrs(out, reference, {{3, 4}})[0], 30.0);
    const auto outside = Psnrs(out, plain, {{0, 3}, {4, 5}});
    EXPECT_GE(outside[0], 45.0);
    EXPECT_GE(outside[1], 45.0);
}

// Text views and GIF text views: drawn inside their box over their span [1 s, 3 s) only.
TEST_F(EditorViewExportTest, TextViewsDrawnOverTheirSpanOnly) {
    const std::string gif = dir_->File("gif_text");
    ASSERT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(gif)).ok());
    for (const char* frame : {"/dot1.png", "/dot2.png"}) {
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=blue:s=16x16,format=rgba -frames:v 1 " +
                                    testkit::ShellQuote(gif + frame)));
    }
    std::ofstream(gif + "/config.json")
        << R"({"n":"dot","du":1.0,"frameArry":[{"time":0,"pic":1},{"time":0.5,"pic":2}],)"
        << R"("timeArry":[]})";
    TextViewArgs text;
    text.text = "Ab";
    text.font = "DejaVu Sans";  // named, so that other installed fonts change nothing
    text.textColor = 0xFFFFFFFF;
    text.box[0] = text.box[1] = 0.5f;
    text.box[2] = text.box[3] = 0.25f;
    text.start = 1'000'000;
    text.duration = 2'000'000;
    const struct {
        const char* name;
        const char* task;
        std::any args;
    } cases[] = {
        {"text", "AddTextView", text},
        {"gif_text", "AddGifTextView",
         GifTextViewArgs{GifViewArgs{gif, 0.5f, 0.5f, 0.25f, 0.25f, 0, 0, 1'000'000, 2'000'000},
                         text}},
    };
    std::vector<std::string> outs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(service_->RunTask(c.task, c.args), 0);
        outs.push_back(dir_->File(std::string(c.name) + ".mp4"));
        Export(outs.back());
        ASSERT_FALSE(HasFatalFailure());
        Restart();
        ASSERT_FALSE(HasFatalFailure());
    }
    const std::string plain = Plain();
    ASSERT_FALSE(plain.empty());
    for (size_t i = 0; i < outs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto psnrs = Psnrs(outs[i], plain, {{1.2, 2.8, "140:70:250:145"}, {0, 1}, {3, 5}});
        EXPECT_LT(psnrs[0], 20.0);
        EXPECT_GE(psnrs[1], 45.0);
        EXPECT_GE(psnrs[2], 45.0);
    }
}

}  // namespace
}  // namespace editor_test
