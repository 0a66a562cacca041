// The camera's flashes and the capture device's beeps at one epoch, both stepped by one clock:
// ffmpeg finds each white frame (signalstats) at the capture time where it finds a beep begin
// (silencedetect), which is what downstream A/V sync measurements rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CaptureClock.h"
#include "platform/audio/BeepCaptureSource.h"
#include "platform/audio/VoiceCaptureInput.h"
#include "platform/capture/VirtualCamera.h"
#include "platform/media/MediaStatus.h"
#include "testing/TestKit.h"

namespace platform {
namespace {
namespace flash_beep_sync_test {

constexpr int64_t kStartUs = 1700000000000000;
// The epoch lies 59.5 s before the start, so its whole seconds fall at 0.5 s, 1.5 s and so on into
// the run. Frame 15 is due at 15 x 1000000 / 30 = 500000 µs, so a flash lands exactly on a frame
// time.
constexpr int64_t kEpochUs = kStartUs - 60000000 + 500000;
constexpr int kWidth = 720;
constexpr int kHeight = 1280;
constexpr uint32_t kRate = 44100;

int32_t Ignore(void*, uint32_t*, double, uint32_t, uint32_t, AudioBufferList*) {
    return 0;
}

// Collects, in order of appearance, the number after each "key=" or "key: " in the text. The key
// is used as a regular expression, so a dot in it matches any character.
std::vector<double> Numbers(const std::string& text, const std::string& key) {
    std::vector<double> values;
    const std::regex pattern(key + "[=:] ?(-?[0-9.]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        values.push_back(std::stod((*it)[1]));
    }
    return values;
}

TEST(FlashBeepSyncTest, EachFlashLiesOnTheStampOfABeep) {
    testkit::TempDir dir;
    // Declared before the camera and the microphone, which hold pointers to it, so that it is
    // destroyed after them.
    SteppedCaptureClock clock(kStartUs);

    VirtualCameraConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.pacing = CameraPacing::kStepped;
    config.clock = &clock;
    config.flashEpochUs = kEpochUs;
    VirtualCamera camera;
    ASSERT_EQ(camera.Configure(config), kMediaOk);
    std::vector<int64_t> stamps;
    std::vector<uint8_t> raw;
    // Stepped, this runs inside DeliverDue on the test's own thread, so the vectors need no lock.
    ASSERT_EQ(camera.Start([&](const std::shared_ptr<SampleBuffer>& sample) {
        stamps.push_back(sample->PresentationTimeStamp().Microseconds());
        auto& image = *sample->ImageBuffer();
        image.Lock(kLockReadOnly);
        for (size_t plane = 0; plane < 2; ++plane) {
            for (size_t y = 0; y < image.HeightOfPlane(plane); ++y) {
                // Rows can be padded, so only the picture's bytes are copied. The half-height
                // chroma plane interleaves two half-width components and is kWidth bytes wide too:
                // 720 x (1280 + 640) = 1382400 bytes a frame.
                const uint8_t* row =
                    image.BaseAddressOfPlane(plane) + y * image.BytesPerRowOfPlane(plane);
                raw.insert(raw.end(), row, row + kWidth);
            }
        }
        image.Unlock(kLockReadOnly);
    }),
              kMediaOk);

    using zerivo::nerbo::VoiceCaptureInput;
    // The default pacing is shared by the whole class, so it is stepped only around this
    // construction and then put back.
    VoiceCaptureInput::SetDefaultPacing(VirtualAudioUnitPacing::kStepped);
    VoiceCaptureInput microphone;
    VoiceCaptureInput::SetDefaultPacing(VirtualAudioUnitPacing::kRealTime);
    microphone.SetClock(&clock);
    AudioStreamDescription format;
    format.sampleRate = kRate;
    format.formatId = kAudioFormatLinearPcm;
    format.channelsPerFrame = 1;
    format.bitsPerChannel = 16;
    format.bytesPerFrame = 2;
    ASSERT_EQ(microphone.SetStreamFormat(format), 0);
    microphone.SetInputCallback(&Ignore, nullptr);
    microphone.SetSource(std::make_unique<zerivo::nerbo::BeepCaptureSource>(kEpochUs, 16000));
    const std::string wav = dir.File("microphone.wav");
    ASSERT_TRUE(microphone.RecordTo(wav));
    microphone.Start();

    // Both devices deliver before the clock moves, so they see the same time. The last delivery is
    // at 9.99 s; frame 300, due at 10 s, is not reached, which leaves 300 frames. Each step also
    // takes 44100 / 100 = 441 audio frames, with no remainder.
    for (int step = 0; step < 1000; ++step) {  // 10 s in 10 ms steps
        camera.DeliverDue();
        microphone.Deliver(kRate / 100);
        clock.Advance(10000);
    }
    camera.Stop();
    microphone.Stop();
    microphone.StopRecording();
    ASSERT_EQ(stamps.size(), 300u);

    const std::string video = dir.File("camera.nv12");
    ASSERT_TRUE(testkit::WriteFileBytes(video, raw));
    const auto luma = testkit::RunCommand(testkit::FfmpegCommand(
        "-f rawvideo -pix_fmt nv12 -s 720x1280 -r 30 -i " + testkit::ShellQuote(video) +
        " -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null -"));
    ASSERT_TRUE(luma.ok());
    const auto means = Numbers(luma.output, "lavfi.signalstats.YAVG");
    ASSERT_EQ(means.size(), 300u);
    std::vector<int64_t> flashes;
    for (size_t i = 0; i < means.size(); ++i) {
        // Video range white has luma 235. A mean from 160 to 230 is neither flash nor pattern and
        // fails the test. Means and stamps share the frame index, which the two size checks
        // secure.
        if (means[i] > 230)
            flashes.push_back(stamps[i]);
        else
            EXPECT_LT(means[i], 160) << i;
    }

    // silencedetect reports through ffmpeg's log, hence the info level. Quiet stretches under 0.2
    // s are not reported, so the zero crossings within a tone do not split it.
    const auto silence = testkit::RunCommand("ffmpeg -hide_banner -nostdin -loglevel info -i " +
                                                 testkit::ShellQuote(wav) +
                                                 " -af silencedetect=noise=-50dB:d=0.2 -f null -",
                                             true);
    ASSERT_TRUE(silence.ok());
    std::vector<int64_t> beeps;
    for (double end : Numbers(silence.output, "silence_end")) {
        if (end > 9.999) continue;  // the silence that runs to the end of the file
        // ffmpeg counts seconds from the start of the file; adding the microphone's start time
        // puts the beep on the camera's clock.
        beeps.push_back(microphone.startTimeUs() + std::llround(end * 1e6));
    }

    ASSERT_EQ(flashes.size(), 10u);
    ASSERT_EQ(beeps.size(), flashes.size());
    for (size_t k = 0; k < flashes.size(); ++k) {
        EXPECT_EQ(flashes[k], kStartUs + 500000 + int64_t(k) * 1000000);
        // silencedetect reports the first frame loud enough: within two frames of the onset.
        EXPECT_NEAR(beeps[k], flashes[k], 2 * 1000000 / kRate + 1) << k;
    }
}

}  // namespace flash_beep_sync_test
}  // namespace
}  // namespace platform
