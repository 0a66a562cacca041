// The output unit stand-in: its life cycle and failures on demand, stepped pulls in hardware-sized
// buffers, the WAV it records (read back by ffprobe and ffmpeg), and an unpaced thread.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/audio/VirtualAudioUnit.h"
#include "testing/TestKit.h"

namespace platform {
namespace {

// Writes a rising counter into every pulled buffer and remembers the pull sizes.
struct Counter {
    // Runs on across pulls, so a lost or repeated buffer shows as a jump in the recorded values.
    int16_t next = 0;
    std::vector<uint32_t> pulls;
    // Fills as many samples as byteSize allows, two bytes each, so the channels of a frame take
    // consecutive values: stereo frame 5 of the first pull holds 10 and 11. The context must be a
    // Counter that outlives the unit's use of it.
    static int32_t Render(void* context, uint32_t*, double, uint32_t, uint32_t frames,
                          AudioBufferList* buffers) {
        auto* self = static_cast<Counter*>(context);
        self->pulls.push_back(frames);
        auto* out = static_cast<int16_t*>(buffers->buffers[0].data);
        for (uint32_t i = 0; i < buffers->buffers[0].byteSize / 2; ++i) out[i] = self->next++;
        return 0;
    }
};

// Two channels of 2 bytes make a 4-byte frame; with one frame per packet, the packet size is the
// same.
AudioStreamDescription Stereo16(double rate) {
    AudioStreamDescription d;
    d.sampleRate = rate;
    d.formatId = kAudioFormatLinearPcm;
    d.formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    d.bytesPerFrame = d.bytesPerPacket = 4;
    d.framesPerPacket = 1;
    d.channelsPerFrame = 2;
    d.bitsPerChannel = 16;
    return d;
}

class VirtualAudioUnitTest : public ::testing::Test {
  protected:
    // These settings are static and so shared by all units; they are set before a test creates its
    // own. The pull sizes expected below follow from the 256 frames chosen here.
    void SetUp() override {
        VirtualAudioUnit::ClearFailures();
        VirtualAudioUnit::SetDefaultPacing(VirtualAudioUnitPacing::kStepped);
        VirtualAudioUnit::SetDefaultBufferFrames(256);
    }
    // Runs even when an ASSERT ends a test early, so a forced failure or a changed default does
    // not reach later tests.
    void TearDown() override {
        VirtualAudioUnit::ClearFailures();
        VirtualAudioUnit::SetDefaultPacing(VirtualAudioUnitPacing::kRealTime);
        VirtualAudioUnit::SetDefaultBufferFrames(512);
    }
};

TEST_F(VirtualAudioUnitTest, SteppedPullsRecordAWav) {
    testkit::TempDir dir;
    // Declared before the unit, so it is destroyed after it and the callback's context stays
    // valid.
    Counter counter;
    int32_t status = 1;
    auto unit = VirtualAudioUnit::Create(VirtualAudioUnitKind::kRemoteIo, &status);
    ASSERT_TRUE(unit);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unit->Pull(100), 0u);  // not started
    ASSERT_EQ(unit->SetRenderCallback(&Counter::Render, &counter), 0);
    ASSERT_EQ(unit->SetStreamFormat(Stereo16(22050)), 0);
    EXPECT_NE(unit->Start(), 0);  // not initialised
    ASSERT_EQ(unit->Initialize(), 0);
    ASSERT_EQ(unit->Start(), 0);
    ASSERT_TRUE(unit->RecordTo(dir.File("out.wav")));
    // 600 frames are split into two full buffers of 256 and a rest of 600 - 512 = 88.
    EXPECT_EQ(unit->Pull(600), 600u);
    EXPECT_EQ(counter.pulls, (std::vector<uint32_t>{256, 256, 88}));
    unit->StopRecording();
    const auto probe = testkit::FfprobeJson("-show_streams", dir.File("out.wav"));
    ASSERT_TRUE(probe.IsObject());
    const auto& s = probe["streams"][0];
    EXPECT_STREQ(s["sample_rate"].GetString(), "22050");
    EXPECT_EQ(s["channels"].GetInt(), 2);
    const std::string raw =
        testkit::RunCommand("ffmpeg -v error -i " + testkit::ShellQuote(dir.File("out.wav")) +
                            " -f s16le -")
            .output;
    // 600 frames of 4 bytes are 2400 bytes, or 1200 samples.
    ASSERT_EQ(raw.size(), 600u * 4);
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), raw.size());
    // The counter started at 0, so sample i must hold i. The second pull begins at sample 512,
    // after 256 stereo frames, and must carry on with 512.
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], int16_t(i));
    EXPECT_EQ(unit->Stop(), 0);
    EXPECT_EQ(unit->Uninitialize(), 0);
    EXPECT_EQ(unit->Dispose(), 0);
}

// For each call name in turn, makes a new unit, forces that one call to fail and runs the whole
// life cycle. The forced code must come back from that call unchanged, while the others still
// return 0. Create's own two steps are tested separately, as their failure leaves no unit to call.
TEST_F(VirtualAudioUnitTest, CallsFailOnDemand) {
    const char* calls[] = {VirtualAudioUnit::kSetCallback, VirtualAudioUnit::kSetFormat,
                           VirtualAudioUnit::kInitialize,  VirtualAudioUnit::kStart,
                           VirtualAudioUnit::kStop,        VirtualAudioUnit::kUninitialize,
                           VirtualAudioUnit::kDispose,     VirtualAudioUnit::kSetParameter};
    for (const char* call : calls) {
        VirtualAudioUnit::ClearFailures();
        auto unit = VirtualAudioUnit::Create(VirtualAudioUnitKind::kVoiceProcessingIo, nullptr);
        ASSERT_TRUE(unit);
        VirtualAudioUnit::FailCall(call, -66);
        Counter counter;
        // Kept in the same order as calls, since the two arrays are compared by index. A braced
        // list is evaluated from left to right, so the unit really goes through these calls in
        // sequence.
        const int32_t results[] = {unit->SetRenderCallback(&Counter::Render, &counter),
                                   unit->SetStreamFormat(Stereo16(44100)),
                                   unit->Initialize(),
                                   unit->Start(),
                                   unit->Stop(),
                                   unit->Uninitialize(),
                                   unit->Dispose(),
                                   unit->SetVolume(0.5f)};
        for (size_t i = 0; i < std::size(calls); ++i) {
            // Index 3 is Start, which needs an initialised unit. When Initialize is the forced
            // failure, Start's result is left unchecked in the branch below.
            if (std::strcmp(calls[i], call) == 0) {
                EXPECT_EQ(results[i], -66) << call;
            } else if (i != 3 || std::strcmp(call, VirtualAudioUnit::kInitialize) != 0) {
                EXPECT_EQ(results[i], 0) << calls[i] << " while " << call << " fails";
            }
        }
    }
    VirtualAudioUnit::ClearFailures();
    for (const char* call : {VirtualAudioUnit::kFindNext, VirtualAudioUnit::kInstanceNew}) {
        VirtualAudioUnit::FailCall(call, -10);
        // Starts as success, so the -10 expected below can only have been written by Create.
        int32_t status = 0;
        EXPECT_FALSE(VirtualAudioUnit::Create(VirtualAudioUnitKind::kRemoteIo, &status));
        EXPECT_EQ(status, -10);
        VirtualAudioUnit::ClearFailures();
    }
    // Units from the loops above are gone by now, including the one whose Dispose was made to
    // fail.
    EXPECT_EQ(VirtualAudioUnit::LiveUnits(), 0);
}

// Unpaced, the unit's own thread pulls until stopped; the pulls are all hardware-sized.
TEST_F(VirtualAudioUnitTest, UnpacedThreadPulls) {
    // Replaces the stepped pacing from SetUp and must come before Create, which makes the unit
    // that pulls by itself.
    VirtualAudioUnit::SetDefaultPacing(VirtualAudioUnitPacing::kUnpaced);
    Counter counter;
    auto unit = VirtualAudioUnit::Create(VirtualAudioUnitKind::kRemoteIo, nullptr);
    ASSERT_TRUE(unit);
    ASSERT_EQ(unit->SetRenderCallback(&Counter::Render, &counter), 0);
    ASSERT_EQ(unit->SetStreamFormat(Stereo16(48000)), 0);
    ASSERT_EQ(unit->Initialize(), 0);
    ASSERT_EQ(unit->Start(), 0);
    // Waits for at least 20 buffers, 5120 frames; the thread may have gone further by the time
    // Stop is called.
    ASSERT_TRUE(testkit::WaitUntil([&] { return unit->framesRendered() >= 256u * 20; }));
    ASSERT_EQ(unit->Stop(), 0);
    // The totals and counter.pulls are read only after Stop, as the callback changes them on the
    // unit's thread. Whole buffers of 256 mean that the frame count divided by 256 equals the
    // number of pulls.
    const uint64_t rendered = unit->framesRendered();
    EXPECT_EQ(rendered % 256, 0u);
    EXPECT_EQ(counter.pulls.size(), rendered / 256);
}

}  // namespace
}  // namespace platform
