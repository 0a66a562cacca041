// Exports through the public editor of one 3 s 640x360 30 fps testsrc2 clip with a time effect, an
// animated filter, a frame animation or a background colour applied before the export starts:
// durations by ffprobe, pictures against the editor's plain export of the same clip (framemd5,
// PSNR) and against ffmpeg's rendering of the same effect (reverse, fade, scale and pad).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "api/edit/objects/tests/support/InvertingPackage.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "engine/editor/tests/support/ExportProbe.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "testing/TestKit.h"

namespace editor_effect_slow_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;

constexpr double kFrame = 1.0 / 30.0;
constexpr double kClipSeconds = 3.0;

class EditorEffectExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        dir_ = std::make_unique<testkit::TempDir>("editor_effect_export");
        ASSERT_TRUE(MakeClip(Clip(), {640, 360, 3, 440}));
        ASSERT_TRUE(effect_package_test::WriteInvertingPackage(dir_->File("invert")));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void TearDown() override { Drain(); }

    static std::string Clip() { return dir_->File("clip.mp4"); }

    // An editor (made for export) on a new task whose main track holds the clip, 0 s .. 3 s,
    // exported at `width` x `height`.
    static std::shared_ptr<ZanfoEditor> Open(const std::string& name, int width = 640,
                                             int height = 360) {
        const std::string task = dir_->File(name);
        ProjectShape shape;
        shape.width = width;
        shape.height = height;
        shape.aStart = 0.0;
        shape.length = kClipSeconds;
        EXPECT_TRUE(MakeOneClipProject(task, Clip(), shape));
        auto editor = ZanfoEditor::initWithPath(task, nullptr);
        EXPECT_TRUE(editor);
        if (editor) EXPECT_EQ(editor->startEditForExport(), 0);
        return editor;
    }

    // Exports the editor's edit; the file, or "" (a failure is reported).
    static std::string Export(ZanfoEditor& editor, const std::string& name) {
        const std::string out = dir_->File(name + ".mp4");
        if (!ExportWithEditor(editor, out)) {
            ADD_FAILURE() << "the export of " << name << " failed";
            return "";
        }
        return out;
    }

    // The plain export of the clip, made once.
    static const std::string& Plain() {
        static const std::string plain = [] {
            auto editor = Open("plain");
            return editor ? Export(*editor, "plain") : std::string();
        }();
        return plain;
    }

    // ffmpeg's rendering of the clip through `filters`, lossless.
    static std::string Reference(const std::string& name, const std::string& filters) {
        const std::string out = dir_->File(name + ".nut");
        EXPECT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(Clip()) + " -vf " +
                                    testkit::ShellQuote(filters) + " -an -c:v ffv1 " +
                                    testkit::ShellQuote(out)));
        return out;
    }

    static double VideoSeconds(const std::string& file) {
        return editor_test::ProbeExport(file).video.duration;
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
};

TEST_F(EditorEffectExportTest, SpeedTwoOverTheStreamHalvesTheDuration) {
    // Over [0 s, 3 s), and with the end equal to the start, which covers the stream.
    const struct {
        const char* name;
        float start, end;
    } spans[] = {{"speed_span", 0.0f, 3.0f}, {"speed_whole", 0.0f, 0.0f}};
    for (const auto& span : spans) {
        SCOPED_TRACE(span.name);
        auto editor = Open(span.name);
        ASSERT_TRUE(editor);
        ASSERT_EQ(editor->applyTimeFilter(
                      MakeTimeFilter(ZanfoEffectTimeFilter::kTypeRate, 2.0f, span.start, span.end)),
                  0);
        const std::string out = Export(*editor, span.name);
        ASSERT_FALSE(out.empty());
        const double seconds = VideoSeconds(out);
        std::printf("%s: %.3f s\n", span.name, seconds);
        EXPECT_NEAR(seconds, kClipSeconds / 2, kFrame + 1e-6);
    }
}

TEST_F(EditorEffectExportTest, RepeatThreeTimesOfOneSecondAddsTwoSeconds) {
    auto editor = Open("repeat");
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->applyTimeFilter(
                  MakeTimeFilter(ZanfoEffectTimeFilter::kTypeRepeat, 3.0f, 2.0f, 3.0f)),
              0);
    const std::string out = Export(*editor, "repeat");
    ASSERT_FALSE(out.empty());
    const double seconds = VideoSeconds(out);
    std::printf("repeat: %.3f s\n", seconds);
    EXPECT_NEAR(seconds, kClipSeconds + 2.0, kFrame + 1e-6);
}

TEST_F(EditorEffectExportTest, ReverseEqualsFfmpegReverse) {
    auto editor = Open("reverse");
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->applyTimeFilter(
                  MakeTimeFilter(ZanfoEffectTimeFilter::kTypeInvert, 1.0f, 0.0f, 0.0f)),
              0);
    const std::string out = Export(*editor, "reverse");
    ASSERT_FALSE(out.empty());
    const std::string reference = Reference("reverse_ref", "trim=0:3,reverse");
    const double psnr = editor_test::PsnrAverages(out, reference, {{"", ""}})[0];
    std::printf("reverse against ffmpeg reverse: %.2f dB\n", psnr);
    EXPECT_GE(psnr, 35.0);
    // Not the clip forwards.
    const double forwards = editor_test::PsnrAverages(out, Plain(), {{"", ""}})[0];
    EXPECT_LT(forwards, 25.0);
}

TEST_F(EditorEffectExportTest, RemovingTheSpeedEffectGivesThePlainFramesAgain) {
    auto editor = Open("speed_removed");
    ASSERT_TRUE(editor);
    auto speed = MakeTimeFilter(ZanfoEffectTimeFilter::kTypeRate, 2.0f, 0.5f, 2.5f);
    ASSERT_EQ(editor->applyTimeFilter(speed), 0);
    ASSERT_EQ(editor->removeTimeFilter(speed), 0);
    const std::string out = Export(*editor, "speed_removed");
    ASSERT_FALSE(out.empty());
    const std::string frames = FrameMd5(out);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames, FrameMd5(Plain()));
}

// The test's inverting package with "mix" 1 over [1 s, 2 s): frames 30..59 inverted, the others
// as the plain export has them.
TEST_F(EditorEffectExportTest, AnimatedFilterChangesOnlyItsSpan) {
    auto editor = Open("animated");
    ASSERT_TRUE(editor);
    auto filter = ZanfoEffect::initWithFile<ZanfoEffectFilter>(dir_->File("invert"));
    filter->setParamString(R"([{"name": "mix", "value": [1.0]}])");
    filter->setStreamStartTime(1.0f);
    filter->setStreamEndTime(2.0f);
    ASSERT_EQ(editor->applyAnimationFilter(filter), 0);
    const std::string out = Export(*editor, "animated");
    ASSERT_FALSE(out.empty());
    const std::string before = "trim=end_frame=30,setpts=PTS-STARTPTS";
    const std::string inside = "trim=start_frame=30:end_frame=60,setpts=PTS-STARTPTS";
    const std::string after = "trim=start_frame=60,setpts=PTS-STARTPTS";
    const auto psnr = editor_test::PsnrAverages(
        out, Plain(), {{before, before}, {after, after}, {inside, inside + ",negate"}});
    std::printf("animated filter: before %.2f dB, after %.2f dB, inside against negate %.2f dB\n",
                psnr[0], psnr[1], psnr[2]);
    EXPECT_GE(psnr[0], 45.0);
    EXPECT_GE(psnr[1], 45.0);
    EXPECT_GE(psnr[2], 30.0);
}

// A scale of 0.5 over [1 s, 2 s] (the engine's span takes its end frame) on the main clip's
// stream: the picture at half size in the middle of black, the clip itself elsewhere.
TEST_F(EditorEffectExportTest, ScaleActionOnTheClipEqualsFfmpegScaleAndPad) {
    auto editor = Open("scale");
    ASSERT_TRUE(editor);
    auto clip = editor->projectManager()->videoClips()[0];
    auto scale = std::make_shared<ZanfoScaleAction>();
    scale->setStartTime(1.0f);
    scale->setDuration(1.0f);
    scale->setFromScale(0.5f);
    scale->setToScale(0.5f);
    ASSERT_EQ(editor->add(clip, scale), 0);
    EXPECT_EQ(clip->allActions(), std::vector<std::shared_ptr<ZanfoAction>>{scale});
    const std::string out = Export(*editor, "scale");
    ASSERT_FALSE(out.empty());
    const std::string reference =
        Reference("scale_ref",
                  "split[a][b];[b]scale=320:180,pad=640:360:160:90:color=black[s];[a][s]overlay="
                  "enable='between(t,1,2)'");
    const double psnr = editor_test::PsnrAverages(out, reference, {{"", ""}})[0];
    std::printf("scale 0.5 over [1 s, 2 s] against scale,pad,overlay: %.2f dB\n", psnr);
    EXPECT_GE(psnr, 30.0);
}

// Alpha 0 to 1 over [1 s, 2 s) on the main clip's stream, filled on both sides: black before,
// the clip mixed over black during, the clip itself after.
TEST_F(EditorEffectExportTest, AlphaFadeInOnTheClipEqualsFfmpegFade) {
    auto editor = Open("fade");
    ASSERT_TRUE(editor);
    auto clip = editor->projectManager()->videoClips()[0];
    auto fade = std::make_shared<ZanfoAlphaAction>();
    fade->setStartTime(1.0f);
    fade->setDuration(1.0f);
    fade->setFromAlpha(0.0f);
    fade->setToAlpha(1.0f);
    fade->setFillBefore(true);
    fade->setFillAfter(true);
    ASSERT_EQ(editor->add(clip, fade), 0);
    // Listed on the clip once the engine took it.
    EXPECT_EQ(clip->allActions(), std::vector<std::shared_ptr<ZanfoAction>>{fade});
    const std::string out = Export(*editor, "fade");
    ASSERT_FALSE(out.empty());
    const std::string reference = Reference("fade_ref", "fade=in:st=1:d=1");
    const double psnr = editor_test::PsnrAverages(out, reference, {{"", ""}})[0];
    std::printf("alpha 0 to 1 over [1 s, 2 s) against fade=in:st=1:d=1: %.2f dB\n", psnr);
    EXPECT_GE(psnr, 30.0);
}

TEST_F(EditorEffectExportTest, BackgroundColourFillsAroundTheFittedPicture) {
    auto editor = Open("background", 360, 640);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->setRenderBackgroundColor(platform::PlatformColor::RGBA(1, 0, 0, 1)), 0);
    const std::string out = Export(*editor, "background");
    ASSERT_FALSE(out.empty());
    const auto probed = editor_test::ProbeExport(out);
    EXPECT_EQ(probed.video.width, "360");
    EXPECT_EQ(probed.video.height, "640");
    // Fitted, the picture is 360 x 202.5 at row 218.75: made at four times the height, where
    // its edges fall on whole rows, and averaged down.
    const std::string reference = Reference(
        "background_ref",
        "format=rgb24,scale=360:810,pad=360:2560:0:875:color=red,scale=360:640:flags=area");
    const double psnr = editor_test::PsnrAverages(out, reference, {{"", ""}})[0];
    std::printf("red background in fit mode against scale,pad=color=red: %.2f dB\n", psnr);
    EXPECT_GE(psnr, 35.0);
}

}  // namespace
}  // namespace editor_effect_slow_test
