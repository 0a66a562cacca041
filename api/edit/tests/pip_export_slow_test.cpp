// Picture-in-picture clips placed through the manager on a native editor and exported at 720x1280
// over a testsrc2 main clip, each against ffmpeg's own composition of the same edit (PSNR inside
// each clip's box, a few pixels in from its edges): a 1920x1080 clip at scale 0.5 (ffmpeg
// scale=360:202 + overlay), one flipped (hflip), one at alpha 0.5 (blend at opacity 0.5), the
// main clip outside them; two overlapping clips on two tracks, the higher covering the lower, and
// the same edit exported again after the lower clip moved to a new top track.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoPipManager.h"
#include "api/edit/tests/support/PipTestSupport.h"
#include "engine/editor/tests/support/ExportProbe.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "testing/TestKit.h"

namespace pip_test {
namespace {

using namespace zanfo;
using testkit::ShellQuote;

// Frame n at n in a 1/30 time base: the export's frame times are whole milliseconds (0.033 s,
// 0.066 s, ...), so that pairing frames by time alone would pair neighbours.
constexpr const char* kFrameTimes = "settb=1/30,setpts=N,";

// A clip's box on the 720x1280 output: 360x202.5 with its top-left corner at (x, y).
struct Box {
    int x;
    int y;
    // The box's centre for the model.
    ZanfoPoint center() const { return {x + 180.0, y + 101.25}; }
    // ffmpeg's crop of the box, `inset` pixels in from each edge.
    std::string crop(int inset = 4) const {
        return std::string(inset > 0 ? kFrameTimes : "") +
               "crop=" + std::to_string(360 - 2 * inset) + ":" + std::to_string(202 - 2 * inset) +
               ":" + std::to_string(x + inset) + ":" + std::to_string(y + inset);
    }
};

constexpr Box kPlain{20, 60};
constexpr Box kFlipped{340, 360};
constexpr Box kFaded{180, 660};
// The main clip alone, below the three boxes.
constexpr const char* kOutside = "settb=1/30,setpts=N,crop=720:360:0:900";
constexpr Box kLower{120, 400};
constexpr Box kUpper{240, 460};
// Where the two overlap, and where only the lower one shows.
constexpr const char* kOverlap = "settb=1/30,setpts=N,crop=232:134:244:464";
constexpr const char* kLowerOnly = "settb=1/30,setpts=N,crop=112:194:124:404";

class PipExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("pip_export");
        ASSERT_TRUE(testkit::FfmpegAll({
            // The main clip, and two 1920x1080 sources of 4 s of which 0.5 s to 3.5 s is shown.
            "-f lavfi -i testsrc2=s=720x1280:r=30:d=3 -f lavfi -i sine=f=440:d=3 -c:v libx264 "
            "-preset ultrafast -qp 0 -g 30 -pix_fmt yuv420p -c:a aac -shortest " +
                ShellQuote(dir_->File("main.mp4")),
            "-f lavfi -i testsrc2=s=1920x1080:r=30:d=4 -f lavfi -i sine=f=660:d=4 -c:v libx264 "
            "-preset ultrafast -qp 0 -g 30 -pix_fmt yuv420p -c:a aac -shortest " +
                ShellQuote(dir_->File("big.mp4")),
            "-f lavfi -i smptehdbars=s=1920x1080:r=30:d=4 -c:v libx264 -preset ultrafast -qp 0 "
            "-g 30 -pix_fmt yuv420p " +
                ShellQuote(dir_->File("bars.mp4")),
        }));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        native_ = std::make_unique<NativePipEditor>(720, 1280, dir_->File("main.mp4"), 3.0);
        ASSERT_NE(native_->handle(), 0);
        editor_ = std::make_shared<PipTestEditor>();
        editor_->handle = native_->handle();
        manager_ = ZanfoPipManager::initWithEditor(editor_);
    }

    // A clip over `source` at half its fitted size in `box`, showing 0.5 s to 3.5 s of its source
    // from the start of the timeline.
    std::shared_ptr<ZanfoPipClipController> Place(
        const std::string& source, Box box,
        const std::shared_ptr<ZanfoPipTrackController>& track = nullptr) {
        auto clip = ZanfoPipClip::initWithClipType(ZanfoPipClip::kVideo, dir_->File(source));
        clip->setScale(0.5);
        clip->setCenter(box.center());
        clip->setClipStartTime(0.5);
        clip->setClipEndTime(3.5);
        ZanfoError error;
        auto controller = manager_->addClipWithModel(clip, track, &error);
        EXPECT_TRUE(controller) << error.description;
        if (controller) EXPECT_EQ(controller->clip()->size(), (ZanfoSize{360.0, 202.5}));
        return controller;
    }

    // Composes `graph` (inputs: main, big, bars; output [out]) with ffmpeg into `name`.
    static std::string Reference(const std::string& name, const std::string& graph) {
        const std::string out = dir_->File(name);
        EXPECT_TRUE(testkit::Ffmpeg("-i " + ShellQuote(dir_->File("main.mp4")) + " -i " +
                                    ShellQuote(dir_->File("big.mp4")) + " -i " +
                                    ShellQuote(dir_->File("bars.mp4")) + " -filter_complex '" +
                                    graph + "' -map '[out]' -c:v ffv1 " + ShellQuote(out)));
        return out;
    }
    // The shown stretch of a source at 360x202.
    static std::string Shown(int input, const std::string& label) {
        return "[" + std::to_string(input) + ":v]trim=start=0.5:duration=3,setpts=PTS-STARTPTS," +
               "scale=360:202[" + label + "]";
    }
    static std::string At(Box box) {
        return "overlay=" + std::to_string(box.x) + ":" + std::to_string(box.y);
    }

    static void ExpectVideo(const std::string& out) {
        const auto probed = editor_test::ProbeExport(out);
        EXPECT_EQ(probed.video.width, "720");
        EXPECT_EQ(probed.video.height, "1280");
        EXPECT_NEAR(probed.video.duration, 3.0, 0.1);
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::unique_ptr<NativePipEditor> native_;
    std::shared_ptr<PipTestEditor> editor_;
    std::shared_ptr<ZanfoPipManager> manager_;
};
std::unique_ptr<testkit::TempDir> PipExportTest::dir_;

TEST_F(PipExportTest, ScaledFlippedAndHalfTransparentClips) {
    const std::string out = dir_->File("three.mp4");
    ASSERT_TRUE(native_->PrepareExport(out));
    auto plain = Place("big.mp4", kPlain);
    auto flipped = Place("big.mp4", kFlipped);
    auto faded = Place("big.mp4", kFaded);
    ASSERT_TRUE(plain && flipped && faded);
    flipped->clip()->setHorizontalFlip(true);
    faded->clip()->setAlpha(0.5);
    ASSERT_TRUE(native_->RunExport());
    ExpectVideo(out);

    const std::string reference = Reference(
        "three_reference.nut",
        Shown(1, "p") + ";[p]split=3[a][b][c];[b]hflip[bf];[0:v]split=2[m0][m1];[m1]" +
            kFaded.crop(0) + "[mc];[c][mc]blend=all_mode=normal:all_opacity=0.5[cb];[m0][a]" +
            At(kPlain) + "[o1];[o1][bf]" + At(kFlipped) + "[o2];[o2][cb]" + At(kFaded) +
            ",format=yuv420p[out]");
    const auto psnr = editor_test::PsnrAverages(out, reference,
                                                {{kPlain.crop(), kPlain.crop()},
                                                 {kFlipped.crop(), kFlipped.crop()},
                                                 {kFaded.crop(), kFaded.crop()},
                                                 {kOutside, kOutside},
                                                 // The flipped box against the unflipped clip.
                                                 {kFlipped.crop(), kPlain.crop()}});
    std::printf(
        "PSNR scale 0.5: %.2f dB, hflip: %.2f dB, alpha 0.5: %.2f dB, main: %.2f dB, "
        "flipped box against the unflipped clip: %.2f dB\n",
        psnr[0], psnr[1], psnr[2], psnr[3], psnr[4]);
    EXPECT_GE(psnr[0], 30.0);
    EXPECT_GE(psnr[1], 30.0);
    EXPECT_GE(psnr[2], 30.0);
    EXPECT_GE(psnr[3], 35.0);
    EXPECT_LT(psnr[4], 20.0) << "the flip shows";
}

TEST_F(PipExportTest, HigherTrackCoversLowerAndAMoveReLayers) {
    const std::string first = dir_->File("layers.mp4");
    ASSERT_TRUE(native_->PrepareExport(first));
    auto lower = Place("big.mp4", kLower);
    auto upper = Place("bars.mp4", kUpper);
    ASSERT_TRUE(lower && upper);
    ASSERT_EQ(lower->trackIndex(), 0);
    ASSERT_EQ(upper->trackIndex(), 1);
    ASSERT_TRUE(native_->RunExport());
    ExpectVideo(first);

    const std::string barsOnTop = Reference(
        "bars_on_top.nut", Shown(1, "a") + ";" + Shown(2, "b") + ";[0:v][a]" + At(kLower) +
                               "[o];[o][b]" + At(kUpper) + ",format=yuv420p[out]");
    const std::string clipOnTop = Reference(
        "clip_on_top.nut", Shown(1, "a") + ";" + Shown(2, "b") + ";[0:v][b]" + At(kUpper) +
                               "[o];[o][a]" + At(kLower) + ",format=yuv420p[out]");

    // The lower clip moves to a new top track and now covers the other.
    ASSERT_TRUE(manager_->movePipClipController(lower, nullptr, 0.0));
    EXPECT_EQ(lower->trackIndex(), 1);
    EXPECT_EQ(upper->trackIndex(), 0);
    EXPECT_EQ(lower->clip()->zPosition(), 3);
    const std::string second = dir_->File("moved.mp4");
    ASSERT_TRUE(native_->PrepareExport(second));
    ASSERT_TRUE(native_->RunExport());
    ExpectVideo(second);
    ExpectReLayered(first, second, barsOnTop, clipOnTop, kOverlap, kLowerOnly, "pip");
}

}  // namespace
}  // namespace pip_test
