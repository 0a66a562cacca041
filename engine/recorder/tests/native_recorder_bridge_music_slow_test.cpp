// Music under the voice through NativeRecorderBridge: a music file source (a 440 Hz tone,
// recorded, not heard, volume 0.5) under the pushed voice (1 kHz beeps) and the camera, one 3 s
// part. The part's sound is compared, band by band (bandpass, then astats), with ffmpeg's
// `amix=inputs=2:weights=1 G:normalize=0` of the same voice PCM (what was pushed) and the same
// music, G being the engine's gain for volume 0.5 (-10.05 dB): within 1 dB in each band.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/media/SoundFormat.h"
#include "engine/model/media_source/AudioSource.h"
#include "engine/model/media_source/AudioSourceModel.h"
#include "engine/recorder/NativeRecorderBridge.h"
#include "engine/recorder/RecorderMultiSourcePlugin.h"
#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/RecordingRig.h"
#include "engine/recorder/tests/support/bridge_rig.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace native_recorder_bridge_music_test {

using namespace zerivo::nerbo;
using recording_rig::RecordingEvents;

constexpr double kVolumeGainDb = -10.05;  // the engine's gain for volume 0.5

// The overall RMS level (dB) of `path`'s sound in a narrow band around `hertz`, the first
// `seconds` only; NaN when ffmpeg fails.
double BandLevelDb(const std::string& path, double hertz, double seconds) {
    const auto run = testkit::RunCommand(
        "ffmpeg -hide_banner -nostdin -t " + std::to_string(seconds) + " -i " +
            testkit::ShellQuote(path) + " -vn -af bandpass=f=" + std::to_string(hertz) +
            ":width_type=q:w=8,astats=metadata=0 -f null -",
        true);
    static const std::regex kRms(R"(RMS level dB: (-?[0-9.]+|-inf))");
    double level = std::nan("");
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), kRms), end; it != end;
         ++it) {
        level = (*it)[1] == "-inf" ? -std::numeric_limits<double>::infinity()
                                   : std::stod((*it)[1]);  // the last one is the overall
    }
    return level;
}

TEST(NativeRecorderBridgeMusicTest, MusicAtHalfVolumeUnderTheVoiceMatchesAmixBandByBand) {
    testkit::UmbLogCapture log(umb_logger::kLevelInfo);
    testkit::TempDir dir;
    const std::string music = dir.File("music.m4a");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=8"
                        " -af volume=0.5 -c:a aac -b:a 128k -ac 1 " +
                        testkit::ShellQuote(music)));

    platform::SteppedCaptureClock clock(100000000);
    RecorderMultiSourceOptions options;
    options.timelineNowNs = bridge_rig::TimelineNowNs(clock);
    NativeRecorderBridge bridge(-1, options);
    auto events = std::make_shared<RecordingEvents>();
    bridge.SetCallback(events);

    auto sources = bridge_rig::MakeDuetSources("");  // the camera and the voice
    auto musicSource = media_source::AudioSource::CreateWithFile(music);
    ASSERT_TRUE(musicSource);
    media_source::AudioSourceModel musicModel(musicSource, false);
    auto controller = musicModel.getAudioController();
    ASSERT_TRUE(controller);
    controller->setNeedOutput(true);
    controller->setNeedRender(false);
    controller->setVolume(0.5f);

    ASSERT_EQ(bridge.SetOutputSize(bridge_rig::kOutWidth, bridge_rig::kOutHeight), 0);
    ASSERT_EQ(bridge.AddSource(sources.camera.get()), 0);
    ASSERT_EQ(bridge.AddSource(sources.voice.get()), 0);
    ASSERT_EQ(bridge.AddSource(&musicModel), 0);
    ASSERT_EQ(bridge.StartPreview(), 0);

    bridge_rig::SteppedFeeder feeder(bridge, clock, sources.camera->getSourceId(),
                                     sources.voice->getSourceId());
    ASSERT_TRUE(feeder.Begin());
    const std::string part = dir.File("part.mp4");
    ASSERT_EQ(bridge.Start(part, 10000000), 0);
    feeder.SetVoiceOn(true);
    ASSERT_TRUE(bridge_rig::FeedPart(feeder, *events, 3000000)) << log.Tail(40);
    const std::vector<int16_t> voice = feeder.pushedPcm();
    ASSERT_EQ(bridge.Stop(false), 0);
    ASSERT_TRUE(bridge_rig::FeedUntilExit(feeder, *events, 1)) << log.Tail(40);
    feeder.End();

    const auto facts = recording_probe::ProbeRecording(part);
    ASSERT_TRUE(facts.ok);
    const double seconds = std::min(facts.audioDurationS, double(voice.size()) / 44100) - 0.1;
    ASSERT_GT(seconds, 2.0);

    // The reference: the pushed voice and the music mixed by ffmpeg at the engine's gain.
    const std::string voicePcm = dir.File("voice.s16");
    ASSERT_TRUE(testkit::WriteFileBytes(voicePcm, voice.data(), voice.size() * sizeof(int16_t)));
    const std::string reference = dir.File("reference.wav");
    const double gain = std::pow(10.0, kVolumeGainDb / 20);
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f s16le -ar 44100 -ac 1 -i " + testkit::ShellQuote(voicePcm) + " -i " +
        testkit::ShellQuote(music) + " -filter_complex '[0:a][1:a]amix=inputs=2:weights=1 " +
        std::to_string(gain) + ":normalize=0:duration=first' " + testkit::ShellQuote(reference)));
    for (const double hertz : {440.0, 1000.0}) {
        const double recorded = BandLevelDb(part, hertz, seconds);
        const double expected = BandLevelDb(reference, hertz, seconds);
        std::printf("%.0f Hz band: recorded %.2f dB, amix %.2f dB\n", hertz, recorded, expected);
        EXPECT_NEAR(recorded, expected, 1.0) << hertz << " Hz";
    }
    bridge.Release();
}

}  // namespace native_recorder_bridge_music_test
