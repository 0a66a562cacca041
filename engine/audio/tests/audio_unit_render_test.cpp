// The speaker over the stand-in output unit: stream description tables, the 30-block queue,
// pause and resume, interruptions, the session set-up it records, and refused activations.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioUnitRender.h"
#include "platform/SystemVersion.h"
#include "platform/audio/SystemAudioSession.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

class AudioUnitRenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SystemAudioSession::Shared().ResetForTesting();
        platform::VirtualAudioUnit::ClearFailures();
        platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
        platform::VirtualAudioUnit::SetDefaultBufferFrames(441);
    }
    void TearDown() override {
        platform::VirtualAudioUnit::ClearFailures();
        platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
        platform::VirtualAudioUnit::SetDefaultBufferFrames(512);
        SetSystemVersion(kDefaultSystemVersion);
    }
    static SpeakerFormat Stereo16() { return {1, 441, 44100, 2}; }
    // A started speaker with `blocks` blocks of one 10 ms frame each.
    static std::unique_ptr<AudioUnitRender> Playing(int blocks) {
        auto s = std::make_unique<AudioUnitRender>();
        EXPECT_EQ(s->Init(Stereo16(), 0), 0);
        s->Start();
        std::vector<uint8_t> block(441 * 4, 1);
        for (int i = 0; i < blocks; ++i) EXPECT_EQ(s->Write(block.data(), 441 * 4), 441u * 4);
        return s;
    }
};

TEST_F(AudioUnitRenderTest, StreamDescriptionTables) {
    struct Case {
        int32_t format, rate, channels;
        double wantRate;
        uint32_t wantChannels, wantBytesPerFrame, wantFlags;
    } cases[] = {
        {1, 44100, 2, 44100, 2, 4, 12}, {1, 44101, 1, 48000, 1, 2, 12},
        {1, 96000, 2, 96000, 2, 4, 12}, {1, 7000, 2, 8000, 2, 4, 12},
        {1, 11025, 0, 11025, 1, 2, 12}, {1, 22050, 6, 22050, 2, 4, 12},
        {1, 32001, 1, 44100, 1, 2, 12}, {3, 16000, 2, 16000, 2, 8, 1},
        {7, 24000, 1, 24000, 1, 4, 9},  {-1, 12000, 1, 12000, 1, 2, 12},
    };
    for (const Case& c : cases) {
        AudioUnitRender s;
        EXPECT_TRUE(s.SetFormat({c.format, 441, c.rate, c.channels}));
        const platform::AudioStreamDescription d = s.description();
        EXPECT_EQ(d.sampleRate, c.wantRate) << c.rate;
        EXPECT_EQ(d.channelsPerFrame, c.wantChannels) << c.channels;
        EXPECT_EQ(d.bytesPerFrame, c.wantBytesPerFrame);
        EXPECT_EQ(d.bytesPerPacket, c.wantBytesPerFrame);
        EXPECT_EQ(d.formatFlags, c.wantFlags);
        EXPECT_EQ(d.formatId, platform::kAudioFormatLinearPcm);
        // The same record again changes nothing.
        EXPECT_FALSE(s.SetFormat({c.format, 441, c.rate, c.channels}));
    }
}

TEST_F(AudioUnitRenderTest, PositionBeforeAnyFormatIsZero) {
    AudioUnitRender s;
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_EQ(s.Write(nullptr, 10), 0u);
}

// 30 blocks fill the queue; a consumed block makes room again; the callback plays them in order
// and outputs silence once the queue is empty, without moving the position. The queued duration
// counts what is left of a block the callback has begun.
TEST_F(AudioUnitRenderTest, QueueOfThirtyBlocks) {
    auto s = Playing(30);
    EXPECT_EQ(s->QueuedUs(), 300000);
    std::vector<uint8_t> block(441 * 4, 2);
    EXPECT_EQ(s->Write(block.data(), 441 * 4), 0u);
    EXPECT_EQ(s->QueuedBlocks(), 30u);
    ASSERT_EQ(s->unit()->Pull(441), 441u);
    EXPECT_EQ(s->GetPosition(), 10000);
    EXPECT_EQ(s->QueuedUs(), 290000);
    EXPECT_EQ(s->Write(block.data(), 441 * 4), 441u * 4);
    ASSERT_EQ(s->unit()->Pull(441 * 3 / 2), 661u);  // one block and a half
    EXPECT_EQ(s->QueuedBlocks(), 29u);
    EXPECT_EQ(s->QueuedUs(), (30 * 441 - 661) * int64_t{1000000} / 44100);
    s->unit()->Pull(441 * 30);
    EXPECT_TRUE(s->IsEmpty());
    EXPECT_EQ(s->QueuedUs(), 0);
    EXPECT_EQ(s->GetPosition(), 310000);
    s->unit()->Pull(441 * 3);
    EXPECT_EQ(s->GetPosition(), 310000);
    s->Flush();
    EXPECT_EQ(s->GetPosition(), 0);
}

// Pause renders silence and keeps the queue; Start resumes without restarting the unit and the
// position continues.
TEST_F(AudioUnitRenderTest, PauseAndStartContinue) {
    auto s = Playing(5);
    s->unit()->Pull(441);
    s->Pause();
    EXPECT_FALSE(s->playing());
    s->unit()->Pull(441 * 2);
    EXPECT_EQ(s->GetPosition(), 10000);
    EXPECT_EQ(s->QueuedBlocks(), 4u);
    EXPECT_TRUE(s->unit()->started());
    s->Start();
    s->unit()->Pull(441);
    EXPECT_EQ(s->GetPosition(), 20000);
}

TEST_F(AudioUnitRenderTest, Interruptions) {
    {  // began while playing, then ended: restarted and playing
        auto s = Playing(3);
        s->OnInterruption(1);
        EXPECT_FALSE(s->playing());
        EXPECT_FALSE(s->unit()->started());
        s->OnInterruption(0);
        EXPECT_TRUE(s->playing());
        EXPECT_TRUE(s->unit()->started());
    }
    {  // began while paused, then ended: nothing restarted
        auto s = Playing(3);
        s->Pause();
        s->OnInterruption(1);
        s->OnInterruption(0);
        EXPECT_FALSE(s->playing());
        EXPECT_FALSE(s->unit()->started());
    }
    {  // kind 2 while paused: the unit is rebuilt and started, the speaker plays
        auto s = Playing(3);
        const platform::VirtualAudioUnit* before = s->unit();
        s->Pause();
        s->OnInterruption(2);
        EXPECT_TRUE(s->playing());
        ASSERT_NE(s->unit(), nullptr);
        EXPECT_TRUE(s->unit()->started());
        (void)before;
        s->OnInterruption(7);  // unknown kinds change nothing
        EXPECT_TRUE(s->playing());
    }
    EXPECT_EQ(platform::VirtualAudioUnit::LiveUnits(), 0);
}

// The session calls that the plain and the voice-processing set-ups make, on a newer and an older
// system; Init twice with the same record sets nothing up again.
TEST_F(AudioUnitRenderTest, SessionSetUpCalls) {
    struct Case {
        float version;
        uint8_t vpio;
        std::vector<std::string> calls;
    } cases[] = {
        {11.0f,
         0,
         {"setCategory(SessionCategoryPlayAndRecord,13)", "setMode(SessionModeDefault)",
          "setActive(1,0)"}},
        {11.0f,
         1,
         {"setCategory(SessionCategoryPlayAndRecord,13)", "setMode(SessionModeVoiceChat)",
          "setActive(1,0)"}},
        {9.0f, 0, {"setCategory(SessionCategoryPlayAndRecord,13)", "setActive(1,0)"}},
        {9.0f,
         1,
         {"setActive(0,0)", "setMode(SessionModeVoiceChat)",
          "setCategory(SessionCategoryPlayAndRecord,13)", "setActive(1,0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.version << " vpio " << int(c.vpio));
        SystemAudioSession::Shared().ResetForTesting();
        SetSystemVersion(c.version);
        AudioUnitRender s;
        ASSERT_EQ(s.Init(Stereo16(), c.vpio), 0);
        EXPECT_EQ(SystemAudioSession::Shared().Calls(), c.calls);
        ASSERT_NE(s.unit(), nullptr);
        EXPECT_EQ(s.unit()->kind(), c.vpio ? platform::VirtualAudioUnitKind::kVoiceProcessingIo
                                           : platform::VirtualAudioUnitKind::kRemoteIo);
        SystemAudioSession::Shared().ClearCalls();
        EXPECT_EQ(s.Init(Stereo16(), c.vpio), 0);
        EXPECT_TRUE(SystemAudioSession::Shared().Calls().empty());
    }
}

// A refused activation or a failing unit call fails Init with its log line; nothing is leaked.
TEST_F(AudioUnitRenderTest, FailedSetUpFailsInit) {
    testkit::UmbLogCapture log;
    SystemAudioSession::Shared().FailCall("setActive", 561017449, "insufficient priority");
    {
        AudioUnitRender s;
        EXPECT_EQ(s.Init(Stereo16(), 0), -1);
        EXPECT_EQ(s.unit(), nullptr);
    }
    EXPECT_TRUE(log.Contains("Active session error: insufficient priority"));
    SystemAudioSession::Shared().ClearFailures();
    struct Case {
        const char* call;
        const char* line;
    } cases[] = {
        {platform::VirtualAudioUnit::kFindNext, "Can't find default output"},
        {platform::VirtualAudioUnit::kInstanceNew, "Error creating unit: -3"},
        {platform::VirtualAudioUnit::kSetCallback, "Error setting callback: -3"},
        {platform::VirtualAudioUnit::kInitialize, "Error initializing unit: -3"},
        {platform::VirtualAudioUnit::kSetFormat, "Error setting stream format: -3"},
    };
    for (const Case& c : cases) {
        platform::VirtualAudioUnit::ClearFailures();
        platform::VirtualAudioUnit::FailCall(c.call, -3);
        log.Clear();
        AudioUnitRender s;
        EXPECT_EQ(s.Init(Stereo16(), 0), -1) << c.call;
        EXPECT_TRUE(log.Contains(c.line)) << c.call;
    }
    platform::VirtualAudioUnit::ClearFailures();
    EXPECT_EQ(platform::VirtualAudioUnit::LiveUnits(), 0);
}

}  // namespace
}  // namespace zerivo::nerbo
