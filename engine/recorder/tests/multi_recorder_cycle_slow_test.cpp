// MultiRecorderService recording real parts on a stepped time line: a part without audio sources
// (silent mono that lasts as long as the picture), a part without a limit that runs until Stop,
// a part stopped well after its limit,
// a part at tempo 2.0 against ffmpeg's setpts=0.5*PTS (picture) and atempo=2.0 (a file
// source's beeps), and an audio seek against ffmpeg's atrim of the same file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/recorder/RecorderAudioSourceModel.h"
#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/multi_recorder_service_rig.h"
#include "testing/TestKit.h"

namespace multi_recorder_cycle_slow_test {

using multi_recorder_service_rig::MultiServiceRig;
using recording_probe::ProbeRecording;
using namespace zerivo::nerbo;

constexpr double kAacFrameS = 1024.0 / 44100.0;
constexpr double kFrameS = 1.0 / 30.0;
// Beep onsets after two different time stretchers (SoundTouch here, WSOLA in ffmpeg's atempo)
// differ by up to about half a stretch window.
constexpr double kStretchToleranceS = 0.04;

// The loudest sample of the file's audio in dBFS (astats' peak level; -inf for digital silence).
double PeakDb(const std::string& path) {
    const auto r = testkit::RunCommand(
        "ffmpeg -v error -i " + testkit::ShellQuote(path) +
            " -af astats=metadata=1:reset=0:measure_perchannel=0,"
            "ametadata=print:key=lavfi.astats.Overall.Peak_level:file=- -f null - | tail -n 1",
        false);
    const size_t eq = r.output.find('=');
    if (!r.ok() || eq == std::string::npos) return 0.0;
    return std::strtod(r.output.c_str() + eq + 1, nullptr);
}

TEST(MultiRecorderCycleSlowTest, APartWithoutSourcesIsSilentMonoAsLongAsItsPicture) {
    testkit::TempDir dir;
    MultiServiceRig rig;
    rig.Preview();
    rig.Feed(200'000);
    const std::string part = dir.File("silent.mp4");
    // No limit: the part records until Stop.
    ASSERT_EQ(rig.service().Start({part, -1}), 0);
    rig.Feed(2'000'000);
    ASSERT_EQ(rig.service().Stop(), 0);
    ASSERT_TRUE(rig.FeedUntilExits(1));
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStatePreview);

    const auto facts = ProbeRecording(part);
    ASSERT_TRUE(facts.ok) << part;
    EXPECT_EQ(facts.width, MultiServiceRig::kWidth);
    EXPECT_EQ(facts.height, MultiServiceRig::kHeight);
    EXPECT_EQ(facts.audioCodec, "aac");
    EXPECT_EQ(facts.sampleRate, 44100);
    EXPECT_EQ(facts.channels, 1);
    std::printf("part: %lld frames, video %.3f s, audio %.3f s\n",
                static_cast<long long>(facts.frames), facts.videoDurationS, facts.audioDurationS);
    EXPECT_NEAR(facts.frames, 60, 1);
    EXPECT_NEAR(facts.audioDurationS, facts.videoDurationS, kAacFrameS);
    EXPECT_LT(PeakDb(part), -90.0);
    const auto exit = rig.callbacks().Exits().back();
    EXPECT_EQ(exit.first, exit.second);
    EXPECT_NEAR(exit.second / 1e6, facts.audioDurationS, kAacFrameS);
}

TEST(MultiRecorderCycleSlowTest, APartStoppedLateHoldsItsLimit) {
    testkit::TempDir dir;
    MultiServiceRig rig;
    rig.Preview();
    const std::string part = dir.File("limited.mp4");
    ASSERT_EQ(rig.service().Start({part, 1'000'000}), 0);
    // Stop comes 0.6 s after the limit was reached.
    rig.Feed(1'600'000);
    ASSERT_EQ(rig.service().Stop(), 0);
    ASSERT_TRUE(rig.FeedUntilExits(1));
    const auto facts = ProbeRecording(part);
    ASSERT_TRUE(facts.ok) << part;
    std::printf("limited part: %lld frames, video %.3f s, audio %.3f s\n",
                static_cast<long long>(facts.frames), facts.videoDurationS, facts.audioDurationS);
    EXPECT_NEAR(facts.videoDurationS, 1.0, kFrameS);
    EXPECT_NEAR(facts.audioDurationS, 1.0, kAacFrameS);
    EXPECT_NEAR(facts.frames, 30, 1);
    // Progress never reports more than the limit.
    for (const int64_t d : rig.callbacks().Durations()) EXPECT_LE(d, 1'000'000);
    EXPECT_NEAR(rig.callbacks().Exits().back().second / 1e6, facts.audioDurationS, kAacFrameS);
}

// Times (s) of the beep onsets of `path` after ffmpeg's `filter`.
std::vector<double> ReferenceOnsets(const std::string& source, const std::string& filter,
                                    const std::string& out) {
    const auto r = testkit::RunCommand("ffmpeg -v error -y -i " + testkit::ShellQuote(source) +
                                       " -af " + filter + " " + testkit::ShellQuote(out));
    if (!r.ok()) return {};
    return recording_probe::BeepOnsets(out);
}

TEST(MultiRecorderCycleSlowTest, TempoTwoMatchesSetptsAndAtempo) {
    testkit::TempDir dir;
    // The file source: a 150 ms 1 kHz beep at 0.25 s past every second, 44.1 kHz mono.
    const std::string beeps = dir.File("beeps.wav");
    ASSERT_TRUE(
        testkit::RunCommand("ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.5*sin(2*PI*1000*t)*"
                            "between(mod(t\\,1)\\,0.25\\,0.4):s=44100:d=12\" " +
                            testkit::ShellQuote(beeps))
            .ok());
    MultiServiceRig rig;
    // Two frames a flash: at tempo 2 every other camera frame is recorded.
    rig.SetFlashFrames(2);
    RecorderTempoReq tempo(2.0f);
    ASSERT_EQ(rig.service().SetVideoTempo(tempo), 0);
    RecorderAudioFileSource music(beeps, 0, 12'000'000, false);
    RecorderAddAudioSourceReq add;
    add.model = &music;
    ASSERT_EQ(rig.service().AddAudioSource(add), 0);
    rig.Preview();
    const std::string part = dir.File("tempo.mp4");
    ASSERT_EQ(rig.service().Start({part, 10'000'000}), 0);
    rig.Feed(4'000'000);
    ASSERT_EQ(rig.service().Stop(), 0);
    ASSERT_TRUE(rig.FeedUntilExits(1));

    const auto facts = ProbeRecording(part);
    ASSERT_TRUE(facts.ok) << part;
    std::printf("tempo 2: %lld frames, video %.3f s, audio %.3f s\n",
                static_cast<long long>(facts.frames), facts.videoDurationS, facts.audioDurationS);
    // Four seconds of capture are two seconds of recording.
    EXPECT_NEAR(facts.videoDurationS, 2.0, 2 * kFrameS);
    EXPECT_NEAR(facts.audioDurationS, facts.videoDurationS, 2 * kAacFrameS);

    // The picture: the camera's flash every second becomes one every half second, as
    // setpts=0.5*PTS makes of the same pattern (to within a frame of the part's 30 fps).
    const std::string camera = dir.File("camera.mp4");
    ASSERT_TRUE(testkit::RunCommand(
                    "ffmpeg -v error -y -f lavfi -i color=c=black:s=176x320:r=30:d=4 -vf "
                    "\"geq=lum='if(gte(N\\,15)*lt(mod(N-15\\,30)\\,2)\\,235\\,40)':cb=128:cr=128,"
                    "setpts=0.5*PTS\" -fps_mode passthrough -c:v libx264 -qp 0 " +
                    testkit::ShellQuote(camera))
                    .ok());
    const auto flashes = recording_probe::FlashTimes(part);
    const auto reference = recording_probe::FlashTimes(camera);
    ASSERT_GE(flashes.size(), 3u);
    ASSERT_GE(reference.size(), 3u);
    for (size_t i = 1; i < std::min(flashes.size(), reference.size()); ++i) {
        EXPECT_NEAR(flashes[i] - flashes[i - 1], reference[i] - reference[i - 1], kFrameS * 1.01)
            << "flash " << i;
    }

    // The sound: the file's beeps at twice their speed, as atempo=2.0 plays them.
    const auto onsets = recording_probe::BeepOnsets(part);
    const auto expected = ReferenceOnsets(beeps, "atempo=2.0,atrim=0:2", dir.File("ref.wav"));
    ASSERT_GE(expected.size(), 3u);
    ASSERT_EQ(onsets.size(), expected.size());
    for (size_t i = 0; i < onsets.size(); ++i) {
        std::printf("beep %zu: %.3f s (ffmpeg %.3f s)\n", i, onsets[i], expected[i]);
        EXPECT_NEAR(onsets[i], expected[i], kStretchToleranceS) << "beep " << i;
    }
}

TEST(MultiRecorderCycleSlowTest, AnAudioSeekStartsTheFileSourcesThatFarIn) {
    testkit::TempDir dir;
    const std::string beeps = dir.File("beeps.wav");
    ASSERT_TRUE(
        testkit::RunCommand("ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.5*sin(2*PI*1000*t)*"
                            "between(mod(t\\,1)\\,0.25\\,0.4):s=44100:d=12\" " +
                            testkit::ShellQuote(beeps))
            .ok());
    struct Case {
        float tempo;
        int64_t seekUs;  // recording time: the source moves on by seek x tempo
        const char* reference;
        double toleranceS;  // a time stretcher moves onsets by up to a part of its window
    };
    const Case cases[] = {
        {1.0f, 500'000, "atrim=start=0.5,asetpts=PTS-STARTPTS,atrim=0:2", 0.005},
        {2.0f, 300'000, "atrim=start=0.6,asetpts=PTS-STARTPTS,atempo=2.0,atrim=0:2",
         kStretchToleranceS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tempo " << c.tempo << " seek " << c.seekUs);
        MultiServiceRig rig;
        RecorderTempoReq tempo(c.tempo);
        ASSERT_EQ(rig.service().SetVideoTempo(tempo), 0);
        RecorderAudioFileSource music(beeps, 0, 12'000'000, false);
        RecorderAddAudioSourceReq add;
        add.model = &music;
        ASSERT_EQ(rig.service().AddAudioSource(add), 0);
        rig.Preview();
        ASSERT_EQ(rig.service().SetAudioSeek({c.seekUs}), 0);
        const std::string part = dir.File("seek.mp4");
        ASSERT_EQ(rig.service().Start({part, -1}), 0);
        rig.Feed(static_cast<int64_t>(2'000'000 * c.tempo));
        ASSERT_EQ(rig.service().Stop(), 0);
        ASSERT_TRUE(rig.FeedUntilExits(1));
        const auto onsets = recording_probe::BeepOnsets(part);
        const auto expected = ReferenceOnsets(beeps, c.reference, dir.File("ref.wav"));
        ASSERT_GE(expected.size(), 2u);
        ASSERT_EQ(onsets.size(), expected.size());
        for (size_t i = 0; i < onsets.size(); ++i) {
            std::printf("beep %zu: %.3f s (ffmpeg %.3f s)\n", i, onsets[i], expected[i]);
            EXPECT_NEAR(onsets[i], expected[i], c.toleranceS) << "beep " << i;
        }
    }
}

}  // namespace multi_recorder_cycle_slow_test
