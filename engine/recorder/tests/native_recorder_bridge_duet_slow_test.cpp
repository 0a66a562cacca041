// A duet recorded end to end through NativeRecorderBridge, as the public multi-source recorder
// drives it: the camera on the top half (pushed sample buffers), an ffmpeg clip on the bottom
// half (a file source, 25 fps, 440 Hz) and a voice of beeps (pushed PCM), 720x1280 at 30 fps, in
// parts of 3 s and 2 s, each waited to OnExit, then stitched. ffprobe and ffmpeg check each part
// and the output: size, rate, frame count, AAC at 44.1 kHz, durations against OnExit, a clean
// decode, and on every frame each half against its source (the camera's pattern frame, the
// clip's frame at the recorded time). One stepped clock drives the camera, the voice and the
// bridge's timeline, and the feeding never runs far ahead of the progress the bridge reports, so
// the outcome does not depend on the machine's speed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/recorder/NativeRecorderBridge.h"
#include "engine/recorder/RecorderMultiSourcePlugin.h"
#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/RecordingRig.h"
#include "engine/recorder/tests/support/bridge_regions.h"
#include "engine/recorder/tests/support/bridge_rig.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace native_recorder_bridge_duet_test {

using namespace zerivo::nerbo;
using bridge_rig::FeedPart;
using bridge_rig::FeedUntilExit;
using bridge_rig::SteppedFeeder;
using recording_probe::RecordingFacts;
using recording_rig::RecordingEvents;

constexpr double kFrameS = 1.0 / 30;
constexpr int64_t kAacFrameUs = 23220;  // 1024 samples at 44.1 kHz
// SetEncodeParam keys: quality, group of pictures, frame rate.
constexpr int32_t kKeyQuality = 5, kKeyGop = 6, kKeyFps = 8;

// 720x1280 H.264 at 30 fps of `seconds` (one frame either way, the container's rounding of the
// stream duration allowed), every frame there, AAC at 44.1 kHz as long as the video within a few
// AAC frames (encoder padding, one per part).
void ExpectDuet(const std::string& label, const RecordingFacts& facts, double seconds) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.videoCodec, "h264");
    EXPECT_EQ(facts.width, 720);
    EXPECT_EQ(facts.height, 1280);
    EXPECT_NEAR(facts.meanFrameIntervalS, kFrameS, kFrameS * 0.02);
    EXPECT_NEAR(double(facts.frames), seconds * 30, 1.0);
    EXPECT_NEAR(facts.videoDurationS, seconds, kFrameS + 0.01);
    EXPECT_NEAR(facts.videoDurationS, double(facts.frames) / 30, 0.01) << "frames missing";
    EXPECT_EQ(facts.audioCodec, "aac");
    EXPECT_EQ(facts.sampleRate, 44100);
    EXPECT_NEAR(facts.audioDurationS, facts.videoDurationS, 3 * double(kAacFrameUs) / 1e6);
}

// Disabled while open: the second part's picture reaches the encoder about a second after its
// audio when the feeder runs faster than real time, so that part's audio runs past its video and
// frames are lost; the clip half shows the clip frame next to the one at the recorded time on
// some frames (22-25 dB).
TEST(NativeRecorderBridgeDuetTest, DISABLED_ThreeAndTwoSecondPartsStitchIntoAFiveSecondDuet) {
    // Info lines and above kept; printed when a part stalls (ZANFO_TEST_LOG=1 shows them all).
    testkit::UmbLogCapture log(umb_logger::kLevelInfo);
    testkit::TempDir dir;
    const std::string clipPath = dir.File("clip.mp4");
    ASSERT_TRUE(bridge_rig::MakeClip(clipPath, 12));

    platform::SteppedCaptureClock clock(100000000);  // 100 s: any time works
    RecorderMultiSourceOptions options;
    options.timelineNowNs = bridge_rig::TimelineNowNs(clock);
    NativeRecorderBridge bridge(-1, options);
    auto events = std::make_shared<RecordingEvents>();
    bridge.SetCallback(events);

    auto sources = bridge_rig::MakeDuetSources(clipPath);
    ASSERT_TRUE(sources.clip) << "the clip did not open";
    ASSERT_EQ(bridge.SetOutputSize(bridge_rig::kOutWidth, bridge_rig::kOutHeight), 0);
    ASSERT_EQ(bridge.SetEncodeParam(kKeyQuality, 1), 0);
    ASSERT_EQ(bridge.SetEncodeParam(kKeyGop, 30), 0);
    ASSERT_EQ(bridge.SetEncodeParam(kKeyFps, 30), 0);
    ASSERT_EQ(bridge.AddSource(sources.camera.get()), 0);
    ASSERT_EQ(bridge.AddSource(sources.clip.get()), 0);
    ASSERT_EQ(bridge.AddSource(sources.voice.get()), 0);
    ASSERT_EQ(bridge.StartPreview(), 0);

    SteppedFeeder feeder(bridge, clock, sources.camera->getSourceId(),
                         sources.voice->getSourceId());
    ASSERT_TRUE(feeder.Begin());
    for (int i = 0; i < 10; ++i) feeder.Step();  // a little preview first

    const std::vector<int64_t> partsUs = {3000000, 2000000};
    std::vector<std::string> paths;
    uint64_t refusedAudio = 0;  // while parts recorded (after a part's end the voice is refused)
    for (size_t k = 0; k < partsUs.size(); ++k) {
        paths.push_back(dir.File("part" + std::to_string(k) + ".mp4"));
        ASSERT_EQ(bridge.Start(paths.back(), 10000000), 0) << k;
        const uint64_t refusedBefore = feeder.refusedAudio();
        feeder.SetVoiceOn(true);
        ASSERT_TRUE(FeedPart(feeder, *events, partsUs[k])) << "no progress in part " << k << "\n"
                                                           << log.Tail(40);
        refusedAudio += feeder.refusedAudio() - refusedBefore;
        ASSERT_EQ(bridge.Stop(false), 0) << k;
        ASSERT_TRUE(FeedUntilExit(feeder, *events, k + 1)) << "no OnExit for part " << k << "\n"
                                                           << log.Tail(40);
        feeder.SetVoiceOn(false);
    }
    feeder.End();
    EXPECT_EQ(feeder.refusedFrames(), 0u) << "last code " << feeder.lastFrameRefusal();
    EXPECT_EQ(refusedAudio, 0u) << "last code " << feeder.lastAudioRefusal();
    EXPECT_TRUE(events->errors().empty());

    const auto exits = events->exits();
    ASSERT_EQ(exits.size(), partsUs.size());
    for (size_t k = 0; k < paths.size(); ++k) {
        const std::string label = "part " + std::to_string(k);
        const auto facts = recording_probe::ProbeRecording(paths[k]);
        std::printf("%s: OnExit(%lld, %lld) µs, video %.3f s, audio %.3f s, %lld frames\n",
                    label.c_str(), static_cast<long long>(exits[k].videoUs),
                    static_cast<long long>(exits[k].audioUs), facts.videoDurationS,
                    facts.audioDurationS, static_cast<long long>(facts.frames));
        ExpectDuet(label, facts, double(partsUs[k]) / 1e6);
        // OnExit(d, d): the muxer's duration, the longer of its two streams.
        EXPECT_EQ(exits[k].videoUs, exits[k].audioUs) << label;
        EXPECT_NEAR(double(exits[k].videoUs),
                    std::max(facts.videoDurationS, facts.audioDurationS) * 1e6, double(kAacFrameUs))
            << label;
        EXPECT_EQ(recording_probe::DecodeErrors(paths[k]), "") << label;
    }

    const std::string output = dir.File("duet.mp4");
    ASSERT_EQ(bridge.StitchPart(paths, output), 0);
    const auto facts = recording_probe::ProbeRecording(output);
    std::printf("output: video %.3f s, audio %.3f s, %lld frames\n", facts.videoDurationS,
                facts.audioDurationS, static_cast<long long>(facts.frames));
    ExpectDuet("output", facts, 5.0);
    EXPECT_EQ(recording_probe::DecodeErrors(output), "");

    const auto scores = bridge_regions::ScoreDuet(output, clipPath, 6.0);
    ASSERT_TRUE(scores.ok) << scores.error;
    double worstTop = 999, worstBottom = 999;
    for (size_t n = 0; n < scores.topDb.size(); ++n) {
        worstTop = std::min(worstTop, scores.topDb[n]);
        worstBottom = std::min(worstBottom, scores.bottomDb[n]);
        EXPECT_GE(scores.topDb[n], 30.0) << "camera half of frame " << n;
        EXPECT_GE(scores.bottomDb[n], 30.0) << "clip half of frame " << n;
        if (n > 0 && scores.clipIndex[n] >= 0) {
            EXPECT_GE(scores.clipIndex[n], scores.clipIndex[n - 1])
                << "the clip went back at " << n;
        }
    }
    std::printf("regions: worst camera half %.1f dB, worst clip half %.1f dB over %zu frames\n",
                worstTop, worstBottom, scores.topDb.size());

    bridge.Release();
}

}  // namespace native_recorder_bridge_duet_test
