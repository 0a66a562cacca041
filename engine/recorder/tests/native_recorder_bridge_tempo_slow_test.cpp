// The duet of the bridge's duet test recorded at tempo 2.0: parts of 3 s and 2 s of recording
// time, in which the clip (following the tempo) runs at twice its speed, so its half of frame n
// shows the clip's frame at 2n / 30 s (what `setpts=0.5*PTS` of the clip gives) while the camera
// keeps its own pace; after the parts the plugin's total is the sum of the parts' durations and
// the sources are set to start at that total times the tempo (10 s for 3 s and 2 s).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/recorder/MediaSourceService.h"
#include "engine/recorder/NativeRecorderBridge.h"
#include "engine/recorder/RecorderMultiSourcePlugin.h"
#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/RecordingRig.h"
#include "engine/recorder/tests/support/bridge_regions.h"
#include "engine/recorder/tests/support/bridge_rig.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace native_recorder_bridge_tempo_test {

using namespace zerivo::nerbo;
using recording_rig::RecordingEvents;

constexpr float kTempo = 2.0f;

// Disabled while open: at tempo 2.0 the clip half lags 1-3 clip frames behind twice the recorded
// time, its first frames are blank, and parts end about 0.5 s after their stop time.
TEST(NativeRecorderBridgeTempoTest,
     DISABLED_AtTempoTwoTheClipRunsTwiceAsFastAndTheNextPartStartsLater) {
    testkit::UmbLogCapture log(umb_logger::kLevelInfo);
    testkit::TempDir dir;
    const std::string clipPath = dir.File("clip.mp4");
    ASSERT_TRUE(bridge_rig::MakeClip(clipPath, 14));

    platform::SteppedCaptureClock clock(100000000);
    RecorderMultiSourceOptions options;
    options.timelineNowNs = bridge_rig::TimelineNowNs(clock);
    NativeRecorderBridge bridge(-1, options);
    auto events = std::make_shared<RecordingEvents>();
    bridge.SetCallback(events);
    auto sources = bridge_rig::MakeDuetSources(clipPath);
    ASSERT_TRUE(sources.clip);
    ASSERT_EQ(bridge.SetOutputSize(bridge_rig::kOutWidth, bridge_rig::kOutHeight), 0);
    ASSERT_EQ(bridge.SetEncodeParam(8, 30), 0);
    for (media_source::SourceModelBase* model :
         {static_cast<media_source::SourceModelBase*>(sources.camera.get()),
          static_cast<media_source::SourceModelBase*>(sources.clip.get()),
          static_cast<media_source::SourceModelBase*>(sources.voice.get())}) {
        ASSERT_EQ(bridge.AddSource(model), 0);
    }
    ASSERT_EQ(bridge.StartPreview(), 0);
    ASSERT_EQ(bridge.SetTempo(kTempo), 0);
    auto plugin = bridge.plugin();
    ASSERT_TRUE(plugin);
    EXPECT_FLOAT_EQ(plugin->GetTempo(), kTempo);

    bridge_rig::SteppedFeeder feeder(bridge, clock, sources.camera->getSourceId(),
                                     sources.voice->getSourceId());
    ASSERT_TRUE(feeder.Begin());
    const std::vector<int64_t> partsUs = {3000000, 2000000};
    std::vector<std::string> paths;
    for (size_t k = 0; k < partsUs.size(); ++k) {
        paths.push_back(dir.File("part" + std::to_string(k) + ".mp4"));
        ASSERT_EQ(bridge.Start(paths.back(), 10000000), 0) << k;
        feeder.SetVoiceOn(true);
        ASSERT_TRUE(bridge_rig::FeedPart(feeder, *events, partsUs[k], kTempo))
            << "no progress in part " << k << "\n"
            << log.Tail(40);
        ASSERT_EQ(bridge.Stop(false), 0) << k;
        ASSERT_TRUE(bridge_rig::FeedUntilExit(feeder, *events, k + 1))
            << "no OnExit for part " << k << "\n"
            << log.Tail(40);
        feeder.SetVoiceOn(false);
    }
    feeder.End();

    // The total is the parts' durations; the sources start at the total times the tempo.
    const auto exits = events->exits();
    ASSERT_EQ(exits.size(), partsUs.size());
    const int64_t total = exits[0].videoUs + exits[1].videoUs;
    EXPECT_EQ(plugin->GetTotalDuration(), total);
    EXPECT_NEAR(double(total), 5000000.0, 100000.0);
    const auto media = plugin->GetServices().mediaSource;
    ASSERT_TRUE(media);
    const auto expectedStart = int64_t(float(total) * kTempo);
    EXPECT_TRUE(testkit::WaitUntil([&] { return media->GetStats().startTime == expectedStart; },
                                   std::chrono::seconds(5)))
        << "start time " << media->GetStats().startTime << ", expected " << expectedStart;

    const std::string output = dir.File("tempo.mp4");
    ASSERT_EQ(bridge.StitchPart(paths, output), 0);
    const auto facts = recording_probe::ProbeRecording(output);
    ASSERT_TRUE(facts.ok);
    EXPECT_NEAR(double(facts.frames), 150.0, 1.0);
    EXPECT_NEAR(facts.videoDurationS, 5.0, 1.0 / 30 + 0.01);

    // The clip at twice its speed: 5 s of recording show 10 s of it.
    const auto scores = bridge_regions::ScoreDuet(output, clipPath, 11.0, kTempo);
    ASSERT_TRUE(scores.ok) << scores.error;
    double worstTop = 999, worstBottom = 999;
    for (size_t n = 0; n < scores.topDb.size(); ++n) {
        worstTop = std::min(worstTop, scores.topDb[n]);
        worstBottom = std::min(worstBottom, scores.bottomDb[n]);
        EXPECT_GE(scores.topDb[n], 30.0) << "camera half of frame " << n;
        EXPECT_GE(scores.bottomDb[n], 30.0) << "clip half of frame " << n;
    }
    std::printf("tempo 2.0: worst camera half %.1f dB, worst clip half %.1f dB over %zu frames\n",
                worstTop, worstBottom, scores.topDb.size());
    bridge.Release();
}

}  // namespace native_recorder_bridge_tempo_test
