// Time effects exported through the editor service (640x360, 30 fps, 4 Mbit/s) and checked
// against ffmpeg's lossless rendering of the same effect on the same clip: double speed over the
// whole clip and over a stretch, a fade between two clips at double speed, the inversion, a
// repeated stretch; and a preview seek after an effect, which lands on the mapped time.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorEventLog.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/editor/tests/support/EditorTestTime.h"
#include "engine/editor/tests/support/ExportAudioChecks.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "platform/gl/OffscreenView.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

constexpr double kFrame = 1.0 / 30;
constexpr size_t kAacFrame = 1024;

// PSNR (average) of two videos frame by frame, by index, after each one's filter chain (which
// ends with ','), for each pair of chains; all in one ffmpeg run. Infinity for identical
// pictures, -1 when ffmpeg gives none.
std::vector<double> Psnrs(const std::string& a, const std::string& b,
                          const std::vector<PsnrChains>& chains) {
    std::vector<PsnrChains> byIndex;
    for (const auto& [aChain, bChain] : chains) {
        byIndex.emplace_back(aChain + "settb=1/30,setpts=N", bChain + "settb=1/30,setpts=N");
    }
    return PsnrAverages(a, b, byIndex);
}

std::string Trim(double from, double to) {
    return "trim=start=" + std::to_string(from) + ":end=" + std::to_string(to) +
           ",setpts=PTS-STARTPTS,";
}

// The frequency (Hz) of the strongest bin of a 10 Hz spectrum of 4800 samples from `from`.
double PeakHz(const std::vector<int16_t>& s, size_t from) {
    constexpr size_t kN = 4800;
    if (from + kN > s.size()) return -1;
    double best = 0;
    int bestBin = -1;
    for (int bin = 1; bin < 400; ++bin) {
        std::complex<double> sum = 0;
        for (size_t i = 0; i < kN; ++i) {
            sum += double(s[from + i]) * std::polar(1.0, -2 * M_PI * bin * double(i) / kN);
        }
        if (std::abs(sum) > best) best = std::abs(sum), bestBin = bin;
    }
    return bestBin * 10.0;
}

class EditorTimeEffectExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        // 6 s of moving picture with a 1 kHz tone.
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=640x360:r=30:d=6 -f lavfi -i sine=f=1000:d=6 -c:v libx264 "
            "-preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
            testkit::ShellQuote(dir_->File("clip.mp4"))));
        ASSERT_TRUE(testkit::FfmpegAll({
            "-i " + Clip() + " -vf setpts=0.5*PTS,fps=30 -an -c:v ffv1 " + File("fast.nut"),
            "-i " + Clip() + " -af atempo=2.0 -vn -c:a pcm_s16le " + File("fast.wav"),
            "-i " + Clip() + " -vf reverse -an -c:v ffv1 " + File("reverse.nut"),
            "-i " + Clip() + " -an -c:v ffv1 " + File("clip.nut"),
        }));
        // A second clip, and ffmpeg's 1 s fade from the first into it played at double speed.
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc=s=640x360:r=30:d=5 -f lavfi -i sine=f=500:d=5 -c:v libx264 "
            "-preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
            File("second.mp4")));
        ASSERT_TRUE(testkit::Ffmpeg(
            "-i " + Clip() + " -i " + File("second.mp4") +
            " -filter_complex '[0:v]trim=0:5,setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS[b];"
            "[a][b]xfade=transition=fade:duration=1:offset=4,setpts=0.5*PTS,fps=30,"
            "format=yuv420p' -an -c:v ffv1 " +
            File("fast_fade.nut")));
    }
    static void TearDownTestSuite() {
        sourcePcm_.clear();
        dir_.reset();
    }
    static std::string Clip() { return testkit::ShellQuote(dir_->File("clip.mp4")); }
    static std::string File(const std::string& name) {
        return testkit::ShellQuote(dir_->File(name));
    }

    void SetUp() override {
        log_.Attach(*core_);
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
        AddVideoArgs clip{dir_->File("clip.mp4"), 0, 6 * kS, {}, 640, 360};
        ASSERT_EQ(service_->RunTask("AddVideo", clip), 1);
    }
    void TearDown() override { StopEditorService(*service_, *core_); }

    // Exports to `name` and waits for the end; the file's path.
    std::string Export(const std::string& name) {
        const std::string out = dir_->File(name);
        EncodeParams params{30.0, 30, 4'000'000, 23, 640, 360, 48000, 1, 1, 3};
        EXPECT_EQ(service_->RunTask("SetVideoEncodeParam", params), 0);
        EXPECT_EQ(service_->RunTask("SetOutputPath", out), 0);
        EXPECT_EQ(service_->RunTask("SetMode", int32_t(2)), 0);
        EXPECT_EQ(service_->RunTask("Prepare"), 0);
        EXPECT_EQ(service_->RunTask("Play"), 0);
        EXPECT_TRUE(log_.WaitForEndOrError(std::chrono::seconds(120)));
        EXPECT_EQ(log_.Count(kEditorEventError), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (const char* keep = std::getenv("ZANFO_KEEP_EXPORT")) {
            testkit::RunCommand("cp " + testkit::ShellQuote(out) + " " +
                                testkit::ShellQuote(std::string(keep) + "_" + name));
        }
        return out;
    }
    static double Duration(const std::string& file) {
        const auto probed =
            testkit::FfprobeJson("-select_streams v:0 -show_entries format=duration", file);
        return probed.IsObject() && probed.HasMember("format") &&
                       probed["format"].HasMember("duration")
                   ? std::atof(probed["format"]["duration"].GetString())
                   : 0;
    }
    // The container's duration and the frames of the first video stream, counted by decoding.
    static std::pair<double, int> DurationAndFrames(const std::string& file) {
        const auto probed = testkit::FfprobeJson(
            "-select_streams v:0 -count_frames -show_entries format=duration:stream=nb_read_frames",
            file);
        if (!probed.IsObject() || !probed.HasMember("format") || !probed.HasMember("streams") ||
            !probed["streams"].IsArray() || probed["streams"].Empty())
            return {0, 0};
        const auto& format = probed["format"];
        const auto& stream = probed["streams"][0];
        return {format.HasMember("duration") ? std::atof(format["duration"].GetString()) : 0,
                stream.HasMember("nb_read_frames") ? std::atoi(stream["nb_read_frames"].GetString())
                                                   : 0};
    }
    // The clip's audio (Pcm()), decoded once for the suite.
    static const std::vector<int16_t>& SourcePcm() {
        if (sourcePcm_.empty()) sourcePcm_ = Pcm(dir_->File("clip.mp4"));
        return sourcePcm_;
    }

    // The clip's tone is heard for `seconds`, to an AAC frame, at the source's level in every
    // second.
    static void ExpectToneThroughout(const std::string& out, int seconds) {
        const auto audio = Pcm(out);
        EXPECT_NEAR(double(audio.size()), seconds * 48000.0, double(kAacFrame));
        const auto& source = SourcePcm();
        const double level = RmsDb(source, 48000, 48000);
        for (int s = 0; s < seconds; ++s) {
            EXPECT_NEAR(RmsDb(audio, size_t(s) * 48000, s + 1 == seconds ? 44000 : 48000), level,
                        1.0)
                << "second " << s;
        }
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    static inline std::vector<int16_t> sourcePcm_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
    EditorEventLog log_;
};
std::unique_ptr<testkit::TempDir> EditorTimeEffectExportTest::dir_;

TEST_F(EditorTimeEffectExportTest, DoubleSpeedOverTheWholeClip) {
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{2.0f, 0, 6 * kS, 0}), 1);
    EXPECT_EQ(service_->TotalDuration(), 3 * kS);
    const std::string out = Export("fast.mp4");
    const auto [duration, frames] = DurationAndFrames(out);
    EXPECT_NEAR(duration, 3.0, kFrame + 0.01);
    EXPECT_NEAR(frames, 90, 1);
    EXPECT_GE(Psnrs(out, dir_->File("fast.nut"), {{"", ""}})[0], 35.0);
    // The audio lasts what ffmpeg's tempo change gives, to an AAC frame, at the source's pitch.
    const auto audio = Pcm(out);
    const auto reference = Pcm(dir_->File("fast.wav"));
    EXPECT_NEAR(double(audio.size()), double(reference.size()), double(kAacFrame));
    const auto& source = SourcePcm();
    for (size_t at : {size_t(24000), size_t(72000)}) {
        EXPECT_NEAR(PeakHz(audio, at), PeakHz(source, at), 10.0) << at;
    }
}

TEST_F(EditorTimeEffectExportTest, DoubleSpeedOverAStretch) {
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{2.0f, 2 * kS, 2 * kS, 0}), 1);
    EXPECT_EQ(service_->TotalDuration(), 5 * kS);
    const std::string out = Export("stretch.mp4");
    EXPECT_NEAR(Duration(out), 5.0, kFrame + 0.01);
    // The frame at 2.5 s shows the source at 3 s; before the stretch and after it the source
    // plays as it is, 1 s later after it.
    const auto psnrs =
        Psnrs(out, dir_->File("clip.nut"),
              {{"trim=start_frame=75:end_frame=76,", "trim=start_frame=90:end_frame=91,"},
               {Trim(0, 2), Trim(0, 2)},
               {Trim(3, 5), Trim(4, 6)}});
    EXPECT_GE(psnrs[0], 35.0);
    EXPECT_GE(psnrs[1], 35.0);
    EXPECT_GE(psnrs[2], 35.0);
    ExpectToneThroughout(out, 5);
}

TEST_F(EditorTimeEffectExportTest, TransitionUnderDoubleSpeed) {
    // The first clip shortened to 5 s, then the second with a 1 s fade: 9 s, at double speed
    // 4.5 s with the fade over [2 s, 2.5 s).
    ASSERT_EQ(service_->RunTask("UpdateStream", UpdateStreamArgs{1, 0, 5 * kS}), 0);
    AddVideoArgs second{dir_->File("second.mp4"), 0, 5 * kS, {}, 640, 360};
    second.transition.type = 4;
    second.transition.overlapDuration = kS;
    ASSERT_EQ(service_->RunTask("AddVideo", second), 2);
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{2.0f, 0, 9 * kS, 0}), 1);
    EXPECT_EQ(service_->TotalDuration(), 4'500'000);
    const auto video = service_->EffectVideoStreams();
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[1].mStartTime, 2 * kS);
    EXPECT_EQ(video[1].mOverlapDuration, 500'000);
    const std::string out = Export("fast_fade.mp4");
    EXPECT_NEAR(Duration(out), 4.5, kFrame + 0.01);
    const auto psnrs =
        Psnrs(out, dir_->File("fast_fade.nut"), {{"", ""}, {Trim(1.9, 2.6), Trim(1.9, 2.6)}});
    EXPECT_GE(psnrs[0], 35.0);
    EXPECT_GE(psnrs[1], 35.0);
}

TEST_F(EditorTimeEffectExportTest, InversionPlaysBackwardsWithoutTheClipsSound) {
    ASSERT_EQ(service_->RunTask("Invert"), 0);
    const std::string out = Export("reverse.mp4");
    EXPECT_NEAR(Duration(out), 6.0, kFrame + 0.01);
    EXPECT_GE(Psnrs(out, dir_->File("reverse.nut"), {{"", ""}})[0], 35.0);
    const auto audio = Pcm(out);
    ASSERT_GT(audio.size(), 48000u);
    EXPECT_LT(RmsDb(audio, 0, audio.size()), -60.0);
}

TEST_F(EditorTimeEffectExportTest, RepeatedStretch) {
    ASSERT_EQ(service_->RunTask("Repeat", RepeatArgs{3, 2 * kS, kS, 0}), 0);
    EXPECT_EQ(service_->TotalDuration(), 8 * kS);
    const std::string out = Export("repeat.mp4");
    EXPECT_NEAR(Duration(out), 8.0, kFrame + 0.01);
    std::vector<PsnrChains> chains;
    for (double from : {2.0, 3.0, 4.0}) chains.emplace_back(Trim(from, from + 1), Trim(2, 3));
    chains.emplace_back(Trim(5, 8), Trim(3, 6));
    const auto psnrs = Psnrs(out, dir_->File("clip.nut"), chains);
    for (size_t i = 0; i < 3; ++i) EXPECT_GE(psnrs[i], 35.0) << "from " << 2 + i << " s";
    EXPECT_GE(psnrs[3], 35.0);
    ExpectToneThroughout(out, 8);
}

TEST_F(EditorTimeEffectExportTest, PreviewSeekAfterAnEffectLandsOnTheMappedTime) {
    // Half speed over [1 s, 2 s): user time 4 s is 5 s on the effect timeline.
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{0.5f, kS, kS, 0}), 1);
    ASSERT_EQ(service_->MapToEffectTime(4 * kS), 5 * kS);
    auto view = std::make_shared<platform::OffscreenView>(640, 360);
    ASSERT_EQ(service_->RunTask("SetDisplay", view), 0);
    ASSERT_EQ(service_->RunTask("SetMode", int32_t(1)), 0);
    ASSERT_EQ(service_->RunTask("Prepare"), 0);
    ASSERT_EQ(service_->RunTask("Play"), 0);
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            for (const EditorEventRecord& e : log_.Events()) {
                if (e.event == kEditorEventProgress && e.param1 >= 300'000) return true;
            }
            return false;
        },
        std::chrono::seconds(20)));
    ASSERT_EQ(service_->RunTask("Seek", int64_t(4 * kS)), 0);
    const size_t mark = log_.Events().size();
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            const auto events = log_.Events();
            for (size_t i = mark; i < events.size(); ++i) {
                if (events[i].event == kEditorEventProgress) return true;
            }
            return false;
        },
        std::chrono::seconds(20)));
    const auto events = log_.Events();
    for (size_t i = mark; i < events.size(); ++i) {
        if (events[i].event != kEditorEventProgress) continue;
        EXPECT_GE(events[i].param1, 5 * kS);
        EXPECT_LT(events[i].param1, 5 * kS + 500'000);
        break;
    }
}

}  // namespace
}  // namespace editor_test
