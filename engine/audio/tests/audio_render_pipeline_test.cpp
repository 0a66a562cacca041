// Preview end to end: the landed audio pool, the process plugin, the render plugin and the speaker
// on a stand-in output unit that writes what it renders to a WAV file. The unit is stepped by the
// test (or paced in real time); the speaker's consumption drives the render clock, which the
// process plugin follows.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/AudioRenderPlugin.h"
#include "engine/audio/AudioUnitRender.h"
#include "engine/audio/SystemAudioSession.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/audio/tests/support/ProcessGraph.h"
#include "engine/core/plugin/PluginHelper.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using audiotest::kRate;
using audiotest::kSec;
using audiotest::Pcm;

class AudioRenderPipelineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*440*t):s=48000:d=3\" "
            "-c:a aac -b:a 192k " +
            dir_->File("a.mp4")));
        ref_ = audiotest::FfmpegPcm("-i " + testkit::ShellQuote(dir_->File("a.mp4")),
                                    "aresample=44100", kRate, 2);
    }
    static void TearDownTestSuite() {
        dir_.reset();
        ref_ = {};
    }
    void SetUp() override {
        SystemAudioSession::Shared().ResetForTesting();
        platform::VirtualAudioUnit::ClearFailures();
    }
    void TearDown() override {
        platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
    }

    // The preview graph: pool -> process -> render; the process clock follows the render clock.
    struct Preview {
        explicit Preview(const std::string& path) {
            render = std::make_shared<AudioRenderPlugin>(graph.core.get());
            render->SetClock(renderClock);
            render->CommonInit();
            graph.core->UnLinkSourceDest(graph.process, graph.sink, nullptr);
            graph.sink->DriveClock(nullptr);
            graph.core->LinkSourceDest(graph.process, render, nullptr);
            renderClock->SubscribePlayedTimeNotify(graph.clock);
            render->Init({});
            EXPECT_EQ(graph.Start({audiotest::PlainTrack(path, 1, 0, 3 * kSec)}), 0);
            EXPECT_EQ(PluginHelper::Prepare(render, true), 0);
            EXPECT_EQ(render->StartRender(), 0);
            speaker = dynamic_cast<AudioUnitRender*>(render->speaker());
        }
        ~Preview() {
            render->StopRender();
            PluginHelper::Stop(render, true);
            render->CommonUninit();
        }
        void Play() {
            EXPECT_EQ(PluginHelper::Play(render, true), 0);
            EXPECT_EQ(graph.Play(), 0);
        }
        audiotest::ProcessGraph graph;
        std::shared_ptr<Clock> renderClock = std::make_shared<Clock>();
        std::shared_ptr<AudioRenderPlugin> render;
        AudioUnitRender* speaker = nullptr;
    };

    static Pcm ReadWav(const std::string& path) {
        const std::vector<uint8_t> bytes = testkit::ReadFileBytes(path);
        Pcm pcm;
        if (bytes.size() <= 44) return pcm;
        pcm.resize((bytes.size() - 44) / 2);
        std::memcpy(pcm.data(), bytes.data() + 44, pcm.size() * 2);
        return pcm;
    }
    // SNR of each channel against ffmpeg's resampling of a.mp4, after the best lag.
    static void ExpectMatchesFfmpeg(const Pcm& got, double minSnr) {
        ASSERT_GE(got.size(), size_t(2 * kRate * 29 / 10));
        for (int ch = 0; ch < 2; ++ch) {
            const Pcm g = audiotest::Channel(got, 2, ch);
            const Pcm r = audiotest::Channel(ref_, 2, ch);
            const size_t from = kRate / 10;
            const size_t to = kRate * 28 / 10;
            const double shift = audiotest::FindShift(g, r, from, to, 200);
            EXPECT_GE(audiotest::SnrDb(g, r, shift, from, to), minSnr) << "channel " << ch;
        }
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    static Pcm ref_;  // a.mp4 resampled by ffmpeg
};
std::unique_ptr<testkit::TempDir> AudioRenderPipelineTest::dir_;
Pcm AudioRenderPipelineTest::ref_;

// Stepped unit: after every pull the render clock equals the speaker position once the pump has
// run, the process clock never leads it by more than 310 ms, and the WAV matches ffmpeg.
TEST_F(AudioRenderPipelineTest, SteppedSpeakerDrivesTheClock) {
    platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
    Preview p(dir_->File("a.mp4"));
    ASSERT_NE(p.speaker, nullptr);
    ASSERT_NE(p.speaker->unit(), nullptr);
    const std::string wav = dir_->File("stepped.wav");
    ASSERT_TRUE(p.speaker->unit()->RecordTo(wav));
    p.Play();
    int64_t maxLead = 0;
    for (int step = 0; step < 3 * 100 + 20; ++step) {
        // Let the pipeline fill the speaker before each hardware pull.
        testkit::WaitUntil([&] { return p.speaker->QueuedBlocks() >= 20 || step > 300; },
                           std::chrono::milliseconds(500));
        ASSERT_EQ(p.speaker->unit()->Pull(441), 441u);
        const int64_t pos = p.speaker->GetPosition();
        ASSERT_TRUE(testkit::WaitUntil([&] { return p.renderClock->GetPlayedTime() == pos; }))
            << "step " << step;
        maxLead =
            std::max(maxLead, p.graph.clock->GetPlayedTime() - p.renderClock->GetPlayedTime());
    }
    p.speaker->unit()->StopRecording();
    EXPECT_LE(maxLead, 310000);
    ExpectMatchesFfmpeg(ReadWav(wav), 45.0);
}

// Paced in real time the three seconds play whole and in order (no timing is asserted).
TEST_F(AudioRenderPipelineTest, RealTimeSpeakerPlaysWhole) {
    platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
    Preview p(dir_->File("a.mp4"));
    ASSERT_NE(p.speaker, nullptr);
    const std::string wav = dir_->File("realtime.wav");
    ASSERT_TRUE(p.speaker->unit()->RecordTo(wav));
    p.Play();
    ASSERT_TRUE(testkit::WaitUntil([&] { return p.renderClock->GetPlayedTime() >= 3 * kSec; }));
    p.speaker->unit()->StopRecording();
    // Whatever silence the unit rendered before the first block is cut; then it must match.
    Pcm got = ReadWav(wav);
    size_t first = 0;
    while (first < got.size() && got[first] == 0) ++first;
    got.erase(got.begin(), got.begin() + static_cast<long>(first & ~size_t{1}));
    ExpectMatchesFfmpeg(got, 45.0);
}

}  // namespace
}  // namespace zerivo::nerbo
