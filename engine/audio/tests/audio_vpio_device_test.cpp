// The voice-processing device over the unit stand-ins: capture framing against ffmpeg's reading
// of the same WAV, playback framing and the unit's WAV, refused set-ups, start failures, and the
// session calls of start, stop, interruptions and becoming active.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/AudioLog.h"
#include "engine/audio/SoundNotificationObserver.h"
#include "engine/audio/VpioDevice.h"
#include "engine/media/codec/AppStateNotificationHandler.h"
#include "platform/audio/SystemAudioSession.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "platform/audio/WavCaptureSource.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using Calls = std::vector<std::string>;
using Pcm = std::vector<int16_t>;
using platform::VirtualAudioUnit;

// Guards g_log, because devices in these tests can run a capture thread while the test thread
// searches the lines.
std::mutex g_log_mutex;
std::vector<std::string> g_log;
// The log hook is a plain function without a context argument, so the lines go to file-level
// storage. The text is taken by its length and need not end in a zero byte.
void CaptureLog(const char* text, size_t length) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.emplace_back(text, length);
}

// What the callbacks saw: captured samples, the counts they were told, and a playback counter.
struct Sink {
    Pcm captured;
    std::vector<uint32_t> capture_counts;
    std::vector<uint32_t> playback_counts;
    // Runs on across callbacks and wraps past 32767. The longest playback here compares 14336
    // samples, so the expected numbers stay distinct.
    int16_t next = 0;
    int capture_refuse_at = -1;  // the capture call (0-based) that answers 1
};

// The count is recorded before the answer is chosen, so size() - 1 is the 0-based index of this
// call. A refused frame is therefore still in captured and capture_counts. With capture_refuse_at
// at -1 no index matches and every frame is accepted.
int32_t OnCapture(void* context, VpioFrame* frame) {
    auto* sink = static_cast<Sink*>(context);
    sink->capture_counts.push_back(frame->count);
    sink->captured.insert(sink->captured.end(), frame->samples, frame->samples + frame->count);
    return static_cast<int>(sink->capture_counts.size()) - 1 == sink->capture_refuse_at ? 1 : 0;
}

// Writes consecutive numbers instead of sound, so a sample that is lost, repeated or moved between
// the callback and the recorded WAV breaks the sequence.
int32_t OnPlayback(void* context, VpioFrame* frame) {
    auto* sink = static_cast<Sink*>(context);
    sink->playback_counts.push_back(frame->count);
    for (uint32_t i = 0; i < frame->count; ++i) frame->samples[i] = sink->next++;
    return 0;
}

// The samples that OnPlayback hands out from a fresh Sink: 0, 1, 2 and so on, across frames and
// channels alike.
Pcm Sequence(size_t count) {
    Pcm pcm(count);
    for (size_t i = 0; i < count; ++i) pcm[i] = static_cast<int16_t>(i);
    return pcm;
}

// Has ffmpeg turn the file into raw interleaved 16-bit samples, a reading that does not depend on
// WavPcmReader. The bytes are copied as they come, which expects a little-endian host. A failed
// command shows up as too few samples in the caller's comparison.
Pcm DecodeS16(const std::string& path) {
    const auto result = testkit::RunCommand(
        testkit::FfmpegCommand("-i " + testkit::ShellQuote(path) + " -f s16le -"));
    Pcm pcm(result.output.size() / 2);
    std::memcpy(pcm.data(), result.output.data(), pcm.size() * 2);
    return pcm;
}

class VpioDeviceTest : public ::testing::Test {
  protected:
    // The session, the unit failures and the pacing defaults are shared by the whole process, so
    // they are put in a known state before a device exists. Stepped pacing lets the test thread
    // move the data itself through Deliver and Pull, which makes the exact counts below possible.
    void SetUp() override {
        AudioLogSetOutput(&CaptureLog);
        {
            std::lock_guard<std::mutex> lock(g_log_mutex);
            g_log.clear();
        }
        SystemAudioSession::Shared().ResetForTesting();
        VirtualAudioUnit::ClearFailures();
        VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
        VoiceCaptureInput::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
        VirtualAudioUnit::SetDefaultBufferFrames(512);
    }
    void TearDown() override {
        VirtualAudioUnit::ClearFailures();
        AudioLogClearOutput();
    }
    // Finds the text anywhere within a line and looks at everything logged since SetUp, so a test
    // can check after a loop what one of its cases logged.
    static bool Logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(g_log_mutex);
        for (const auto& line : g_log) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Leaves the remaining fields at VpioConfig's defaults. In these tests mode 1 goes with
    // capture alone, 2 with playback alone and 3 with both.
    static VpioConfig Config(uint32_t mode, uint32_t channels) {
        VpioConfig config;
        config.mode = mode;
        config.channels = channels;
        return config;
    }
    SystemAudioSession& session() { return SystemAudioSession::Shared(); }
    // Callbacks receive its address. As a fixture member it outlives the devices that tests
    // declare in their bodies.
    Sink sink_;
};

TEST_F(VpioDeviceTest, CapturedWavArrivesWholeAndInOrder) {
    testkit::TempDir dir;
    const std::string wav = dir.File("in.wav");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 "
                        "-ac 1 -c:a pcm_s16le " +
                        testkit::ShellQuote(wav)));
    // 3 s at 44100 Hz make 132300 samples, exactly 300 frames of 441. That is why nothing may be
    // left staged at the end and the capture can equal the reference in full.
    const Pcm reference = DecodeS16(wav);
    ASSERT_EQ(reference.size(), 132300u);
    WavPcmReader reader;
    ASSERT_TRUE(reader.Open(wav)) << reader.error();

    VpioDevice device;
    // The frame size has to be in place before set-up, which checks it and refuses 0. It counts
    // samples of all channels together.
    device.frame_size = 441;
    ASSERT_EQ(VpioDeviceSetup(&device, Config(1, 1), OnCapture, nullptr, &sink_), kVpioOk);
    // The capture input exists only once set-up has succeeded, so the source is attached between
    // set-up and start.
    device.capture[0]->SetSource(std::make_unique<WavCaptureSource>(std::move(reader)));
    ASSERT_EQ(VpioDeviceStart(&device), kVpioOk);
    // 1024 samples give two frames of 441, and the other 142 wait for the next delivery.
    EXPECT_EQ(device.capture[0]->Deliver(1024), 1024u);
    EXPECT_EQ(sink_.capture_counts, (std::vector<uint32_t>{441, 441}));
    EXPECT_EQ(device.capture_staged, 142u);
    while (device.capture[0]->Deliver(1024) > 0) {
    }
    EXPECT_EQ(device.capture_staged, 0u);
    EXPECT_EQ(sink_.captured, reference);
    for (uint32_t count : sink_.capture_counts) ASSERT_EQ(count, 441u);
}

// Frames counted where the test thread can wait for them; samples read after the thread stopped.
struct ThreadSink {
    // Has no lock: the capture thread appends to it, and the test reads it only after
    // VpioDeviceStop. While the thread runs, frames is the one member the test looks at.
    Pcm captured;
    std::atomic<int> frames{0};
};

int32_t OnThreadCapture(void* context, VpioFrame* frame) {
    auto* sink = static_cast<ThreadSink*>(context);
    sink->captured.insert(sink->captured.end(), frame->samples, frame->samples + frame->count);
    // Counted after the samples are appended, so once the test sees 50, the samples of the 50th
    // frame are in captured.
    sink->frames.fetch_add(1);
    return 0;
}

TEST_F(VpioDeviceTest, CaptureThreadDeliversTheWholeFileUnpacedAndInRealTime) {
    testkit::TempDir dir;
    const std::string wav = dir.File("in.wav");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i sine=frequency=660:sample_rate=48000:duration=0.5 "
                        "-ac 2 -c:a pcm_s16le " +
                        testkit::ShellQuote(wav)));
    const Pcm reference = DecodeS16(wav);
    ASSERT_EQ(reference.size(), 48000u);
    for (auto pacing : {platform::VirtualAudioUnitPacing::kUnpaced,
                        platform::VirtualAudioUnitPacing::kRealTime}) {
        SCOPED_TRACE(static_cast<int>(pacing));
        // Set before VpioDeviceSetup, which creates the capture input that is to run at this pace.
        VoiceCaptureInput::SetDefaultPacing(pacing);
        WavPcmReader reader;
        ASSERT_TRUE(reader.Open(wav));
        // Declared before the device and so destroyed after it; the callback's context stays valid
        // for the device's whole life.
        ThreadSink sink;
        VpioDevice device;
        device.frame_size = 960;  // 10 ms of stereo at 48 kHz
        VpioConfig config = Config(1, 2);
        config.sample_rate = 48000;
        ASSERT_EQ(VpioDeviceSetup(&device, config, OnThreadCapture, nullptr, &sink), kVpioOk);
        device.capture[0]->SetSource(std::make_unique<WavCaptureSource>(std::move(reader)));
        ASSERT_EQ(VpioDeviceStart(&device), kVpioOk);
        EXPECT_EQ(device.capture[0]->Deliver(1024), 0u);  // the thread delivers, not the caller
        // 0.5 s of stereo at 48 kHz is 48000 samples, or 50 frames of 960. Waiting for the count,
        // not for a time, suits both the unpaced and the real-time run.
        EXPECT_TRUE(testkit::WaitUntil([&] { return sink.frames.load() == 50; }));
        ASSERT_EQ(VpioDeviceStop(&device), kVpioOk);
        EXPECT_EQ(device.capture_staged, 0u);
        EXPECT_EQ(sink.captured, reference);
    }
    VoiceCaptureInput::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
}

TEST_F(VpioDeviceTest, CaptureFramingKeepsEverySampleInOrder) {
    struct Case {
        uint32_t channels;
        uint32_t frame;
        uint32_t buffer;
    };
    // Frames smaller than, equal to and larger than the buffer. A frame of 1324 with a buffer of
    // 1024 needs more than one mono delivery before the first callback; a frame of 1 never leaves
    // a remainder.
    const std::vector<Case> cases = {
        {1, 441, 1024}, {2, 882, 1024},     {1, 1324, 1024}, {2, 1000, 512},
        {1, 1, 300},    {2, 2048 / 2, 512}, {1, 1024, 1024},
    };
    constexpr uint64_t kFrames = 20000;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.channels << " ch, frame " << c.frame << ", buffer " << c.buffer);
        // The sink belongs to the fixture and would otherwise carry the previous case's samples
        // and counts into this one.
        sink_ = Sink{};
        VpioDevice device;
        device.frame_size = c.frame;
        ASSERT_EQ(VpioDeviceSetup(&device, Config(1, c.channels), OnCapture, nullptr, &sink_),
                  kVpioOk);
        device.capture[0]->SetSource(
            std::make_unique<SineCaptureSource>(440, 44100, 12000, kFrames));
        ASSERT_EQ(VpioDeviceStart(&device), kVpioOk);
        while (device.capture[0]->Deliver(c.buffer) > 0) {
        }
        Pcm expected(kFrames * c.channels);
        // A second source with the same parameters yields the same samples in one read, so the
        // comparison covers the framing and not the sine itself.
        SineCaptureSource(440, 44100, 12000, kFrames).Read(expected.data(), kFrames, c.channels);
        // Only whole frames reach the callback. In the first case 20000 samples hold 45 frames of
        // 441, which is 19845, and the last 155 must still be staged.
        const size_t whole = expected.size() / c.frame * c.frame;
        EXPECT_EQ(device.capture_staged, expected.size() - whole);
        expected.resize(whole);
        EXPECT_EQ(sink_.captured, expected);
        for (uint32_t count : sink_.capture_counts) ASSERT_EQ(count, c.frame);
    }
}

TEST_F(VpioDeviceTest, RefusingCaptureCallbackDropsTheRestOfTheBuffer) {
    VpioDevice device;
    device.frame_size = 300;
    ASSERT_EQ(VpioDeviceSetup(&device, Config(1, 1), OnCapture, nullptr, &sink_), kVpioOk);
    // A length of 0 does not mean an empty source here: both deliveries below get their full 1024
    // samples.
    device.capture[0]->SetSource(std::make_unique<SineCaptureSource>(440, 44100, 12000, 0));
    ASSERT_EQ(VpioDeviceStart(&device), kVpioOk);
    // The second call answers 1 after 600 samples, so the other 424 of this buffer are lost,
    // including the 124 that would have been staged. The index counts calls since the sink was
    // made, so the later calls 2, 3 and 4 are accepted.
    sink_.capture_refuse_at = 1;
    device.capture[0]->Deliver(1024);  // frames at 0 and 300 answered, the rest dropped
    EXPECT_EQ(sink_.capture_counts.size(), 2u);
    EXPECT_EQ(device.capture_staged, 0u);
    device.capture[0]->Deliver(1024);  // starts afresh: 3 frames, 124 staged
    EXPECT_EQ(sink_.capture_counts.size(), 5u);
    EXPECT_EQ(device.capture_staged, 124u);
}

TEST_F(VpioDeviceTest, WithoutMicrophonePermissionNothingIsCaptured) {
    VpioDevice device;
    device.frame_size = 441;
    ASSERT_EQ(VpioDeviceSetup(&device, Config(3, 1), OnCapture, OnPlayback, &sink_), kVpioOk);
    device.capture[0]->SetSource(std::make_unique<SineCaptureSource>(440, 44100, 12000, 0));
    ASSERT_EQ(VpioDeviceStart(&device), kVpioOk);
    // Withdrawn after a successful start, so the permission has to be looked at during delivery
    // and not only when the device starts.
    session().SetRecordPermission(false);
    device.capture[0]->Deliver(1024);
    EXPECT_TRUE(sink_.captured.empty());
    EXPECT_EQ(device.capture_staged, 0u);
    session().SetRecordPermission(true);
    device.capture[0]->Deliver(1024);
    // Two frames from the second buffer alone; nothing of the buffer delivered without permission
    // turns up late.
    EXPECT_EQ(sink_.captured.size(), 882u);
}

TEST_F(VpioDeviceTest, RenderOf512WithFrame441PlaysAndStagesTheRest) {
    testkit::TempDir dir;
    VpioDevice device;
    device.frame_size = 441;
    ASSERT_EQ(VpioDeviceSetup(&device, Config(2, 1), nullptr, OnPlayback, &sink_), kVpioOk);
    ASSERT_TRUE(device.units[0]);
    ASSERT_TRUE(device.units[0]->RecordTo(dir.File("out.wav")));
    ASSERT_EQ(VpioDeviceStart(&device), kVpioOk);
    // The first callback's 441 samples do not fill 512, so a second one is made; of the 882
    // samples 370 stay for the next render.
    EXPECT_EQ(device.units[0]->Pull(512), 512u);
    EXPECT_EQ(sink_.playback_counts, (std::vector<uint32_t>{441, 441}));
    EXPECT_EQ(device.playback_staged, 370u);
    for (int i = 0; i < 9; ++i) device.units[0]->Pull(512);
    // Ten renders of 512 make 5120 samples. Recording is ended first so that ffmpeg reads a
    // finished file.
    device.units[0]->StopRecording();
    EXPECT_EQ(DecodeS16(dir.File("out.wav")), Sequence(5120));
}

TEST_F(VpioDeviceTest, PlaybackFramingPlaysTheCallbacksFramesInOrder) {
    struct Case {
        uint32_t channels;
        uint32_t frame;
        uint32_t buffer;
    };
    const std::vector<Case> cases = {
        {1, 441, 441}, {1, 512, 441},   {1, 1324, 256}, {1, 100, 1024},
        {2, 882, 512}, {2, 1324, 1024}, {1, 1, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.channels << " ch, frame " << c.frame << ", buffer " << c.buffer);
        // Must precede set-up, since the unit that set-up creates is the one meant to render with
        // this buffer size.
        VirtualAudioUnit::SetDefaultBufferFrames(c.buffer);
        testkit::TempDir dir;
        sink_ = Sink{};
        VpioDevice device;
        device.frame_size = c.frame;
        ASSERT_EQ(VpioDeviceSetup(&device, Config(2, c.channels), nullptr, OnPlayback, &sink_),
                  kVpioOk);
        ASSERT_TRUE(device.units[0]->RecordTo(dir.File("out.wav")));
        ASSERT_EQ(VpioDeviceStart(&device), kVpioOk);
        // Seven buffers are enough for staging to carry over repeatedly. With frame 1324 and
        // buffer 256 they need 1792 samples, so the callback runs only twice and one frame spans
        // several renders.
        device.units[0]->Pull(c.buffer * 7);
        device.units[0]->StopRecording();
        // Pull counts frames per channel while the counter runs over single samples, hence the
        // factor for channels. In stereo, swapped channels would break the sequence too.
        EXPECT_EQ(DecodeS16(dir.File("out.wav")), Sequence(c.buffer * 7 * c.channels));
        for (uint32_t count : sink_.playback_counts) ASSERT_EQ(count, c.frame);
    }
}

TEST_F(VpioDeviceTest, BadSetupsAnswerCodesAndLogs) {
    struct Case {
        const char* name;
        uint32_t frame;
        VpioConfig config;
        int32_t code;
    };
    auto config = [](uint32_t mode, uint32_t channels, uint32_t bits, uint32_t rate) {
        VpioConfig c;
        c.mode = mode;
        c.channels = channels;
        c.bits = bits;
        c.sample_rate = rate;
        return c;
    };
    // Apart from the largest accepted frame, each case changes one value of a valid set-up (mode
    // 3, one channel, 16 bits, 44100 Hz, frame 441), so the refusal can be put down to that value.
    // 1324 and 1325 stand on either side of the frame limit.
    const std::vector<Case> cases = {
        {"frame 0", 0, config(3, 1, 16, 44100), kVpioBadArgument},
        {"frame past the staging", 1325, config(3, 1, 16, 44100), kVpioBadArgument},
        {"largest frame", 1324, config(3, 1, 16, 44100), kVpioOk},
        {"no channels", 441, config(3, 0, 16, 44100), kVpioBadArgument},
        {"three channels", 441, config(3, 3, 16, 44100), kVpioBadArgument},
        {"8 bits", 441, config(3, 1, 8, 44100), kVpioBadArgument},
        {"24 bits", 441, config(3, 1, 24, 44100), kVpioBadArgument},
        {"mode 0", 441, config(0, 1, 16, 44100), kVpioBadArgument},
        {"mode 4", 441, config(4, 1, 16, 44100), kVpioBadArgument},
        {"rate 0", 441, config(3, 1, 16, 0), kVpioBadArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VpioDevice device;
        device.frame_size = c.frame;
        EXPECT_EQ(VpioDeviceSetup(&device, c.config, OnCapture, OnPlayback, &sink_), c.code);
        // A refused set-up must leave no unit behind; one exists exactly when the code is kVpioOk.
        EXPECT_EQ(device.units[0] != nullptr, c.code == kVpioOk);
    }
    EXPECT_TRUE(Logged("[audio]:vpio set-up refused: mode 3 frame 1325 channels 1 bits 16"));
    EXPECT_EQ(VpioDeviceSetup(nullptr, Config(3, 1), OnCapture, OnPlayback, &sink_),
              kVpioBadArgument);
    EXPECT_EQ(VpioDeviceStart(nullptr), kVpioBadArgument);
    EXPECT_EQ(VpioDeviceStop(nullptr), kVpioBadArgument);
    EXPECT_EQ(VpioDeviceRestart(nullptr), kVpioBadArgument);
}

TEST_F(VpioDeviceTest, UnitFailuresAnswerCodesAndLeaveTheDeviceStopped) {
    struct Case {
        const char* call;
        uint32_t mode;
        int32_t device_ids_differ;
        int32_t setup_code;
        int32_t start_code;
    };
    // When set-up itself fails, a later start answers kVpioUnitNotCreated, whatever the first
    // reason was. A failing start call leaves set-up untouched and shows only in VpioDeviceStart,
    // with one shared unit or with two.
    const std::vector<Case> cases = {
        {VirtualAudioUnit::kInstanceNew, 3, 0, kVpioUnitNotCreated, kVpioUnitNotCreated},
        {VirtualAudioUnit::kFindNext, 1, 0, kVpioNoComponent, kVpioUnitNotCreated},
        {VirtualAudioUnit::kInitialize, 2, 0, kVpioUnitNotInitialized, kVpioUnitNotCreated},
        {VirtualAudioUnit::kStart, 3, 0, kVpioOk, kVpioUnitNotStarted},
        {VirtualAudioUnit::kStart, 3, 1, kVpioOk, kVpioUnitNotStarted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.call << " mode " << c.mode);
        VirtualAudioUnit::ClearFailures();
        // Stays in force for both set-up and start of this case, and is cleared at the top of the
        // next one so that two failures never add up.
        VirtualAudioUnit::FailCall(c.call, -66);
        VpioDevice device;
        device.frame_size = 441;
        VpioConfig config = Config(c.mode, 1);
        // The value 1 makes playback use another device than capture, which is the case in which
        // units[1] is expected.
        config.playback_device = c.device_ids_differ;
        EXPECT_EQ(VpioDeviceSetup(&device, config, OnCapture, OnPlayback, &sink_), c.setup_code);
        EXPECT_EQ(VpioDeviceStart(&device), c.start_code);
        EXPECT_EQ(device.started, 0u);
        if (c.setup_code == kVpioOk && c.device_ids_differ) {
            EXPECT_TRUE(device.units[1]);  // one unit per direction
        }
    }
    EXPECT_TRUE(Logged("[audio]:vpio unit 0 not initialised, status -66"));
    EXPECT_TRUE(Logged("[audio]:vpio unit did not start, status -66"));
}

TEST_F(VpioDeviceTest, SessionCallsOfSetupStartAndStop) {
    VpioDevice device;
    device.frame_size = 441;
    ASSERT_EQ(VpioDeviceSetup(&device, Config(3, 1), OnCapture, OnPlayback, &sink_), kVpioOk);
    EXPECT_EQ(session().Calls(),
              (Calls{"setMode(SessionModeVideoChat)", "overrideOutputAudioPort(1936747378)",
                     "setCategory(SessionCategoryPlayAndRecord,13)", "setActive(1,0)"}));
    session().ClearCalls();
    ASSERT_EQ(VpioDeviceStart(&device), kVpioOk);
    ASSERT_EQ(VpioDeviceStart(&device), kVpioOk);  // already started: nothing
    ASSERT_EQ(VpioDeviceStop(&device), kVpioOk);
    ASSERT_EQ(VpioDeviceStop(&device), kVpioOk);  // already stopped: nothing
    // Four calls, two entries: the repeated start and the repeated stop leave the session alone.
    // Starting activates it, stopping deactivates it with the second argument 1.
    EXPECT_EQ(session().Calls(), (Calls{"setActive(1,0)", "setActive(0,1)"}));
    // An ordinary stop sets this flag too, not only an interruption.
    EXPECT_EQ(device.interrupted, 1u);
    // With activation refused, start and stop still answer kVpioOk. The session error does not
    // stop the device and is visible only in the log.
    session().FailCall("setActive", 1, "busy");
    ASSERT_EQ(VpioDeviceStart(&device), kVpioOk);
    ASSERT_EQ(VpioDeviceStop(&device), kVpioOk);
    EXPECT_TRUE(Logged("[audio]:Warning: cannot deactivate audio session"));
}

TEST_F(VpioDeviceTest, InterruptionAndBecomingActiveRestartTheDevice) {
    VpioDevice device;
    device.frame_size = 441;
    ASSERT_EQ(VpioDeviceSetup(&device, Config(3, 1), OnCapture, OnPlayback, &sink_), kVpioOk);
    // Called before the start, after which the notification observer exists; the notifications
    // posted below reach the device through it.
    ASSERT_EQ(VpioDeviceRestart(&device), kVpioOk);
    ASSERT_TRUE(SoundNotificationObserver::Exists());
    ASSERT_EQ(VpioDeviceStart(&device), kVpioOk);
    session().ClearCalls();

    session().PostInterruption(kAudioSessionInterruptionBegan, 0);
    EXPECT_TRUE(SoundNotificationObserver::Interrupted());
    EXPECT_EQ(device.started, 0u);
    EXPECT_EQ(session().Calls(), Calls{"setActive(0,1)"});

    session().ClearCalls();
    session().PostInterruption(kAudioSessionInterruptionEnded, 1);
    EXPECT_FALSE(SoundNotificationObserver::Interrupted());
    EXPECT_EQ(device.started, 1u);
    // The first four calls are those of a complete set-up and the fifth is that of the start, so
    // the end of an interruption rebuilds the device before running it again.
    EXPECT_EQ(session().Calls(),
              (Calls{"setMode(SessionModeVideoChat)", "overrideOutputAudioPort(1936747378)",
                     "setCategory(SessionCategoryPlayAndRecord,13)", "setActive(1,0)",
                     "setActive(1,0)"}));
    // The re-made unit captures and plays.
    ASSERT_TRUE(device.capture[0]);
    // The rebuilt device has a new capture input, so it needs a source of its own. Nothing was
    // captured before, which makes the 882 below two frames of this delivery.
    device.capture[0]->SetSource(std::make_unique<SineCaptureSource>(440, 44100, 12000, 0));
    device.capture[0]->Deliver(1024);
    EXPECT_EQ(sink_.captured.size(), 882u);
    EXPECT_EQ(device.units[0]->Pull(512), 512u);

    ASSERT_EQ(VpioDeviceStop(&device), kVpioOk);
    session().ClearCalls();
    // Becoming active also starts a device that was stopped by an ordinary VpioDeviceStop. The
    // single session call shows a start without a new set-up, unlike the end of an interruption.
    AppStateNotificationHandler::GetInstance().PostNotification(AppNotification::kDidBecomeActive);
    EXPECT_EQ(device.started, 1u);
    EXPECT_EQ(session().Calls(), Calls{"setActive(1,0)"});
    session().PostInterruption(7, 0);  // other types: nothing
    EXPECT_EQ(device.started, 1u);
}

TEST_F(VpioDeviceTest, AGoneDeviceIsNotRestarted) {
    {
        // Destroyed at the end of this block while the observer it brought into being may live on.
        // The notifications that follow must not reach the dead device.
        VpioDevice device;
        device.frame_size = 441;
        ASSERT_EQ(VpioDeviceSetup(&device, Config(3, 1), OnCapture, OnPlayback, &sink_), kVpioOk);
        ASSERT_EQ(VpioDeviceRestart(&device), kVpioOk);
    }
    // Cleared after the device is gone, so that session calls made during its life or its
    // destruction do not count.
    session().ClearCalls();
    session().PostInterruption(kAudioSessionInterruptionBegan, 0);
    session().PostInterruption(kAudioSessionInterruptionEnded, 0);
    AppStateNotificationHandler::GetInstance().PostNotification(AppNotification::kDidBecomeActive);
    // A restart would show here as set-up or activation calls, and as a live unit in the next
    // check.
    EXPECT_TRUE(session().Calls().empty());
    EXPECT_EQ(VirtualAudioUnit::LiveUnits(), 0);
}

}  // namespace
}  // namespace zerivo::nerbo
