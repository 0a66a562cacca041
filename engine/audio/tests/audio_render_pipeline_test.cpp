// Preview end to end: the landed audio pool, the process plugin, the render plugin and the speaker
// on a stand-in output unit that writes what it renders to a WAV file. The unit is stepped by the
// test (or paced in real time); the speaker's consumption drives the render clock, which the
// process plugin follows.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/AudioRenderPlugin.h"
#include "engine/audio/AudioUnitRender.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/audio/tests/support/ProcessGraph.h"
#include "engine/core/plugin/PluginHelper.h"
#include "platform/audio/SystemAudioSession.h"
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
        explicit Preview(const std::string& path, int64_t us = 3 * kSec) {
            render = std::make_shared<AudioRenderPlugin>(graph.core.get());
            render->SetClock(renderClock);
            render->CommonInit();
            graph.core->UnLinkSourceDest(graph.process, graph.sink, nullptr);
            graph.sink->DriveClock(nullptr);
            graph.core->LinkSourceDest(graph.process, render, nullptr);
            renderClock->SubscribePlayedTimeNotify(graph.clock);
            render->Init({});
            EXPECT_EQ(graph.Start({audiotest::PlainTrack(path, 1, 0, us)}), 0);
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
    // The unit runs once the speaker is primed.
    ASSERT_TRUE(testkit::WaitUntil([&] { return p.speaker->unit()->started(); }));
    int64_t maxLead = 0;
    for (int step = 0; step < 3 * 100 + 20; ++step) {
        // Let the pipeline fill the speaker before each hardware pull, and never pull more than
        // it holds (the mix runs 400 ms past the clip's end), however slow the machine.
        testkit::WaitUntil([&] { return p.speaker->QueuedBlocks() >= 20 || step > 300; },
                           std::chrono::milliseconds(500));
        ASSERT_TRUE(testkit::WaitUntil([&] { return p.speaker->QueuedUs() >= 10000; }))
            << "step " << step;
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

// Twenty preview starts of half a second of a.mp4 on a stepped unit that pulls as hardware
// does: its first 512-frame buffer as soon as it runs, whatever it holds then, and each later one
// once the mix has handed over a buffer's worth more (it runs ahead of the clock). Every recording,
// read back by ffmpeg, starts with the clip and has no silent run up to the clip's end; all are
// the same to the sample, and they match ffmpeg's own decoding of the clip.
TEST_F(AudioRenderPipelineTest, PreviewStartsWithoutSilence) {
    constexpr uint32_t kHardwareFrames = 512;
    constexpr int64_t kBufferUs = kHardwareFrames * kSec / kRate + 1;
    constexpr int kStarts = 20;
    constexpr int64_t kClipUs = kSec / 2;
    platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
    platform::VirtualAudioUnit::SetDefaultBufferFrames(kHardwareFrames);
    std::vector<std::string> inputs;
    std::vector<audiotest::PcmOutput> outputs;
    for (int start = 0; start < kStarts; ++start) {
        const std::string wav = dir_->File("start" + std::to_string(start) + ".wav");
        Preview p(dir_->File("a.mp4"), kClipUs);
        ASSERT_NE(p.speaker, nullptr);
        platform::VirtualAudioUnit* unit = p.speaker->unit();
        ASSERT_NE(unit, nullptr);
        ASSERT_TRUE(unit->RecordTo(wav));
        p.Play();
        ASSERT_TRUE(testkit::WaitUntil([&] { return unit->started(); })) << "start " << start;
        ASSERT_EQ(unit->Pull(kHardwareFrames), kHardwareFrames);
        for (int n = 0; n < 200 && p.speaker->GetPosition() < kClipUs; ++n) {
            ASSERT_TRUE(testkit::WaitUntil([&] { return p.speaker->QueuedUs() >= kBufferUs; }))
                << "start " << start << " at " << p.speaker->GetPosition() << " us";
            ASSERT_EQ(unit->Pull(kHardwareFrames), kHardwareFrames);
        }
        ASSERT_GE(p.speaker->GetPosition(), kClipUs) << "start " << start;
        unit->StopRecording();
        inputs.push_back("-i " + testkit::ShellQuote(wav));
        outputs.push_back({static_cast<size_t>(start), "", kRate, 2});
    }
    platform::VirtualAudioUnit::SetDefaultBufferFrames(512);
    const std::vector<Pcm> heard = audiotest::FfmpegPcms(inputs, outputs);
    const size_t clipFrames = kRate / 2;
    for (int start = 0; start < kStarts; ++start) {
        const Pcm& got = heard[static_cast<size_t>(start)];
        ASSERT_GE(got.size(), 2 * clipFrames) << "start " << start;
        // The mix itself opens with a few zero frames; a unit started on an empty queue would
        // add a whole buffer of them.
        size_t first = 0;
        while (first < clipFrames && got[2 * first] == 0 && got[2 * first + 1] == 0) ++first;
        EXPECT_LT(first, size_t{kRate / 1000}) << "start " << start;
        size_t run = 0;
        for (size_t f = first; f < clipFrames; ++f) {
            run = got[2 * f] == 0 && got[2 * f + 1] == 0 ? run + 1 : 0;
            if (run == 8) ADD_FAILURE() << "start " << start << ": silence at frame " << f - 7;
        }
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 2 * clipFrames, heard[0].begin()))
            << "start " << start << " differs from start 0";
    }
    for (int ch = 0; ch < 2; ++ch) {
        const Pcm g = audiotest::Channel(heard[0], 2, ch);
        const Pcm r = audiotest::Channel(ref_, 2, ch);
        // Away from the clip's cut end, which the full decoding runs on past.
        const size_t from = kRate / 10;
        const size_t to = clipFrames - kRate / 20;
        const double shift = audiotest::FindShift(g, r, from, to, 200);
        EXPECT_GE(audiotest::SnrDb(g, r, shift, from, to), 45.0) << "channel " << ch;
    }
}

}  // namespace
}  // namespace zerivo::nerbo
