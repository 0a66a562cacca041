// Preview through the editor service's tasks on an offscreen view: the virtual speaker's
// consumption moves the audio render plugin's clock, which drives the progress; at the end the
// preview pauses once and sends one end.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioRenderPlugin.h"
#include "engine/audio/AudioUnitRender.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorEventLog.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "platform/gl/OffscreenView.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

class EditorPreviewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=640x360:r=30:d=4 -f lavfi -i sine=f=440:d=4 -c:v libx264 "
            "-preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
            testkit::ShellQuote(dir_->File("a.mp4"))));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        log_.Attach(*core_);
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
    }
    void TearDown() override { StopEditorService(*service_, *core_); }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
    std::shared_ptr<platform::OffscreenView> view_ =
        std::make_shared<platform::OffscreenView>(640, 360);
    EditorEventLog log_;
};
std::unique_ptr<testkit::TempDir> EditorPreviewTest::dir_;

TEST_F(EditorPreviewTest, SpeakerDrivesProgressToOnePausedEnd) {
    AddVideoArgs a{dir_->File("a.mp4"), 1'000'000, 2'000'000, {}, 640, 360};
    ASSERT_EQ(service_->RunTask("AddVideo", a), 1);
    // Without a view there is no preview; the mode stays and nothing is linked.
    EXPECT_EQ(service_->RunTask("SetMode", int32_t(1)), kEditorNoDisplayOption);
    EXPECT_EQ(service_->Mode(), 0);
    ASSERT_EQ(service_->RunTask("SetDisplay", view_), 0);
    ASSERT_EQ(service_->RunTask("SetMode", int32_t(1)), 0);
    // The preview graph in force is kept: one audio render plugin beside the four owned ones.
    ASSERT_EQ(service_->RunTask("SetMode", int32_t(1)), 0);
    EXPECT_EQ(service_->PluginRecords().size(), 5u);
    ASSERT_NE(service_->PreviewAudioRender(), nullptr);

    ASSERT_EQ(service_->RunTask("Prepare"), 0);
    ASSERT_EQ(service_->RunTask("Play"), 0);
    ASSERT_TRUE(log_.WaitForEndOrError(std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(log_.Count(kEditorEventError), 0u);
    EXPECT_EQ(log_.Count(kEditorEventEnd), 1u);
    EXPECT_EQ(service_->State(), 2u);  // paused at the end

    // Progress never goes back, reaches the end, and the end comes last.
    const auto events = log_.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, kEditorEventEnd);
    int64_t last = -1;
    size_t progress = 0;
    for (const EditorEventRecord& e : events) {
        if (e.event != kEditorEventProgress) continue;
        ++progress;
        EXPECT_GE(e.param1, last);
        last = e.param1;
    }
    EXPECT_GT(progress, 10u);
    EXPECT_EQ(last, 2'000'000);
    EXPECT_EQ(service_->PlayTime(), 2'000'000);
    // The speaker consumed the timeline and was paused before the end event: it holds still.
    // How far past the end it got depends on how soon the pause came, bounded by the 400 ms of
    // silence the audio process feeds after an end.
    const int64_t consumed = service_->PreviewAudioRender()->LastPosition();
    EXPECT_GE(consumed, 2'000'000);
    EXPECT_LE(consumed, 2'000'000 + 400'000 + 10'000);
    Speaker* speaker = service_->PreviewAudioRender()->speaker();
    ASSERT_NE(speaker, nullptr);
    const int64_t held = speaker->GetPosition();
    EXPECT_GE(held, consumed);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(speaker->GetPosition(), held);
    EXPECT_GT(view_->PresentedFrameCount(), 0u);

    // From the start again: a seek to 0 always goes, and the second run ends once more.
    const size_t before = log_.Events().size();
    ASSERT_EQ(service_->RunTask("Seek", int64_t(0)), 0);
    ASSERT_EQ(service_->RunTask("Play"), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return log_.Count(kEditorEventEnd) == 2; },
                                   std::chrono::seconds(20)));
    const auto again = log_.Events();
    ASSERT_GT(again.size(), before + 1);
    EXPECT_EQ(again[before].event, kEditorEventProgress);
    EXPECT_LT(again[before].param1, 500'000);
    EXPECT_EQ(again.back().event, kEditorEventEnd);
}

// The speaker's plugin drops audio that reaches it before its play. Its play is held back here
// long enough for the audio process to mix its whole lead: the preview still ends, because the
// speaker's plugin is started before the audio process and so before any audio is sent to it.
TEST_F(EditorPreviewTest, LateStartOfTheSpeakerPluginLosesNoAudio) {
    AddVideoArgs a{dir_->File("a.mp4"), 1'000'000, 2'000'000, {}, 640, 360};
    ASSERT_EQ(service_->RunTask("AddVideo", a), 1);
    ASSERT_EQ(service_->RunTask("SetDisplay", view_), 0);
    ASSERT_EQ(service_->RunTask("SetMode", int32_t(1)), 0);
    ASSERT_EQ(service_->RunTask("Prepare"), 0);
    const auto speakerPlugin = uint32_t(service_->PreviewAudioRender()->id());
    EditorServiceHooks hooks;
    hooks.beforeControl = [speakerPlugin](uint32_t plugin, uint32_t step) {
        if (plugin == speakerPlugin && step == kStepPlay)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return 0;
    };
    service_->SetHooks(hooks);
    ASSERT_EQ(service_->RunTask("Play"), 0);
    ASSERT_TRUE(log_.WaitForEndOrError(std::chrono::seconds(20)));
    EXPECT_EQ(log_.Count(kEditorEventError), 0u);
    EXPECT_EQ(service_->PlayTime(), 2'000'000);
}

TEST_F(EditorPreviewTest, DrawToBufferReadsTheFrameOfTheTime) {
    AddVideoArgs a{dir_->File("a.mp4"), 1'000'000, 2'000'000, {}, 640, 360};
    ASSERT_EQ(service_->RunTask("AddVideo", a), 1);
    ASSERT_EQ(service_->RunTask("SetDisplay", view_), 0);
    ASSERT_EQ(service_->RunTask("SetMode", int32_t(1)), 0);
    auto target = std::make_shared<RenderBufferTarget>();
    target->width = 640;
    target->height = 360;
    target->pixels.resize(640 * 360 * 4);
    EXPECT_EQ(service_->RunTask("DrawToBuffer", DrawToBufferArgs{1'000'000, target}),
              kEditorWrongState);  // before prepare
    EXPECT_EQ(service_->RunTask("DrawToBuffer", DrawToBufferArgs{0, nullptr}), kEditorBadArgument);
    ASSERT_EQ(service_->RunTask("Prepare"), 0);

    // 1 s into the timeline is 2 s into A.
    ASSERT_EQ(service_->RunTask("DrawToBuffer", DrawToBufferArgs{1'000'000, target}), 0);
    EXPECT_EQ(target->width, 640u);
    EXPECT_EQ(target->height, 360u);
    // Compared by ffmpeg's psnr against the frame at 2 s of A.
    const std::string drawn = dir_->File("drawn.rgba");
    ASSERT_TRUE(testkit::WriteFileBytes(drawn, target->pixels));
    const auto psnr = testkit::RunCommand(
        "ffmpeg -nostdin -f rawvideo -pix_fmt rgba -s 640x360 -i " + testkit::ShellQuote(drawn) +
            " -ss 2 -i " + testkit::ShellQuote(dir_->File("a.mp4")) +
            " -lavfi '[0:v]format=yuv420p[d];[1:v]trim=end_frame=1[r];[d][r]psnr' -f null - 2>&1",
        true);
    std::smatch match;
    const std::regex average("PSNR y:[0-9.inf]+ u:[0-9.inf]+ v:[0-9.inf]+ average:([0-9.inf]+)");
    ASSERT_TRUE(std::regex_search(psnr.output, match, average)) << psnr.output;
    EXPECT_GE(std::atof(match[1].str().c_str()), 30.0) << psnr.output;

    // A negative time reads back what the display holds, without a draw.
    const auto held = target->pixels;
    EXPECT_EQ(service_->RunTask("DrawToBuffer", DrawToBufferArgs{-1, target}), 0);
    EXPECT_EQ(target->pixels, held);
}

TEST_F(EditorPreviewTest, ScreenCaptureFiresForFramesNearItsTime) {
    // The test pulls the speaker itself: the clock stands at the capture time until the frame of
    // that time is drawn, however slowly the machine runs, so no frame of the window is late.
    struct SteppedSpeaker {
        SteppedSpeaker() {
            platform::VirtualAudioUnit::SetDefaultPacing(
                platform::VirtualAudioUnitPacing::kStepped);
            platform::VirtualAudioUnit::SetDefaultBufferFrames(441);
        }
        ~SteppedSpeaker() {
            platform::VirtualAudioUnit::SetDefaultPacing(
                platform::VirtualAudioUnitPacing::kRealTime);
            platform::VirtualAudioUnit::SetDefaultBufferFrames(512);
        }
    } stepped;
    AddVideoArgs a{dir_->File("a.mp4"), 1'000'000, 2'000'000, {}, 640, 360};
    ASSERT_EQ(service_->RunTask("AddVideo", a), 1);
    ASSERT_EQ(service_->RunTask("SetDisplay", view_), 0);
    ASSERT_EQ(service_->RunTask("SetMode", int32_t(1)), 0);
    EXPECT_EQ(service_->RunTask("AsyncScreenCapture", ScreenCaptureArgs{0, 0, nullptr}),
              kEditorBadArgument);
    ASSERT_EQ(service_->RunTask("Prepare"), 0);
    std::mutex mutex;
    std::vector<int64_t> times;
    std::vector<uint32_t> sizes;
    ScreenCaptureArgs capture{1'000'000, 200'000, nullptr};
    capture.done = [&](int64_t time, const auto& read) {
        std::shared_ptr<uint8_t[]> pixels;
        uint32_t width = 0, height = 0;
        const int rc = read(&pixels, &width, &height);
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(time);
        sizes.push_back(rc == 0 && pixels ? width * height : 0);
    };
    ASSERT_EQ(service_->RunTask("AsyncScreenCapture", capture), 0);
    ASSERT_EQ(service_->RunTask("Play"), 0);
    AudioRenderPlugin* render = service_->PreviewAudioRender().get();
    ASSERT_NE(render, nullptr);
    AudioUnitRender* speaker = nullptr;
    ASSERT_TRUE(testkit::WaitUntil(
        [&] { return (speaker = dynamic_cast<AudioUnitRender*>(render->speaker())) != nullptr; }));
    // 10 ms a pull; each waits until the render plugin's clock has caught up with the speaker
    // (the preview pauses at its end before it tells the end: then the clock stays behind).
    auto pull = [&] {
        speaker->unit()->Pull(441);
        const int64_t position = speaker->GetPosition();
        return testkit::WaitUntil(
            [&] { return render->LastPosition() == position || log_.Count(kEditorEventEnd) > 0; });
    };
    while (render->LastPosition() < 1'000'000) ASSERT_TRUE(pull());
    ASSERT_TRUE(testkit::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !times.empty();
    }));
    for (int i = 0; i < 400 && log_.Count(kEditorEventEnd) == 0; ++i) ASSERT_TRUE(pull());
    EXPECT_EQ(log_.Count(kEditorEventEnd), 1u);
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(double(times[i]), 1'000'000.0, 200'000.0);
        EXPECT_EQ(sizes[i], 640u * 360u);
    }
}

// At half speed the progress carries the time within the clip beside the timeline time. A reset
// of the time effects while paused puts playback at that clip time on the plain timeline.
TEST_F(EditorPreviewTest, ProgressCarriesTheClipTimeAndAnEffectResetResumesThere) {
    AddVideoArgs a{dir_->File("a.mp4"), 0, 2'000'000, {}, 640, 360};
    ASSERT_EQ(service_->RunTask("AddVideo", a), 1);
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{0.5f, 0, 2'000'000, 0}), 1);
    ASSERT_EQ(service_->TotalDuration(), 4'000'000);
    ASSERT_EQ(service_->RunTask("SetDisplay", view_), 0);
    ASSERT_EQ(service_->RunTask("SetMode", int32_t(1)), 0);
    ASSERT_EQ(service_->RunTask("Prepare"), 0);
    ASSERT_EQ(service_->RunTask("Play"), 0);
    const auto progressFrom = [&](size_t from) {
        std::vector<EditorEventRecord> progress;
        const auto events = log_.Events();
        for (size_t i = from; i < events.size(); ++i) {
            if (events[i].event == kEditorEventProgress) progress.push_back(events[i]);
        }
        return progress;
    };
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            const auto progress = progressFrom(0);
            return !progress.empty() && progress.back().param1 >= 1'600'000;
        },
        std::chrono::seconds(20)));
    ASSERT_EQ(service_->RunTask("Pause"), 0);
    // Once the speaker's plugin has taken its pause, the clock holds still.
    const auto speaker = service_->PreviewAudioRender();
    ASSERT_TRUE(testkit::WaitUntil([&] { return speaker->state() == TesqoPlugin::kStatePrepared; },
                                   std::chrono::seconds(20)));
    const auto clock = speaker->GetClock();
    ASSERT_TRUE(clock);
    const int64_t paused = clock->GetPlayedTime();
    ASSERT_GE(paused, 1'600'000);

    // Every timeline time t of the slowed clip is t / 2 into it.
    const auto slowed = progressFrom(0);
    ASSERT_GT(slowed.size(), 10u);
    for (const EditorEventRecord& e : slowed) {
        if (std::abs(double(e.param2) - double(e.param1) / 2) <= 1.0) continue;
        ADD_FAILURE() << "timeline " << e.param1 << " clip " << e.param2;
        break;
    }

    const size_t mark = log_.Events().size();
    ASSERT_EQ(service_->RunTask("ResetEffect", int32_t(0)), 0);
    EXPECT_EQ(service_->TotalDuration(), 2'000'000);
    EXPECT_NEAR(double(clock->GetPlayedTime()), double(paused) / 2, 1.0);
    EXPECT_NEAR(double(service_->PlayTime()), double(paused) / 2, 1.0);

    // Playing on from there to the end, where timeline and clip times are one.
    ASSERT_EQ(service_->RunTask("Play"), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return log_.Count(kEditorEventEnd) == 1; },
                                   std::chrono::seconds(20)));
    const auto plain = progressFrom(mark);
    ASSERT_FALSE(plain.empty());
    EXPECT_GE(plain.front().param1, paused / 2);
    EXPECT_LT(plain.front().param1, paused / 2 + 500'000);
    for (const EditorEventRecord& e : plain) {
        if (e.param2 == e.param1) continue;
        ADD_FAILURE() << "timeline " << e.param1 << " clip " << e.param2;
        break;
    }
    EXPECT_EQ(plain.back().param1, 2'000'000);
}

TEST_F(EditorPreviewTest, SwitchesBetweenPreviewAndExportLeaveNoPlugins) {
    AddVideoArgs a{dir_->File("a.mp4"), 1'000'000, 2'000'000, {}, 640, 360};
    ASSERT_EQ(service_->RunTask("AddVideo", a), 1);
    ASSERT_EQ(service_->RunTask("SetDisplay", view_), 0);
    EncodeParams params{30.0, 30, 4'000'000, 23, 640, 360, 48000, 1, 1, 3};
    ASSERT_EQ(service_->RunTask("SetVideoEncodeParam", params), 0);
    ASSERT_EQ(service_->RunTask("SetOutputPath", dir_->File("switch.mp4")), 0);
    struct Step {
        int32_t mode;
        size_t records;
        bool audioRender;
    };
    // Four owned plugins, plus the audio render plugin or the two encoders and the muxer.
    const Step steps[] = {{1, 5, true}, {2, 7, false}, {1, 5, true}, {2, 7, false}};
    for (const Step& step : steps) {
        SCOPED_TRACE("mode " + std::to_string(step.mode));
        ASSERT_EQ(service_->RunTask("SetMode", step.mode), 0);
        EXPECT_EQ(service_->Mode(), step.mode);
        EXPECT_EQ(service_->PluginRecords().size(), step.records);
        EXPECT_EQ(service_->PreviewAudioRender() != nullptr, step.audioRender);
    }
}

}  // namespace
}  // namespace editor_test
