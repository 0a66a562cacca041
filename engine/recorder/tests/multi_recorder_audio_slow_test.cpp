// A mix weight changed while recording, through NativeRecorder in mode 1: one file source (a
// steady 1 kHz mono tone) recorded for 4 s, its weight lowered from 1.0 to 0.5 after 2 s. The
// update sends the mix one option list, and the file's level per second (ffmpeg astats) steps
// down by the mixer's gain for stream volume 5 against volume 10. The capture is stepped and fed
// no faster than the recorder reports progress, so the outcome does not depend on the machine.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/audio/AudioConfTypes.h"
#include "engine/recorder/NativeRecorder.h"
#include "engine/recorder/RecorderAudioSourceModel.h"
#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/RecordingRig.h"
#include "engine/recorder/tests/support/multi_recording_rig.h"
#include "platform/CaptureClock.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace multi_recorder_audio_slow_test {

using namespace zerivo::nerbo;
using recording_rig::RecordingEvents;

constexpr int64_t kSecondUs = 1000000;
constexpr int64_t kPartUs = 4 * kSecondUs;
constexpr int64_t kChangeUs = 2 * kSecondUs;
constexpr int32_t kKeyFps = 8;

// RMS level (dBFS) of each whole second of `path`'s sound, by ffmpeg's astats.
std::vector<double> LevelPerSecondDb(const std::string& path) {
    const auto run = testkit::RunCommand(
        "ffmpeg -hide_banner -nostdin -i " + testkit::ShellQuote(path) +
            " -vn -af aresample=44100,asetnsamples=n=44100:p=0,astats=metadata=1:reset=1,"
            "ametadata=mode=print:key=lavfi.astats.Overall.RMS_level -f null -",
        true);
    static const std::regex kLevel(R"(lavfi\.astats\.Overall\.RMS_level=(-?[0-9.]+|-inf))");
    std::vector<double> levels;
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), kLevel), end; it != end;
         ++it) {
        levels.push_back((*it)[1] == "-inf" ? -HUGE_VAL : std::stod((*it)[1]));
    }
    return levels;
}

// Steps the capture until the part reports `partUs`, never more than 300 ms ahead of the
// reported progress (1 s before the first report); false when progress stalls.
bool FeedTo(multi_recording_rig::SteppedFeeder& feeder, const RecordingEvents& events,
            int64_t partUs) {
    const int64_t fedAtStart = feeder.fedUs() - events.lastDuration();
    while (events.lastDuration() < partUs - multi_recording_rig::kFrameUs / 2) {
        const int64_t done = events.lastDuration();
        const int64_t lead = done > 0 ? 300000 : kSecondUs;
        if (feeder.fedUs() - fedAtStart - done > lead) {
            const bool moved = testkit::WaitUntil([&] { return events.lastDuration() > done; },
                                                  std::chrono::seconds(10));
            if (!moved) return false;
            continue;
        }
        feeder.Step();
    }
    return true;
}

TEST(MultiRecorderAudioSlowTest, WeightChangedWhileRecordingStepsTheLevelByTheMixerGain) {
    testkit::UmbLogCapture log{umb_logger::kLevelInfo};
    testkit::TempDir dir("multi_recorder_weight");
    const std::string tone = dir.File("tone.wav");
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=8 -af volume=0.5 "
        "-c:a pcm_s16le " +
        tone));
    const std::vector<double> toneLevels = LevelPerSecondDb(tone);
    ASSERT_GE(toneLevels.size(), 2u);

    platform::SteppedCaptureClock clock{platform::SystemClockNowUs()};
    NativeRecorder recorder;
    recorder.SetTimelineClock(multi_recording_rig::TimelineNowNs(clock));
    ASSERT_EQ(recorder.Prepare(-1, 1), 0);
    auto events = std::make_shared<RecordingEvents>();
    recorder.SetCallback(events);
    recorder.SetRecVideoSize(multi_recording_rig::kWidth, multi_recording_rig::kHeight);
    recorder.SetParam(kKeyFps, multi_recording_rig::kFps);
    float layer[4] = {0.5f, 0.5f, 1.0f, 1.0f};
    ASSERT_EQ(recorder.AddCaptureLayout(0, layer, true, 0), 0);
    int surface = 0;  // the engine only passes the surface along
    ASSERT_EQ(recorder.SetCaptureSurface(&surface, multi_recording_rig::kWidth,
                                         multi_recording_rig::kHeight, 0),
              0);
    RecorderAudioFileSource music(tone, 0, 8 * kSecondUs, false);
    ASSERT_EQ(recorder.AddAudioSource(&music, false), 0);
    ASSERT_EQ(recorder.StartPreview(), 0);

    const std::string part = dir.File("part.mp4");
    multi_recording_rig::SteppedFeeder feeder(recorder, clock);
    ASSERT_EQ(recorder.Start(part.c_str(), 10 * kSecondUs), 0);
    ASSERT_TRUE(feeder.Begin());
    ASSERT_TRUE(FeedTo(feeder, *events, kChangeUs)) << log.Tail(40);

    const size_t listsBefore = log.Count("audio_process", "AudioProcessOptionList");
    music.setMixWeight(0.5f);
    ASSERT_EQ(recorder.UpdateAudioSource(&music), 0);
    EXPECT_EQ(log.Count("audio_process", "AudioProcessOptionList"), listsBefore + 1);

    ASSERT_TRUE(FeedTo(feeder, *events, kPartUs)) << log.Tail(40);
    ASSERT_EQ(recorder.Stop(), 0);
    ASSERT_TRUE(multi_recording_rig::FeedUntilExit(feeder, *events, 1)) << log.Tail(40);
    feeder.End();
    recorder.Release();
    EXPECT_TRUE(events->errors().empty());

    const auto facts = recording_probe::ProbeRecording(part);
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.channels, 1);  // a mono source only
    const std::vector<double> levels = LevelPerSecondDb(part);
    ASSERT_GE(levels.size(), 4u);
    for (size_t s = 0; s < levels.size(); ++s) std::printf("second %zu: %.2f dB\n", s, levels[s]);
    // Volume 10 passes the tone unchanged; volume 5 scales it by the mixer's Q10 gain.
    const double stepDb = 20 * std::log10(AudioInputVolumeGain(5) / 1024.0);
    EXPECT_NEAR(levels[1], toneLevels[1], 0.5);
    EXPECT_NEAR(levels[3] - levels[1], stepDb, 0.5);
}

}  // namespace multi_recorder_audio_slow_test
