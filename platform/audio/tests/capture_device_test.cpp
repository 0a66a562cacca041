// The capture device stepped by a test clock: a WAV file captured and recorded comes out byte for
// byte as ffmpeg decodes it, with exact capture times; the beep source's bursts land on the
// epoch's whole seconds; bad set-ups are refused with a log line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/CaptureClock.h"
#include "platform/audio/BeepCaptureSource.h"
#include "platform/audio/VoiceCaptureInput.h"
#include "platform/audio/WavCaptureSource.h"
#include "platform/audio/WavPcmReader.h"
#include "testing/PlatformLogCapture.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {
namespace capture_device_test {

// Microseconds at which the stepped clock starts. It is not a whole second, so a time rounded to
// seconds somewhere on the way would not match.
constexpr int64_t kStartUs = 1700000000654321;

// Interleaved 16-bit PCM, where a frame is one 2-byte sample per channel: 2 bytes for mono, 4 for
// stereo.
platform::AudioStreamDescription Format(double rate, uint32_t channels) {
    platform::AudioStreamDescription format;
    format.sampleRate = rate;
    format.formatId = platform::kAudioFormatLinearPcm;
    format.channelsPerFrame = channels;
    format.bitsPerChannel = 16;
    format.bytesPerFrame = channels * 2;
    return format;
}

// Collects what the device delivers, with the capture time of each buffer.
struct Sink {
    VoiceCaptureInput* input = nullptr;
    uint32_t channels = 1;
    std::vector<int16_t> samples;
    std::vector<std::pair<uint64_t, int64_t>> times;  // first frame, capture time
    uint64_t frames = 0;

    // Pulls the announced frames out of the input with Render, into a buffer sized for exactly
    // that many, and appends them. The time is stored with the frame count from before this
    // buffer, which is the index of its first frame. input and channels must be set before the
    // device starts, since the buffer's size and the call depend on them.
    static int32_t Callback(void* context, uint32_t*, double, uint32_t, uint32_t frames,
                            platform::AudioBufferList*) {
        auto* sink = static_cast<Sink*>(context);
        std::vector<int16_t> buffer(static_cast<size_t>(frames) * sink->channels);
        platform::AudioBufferList list;
        list.count = 1;
        list.buffers[0].channels = sink->channels;
        list.buffers[0].byteSize = static_cast<uint32_t>(buffer.size() * 2);
        list.buffers[0].data = buffer.data();
        if (sink->input->Render(frames, &list) != 0) return -1;
        sink->samples.insert(sink->samples.end(), buffer.begin(), buffer.end());
        sink->times.emplace_back(sink->frames, sink->input->captureTimeUs());
        sink->frames += frames;
        return 0;
    }
};

class CaptureDeviceTest : public ::testing::Test {
  protected:
    // Stepped pacing leaves delivery to the tests' own Deliver calls, so buffer sizes and times
    // are repeatable.
    void SetUp() override {
        VoiceCaptureInput::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
    }
    // The pacing is a static default shared by the whole process, so it is put back for tests that
    // run later.
    void TearDown() override {
        VoiceCaptureInput::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
    }
};

// ffmpeg makes a WAV file and also decodes it to raw PCM, which is the reference. The same WAV
// file then runs through the capture device, and both the recorded file and the samples seen by
// the callback must equal that reference. At 48 kHz, 144 buffers of 997 frames hold 143568 of the
// 144000 frames, so the last 432 must arrive as a short buffer; filling it up with silence would
// fail the size checks.
TEST_F(CaptureDeviceTest, RecordsAWavFileAsFfmpegDecodesIt) {
    struct Case {
        const char* name;
        const char* source;  // ffmpeg input
        uint32_t rate;
        uint32_t channels;
        uint32_t buffer_frames;
    };
    const std::vector<Case> cases = {
        {"10 s of mono 44.1 kHz noise and tone",
         "-f lavfi -i anoisesrc=d=10:a=0.2 -f lavfi -i "
         "sine=f=997:d=10 -filter_complex amix",
         44100, 1, 1024},
        {"3 s of stereo 48 kHz in odd buffers", "-f lavfi -i anoisesrc=d=3:a=0.5", 48000, 2, 997},
    };
    testkit::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.File("source.wav");
        const std::string pcm = dir.File("source.pcm");
        const std::string recorded = dir.File("recorded.wav");
        const std::string layout =
            " -ar " + std::to_string(c.rate) + " -ac " + std::to_string(c.channels);
        ASSERT_TRUE(testkit::Ffmpeg(std::string(c.source) + layout + " -c:a pcm_s16le " +
                                    testkit::ShellQuote(source)));
        ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(source) + " -f s16le " +
                                    testkit::ShellQuote(pcm)));
        WavPcmReader reader;
        ASSERT_TRUE(reader.Open(source));
        platform::SteppedCaptureClock clock(kStartUs);
        VoiceCaptureInput input;
        input.SetClock(&clock);
        ASSERT_EQ(input.SetStreamFormat(Format(c.rate, c.channels)), 0);
        Sink sink;
        sink.input = &input;
        sink.channels = c.channels;
        input.SetInputCallback(&Sink::Callback, &sink);
        input.SetSource(std::make_unique<WavCaptureSource>(std::move(reader)));
        // Recording needs the stream format to be set already, and begins before Start so that the
        // first frame is in the file.
        ASSERT_TRUE(input.RecordTo(recorded));
        input.Start();
        clock.Advance(123);  // stepped times follow the samples, not the clock
        while (input.Deliver(c.buffer_frames) > 0) {
        }
        // The recording ends before the file is read back, because WavFileWriter fills in the
        // header's sizes only on closing.
        input.Stop();
        input.StopRecording();

        const auto expected = testkit::ReadFileBytes(pcm);
        const auto wav = testkit::ReadFileBytes(recorded);
        // The recorded file is the 44-byte header followed by the samples and nothing else.
        ASSERT_EQ(wav.size(), expected.size() + 44);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wav.begin() + 44));
        ASSERT_EQ(sink.samples.size() * 2, expected.size());
        EXPECT_EQ(std::memcmp(sink.samples.data(), expected.data(), expected.size()), 0);
        WavPcmReader back;
        ASSERT_TRUE(back.Open(recorded));
        EXPECT_EQ(back.sampleRate(), c.rate);
        EXPECT_EQ(back.channels(), c.channels);
        for (const auto& [frame, time] : sink.times) {
            // The time comes from the total frame count, not from adding up rounded buffer
            // lengths. With 997-frame buffers at 48 kHz the second starts at 20771 us and the
            // fifth, at frame 3988, at 83083 us; adding 20771 four times would give 83084.
            ASSERT_EQ(time, kStartUs + std::llround(double(frame) * 1e6 / c.rate)) << frame;
        }
    }
}

TEST_F(CaptureDeviceTest, BeepBurstsStartOnTheEpochSeconds) {
    // A burst's tone starts at phase 0 on the epoch's second, so when that instant falls on a
    // frame, the frame is 0 and the next one is the first to sound.
    struct Case {
        const char* name;
        uint32_t rate;
        int64_t epoch_from_start_us;           // epoch minus the capture's start
        std::vector<uint64_t> first_sounding;  // first non-zero frame of each burst in 3 s
    };
    // The first sounding frame follows from the offset times the rate. 500000 us at 44100 Hz is
    // exactly frame 22050, which is 0, so 22051 sounds first; 500030 us is frame 22051.3, so 22052
    // does. For an epoch 7.25 s before the start, the next whole second comes 0.75 s in, at frame
    // 36000, and 36001 sounds first.
    const std::vector<Case> cases = {
        {"epoch at the start", 48000, 0, {1, 48001, 96001}},
        {"epoch half a second in", 44100, 500000, {22051, 66151, 110251}},
        {"epoch between two frames", 44100, 500030, {22052, 66152, 110252}},
        {"epoch long before the start", 48000, -7250000, {36001, 84001, 132001}},
    };
    constexpr uint64_t kQuiet = 100;  // silent frames that set a burst apart
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SteppedCaptureClock clock(kStartUs);
        VoiceCaptureInput input;
        input.SetClock(&clock);
        ASSERT_EQ(input.SetStreamFormat(Format(c.rate, 2)), 0);
        Sink sink;
        sink.input = &input;
        sink.channels = 2;
        input.SetInputCallback(&Sink::Callback, &sink);
        input.SetSource(
            std::make_unique<BeepCaptureSource>(kStartUs + c.epoch_from_start_us, 16000));
        input.Start();
        while (sink.frames < 3ull * c.rate) input.Deliver(1024);
        // Samples are interleaved stereo, so this reads the left channel; the loop below compares
        // the right one with it.
        const auto at = [&](uint64_t frame) { return sink.samples[2 * frame]; };
        std::vector<uint64_t> starts;
        uint64_t silent = kQuiet;  // before the capture counts as silence
        // Delivery goes in steps of 1024 frames and can run past 3 s, so the scan stops at the
        // exact frame instead of at the end of the samples.
        for (uint64_t f = 0; f < 3ull * c.rate; ++f) {
            if (at(f) == 0) {
                ++silent;
                continue;
            }
            // A burst starts at a sounding frame after at least kQuiet zero frames. A lone zero
            // where the tone crosses the axis raises silent to 1 and the next sounding frame
            // resets it, so it does not split a burst.
            if (silent >= kQuiet) starts.push_back(f);
            silent = 0;
            EXPECT_EQ(sink.samples[2 * f + 1], at(f));
        }
        EXPECT_EQ(starts, c.first_sounding);
        // A burst lasts a tenth of a second: 4800 frames at 48 kHz.
        const uint64_t burst = c.rate / 10;
        for (uint64_t start : starts) {
            size_t sounding = 0;
            // Looks at burst - 1 frames, because the burst's silent first frame can lie just
            // before start. At 48 kHz that is 4799 frames, of which at least 4800 - 240 = 4560
            // must sound.
            for (uint64_t f = start; f + 1 < start + burst; ++f) sounding += at(f) != 0;
            EXPECT_GE(sounding, burst - burst / 20) << start;  // zero crossings of the tone
        }
    }
}

TEST_F(CaptureDeviceTest, BadSetUpsAreRefusedWithALogLine) {
    testkit::TempDir dir;
    testkit::PlatformLogCapture log;
    VoiceCaptureInput input;
    // No format has been set yet, so there is nothing to write a header from.
    EXPECT_FALSE(input.RecordTo(dir.File("x.wav")));
    EXPECT_EQ(log.Count("no stream format"), 1u);
    EXPECT_EQ(input.SetStreamFormat(Format(44100, 3)), -50);
    // A valid format has to be in place first, or the next RecordTo would be refused for the
    // missing format and not for the missing directory.
    ASSERT_EQ(input.SetStreamFormat(Format(44100, 1)), 0);
    EXPECT_FALSE(input.RecordTo(dir.File("missing/x.wav")));
    EXPECT_EQ(log.Count("wav writer cannot open"), 1u);
    WavPcmReader reader;
    EXPECT_FALSE(reader.Open(dir.File("missing.wav")));
    EXPECT_EQ(log.Count("wav reader cannot open"), 1u);
    // Without a source or a callback nothing is delivered.
    input.Start();
    EXPECT_EQ(input.Deliver(), 0u);
}

}  // namespace capture_device_test
}  // namespace
}  // namespace zerivo::nerbo
