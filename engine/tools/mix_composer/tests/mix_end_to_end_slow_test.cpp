// End-to-end mixes through the function interface against ffmpeg's filter_complex of the same
// layout: picture per region, audio per source band, progress, pause, cancel and release.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include <memory>
#include <string>
#include <thread>

#include "engine/base/StatManager.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/task/CoreTask.h"
#include "engine/layout/OutputBacklogGate.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPluginMsgs.h"
#include "engine/tools/mix_composer/MixComposer.h"
#include "engine/tools/mix_composer/MixComposerApi.h"
#include "engine/tools/mix_composer/MixService.h"
#include "engine/tools/mix_composer/MixServiceLog.h"
#include "engine/tools/mix_composer/Track.h"
#include "engine/tools/mix_composer/tests/support/MixTestSupport.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using mixtest::RecordingCallback;

// 720x640 output: left half a 3 s clip (440 Hz, -12 dBFS), right half a 5 s clip (1 kHz,
// -6 dBFS) with a border, audio weights 1.0 and 0.5, fit inside (mode 1 -> display mode 2),
// background 0x123456.
constexpr int kMixW = 720;
constexpr int kMixH = 640;
// The right track's border: 1 % of the output width (7.2 pixels, widened by a 2-pixel soft inner
// edge), lying inside the track over the picture's edges, in an opaque orange.
constexpr float kBorderWidth = 0.01f;
constexpr uint32_t kBorderColour = 0xFFE0A030u;

class MixEndToEndTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("mix_e2e");
        ready_ = mixtest::MakeClip(Left(), "testsrc2=s=360x540", 3.0, 440, -12.0) &&
                 mixtest::MakeClip(Right(), "smptebars=s=360x270", 5.0, 1000, -6.0);
    }
    static void TearDownTestSuite() {
        dir_.reset();
        // The reference lived in the folder: a repeated run makes it again.
        referenceMade_ = false;
    }
    static std::string Left() { return dir_->File("left.mp4"); }
    static std::string Right() { return dir_->File("right.mp4"); }

    // A configured two-clip mix writing `output`; 0 on failure.
    static int64_t ConfigureTwoClips(const std::string& output, float border,
                                     int32_t reportId = -1) {
        const int64_t h = mix_composer_init(reportId);
        if (h == 0) return 0;
        const int32_t left = mix_composer_create_track(h, 0.25f, 0.5f, 0.5f, 1.0f, false);
        const int32_t right = mix_composer_create_track(h, 0.75f, 0.5f, 0.5f, 1.0f, false);
        int32_t rc =
            mix_composer_config_track_border(h, uint32_t(right), border, kBorderColour, 0.0f);
        rc |= mix_composer_add_stream(h, Left().c_str(), left, 1, 0, 0);
        rc |= mix_composer_add_stream(h, Right().c_str(), right, 1, 0, 0);
        mix_composer_audio_output_param audio;
        audio.audioTracks = {{left, 1.0f}, {right, 0.5f}};
        rc |= mix_composer_config_output_params(h, output.c_str(), audio, 0, 0, left, kMixW, kMixH,
                                                0, 0, 25, 25);
        rc |= mix_composer_config_background(h, nullptr, 0, 0, 0, 0, 0x123456);
        if (rc != 0) {
            mix_composer_release(h);
            return 0;
        }
        return h;
    }

    // Every frame of a bordered mix `output` against ffmpeg's rendering of the same layout, per
    // region: the pictures and the background (around the tracks and in the bordered track's
    // bars) at 40 dB or more a few pixels clear of the border, the border in its own colour.
    static void ExpectMatchesReference(const std::string& output) {
        const std::string reference = Reference();
        ASSERT_FALSE(reference.empty());
        const auto mixed = mixtest::LumaFrames(output, kMixW, kMixH);
        const auto expected = mixtest::LumaFrames(reference, kMixW, kMixH);
        ASSERT_EQ(mixed.size(), 125u);
        ASSERT_EQ(expected.size(), 125u);
        double worstLeft = 999, worstRight = 999, worstBackground = 999;
        for (size_t i = 0; i < mixed.size(); ++i) {
            const auto psnr = [&](int x0, int y0, int x1, int y1) {
                return mixtest::RegionPsnr(mixed[i], expected[i], kMixW, x0, y0, x1, y1);
            };
            // The left picture (0..360 x 50..590), the right one inside the border (360..720 x
            // 185..455); the background above the left picture and in the right track's bars.
            worstLeft = std::min(worstLeft, psnr(8, 58, 352, 582));
            worstRight = std::min(worstRight, psnr(370, 193, 710, 447));
            worstBackground = std::min({worstBackground, psnr(8, 4, 352, 44),
                                        psnr(370, 12, 710, 180), psnr(370, 460, 710, 628)});
        }
        std::printf("worst PSNR left %.2f right %.2f background %.2f dB\n", worstLeft, worstRight,
                    worstBackground);
        EXPECT_GE(worstLeft, 40.0);
        EXPECT_GE(worstRight, 40.0);
        EXPECT_GE(worstBackground, 40.0);
        ExpectBorderColour(output);
        ExpectBorderColour(reference);
    }

    // The border's solid part, on every fifth frame: each band's mean Y, U and V (each plane at
    // its own resolution) are the border colour's (limited-range BT.601, as the encoder's input
    // and ffmpeg's drawbox take it) to within the coding's rounding (the drawn picture's own
    // samples are exact: the layout's drawn test).
    static void ExpectBorderColour(const std::string& file) {
        SCOPED_TRACE(file);
        const auto frames = mixtest::I420Frames(file, kMixW, kMixH, 5);
        ASSERT_EQ(frames.size(), 25u);
        struct Band {
            const char* name;
            int x0, y0, x1, y1;  // luma samples, even
        };
        const Band bands[] = {{"left", 360, 12, 366, 628},
                              {"right", 714, 12, 720, 628},
                              {"top", 370, 0, 710, 6},
                              {"bottom", 370, 634, 710, 640}};
        const double r = double(kBorderColour >> 16 & 0xFF) / 255.0;
        const double g = double(kBorderColour >> 8 & 0xFF) / 255.0;
        const double b = double(kBorderColour & 0xFF) / 255.0;
        const double want[3] = {16.0 + 65.481 * r + 128.553 * g + 24.966 * b,
                                128.0 - 37.797 * r - 74.203 * g + 112.0 * b,
                                128.0 + 112.0 * r - 93.786 * g - 18.214 * b};
        const size_t luma = size_t(kMixW) * kMixH;
        const size_t planeAt[3] = {0, luma, luma + luma / 4};
        double worst = 0;
        for (const auto& frame : frames) {
            for (const Band& band : bands) {
                for (int c = 0; c < 3; ++c) {
                    const int shift = c == 0 ? 0 : 1;
                    const int stride = kMixW >> shift;
                    double sum = 0;
                    int n = 0;
                    for (int y = band.y0 >> shift; y < band.y1 >> shift; ++y) {
                        for (int x = band.x0 >> shift; x < band.x1 >> shift; ++x, ++n)
                            sum += frame[planeAt[c] + size_t(y) * size_t(stride) + size_t(x)];
                    }
                    const double off = std::fabs(sum / n - want[c]);
                    worst = std::max(worst, off);
                    EXPECT_LE(off, 2.0) << band.name << " plane " << c;
                }
            }
        }
        std::printf("border colour: mean Y, U, V off by %.2f at most\n", worst);
    }

    // The same layout in ffmpeg, made once: each clip fitted inside its half (the clips have the
    // fitted sizes, so no scaler's rounding enters), the left one held on its last frame, over
    // the background colour, the right track's border drawn over its edges; audio mixed at the
    // same weights.
    static std::string Reference() {
        const std::string reference = dir_->File("reference.mp4");
        if (!referenceMade_) {
            referenceMade_ = testkit::Ffmpeg(
                "-i " + testkit::ShellQuote(Left()) + " -i " + testkit::ShellQuote(Right()) +
                " -filter_complex \"color=c=0x123456:s=720x640:r=25:d=5[bg];"
                "[0:v]tpad=stop_mode=clone:stop_duration=2[l];"
                "[bg][l]overlay=0:50[a];[a][1:v]overlay=360:185:format=yuv444,format=yuv420p,"
                "drawbox=x=360:y=0:w=360:h=640:t=7:color=0xE0A030[v];"
                "[0:a][1:a]amix=inputs=2:weights=1 0.5:normalize=0:duration=longest[au]\""
                " -map \"[v]\" -map \"[au]\" -c:v libx264 -crf 10 -c:a aac -b:a 128k -t 5 " +
                testkit::ShellQuote(reference));
        }
        return referenceMade_ ? reference : std::string();
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    static bool ready_;
    static bool referenceMade_;
};

std::unique_ptr<testkit::TempDir> MixEndToEndTest::dir_;
bool MixEndToEndTest::ready_ = false;
bool MixEndToEndTest::referenceMade_ = false;

TEST_F(MixEndToEndTest, TwoClipsSideBySideMatchFfmpegLayout) {
    ASSERT_TRUE(ready_);
    const std::string output = dir_->File("mix.mp4");
    testkit::UmbLogCapture capture(umb_logger::kLevelInfo);
    const int64_t h = ConfigureTwoClips(output, kBorderWidth);
    ASSERT_NE(h, 0);
    RecordingCallback::Shared shared;
    ASSERT_EQ(mix_composer_start(h, std::make_unique<RecordingCallback>(&shared).release()), 0);
    const bool ended = shared.WaitEnd();
    if (!ended) {
        const auto snap = shared.Snapshot();
        ADD_FAILURE() << "no end; progress " << snap.progress.size() << " last "
                      << (snap.progress.empty() ? -1 : snap.progress.back()) << "\n"
                      << capture.Tail(60);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(mix_composer_release(h), 0);
    const mixtest::MixEvents events = shared.Snapshot();
    EXPECT_EQ(events.completes, 1);
    EXPECT_EQ(events.errors, 0);
    EXPECT_FALSE(events.progressAfterEnd);
    EXPECT_TRUE(std::is_sorted(events.progress.begin(), events.progress.end()));
    EXPECT_TRUE(events.destroyed);

    // The file ends at 5 s, in the container and in each stream: 125 frames, the last lasting
    // one frame interval (not on to the end of the last AAC frame), the audio cut at 5 s.
    const auto probe = testkit::FfprobeJson("-show_streams -show_format -count_frames", output);
    ASSERT_TRUE(probe.IsObject());
    const auto& streams = probe["streams"];
    int videoFrames = -1;
    bool audioOk = false;
    for (const auto& s : streams.GetArray()) {
        const std::string type = s["codec_type"].GetString();
        SCOPED_TRACE(type);
        EXPECT_NEAR(std::atof(s["duration"].GetString()), 5.0, 0.001);
        if (type == "video") {
            EXPECT_STREQ(s["codec_name"].GetString(), "h264");
            EXPECT_EQ(s["width"].GetInt(), kMixW);
            EXPECT_EQ(s["height"].GetInt(), kMixH);
            EXPECT_STREQ(s["avg_frame_rate"].GetString(), "25/1");
            videoFrames = std::atoi(s["nb_read_frames"].GetString());
        } else if (type == "audio") {
            EXPECT_STREQ(s["codec_name"].GetString(), "aac");
            EXPECT_STREQ(s["sample_rate"].GetString(), "44100");
            EXPECT_EQ(s["channels"].GetInt(), 2);
            audioOk = true;
        }
    }
    EXPECT_EQ(videoFrames, 125);
    EXPECT_TRUE(audioOk);
    EXPECT_NEAR(std::atof(probe["format"]["duration"].GetString()), 5.0, 0.001);
    for (const char* kind : {"v", "a"}) {
        SCOPED_TRACE(kind);
        const auto packets = testkit::FfprobeJson(
            std::string("-select_streams ") + kind + " -show_entries packet=pts_time,duration_time",
            output);
        ASSERT_TRUE(packets.IsObject() && packets.HasMember("packets"));
        const auto& list = packets["packets"].GetArray();
        ASSERT_FALSE(list.Empty());
        const auto& last = list[list.Size() - 1];
        const double pts = std::atof(last["pts_time"].GetString());
        const double duration = std::atof(last["duration_time"].GetString());
        EXPECT_NEAR(pts + duration, 5.0, 0.001);
        if (std::string(kind) == "v") {
            EXPECT_NEAR(pts, 4.96, 0.001);
            EXPECT_NEAR(duration, 0.04, 0.001);
        }
    }

    ExpectMatchesReference(output);

    const std::string reference = Reference();
    const double mix440 = mixtest::BandLevel(output, 440, 0.5, 2.5);
    const double ref440 = mixtest::BandLevel(reference, 440, 0.5, 2.5);
    const double mix1k = mixtest::BandLevel(output, 1000, 0.5, 4.5);
    const double ref1k = mixtest::BandLevel(reference, 1000, 0.5, 4.5);
    std::printf("440 Hz %.2f vs %.2f, 1 kHz %.2f vs %.2f dBFS\n", mix440, ref440, mix1k, ref1k);
    EXPECT_NEAR(mix440, ref440, 1.0);
    EXPECT_NEAR(mix1k, ref1k, 1.0);
    EXPECT_LT(mixtest::BandLevel(output, 440, 3.2, 5.0), -60.0);
}

int32_t MixStateOf(int64_t handle) {
    const auto composer = zerivo::nerbo::MixComposerForTesting(handle);
    return composer ? composer->service()->MixState() : -1;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Pausing holds progress back and changes nothing in the file: same frame count, the same
// pictures as an unpaused mix (against the same reference).
TEST_F(MixEndToEndTest, PauseAndResumeGiveTheSameFile) {
    ASSERT_TRUE(ready_);
    const std::string output = dir_->File("paused.mp4");
    const int64_t h = ConfigureTwoClips(output, kBorderWidth);
    ASSERT_NE(h, 0);
    RecordingCallback::Shared shared;
    testkit::Gate paused;
    std::atomic<int32_t> pauseResult{1};
    // Paused from the first progress past 1 s, on the mix's own queue: the mix is surely running.
    shared.onProgress = [&](int64_t t) {
        if (t < 1000000 || paused.IsOpen()) return;
        pauseResult = mix_composer_pause(h);
        paused.Open();
    };
    ASSERT_EQ(mix_composer_start(h, std::make_unique<RecordingCallback>(&shared).release()), 0);
    ASSERT_TRUE(paused.Wait(std::chrono::seconds(120)));
    ASSERT_EQ(pauseResult.load(), 0);
    EXPECT_EQ(MixStateOf(h), 5);
    EXPECT_EQ(mix_composer_pause(h), -4);
    const size_t atPause = shared.Snapshot().progress.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(MixStateOf(h), 5);
    EXPECT_EQ(shared.Snapshot().progress.size(), atPause);
    ASSERT_EQ(mix_composer_resume(h), 0);
    EXPECT_EQ(mix_composer_resume(h), -4);
    ASSERT_TRUE(shared.WaitEnd());
    EXPECT_EQ(mix_composer_release(h), 0);
    const mixtest::MixEvents events = shared.Snapshot();
    EXPECT_EQ(events.completes, 1);
    EXPECT_TRUE(std::is_sorted(events.progress.begin(), events.progress.end()));
    EXPECT_FALSE(events.progressAfterEnd);
    ExpectMatchesReference(output);
}

// A cancel, while running or paused, leaves no file, calls nothing and leaves state 3.
TEST_F(MixEndToEndTest, CancelLeavesNoFile) {
    ASSERT_TRUE(ready_);
    for (const bool pauseFirst : {false, true}) {
        SCOPED_TRACE(pauseFirst);
        const std::string output = dir_->File("cancel.mp4");
        const int64_t h = ConfigureTwoClips(output, 0.0f);
        ASSERT_NE(h, 0);
        RecordingCallback::Shared shared;
        testkit::Gate acted;
        std::atomic<int32_t> result{1};
        // The cancel or pause waits until the second start has been refused: a loaded machine
        // may reach 0.5 s before this thread gets to it.
        std::atomic<bool> secondStartChecked{false};
        shared.onProgress = [&](int64_t t) {
            if (t < 500000 || !secondStartChecked.load() || acted.IsOpen()) return;
            result = pauseFirst ? mix_composer_pause(h) : mix_composer_cancel(h);
            acted.Open();
        };
        ASSERT_EQ(mix_composer_start(h, std::make_unique<RecordingCallback>(&shared).release()), 0);
        EXPECT_EQ(mix_composer_start(h, nullptr), -4);
        secondStartChecked = true;
        ASSERT_TRUE(acted.Wait(std::chrono::seconds(120)));
        ASSERT_EQ(result.load(), 0);
        if (pauseFirst) EXPECT_EQ(mix_composer_cancel(h), 0);
        EXPECT_EQ(MixStateOf(h), 3);
        EXPECT_EQ(mix_composer_cancel(h), -4);
        EXPECT_EQ(mix_composer_release(h), 0);
        const mixtest::MixEvents events = shared.Snapshot();
        EXPECT_EQ(events.completes, 0);
        EXPECT_EQ(events.errors, 0);
        EXPECT_TRUE(events.destroyed);
        EXPECT_FALSE(FileExists(output));
    }
}

// A release races the mix from another thread: the mix either completed first (a whole file,
// complete() once) or was cancelled (no file, no call); never a half file. The handle is dead.
TEST_F(MixEndToEndTest, ReleaseOfARunningMixCancelsIt) {
    ASSERT_TRUE(ready_);
    const std::string output = dir_->File("released.mp4");
    const int64_t h = ConfigureTwoClips(output, 0.0f);
    ASSERT_NE(h, 0);
    RecordingCallback::Shared shared;
    ASSERT_EQ(mix_composer_start(h, std::make_unique<RecordingCallback>(&shared).release()), 0);
    ASSERT_TRUE(shared.WaitProgress(500000));
    EXPECT_EQ(mix_composer_release(h), 0);
    EXPECT_EQ(mix_composer_release(h), -2);
    EXPECT_EQ(mix_composer_cancel(h), -2);
    const mixtest::MixEvents events = shared.Snapshot();
    EXPECT_TRUE(events.destroyed);
    EXPECT_EQ(events.errors, 0);
    if (events.completes == 1) {
        EXPECT_NEAR(double(mixtest::LumaFrames(output, kMixW, kMixH).size()), 125.0, 1.0);
    } else {
        EXPECT_EQ(events.completes, 0);
        EXPECT_FALSE(FileExists(output));
    }
}

// Whether `path` decodes to its end without an error, and how many video frames it has.
int CleanFrameCount(const std::string& path) {
    const testkit::CommandResult decoded = testkit::RunCommand(
        testkit::FfmpegCommand("-v error -i " + testkit::ShellQuote(path) + " -f null -"), true);
    if (!decoded.ok() || !decoded.output.empty()) {
        ADD_FAILURE() << "decoding " << path << ": " << decoded.output;
        return -1;
    }
    const auto probe = testkit::FfprobeJson("-select_streams v -count_frames -show_streams", path);
    if (!probe.IsObject() || !probe.HasMember("streams") || probe["streams"].Empty()) return -1;
    return std::atoi(probe["streams"][0]["nb_read_frames"].GetString());
}

// The end of a mix against a cancel, each order driven on the mix's own queue. From the last
// progress (the muxer's end: the file is finished and the completion queued behind the
// progress), the cancel removes the file and nothing is called; from complete(), the mix is over
// (-4) and the whole file stays, complete() once. Never a half file.
TEST_F(MixEndToEndTest, CancelAtTheEndLeavesAWholeFileOrNone) {
    ASSERT_TRUE(ready_);
    for (const bool fromComplete : {false, true}) {
        SCOPED_TRACE(fromComplete ? "cancel from complete()" : "cancel from the last progress");
        const std::string output =
            dir_->File(fromComplete ? "end_complete.mp4" : "end_progress.mp4");
        const int64_t h = ConfigureTwoClips(output, 0.0f);
        ASSERT_NE(h, 0);
        const auto service = zerivo::nerbo::MixComposerForTesting(h)->service();
        RecordingCallback::Shared shared;
        std::atomic<int32_t> result{1};
        std::atomic<int> endProgress{0};
        std::atomic<bool> finishedBeforeCancel{false};
        if (fromComplete) {
            shared.onComplete = [&] { result = mix_composer_cancel(h); };
        } else {
            shared.onProgress = [&](int64_t t) {
                // The mix lasts 5 s: the muxer reports its end once, after the file is finished.
                if (t < 5000000 || endProgress++ > 0) return;
                finishedBeforeCancel = FileExists(output);
                result = mix_composer_cancel(h);
            };
        }
        ASSERT_EQ(mix_composer_start(h, std::make_unique<RecordingCallback>(&shared).release()), 0);
        ASSERT_TRUE(
            testkit::WaitUntil([&] { return result.load() != 1; }, std::chrono::seconds(120)));
        // The completion the muxer queued behind the last progress has run.
        ASSERT_EQ(service->ReceiveSyncTask([] { return 0; }), 0);
        const mixtest::MixEvents events = shared.Snapshot();
        EXPECT_EQ(events.errors, 0);
        EXPECT_FALSE(events.progressAfterEnd);
        if (fromComplete) {
            EXPECT_EQ(result.load(), -4);
            EXPECT_EQ(events.completes, 1);
            EXPECT_EQ(MixStateOf(h), 2);
            EXPECT_EQ(CleanFrameCount(output), 125);
        } else {
            EXPECT_EQ(result.load(), 0);
            EXPECT_EQ(endProgress.load(), 1);
            EXPECT_TRUE(finishedBeforeCancel.load());
            EXPECT_EQ(events.completes, 0);
            EXPECT_EQ(MixStateOf(h), 3);
            EXPECT_FALSE(FileExists(output));
        }
        EXPECT_EQ(mix_composer_release(h), 0);
        EXPECT_TRUE(shared.Snapshot().destroyed);
    }
}

// A failed Init (the failure set on the service before it runs) releases what it made: no
// composer, the code answered, the service and its micro core gone, their threads ended (and
// nothing left for the leak checker).
TEST_F(MixEndToEndTest, FailedInitReleasesWhatItMade) {
    const auto threads = [] {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            (void)entry;
            ++n;
        }
        return n;
    };
    // A composer made and released first: threads that live for the process (loggers, pools)
    // are up before counting.
    const int64_t warm = mix_composer_init(-1);
    ASSERT_NE(warm, 0);
    EXPECT_EQ(mix_composer_release(warm), 0);
    const size_t before = threads();
    std::weak_ptr<zerivo::nerbo::MixService> service;
    int32_t code = 0;
    const auto composer =
        zerivo::nerbo::MixComposer::Create(-1, &code, [&](zerivo::nerbo::MixService& made) {
            service = std::static_pointer_cast<zerivo::nerbo::MixService>(made.shared_from_this());
            made.FailInitForTesting(-10007001);
        });
    EXPECT_EQ(composer, nullptr);
    EXPECT_EQ(code, -10007001);
    EXPECT_TRUE(service.expired());
    EXPECT_TRUE(testkit::WaitUntil([&] { return threads() <= before; }))
        << threads() << " threads, " << before << " before";
}

// The encoder held up mid-mix (its queue blocked for a while): the compositor stops at the
// encoder's full queue, the encoder's full and drained states pause and play it, and no frame is
// lost: 125 frames, each matching the reference.
TEST_F(MixEndToEndTest, SlowedEncoderLosesNoFrame) {
    ASSERT_TRUE(ready_);
    const std::string output = dir_->File("slowed.mp4");
    testkit::UmbLogCapture capture(umb_logger::kLevelDebug);
    const int64_t h = ConfigureTwoClips(output, kBorderWidth);
    ASSERT_NE(h, 0);
    const auto service = zerivo::nerbo::MixComposerForTesting(h)->service();
    RecordingCallback::Shared shared;
    // Shared with the task that holds the encoder, which may outlive a failed test.
    const auto held = std::make_shared<testkit::Gate>();
    const auto release = std::make_shared<testkit::Gate>();
    std::shared_ptr<zerivo::nerbo::VideoEncoderPlugin> encoder;
    std::atomic<bool> blocked{false};
    shared.onProgress = [&](int64_t t) {
        if (t < 1000000 || blocked.exchange(true)) return;
        for (const auto& link : service->GetMicroCore()->GetLinks()) {
            auto found =
                std::dynamic_pointer_cast<zerivo::nerbo::VideoEncoderPlugin>(link->destination());
            if (found) encoder = found;
        }
        if (!encoder) return;
        encoder->GetTaskQueue()->PostTask(
            avbase::CoreTask::create(AVBASE_LOCATION("SlowedEncoderLosesNoFrame"), "held_encoder",
                                     avbase::kTaskTypeCommand, [held, release] {
                                         held->Open();
                                         release->Wait(std::chrono::seconds(120));
                                     }));
    };
    ASSERT_EQ(mix_composer_start(h, std::make_unique<RecordingCallback>(&shared).release()), 0);
    ASSERT_TRUE(held->Wait(std::chrono::seconds(120)));
    ASSERT_TRUE(encoder);
    // The compositor fills the encoder's queue up to the full mark, and no further.
    const int32_t full = zerivo::nerbo::OutputBacklogGate::kFull;
    EXPECT_TRUE(
        testkit::WaitUntil([&] { return encoder->GetTaskQueue()->GetDataTaskCount() >= full; },
                           std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(encoder->GetTaskQueue()->GetDataTaskCount(), full);
    release->Open();
    ASSERT_TRUE(shared.WaitEnd());
    EXPECT_EQ(mix_composer_release(h), 0);
    const mixtest::MixEvents events = shared.Snapshot();
    EXPECT_EQ(events.completes, 1);
    EXPECT_EQ(events.errors, 0);
    EXPECT_TRUE(std::is_sorted(events.progress.begin(), events.progress.end()));
    EXPECT_GE(capture.Count(zerivo::nerbo::kMixServiceTag,
                            "encoder queue full, send pause req to render"),
              1u);
    EXPECT_GE(capture.Count(zerivo::nerbo::kMixServiceTag,
                            "encoder queue empty, send play req to render"),
              1u);
    EXPECT_EQ(CleanFrameCount(output), 125);
    ExpectMatchesReference(output);
}

// An encoder or muxer failure ends the mix: error(code) once, never complete(), no file.
TEST_F(MixEndToEndTest, ComponentFailureEndsTheMixWithError) {
    ASSERT_TRUE(ready_);
    struct Failure {
        const char* name;
        int32_t code;
        bool muxer;
    };
    const Failure failures[] = {
        {"encoder error event", -10013003, false},
        {"bad frame", -10003007, false},
        {"muxer", -10001003, true},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        const std::string output = dir_->File("failed.mp4");
        const int64_t h = ConfigureTwoClips(output, 0.0f);
        ASSERT_NE(h, 0);
        const auto service = zerivo::nerbo::MixComposerForTesting(h)->service();
        RecordingCallback::Shared shared;
        std::atomic<bool> sent{false};
        std::shared_ptr<zerivo::PluginMsg> msg;
        if (failure.muxer) {
            msg = std::make_shared<zerivo::nerbo::MuxerErrorMsg>(failure.code);
        } else {
            msg = std::make_shared<zerivo::nerbo::VideoEncoderPluginStateRsp>(failure.code);
        }
        shared.onProgress = [&](int64_t t) {
            // Twice: the second finds the mix over and calls nothing.
            if (t >= 500000 && !sent.exchange(true)) {
                service->SendMsg(msg, false);
                service->SendMsg(msg, false);
            }
        };
        ASSERT_EQ(mix_composer_start(h, std::make_unique<RecordingCallback>(&shared).release()), 0);
        ASSERT_TRUE(shared.WaitEnd());
        ASSERT_EQ(service->ReceiveSyncTask([] { return 0; }), 0);  // the second message ran
        EXPECT_EQ(MixStateOf(h), 2);
        EXPECT_EQ(mix_composer_release(h), 0);
        const mixtest::MixEvents events = shared.Snapshot();
        EXPECT_EQ(events.errors, 1);
        EXPECT_EQ(events.lastError, failure.code);
        EXPECT_EQ(events.completes, 0);
        EXPECT_FALSE(events.progressAfterEnd);
        EXPECT_FALSE(FileExists(output));
    }
}

// The parameters of every statistics event sent, as the report objects hand them over.
class MixStatRecorder : public umb_stat::StatManager {
  public:
    bool Init(const umb_stat::StatManagerConfig&) override { return true; }
    uint64_t SendStat(uint32_t id, std::map<std::string, std::string> params,
                      umb_stat::StatPriority, std::vector<uint32_t>,
                      std::vector<umb_stat::CustomParam>, std::string*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.emplace_back(id, std::move(params));
        return sent_.size();
    }
    std::vector<std::map<std::string, std::string>> Take(uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::map<std::string, std::string>> events;
        for (auto& [eventId, params] : sent_)
            if (eventId == id) events.push_back(params);
        return events;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<uint32_t, std::map<std::string, std::string>>> sent_;
};

// A finished mix reports event 7004 with the output file's facts as ffprobe reads them.
TEST_F(MixEndToEndTest, FinishedMixReportsItsFile) {
    ASSERT_TRUE(ready_);
    std::shared_ptr<MixStatRecorder> recorder;
    umb_stat::SetStatManagerImplFactory([&]() -> std::shared_ptr<umb_stat::StatManager> {
        recorder = std::make_shared<MixStatRecorder>();
        return recorder;
    });
    auto* report = avbase::mirdle::TesqoEventReport::CreateEventReport({});
    report->SetCacheDir(dir_->File("stat"));
    ASSERT_TRUE(recorder);
    const std::string output = dir_->File("reported.mp4");
    const int64_t h = ConfigureTwoClips(output, 0.0f, int32_t(report->GetId()));
    ASSERT_NE(h, 0);
    RecordingCallback::Shared shared;
    ASSERT_EQ(mix_composer_start(h, std::make_unique<RecordingCallback>(&shared).release()), 0);
    ASSERT_TRUE(shared.WaitEnd());
    EXPECT_EQ(mix_composer_release(h), 0);
    report->FlushQueuedEvents();
    const auto events = recorder->Take(7004);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].count("args"), 1u);
    // Query-string pairs (values hold no '&').
    std::map<std::string, std::string> fields;
    std::string args = events[0].at("args");
    for (size_t at = 0; at <= args.size();) {
        const size_t end = std::min(args.find('&', at), args.size());
        const std::string pair = args.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) fields[pair.substr(0, eq)] = pair.substr(eq + 1);
        at = end + 1;
    }
    const auto probe = testkit::FfprobeJson("-show_streams -show_format", output);
    ASSERT_TRUE(probe.IsObject());
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    EXPECT_EQ(fields["size"], std::to_string(st.st_size));
    EXPECT_EQ(fields["width"], "720");
    EXPECT_EQ(fields["height"], "640");
    EXPECT_EQ(fields["codec"], "h264");
    EXPECT_EQ(fields["rotation"], "0");
    // 125 frames over 5 s.
    EXPECT_NEAR(std::atof(fields["fps"].c_str()), 25.0, 0.001) << fields["fps"];
    EXPECT_NEAR(std::atof(fields["file_duration"].c_str()) / 1e6,
                std::atof(probe["format"]["duration"].GetString()), 0.002);
    for (const auto& stream : probe["streams"].GetArray()) {
        const std::string key =
            std::string(stream["codec_type"].GetString()) == "video" ? "v_duration" : "a_duration";
        EXPECT_NEAR(std::atof(fields[key].c_str()) / 1e6, std::atof(stream["duration"].GetString()),
                    0.002)
            << key;
    }
    // The mix track's first file: the left clip.
    EXPECT_EQ(fields["mix_v_width"], "360");
    EXPECT_EQ(fields["mix_v_height"], "540");
    EXPECT_EQ(fields["mix_v_rotation"], "0");
    EXPECT_EQ(fields["mix_fps"], "25");
    EXPECT_EQ(fields["mix_a_codec"], "aac");
    EXPECT_EQ(fields["mix_v_codec"], "h264");
    EXPECT_NEAR(std::atof(fields["mix_v_duration"].c_str()), 3e6, 0.05e6);
    EXPECT_GT(std::atoll(fields["mix_cost"].c_str()), 0);
    avbase::mirdle::TesqoEventReport::Release(report);
    umb_stat::SetStatManagerImplFactory(nullptr);
}

std::vector<std::string> AudioPacketHashes(const std::string& path) {
    const auto probe =
        testkit::FfprobeJson("-select_streams a -show_packets -show_data_hash MD5", path);
    std::vector<std::string> hashes;
    if (!probe.IsObject() || !probe.HasMember("packets")) return hashes;
    for (const auto& packet : probe["packets"].GetArray())
        hashes.emplace_back(packet["data_hash"].GetString());
    return hashes;
}

// One audio entry, the 3 s mix track under 5 s of video: its AAC packets are copied as they are,
// then silence fills to the end (one configuration, the supplement begun once); an MP3 source
// is transcoded to AAC.
TEST_F(MixEndToEndTest, OneAudioTrackIsCopiedThenFilledWithSilence) {
    ASSERT_TRUE(ready_);
    const std::string mp3 = dir_->File("left_mp3.mp4");
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(Left()) +
                                " -c:v copy -c:a libmp3lame -b:a 128k " +
                                testkit::ShellQuote(mp3)));
    for (const bool fromMp3 : {false, true}) {
        SCOPED_TRACE(fromMp3);
        testkit::UmbLogCapture capture(umb_logger::kLevelInfo);
        const std::string source = fromMp3 ? mp3 : Left();
        const std::string output = dir_->File(fromMp3 ? "copied_mp3.mp4" : "copied.mp4");
        const int64_t h = mix_composer_init(-1);
        ASSERT_NE(h, 0);
        const int32_t left = mix_composer_create_track(h, 0.25f, 0.5f, 0.5f, 1.0f, false);
        const int32_t right = mix_composer_create_track(h, 0.75f, 0.5f, 0.5f, 1.0f, false);
        ASSERT_EQ(mix_composer_add_stream(h, source.c_str(), left, 1, 0, 0), 0);
        ASSERT_EQ(mix_composer_add_stream(h, Right().c_str(), right, 1, 0, 0), 0);
        mix_composer_audio_output_param audio;
        audio.audioTracks = {{left, 1.0f}};
        ASSERT_EQ(mix_composer_config_output_params(h, output.c_str(), audio, 0, 0, left, kMixW,
                                                    kMixH, 0, 0, 25, 25),
                  0);
        EXPECT_EQ(zerivo::nerbo::MixComposerForTesting(h)->service()->AudioInputType(), 1);
        RecordingCallback::Shared shared;
        ASSERT_EQ(mix_composer_start(h, std::make_unique<RecordingCallback>(&shared).release()), 0);
        ASSERT_TRUE(shared.WaitEnd());
        EXPECT_EQ(mix_composer_release(h), 0);
        EXPECT_EQ(shared.Snapshot().completes, 1);
        EXPECT_EQ(capture.Count("TAG_MIX_AUDIO_DEMUX_SERVICE", "Init supplement"), 1u);

        const auto probe = testkit::FfprobeJson("-show_streams -show_format", output);
        ASSERT_TRUE(probe.IsObject());
        int audioStreams = 0;
        for (const auto& stream : probe["streams"].GetArray()) {
            if (std::string(stream["codec_type"].GetString()) != "audio") continue;
            ++audioStreams;
            EXPECT_STREQ(stream["codec_name"].GetString(), "aac");
            EXPECT_NEAR(std::atof(stream["duration"].GetString()), 5.0, 0.05);
        }
        EXPECT_EQ(audioStreams, 1);
        if (!fromMp3) {
            const auto sourceHashes = AudioPacketHashes(Left());
            const auto outputHashes = AudioPacketHashes(output);
            ASSERT_GT(sourceHashes.size(), 100u);
            ASSERT_GT(outputHashes.size(), sourceHashes.size());
            EXPECT_TRUE(std::equal(sourceHashes.begin(), sourceHashes.end(), outputHashes.begin()));
        }
        EXPECT_NEAR(mixtest::BandLevel(output, 440, 0.5, 2.5), -15.05, 1.0);
        EXPECT_LT(mixtest::BandLevel(output, 440, 3.1, 5.0), -90.0);
    }
}

// Display mode 1 crops a clip to fill its rectangle, as ffmpeg's scale with
// force_original_aspect_ratio=increase and a centred crop; a clip stored turned by 90 degrees
// fills it upright (its sides swapped before the aspect is taken).
TEST_F(MixEndToEndTest, CropModeFillsTheRectangle) {
    ASSERT_TRUE(ready_);
    const std::string turned = dir_->File("turned.mp4");
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(Right()) +
                                " -c copy -metadata:s:v:0 rotate=90 " +
                                testkit::ShellQuote(turned)));
    for (const bool rotated : {false, true}) {
        SCOPED_TRACE(rotated);
        const std::string clip = rotated ? turned : Right();
        const std::string output = dir_->File("crop.mp4");
        const int64_t h = mix_composer_init(-1);
        ASSERT_NE(h, 0);
        const int32_t track = mix_composer_create_track(h, 0.25f, 0.5f, 0.5f, 1.0f, false);
        ASSERT_EQ(mix_composer_add_stream(h, clip.c_str(), track, 0, 0, 2000000), 0);
        mix_composer_audio_output_param audio;
        ASSERT_EQ(mix_composer_config_output_params(h, output.c_str(), audio, 0, 0, track, kMixW,
                                                    kMixH, 0, 0, 25, 25),
                  0);
        ASSERT_EQ(mix_composer_config_background(h, nullptr, 0, 0, 0, 0, 0x123456), 0);
        RecordingCallback::Shared shared;
        ASSERT_EQ(mix_composer_start(h, std::make_unique<RecordingCallback>(&shared).release()), 0);
        ASSERT_TRUE(shared.WaitEnd());
        EXPECT_EQ(mix_composer_release(h), 0);
        ASSERT_EQ(shared.Snapshot().completes, 1);
        const std::string reference = dir_->File("crop_reference.mp4");
        ASSERT_TRUE(testkit::Ffmpeg(
            "-i " + testkit::ShellQuote(clip) +
            " -filter_complex \"color=c=0x123456:s=720x640:r=25:d=2[bg];"
            "[0:v]scale=360:640:force_original_aspect_ratio=increase:flags=bilinear,"
            "crop=360:640[c];[bg][c]overlay=0:0:format=yuv444,format=yuv420p[v]\""
            " -map \"[v]\" -c:v libx264 -crf 10 -t 2 " +
            testkit::ShellQuote(reference)));
        const auto mixed = mixtest::LumaFrames(output, kMixW, kMixH);
        const auto expected = mixtest::LumaFrames(reference, kMixW, kMixH);
        ASSERT_GE(mixed.size(), 49u);
        ASSERT_GE(expected.size(), 49u);
        double worst = 999;
        for (size_t i = 0; i < 49; ++i)
            worst =
                std::min(worst, mixtest::RegionPsnr(mixed[i], expected[i], kMixW, 4, 4, 356, 636));
        std::printf("crop mode, rotated %d: worst PSNR %.2f dB\n", int(rotated), worst);
        EXPECT_GE(worst, 30.0);
    }
}

// A same-clip track of two recorded parts plays them as one stream, like ffmpeg's concat.
TEST_F(MixEndToEndTest, SameClipPartsPlayAsOneStream) {
    ASSERT_TRUE(ready_);
    const std::string part1 = dir_->File("part1.mp4");
    const std::string part2 = dir_->File("part2.mp4");
    const std::string x264 = " -c:v libx264 -g 25 -c:a aac -b:a 128k ";
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(Right()) + " -t 2" + x264 +
                                testkit::ShellQuote(part1)));
    ASSERT_TRUE(testkit::Ffmpeg("-ss 2 -i " + testkit::ShellQuote(Right()) + x264 +
                                testkit::ShellQuote(part2)));
    const std::string output = dir_->File("joined.mp4");
    const int64_t h = mix_composer_init(-1);
    ASSERT_NE(h, 0);
    const int32_t track = mix_composer_create_track(h, 0.75f, 0.5f, 0.5f, 1.0f, true);
    ASSERT_EQ(mix_composer_add_stream(h, part1.c_str(), track, 1, 0, 0), 0);
    ASSERT_EQ(mix_composer_add_stream(h, part2.c_str(), track, 1, 0, 0), 0);
    const auto service = zerivo::nerbo::MixComposerForTesting(h)->service();
    ASSERT_NE(service->FindTrackForTesting(uint32_t(track)), nullptr);
    EXPECT_EQ(service->FindTrackForTesting(uint32_t(track))->GetStreams().size(), 1u);
    mix_composer_audio_output_param audio;
    ASSERT_EQ(mix_composer_config_output_params(h, output.c_str(), audio, 0, 0, track, kMixW, kMixH,
                                                0, 0, 25, 25),
              0);
    ASSERT_EQ(mix_composer_config_background(h, nullptr, 0, 0, 0, 0, 0x123456), 0);
    RecordingCallback::Shared shared;
    ASSERT_EQ(mix_composer_start(h, std::make_unique<RecordingCallback>(&shared).release()), 0);
    ASSERT_TRUE(shared.WaitEnd());
    EXPECT_EQ(mix_composer_release(h), 0);
    ASSERT_EQ(shared.Snapshot().completes, 1);
    const std::string reference = dir_->File("joined_reference.mp4");
    ASSERT_TRUE(testkit::Ffmpeg(
        "-i " + testkit::ShellQuote(part1) + " -i " + testkit::ShellQuote(part2) +
        " -filter_complex \"color=c=0x123456:s=720x640:r=25:d=5[bg];[0:v][1:v]concat=n=2[j];"
        "[bg][j]overlay=360:185:format=yuv444,format=yuv420p[v]\" -map \"[v]\" -c:v libx264 "
        "-crf 10 -t 5 " +
        testkit::ShellQuote(reference)));
    const auto mixed = mixtest::LumaFrames(output, kMixW, kMixH);
    const auto expected = mixtest::LumaFrames(reference, kMixW, kMixH);
    EXPECT_NEAR(double(mixed.size()), 125.0, 1.0);
    ASSERT_GE(expected.size(), 124u);
    double worst = 999;
    for (size_t i = 0; i < std::min<size_t>(124, mixed.size()); ++i)
        worst =
            std::min(worst, mixtest::RegionPsnr(mixed[i], expected[i], kMixW, 368, 193, 712, 447));
    std::printf("same-clip parts: worst PSNR %.2f dB\n", worst);
    EXPECT_GE(worst, 30.0);
}

}  // namespace
