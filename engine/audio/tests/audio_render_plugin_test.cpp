// The audio render plugin over a stepped stand-in unit: refused frames before play, a full
// speaker keeping the frame's rest, flush and the clock, message answers, a plugin dropped
// without StopRender, and starts that prime the speaker before its unit pulls.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioRenderPlugin.h"
#include "engine/audio/AudioUnitRender.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "platform/audio/SystemAudioSession.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

class AudioRenderPluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SystemAudioSession::Shared().ResetForTesting();
        platform::VirtualAudioUnit::ClearFailures();
        platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
        platform::VirtualAudioUnit::SetDefaultBufferFrames(441);
        render_ = std::make_shared<AudioRenderPlugin>(core_.get());
        render_->SetClock(clock_);
        ASSERT_EQ(render_->CommonInit(), 0);
        ASSERT_EQ(render_->Init({}), 0);
    }
    void TearDown() override {
        if (render_) {
            render_->StopRender();
            render_->CommonUninit();
        }
        core_->UnInit();
        platform::VirtualAudioUnit::ClearFailures();
        platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
        platform::VirtualAudioUnit::SetDefaultBufferFrames(512);
    }
    // A 10 ms stereo frame whose samples all hold `value`.
    static std::shared_ptr<AddAudioFrameData> Frame(int16_t value) {
        auto f = ToShared(AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 441, 0));
        auto* p = reinterpret_cast<int16_t*>(f->payload());
        for (int i = 0; i < 882; ++i) p[i] = value;
        return std::make_shared<AddAudioFrameData>(f, 1, -1);
    }
    int32_t Send(const std::shared_ptr<PluginData>& d) { return render_->SendData(d, true); }
    void StartPlaying() {
        ASSERT_EQ(PluginHelper::Prepare(render_, true), 0);
        ASSERT_EQ(render_->StartRender(), 0);
        ASSERT_EQ(PluginHelper::Play(render_, true), 0);
        speaker_ = dynamic_cast<AudioUnitRender*>(render_->speaker());
        ASSERT_NE(speaker_, nullptr);
    }
    // Pulls `frames` and waits until the clock has caught up with the speaker.
    void PullAndSettle(uint32_t frames) {
        speaker_->unit()->Pull(frames);
        const int64_t pos = speaker_->GetPosition();
        ASSERT_TRUE(testkit::WaitUntil([&] { return render_->LastPosition() == pos; }));
    }

    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<Clock> clock_ = std::make_shared<Clock>();
    std::shared_ptr<AudioRenderPlugin> render_;
    AudioUnitRender* speaker_ = nullptr;
};

// Before play (after StartRender) and without a speaker frames are refused with -4; a data item
// without a frame answers -1.
TEST_F(AudioRenderPluginTest, FramesBeforePlayAreRefused) {
    testkit::UmbLogCapture log;
    EXPECT_EQ(Send(Frame(1)), -4);
    ASSERT_EQ(PluginHelper::Prepare(render_, true), 0);
    ASSERT_EQ(PluginHelper::Play(render_, true), 0);  // no speaker: stays paused
    EXPECT_EQ(Send(Frame(1)), -4);
    EXPECT_TRUE(log.Contains("wrong state, does not accept audio frame and drop data."));
    EXPECT_EQ(Send(std::make_shared<AddAudioFrameData>(std::shared_ptr<AudioFrame>(), 1, -1)), -1);
    EXPECT_EQ(render_->PendingFrames(), 0u);
}

// Thirty blocks fill the speaker; the 31st frame stays as a private copy of its rest and is
// written at the next tick after the unit consumed a block; the clock follows the position.
TEST_F(AudioRenderPluginTest, FullSpeakerKeepsTheRest) {
    StartPlaying();
    for (int i = 0; i < 32; ++i) ASSERT_EQ(Send(Frame(static_cast<int16_t>(i + 1))), 0);
    EXPECT_EQ(speaker_->QueuedBlocks(), 30u);
    EXPECT_TRUE(render_->HoldsCopy());
    EXPECT_EQ(render_->PendingFrames(), 1u);
    PullAndSettle(441);
    EXPECT_EQ(clock_->GetPlayedTime(), 10000);
    ASSERT_TRUE(testkit::WaitUntil([&] { return speaker_->QueuedBlocks() == 30u; }));
    // Everything arrives in order once the unit drains it.
    for (int i = 0; i < 40; ++i) PullAndSettle(441);
    EXPECT_EQ(clock_->GetPlayedTime(), speaker_->GetPosition());
    EXPECT_EQ(speaker_->GetPosition(), 320000);
    EXPECT_FALSE(render_->HoldsCopy());
}

// A flush puts the position back to 0; the clock never goes back and then advances again. The
// speaker plays only once it is primed, at start and again after the flush: before that a pull
// takes nothing from its queue.
TEST_F(AudioRenderPluginTest, FlushRestartsThePosition) {
    StartPlaying();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Send(Frame(3)), 0);
    PullAndSettle(441);
    EXPECT_EQ(speaker_->GetPosition(), 0);
    ASSERT_EQ(Send(Frame(3)), 0);  // 50 ms: primed
    for (int i = 0; i < 3; ++i) PullAndSettle(441);
    EXPECT_EQ(clock_->GetPlayedTime(), 30000);
    ASSERT_EQ(render_->HandleMsg(std::make_shared<AudioRenderFlushReq>()), 0);
    EXPECT_EQ(speaker_->GetPosition(), 0);
    EXPECT_EQ(render_->LastPosition(), 0);
    EXPECT_EQ(clock_->GetPlayedTime(), 30000);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(Send(Frame(4)), 0);
    PullAndSettle(441);
    EXPECT_EQ(speaker_->GetPosition(), 0);
    EXPECT_EQ(speaker_->QueuedUs(), 20000);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Send(Frame(4)), 0);
    PullAndSettle(441);
    EXPECT_EQ(clock_->GetPlayedTime(), 40000);
}

// Message and start answers: mute without a speaker, a speaker that cannot be set up; StopRender
// twice; UnInit changes nothing.
TEST_F(AudioRenderPluginTest, MessageAndStartAnswers) {
    testkit::UmbLogCapture log;
    EXPECT_EQ(render_->HandleMsg(std::make_shared<AudioRenderMuteReq>(1)),
              kAudioRenderMuteWithoutSpeaker);
    EXPECT_TRUE(log.Contains("mSpeaker is nullptr. incorrect state"));
    platform::VirtualAudioUnit::FailCall(platform::VirtualAudioUnit::kInitialize, -1);
    EXPECT_EQ(render_->StartRender(), kAudioRenderSpeakerInitFailed);
    EXPECT_TRUE(log.Contains("speaker init failed."));
    EXPECT_EQ(render_->speaker(), nullptr);
    platform::VirtualAudioUnit::ClearFailures();
    SystemAudioSession::Shared().FailCall("setActive", 1, "busy");
    EXPECT_EQ(render_->StartRender(), kAudioRenderSpeakerInitFailed);
    SystemAudioSession::Shared().ClearFailures();
    render_->SetSpeakerFactory([](int32_t) { return SpeakerPtr(); });
    EXPECT_EQ(render_->StartRender(), kAudioRenderNoSpeaker);
    EXPECT_TRUE(log.Contains("speaker construct failed."));
    render_->SetSpeakerFactory(&CreateSpeaker);
    EXPECT_EQ(render_->StartRender(), 0);
    EXPECT_EQ(render_->HandleMsg(std::make_shared<AudioRenderMuteReq>(1)), 0);
    EXPECT_EQ(dynamic_cast<AudioUnitRender*>(render_->speaker())->unit()->volume(), 0.0f);
    EXPECT_EQ(render_->UnInit(), 0);
    EXPECT_EQ(render_->HandleMsg(std::make_shared<AudioRenderUnInitReq>(1)), 0);
    EXPECT_EQ(render_->StopRender(), 0);
    EXPECT_EQ(render_->StopRender(), 0);
    EXPECT_EQ(platform::VirtualAudioUnit::LiveUnits(), 0);
}

// Frames too short for thirty of them to prime the speaker: the full queue starts it.
TEST_F(AudioRenderPluginTest, FullQueueOfShortFramesStartsTheSpeaker) {
    StartPlaying();
    for (int i = 0; i < 31; ++i) {
        auto f = ToShared(AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 44, 0));
        std::memset(f->payload(), 1, 44 * 4);
        ASSERT_EQ(Send(std::make_shared<AddAudioFrameData>(f, 1, -1)), 0);
        EXPECT_EQ(speaker_->playing(), i == 30) << "frame " << i;
    }
    EXPECT_EQ(speaker_->QueuedBlocks(), 30u);
    EXPECT_LT(speaker_->QueuedUs(), kAudioRenderPrimeUs);
    PullAndSettle(441);
    EXPECT_EQ(speaker_->GetPosition(), 10000);
    EXPECT_EQ(clock_->GetPlayedTime(), 10000);
}

// Real-time starts modelled in sample frames of hardware time: the producer hands over one 10 ms
// frame every 441 frames, the first one `phase` frames after play, just in time; once the unit
// runs it pulls a 512-frame buffer whenever one falls due. For twenty phases the unit's recording
// (read back by ffmpeg) holds, from its first sound on, the source itself up to the source's end:
// no silent frame after the first block. The clock moves by exactly the source's duration.
TEST_F(AudioRenderPluginTest, StartsPrimeTheSpeakerBeforeItsUnitPulls) {
    constexpr uint32_t kHardwareFrames = 512;
    constexpr int kStarts = 20;
    platform::VirtualAudioUnit::SetDefaultBufferFrames(kHardwareFrames);
    // Half a second without a zero sample, so that silence cannot pass for the source.
    const audiotest::Pcm source = audiotest::FfmpegPcm(
        "-f lavfi -i \"aevalsrc=0.45+0.3*sin(2*PI*440*t)|-0.45+0.3*sin(2*PI*660*t):s=44100:d=0.5\"",
        "", 44100, 2);
    ASSERT_EQ(source.size(), 22050u * 2);
    ASSERT_EQ(std::count(source.begin(), source.end(), int16_t{0}), 0);
    const size_t blocks = source.size() / 882;
    ASSERT_EQ(PluginHelper::Prepare(render_, true), 0);
    testkit::TempDir dir;
    std::vector<std::string> wavs;
    for (int start = 0; start < kStarts; ++start) {
        const int64_t phase = 23 * start;
        ASSERT_EQ(render_->StartRender(), 0);
        auto* speaker = dynamic_cast<AudioUnitRender*>(render_->speaker());
        ASSERT_NE(speaker, nullptr);
        platform::VirtualAudioUnit* unit = speaker->unit();
        ASSERT_NE(unit, nullptr);
        wavs.push_back(dir.File("start" + std::to_string(start) + ".wav"));
        ASSERT_TRUE(unit->RecordTo(wavs.back()));
        const int64_t clockBefore = clock_->GetPlayedTime();
        ASSERT_EQ(PluginHelper::Play(render_, true), 0);
        int64_t due = unit->started() ? 0 : -1;  // the next pull, once the unit runs
        const auto pullThrough = [&](int64_t now) {
            for (; due >= 0 && due <= now; due += kHardwareFrames)
                ASSERT_EQ(unit->Pull(kHardwareFrames), kHardwareFrames);
        };
        for (size_t k = 0; k < blocks; ++k) {
            const int64_t now = phase + static_cast<int64_t>(k) * 441;
            pullThrough(now - 1);
            auto frame = ToShared(AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 441, 0));
            std::memcpy(frame->payload(), source.data() + k * 882, 882 * sizeof(int16_t));
            ASSERT_EQ(Send(std::make_shared<AddAudioFrameData>(frame, 1, -1)), 0);
            if (due < 0 && unit->started()) due = now;
            pullThrough(now);
        }
        // The source has ended: the unit plays out what it holds.
        ASSERT_TRUE(unit->started()) << "start " << start;
        for (int n = 0; n < 30 && !speaker->IsEmpty(); ++n)
            ASSERT_EQ(unit->Pull(kHardwareFrames), kHardwareFrames);
        ASSERT_TRUE(speaker->IsEmpty()) << "start " << start;
        unit->StopRecording();
        const int64_t played = speaker->GetPosition();
        EXPECT_EQ(played, static_cast<int64_t>(blocks) * 10000) << "start " << start;
        ASSERT_TRUE(testkit::WaitUntil([&] { return render_->LastPosition() == played; }));
        EXPECT_EQ(clock_->GetPlayedTime() - clockBefore, played) << "start " << start;
        ASSERT_EQ(PluginHelper::Pause(render_, true), 0);
        ASSERT_EQ(render_->StopRender(), 0);
    }
    std::vector<std::string> inputs;
    std::vector<audiotest::PcmOutput> outputs;
    for (size_t i = 0; i < wavs.size(); ++i) {
        inputs.push_back("-i " + testkit::ShellQuote(wavs[i]));
        outputs.push_back({i, "", 44100, 2});
    }
    const std::vector<audiotest::Pcm> heard = audiotest::FfmpegPcms(inputs, outputs);
    for (int start = 0; start < kStarts; ++start) {
        const audiotest::Pcm& got = heard[static_cast<size_t>(start)];
        size_t first = 0;  // first sample frame with sound
        while (first + 1 < got.size() && got[first] == 0 && got[first + 1] == 0) first += 2;
        ASSERT_GE(got.size(), first + source.size()) << "start " << start;
        size_t k = 0;
        while (k < source.size() && got[first + k] == source[k]) ++k;
        if (k == source.size()) continue;
        size_t silent = 0;
        while (first + k + 2 * silent + 1 < got.size() && got[first + k + 2 * silent] == 0 &&
               got[first + k + 2 * silent + 1] == 0)
            ++silent;
        ADD_FAILURE() << "start " << start << " (phase " << 23 * start << "): sample frame "
                      << k / 2 << " after the first sound differs from the source, followed by "
                      << silent << " silent frames";
    }
}

// A plugin let go without StopRender releases its unit.
TEST_F(AudioRenderPluginTest, DestructionReleasesTheUnit) {
    StartPlaying();
    ASSERT_EQ(Send(Frame(5)), 0);
    EXPECT_EQ(platform::VirtualAudioUnit::LiveUnits(), 1);
    render_->CommonUninit();
    render_.reset();
    EXPECT_EQ(platform::VirtualAudioUnit::LiveUnits(), 0);
}

}  // namespace
}  // namespace zerivo::nerbo
