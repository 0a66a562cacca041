// Exports through the editor service's tasks with more than the main track: a picture-in-picture
// clip over the main clip, and a fade-out on a clip's audio. The files are checked against
// ffmpeg's own rendering of the same edit.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorEventLog.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/editor/tests/support/ExportAudioChecks.h"
#include "engine/editor/tests/support/TwoClipSources.h"
#include "engine/model/Pip.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

// Average PSNR of `file` against `reference`; -1 when ffmpeg printed none.
double Psnr(const std::string& file, const std::string& reference) {
    const auto out = testkit::RunCommand("ffmpeg -nostdin -i " + testkit::ShellQuote(file) +
                                             " -i " + testkit::ShellQuote(reference) +
                                             " -lavfi '[0:v][1:v]psnr' -f null - 2>&1",
                                         true);
    std::smatch match;
    const std::regex average("PSNR y:[0-9.inf]+ u:[0-9.inf]+ v:[0-9.inf]+ average:([0-9.]+)");
    if (!std::regex_search(out.output, match, average)) return -1;
    return std::atof(match[1].str().c_str());
}

class EditorExportLayersTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(editor_test::MakeTwoClipSources(*dir_));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        log_.Attach(*core_);
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
    }
    void TearDown() override { StopEditorService(*service_, *core_); }

    // Exports the edit in force at `width` x `height` into `out`: one end, no error, within a
    // minute.
    void Export(const std::string& out, int32_t width, int32_t height) {
        EncodeParams params{30.0, 30, 4'000'000, 23, width, height, 48000, 1, 1, 3};
        ASSERT_NO_FATAL_FAILURE(PrepareExport(*service_, params, out));
        ASSERT_EQ(service_->RunTask("Play"), 0);
        ASSERT_TRUE(log_.WaitForEndOrError(std::chrono::seconds(60)));
        ASSERT_EQ(log_.Count(kEditorEventError), 0u);
        ASSERT_EQ(log_.Count(kEditorEventEnd), 1u);
    }

    // PSNR of `out` against ffmpeg's 1280x720 picture of A over [1 s, 3 s) with B's stretch
    // `pipTrim` (a trim filter's "start:end") overlaid at `place` ("x:y").
    double PsnrAgainstPipOverlay(const std::string& out, const std::string& pipTrim,
                                 const std::string& place) {
        const std::string reference = out + ".reference.nut";
        if (!testkit::Ffmpeg(
                "-i " + testkit::ShellQuote(dir_->File("a.mp4")) + " -i " +
                testkit::ShellQuote(dir_->File("b.mp4")) +
                " -filter_complex '[0:v]trim=1:3,setpts=PTS-STARTPTS,scale=1280:720:flags=bilinear"
                "[m];[1:v]trim=" +
                pipTrim + ",setpts=PTS-STARTPTS[p];[m][p]overlay=" + place +
                ",format=yuv420p' -an -c:v ffv1 " + testkit::ShellQuote(reference))) {
            ADD_FAILURE() << "ffmpeg could not make " << reference;
            return 0.0;
        }
        return Psnr(out, reference);
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
    EditorEventLog log_;
};
std::unique_ptr<testkit::TempDir> EditorExportLayersTest::dir_;

TEST_F(EditorExportLayersTest, PipMatchesOverlay) {
    AddVideoArgs a{dir_->File("a.mp4"), 1'000'000, 2'000'000, {}, 640, 360};
    ASSERT_EQ(service_->RunTask("AddVideo", a), 1);
    // B's 2 s to 4 s at half the export's size, centred at (0.75, 0.25): its top right quarter.
    auto pip = std::make_shared<Pip>();
    pip->setFilePath(dir_->File("b.mp4"));
    pip->setClipStartTime(2'000'000);
    pip->setClipEndTime(4'000'000);
    pip->setTimeLineStartTime(0);
    pip->setVideoWidth(640);
    pip->setVideoHeight(360);
    pip->setCenterX(0.75f);
    pip->setCenterY(0.25f);
    pip->setScale(0.5f);
    ASSERT_EQ(service_->RunTask("AddPip", pip), 2);
    EXPECT_EQ(pip->getMediaId(), 2);
    EXPECT_EQ(pip->getTimeLineEndTime(), 2'000'000);
    // A clip without a file is refused and changes nothing.
    EXPECT_EQ(service_->RunTask("AddPip", std::make_shared<Pip>()), kEditorBadArgument);
    EXPECT_EQ(service_->RunTask("AddPip", std::shared_ptr<Pip>()), kEditorBadArgument);
    EXPECT_EQ(service_->PipStreams().size(), 1u);

    const std::string out = dir_->File("pip.mp4");
    Export(out, 1280, 720);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GE(PsnrAgainstPipOverlay(out, "2:4", "640:0"), 30.0);
}

// A clip moved by "UpdatePip" before the export: its new span of B and its new place, the
// bottom left quarter, both reach the file.
TEST_F(EditorExportLayersTest, UpdatedPipMatchesOverlay) {
    AddVideoArgs a{dir_->File("a.mp4"), 1'000'000, 2'000'000, {}, 640, 360};
    ASSERT_EQ(service_->RunTask("AddVideo", a), 1);
    auto pip = std::make_shared<Pip>();
    pip->setFilePath(dir_->File("b.mp4"));
    pip->setClipStartTime(2'000'000);
    pip->setClipEndTime(4'000'000);
    pip->setTimeLineStartTime(0);
    pip->setVideoWidth(640);
    pip->setVideoHeight(360);
    pip->setCenterX(0.75f);
    pip->setCenterY(0.25f);
    pip->setScale(0.5f);
    ASSERT_EQ(service_->RunTask("AddPip", pip), 2);
    pip->setClipStartTime(5'000'000);
    pip->setClipEndTime(7'000'000);
    pip->setCenterX(0.25f);
    pip->setCenterY(0.75f);
    ASSERT_EQ(service_->RunTask("UpdatePip", pip), 0);

    const std::string out = dir_->File("pip_moved.mp4");
    Export(out, 1280, 720);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GE(PsnrAgainstPipOverlay(out, "5:7", "0:360"), 30.0);
}

TEST_F(EditorExportLayersTest, FadeOutFallsToSilence) {
    AddVideoArgs a{dir_->File("a.mp4"), 1'000'000, 5'000'000, {}, 640, 360};
    AddVideoArgs b{dir_->File("b.mp4"), 2'000'000, 5'000'000, {}, 640, 360};
    b.transition.type = 4;
    b.transition.overlapDuration = 1'000'000;
    ASSERT_EQ(service_->RunTask("AddVideo", a), 1);
    ASSERT_EQ(service_->RunTask("AddVideo", b), 2);
    // A 2 s linear fade-out on B, which lies at [4, 9) s after the overlap: it runs over [7, 9).
    ASSERT_EQ(service_->RunTask("updateFadeInFadeOut", FadeArgs{2, 2000, 1, false}), 0);
    auto options = service_->AudioOptions();
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].mStartTime, 7'000'000);
    EXPECT_EQ(options[0].mEndTime, 9'500'000);  // held past the end
    // Longer than the clip: clamped to it; 0 removes the fade.
    ASSERT_EQ(service_->RunTask("updateFadeInFadeOut", FadeArgs{1, 9000, 1, false}), 0);
    options = service_->AudioOptions();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[1].record->durationMs, 5000);
    EXPECT_EQ(options[1].mStartTime, 0);
    ASSERT_EQ(service_->RunTask("updateFadeInFadeOut", FadeArgs{1, 0, 1, false}), 0);
    ASSERT_EQ(service_->AudioOptions().size(), 1u);

    const std::string out = dir_->File("fade.mp4");
    Export(out, 640, 360);
    ASSERT_FALSE(HasFatalFailure());
    const auto audio = Pcm(out);
    constexpr size_t kWindow = 24000;                          // 0.5 s
    const double level = RmsDb(audio, 13 * kWindow, kWindow);  // 6.5 s, before the fade
    double previous = level;
    for (size_t w = 14; w < 18; ++w) {
        SCOPED_TRACE("window at " + std::to_string(double(w) / 2) + " s");
        const double rms = RmsDb(audio, w * kWindow, kWindow);
        EXPECT_LT(rms, previous - 1.0);
        previous = rms;
    }
    // The last 50 ms lie at least 30 dB below the level before the fade.
    EXPECT_LE(RmsDb(audio, 18 * kWindow - 2400, 2400), level - 30.0);
}

}  // namespace
}  // namespace editor_test
