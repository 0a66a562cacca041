// Picture-in-picture clips placed through the public editor's manager in 640x360 exports of a 3 s
// testsrc2 clip (ZanfoEditor, ExportWithEditor), against ffmpeg's composition of the same edit
// (PSNR inside each box, a few pixels in from its edges, frames paired by their order): a
// 1920x1080 clip at scale 0.5 (ffmpeg scale=320:180 + overlay) over its span, the main clip alone
// elsewhere and after the span; two overlapping clips on two tracks, the higher covering the lower,
// and the same editor's next export after the lower clip moved to a new top track, where it covers
// the other. The project's records follow the move.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoPipManager.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/edit/tests/support/PipTestSupport.h"
#include "engine/editor/tests/support/ExportProbe.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "testing/TestKit.h"

namespace editor_pip_slow_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using testkit::ShellQuote;

// Frame n at n in a 1/30 time base, so that frames pair by order.
constexpr const char* kFrameTimes = "settb=1/30,setpts=N,";

// A clip's box on the 640x360 output: 320x180 (a 1920x1080 source fitted to the display, at
// scale 0.5) with its top-left corner at (x, y).
struct Box {
    int x;
    int y;
    ZanfoPoint center() const { return {x + 160.0, y + 90.0}; }
    // The box, 4 pixels in from each edge.
    std::string crop() const {
        return std::string(kFrameTimes) + "crop=312:172:" + std::to_string(x + 4) + ":" +
               std::to_string(y + 4);
    }
    std::string overlay() const {
        return "overlay=" + std::to_string(x) + ":" + std::to_string(y) + ":eof_action=pass";
    }
};

constexpr Box kSingle{40, 30};
// The main clip alone, below the single box.
constexpr const char* kBelow = "settb=1/30,setpts=N,crop=640:140:0:216";
constexpr Box kLower{120, 60};
constexpr Box kUpper{240, 120};
// Where the two overlap, and where only the lower one shows.
constexpr const char* kOverlap = "settb=1/30,setpts=N,crop=192:112:244:124";
constexpr const char* kLowerOnly = "settb=1/30,setpts=N,crop=112:172:124:64";
// The project's picture-in-picture tracks, each the start times of its clips.
constexpr const char* kPipTracks = "[.Timeline.VideoTracks[1:][]|[.ClipList[].TimelineIn]]";

class EditorPipSlowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        dir_ = std::make_unique<testkit::TempDir>("zanfo_editor_pip_slow");
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i testsrc2=s=640x360:r=30:d=3 -f lavfi -i sine=f=440:d=3 -c:v libx264 "
            "-preset ultrafast -qp 0 -g 30 -pix_fmt yuv420p -c:a aac -shortest " +
                ShellQuote(File("main.mp4")),
            // Two 1920x1080 sources of 3 s, of which 0.5 s to 2.5 s is shown.
            "-f lavfi -i testsrc2=s=1920x1080:r=30:d=3 -c:v libx264 -preset ultrafast -qp 0 -g 30 "
            "-pix_fmt yuv420p " +
                ShellQuote(File("big.mp4")),
            "-f lavfi -i smptehdbars=s=1920x1080:r=30:d=3 -c:v libx264 -preset ultrafast -qp 0 "
            "-g 30 -pix_fmt yuv420p " +
                ShellQuote(File("bars.mp4")),
        }));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void TearDown() override { Drain(); }

    static std::string File(const std::string& name) { return dir_->File(name); }

    // An editor on a new task holding the main clip's 3 s, with a native editor in export mode.
    static std::shared_ptr<ZanfoEditor> Open(const std::string& name) {
        ProjectShape shape;
        shape.aStart = 0.0;
        shape.length = 3.0;
        shape.fade = 0;
        return OpenOneClipEditor(File(name), File("main.mp4"), shape);
    }

    // `source` at scale 0.5 in `box`, showing 0.5 s to 2.5 s of it from the timeline's start.
    static std::shared_ptr<ZanfoPipClipController> Place(ZanfoEditor& editor,
                                                         const std::string& source, Box box) {
        auto clip = ZanfoPipClip::initWithClipType(ZanfoPipClip::kVideo, File(source));
        clip->setScale(0.5);
        clip->setCenter(box.center());
        clip->setClipStartTime(0.5);
        clip->setClipEndTime(2.5);
        ZanfoError error;
        auto controller = editor.getPipManager()->addClipWithModel(clip, nullptr, &error);
        EXPECT_TRUE(controller) << error.description;
        if (controller) {
            EXPECT_EQ(controller->clip()->size(), (ZanfoSize{320.0, 180.0}));
        }
        return controller;
    }

    // ffmpeg's composition into `name` of `graph` over the inputs main, big and bars (output
    // [out]).
    static std::string Reference(const std::string& name, const std::string& graph) {
        const std::string out = File(name);
        EXPECT_TRUE(testkit::Ffmpeg(
            "-i " + ShellQuote(File("main.mp4")) + " -i " + ShellQuote(File("big.mp4")) + " -i " +
            ShellQuote(File("bars.mp4")) + " -filter_complex '" + graph +
            ",format=yuv420p[out]' -map '[out]' -c:v ffv1 " + ShellQuote(out)));
        return out;
    }
    // The shown stretch of input `input` at 320x180, labelled.
    static std::string Shown(int input, const std::string& label) {
        return "[" + std::to_string(input) + ":v]trim=start=0.5:duration=2,setpts=PTS-STARTPTS," +
               "scale=320:180[" + label + "]";
    }

    static void ExpectVideo(const std::string& out) {
        const auto probed = editor_test::ProbeExport(out);
        EXPECT_EQ(probed.video.width, "640");
        EXPECT_EQ(probed.video.height, "360");
        EXPECT_NEAR(probed.video.duration, 3.0, 0.1);
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
};

TEST_F(EditorPipSlowTest, HalfScaleClipMatchesScaleAndOverlay) {
    auto editor = Open("single");
    ASSERT_TRUE(editor);
    ASSERT_TRUE(Place(*editor, "big.mp4", kSingle));
    const std::string out = File("single.mp4");
    ASSERT_TRUE(ExportWithEditor(*editor, out));
    ExpectVideo(out);

    const std::string reference =
        Reference("single.nut", Shown(1, "p") + ";[0:v][p]" + kSingle.overlay());
    const auto psnr = editor_test::PsnrAverages(
        out, reference, {{kSingle.crop(), kSingle.crop()}, {kBelow, kBelow}});
    // The box over the span (frames 0 to 59) against the main clip alone: the clip shows there.
    const std::string shownBox = "trim=end_frame=60," + kSingle.crop();
    const double againstMain =
        editor_test::PsnrAverages(out, File("main.mp4"), {{shownBox, shownBox}})[0];
    std::printf(
        "editor pip: box %.2f dB against scale=320:180+overlay, main below it %.2f dB; box "
        "against the main clip alone while shown %.2f dB\n",
        psnr[0], psnr[1], againstMain);
    EXPECT_GE(psnr[0], 30.0);
    EXPECT_GE(psnr[1], 30.0);
    EXPECT_LT(againstMain, 20.0) << "the clip shows in its box";
}

TEST_F(EditorPipSlowTest, HigherTrackCoversLowerAndAMoveReLayers) {
    auto editor = Open("layers");
    ASSERT_TRUE(editor);
    auto lower = Place(*editor, "big.mp4", kLower);
    auto upper = Place(*editor, "bars.mp4", kUpper);
    ASSERT_TRUE(lower && upper);
    ASSERT_EQ(lower->trackIndex(), 0);
    ASSERT_EQ(upper->trackIndex(), 1);
    const std::string first = File("layers.mp4");
    ASSERT_TRUE(ExportWithEditor(*editor, first));
    ExpectVideo(first);

    const std::string barsOnTop =
        Reference("bars_on_top.nut", Shown(1, "a") + ";" + Shown(2, "b") + ";[0:v][a]" +
                                         kLower.overlay() + "[o];[o][b]" + kUpper.overlay());
    const std::string clipOnTop =
        Reference("clip_on_top.nut", Shown(1, "a") + ";" + Shown(2, "b") + ";[0:v][b]" +
                                         kUpper.overlay() + "[o];[o][a]" + kLower.overlay());

    // The lower clip moves to a new top track: it covers the other in the next export, and the
    // project's records follow.
    ASSERT_TRUE(editor->getPipManager()->movePipClipController(lower, nullptr, 0.0));
    EXPECT_EQ(lower->trackIndex(), 1);
    EXPECT_EQ(upper->trackIndex(), 0);
    EXPECT_EQ(ProjectJq(*editor, kPipTracks), "[[0],[0]]");
    const std::string second = File("moved.mp4");
    ASSERT_TRUE(ExportWithEditor(*editor, second));
    ExpectVideo(second);
    pip_test::ExpectReLayered(first, second, barsOnTop, clipOnTop, kOverlap, kLowerOnly,
                              "editor pip");
}

}  // namespace
}  // namespace editor_pip_slow_test
