// The audio render plugin over a stepped stand-in unit: refused frames before play, a full
// speaker keeping the frame's rest, flush and the clock, message answers, and a plugin dropped
// without StopRender.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/audio/AudioRenderPlugin.h"
#include "engine/audio/AudioUnitRender.h"
#include "engine/audio/SystemAudioSession.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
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

// A flush puts the position back to 0; the clock never goes back and then advances again.
TEST_F(AudioRenderPluginTest, FlushRestartsThePosition) {
    StartPlaying();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Send(Frame(3)), 0);
    for (int i = 0; i < 3; ++i) PullAndSettle(441);
    EXPECT_EQ(clock_->GetPlayedTime(), 30000);
    ASSERT_EQ(render_->HandleMsg(std::make_shared<AudioRenderFlushReq>()), 0);
    EXPECT_EQ(speaker_->GetPosition(), 0);
    EXPECT_EQ(render_->LastPosition(), 0);
    EXPECT_EQ(clock_->GetPlayedTime(), 30000);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(Send(Frame(4)), 0);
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
