// A classic recording end to end through NativeRecorder, driven as the public recorder drives it:
// 10 s as parts of 3, 3 and 4 s, each waited to OnExit, then stitched. ffprobe and ffmpeg check
// every part and the output (codecs, size, frame pacing, durations against OnExit, a clean
// decode) and the A/V sync of each flash against its beep. The capture is stepped and fed no
// faster than the recorder reports progress, so the outcome does not depend on the machine's
// speed.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/recorder/NativeRecorder.h"
#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/RecordingRig.h"
#include "testing/TestKit.h"

namespace native_recorder_recording_test {

using namespace zerivo::nerbo;
using recording_probe::RecordingFacts;
using recording_rig::RecordingEvents;
using recording_rig::SteppedRecordingRig;

constexpr double kFrameS = 1.0 / 30;
constexpr int64_t kAacFrameUs = 23220;  // 1024 samples at 44.1 kHz
// Keys of SetParam: quality, bitrate, crf, fps.
constexpr int32_t kKeyQuality = 5, kKeyBitrate = 7, kKeyFps = 8, kKeyCrf = 11;

// Feeds one part of `partUs` into a started recorder, never more than `leadUs` ahead of the
// progress it reports; false when progress stalls.
bool FeedPart(SteppedRecordingRig& rig, const RecordingEvents& events, int64_t partUs) {
    constexpr int64_t kLeadUs = 400000;
    while (rig.fedUs() < partUs) {
        rig.Step();
        if (rig.fedUs() - events.lastDuration() > kLeadUs &&
            !testkit::WaitUntilCount(
                [&] { return size_t(std::max<int64_t>(0, events.lastDuration())); },
                size_t(rig.fedUs() - kLeadUs))) {
            return false;
        }
    }
    // Let the recorder catch up with what it was given before the part is stopped.
    return testkit::WaitUntilCount(
        [&] { return size_t(std::max<int64_t>(0, events.lastDuration())); },
        size_t(partUs - 200000));
}

// After Stop the capture goes on, as a device does, until the part's end is reported.
bool FeedUntilExit(SteppedRecordingRig& rig, const RecordingEvents& events, size_t exits) {
    for (int step = 0; step < 1000; ++step) {  // 10 s of capture at most
        if (testkit::WaitUntil([&] { return events.exitCount() >= exits; },
                               std::chrono::milliseconds(10))) {
            return true;
        }
        rig.Step();
    }
    return testkit::WaitUntil([&] { return events.exitCount() >= exits; });
}

void ExpectRecording(const std::string& label, const RecordingFacts& facts) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.videoCodec, "h264");
    EXPECT_EQ(facts.width, 720);
    EXPECT_EQ(facts.height, 1280);
    EXPECT_NEAR(facts.meanFrameIntervalS, kFrameS, kFrameS * 0.01);
    EXPECT_NEAR(double(facts.frames), facts.videoDurationS * 30, 1.0);
    EXPECT_EQ(facts.audioCodec, "aac");
    EXPECT_EQ(facts.audioProfile, "LC");
    EXPECT_EQ(facts.sampleRate, 44100);
    EXPECT_EQ(facts.channels, 1);
}

// Each flash has its beep within one frame; offsets printed. At least `minFlashes` flashes.
void ExpectInSync(const std::string& label, const std::string& path, size_t minFlashes) {
    SCOPED_TRACE(label);
    const auto flashes = recording_probe::FlashTimes(path);
    const auto beeps = recording_probe::BeepOnsets(path);
    EXPECT_GE(flashes.size(), minFlashes);
    for (const auto& pair : recording_probe::PairFlashesWithBeeps(flashes, beeps)) {
        std::printf("%s: flash %.3f s, beep %.3f s, A/V offset %+.1f ms\n", label.c_str(),
                    pair.flashS, pair.beepS, pair.offsetS() * 1000);
        ASSERT_FALSE(std::isnan(pair.beepS)) << "no beep near the flash at " << pair.flashS;
        EXPECT_LT(std::fabs(pair.offsetS()), kFrameS) << "flash at " << pair.flashS;
    }
}

TEST(NativeRecorderRecordingTest, TenSecondsInThreePartsStitchedKeepPacingAndSync) {
    testkit::TempDir dir;
    NativeRecorder recorder;
    ASSERT_EQ(recorder.Prepare(-1, 0), 0);
    auto events = std::make_shared<RecordingEvents>();
    ASSERT_EQ(recorder.SetCallback(events), 0);
    recorder.SetRecVideoSize(720, 1280);
    recorder.SetParam(kKeyQuality, 1);
    recorder.SetParam(kKeyBitrate, 0);
    recorder.SetParam(kKeyCrf, 0);
    recorder.SetParam(kKeyFps, 30);
    int surface = 0;  // the engine only passes the surface along
    ASSERT_EQ(recorder.SetCaptureSurface(&surface, 720, 1280, 0), 0);

    SteppedRecordingRig rig(recorder);
    const std::vector<int64_t> partsUs = {3000000, 3000000, 4000000};
    std::vector<std::string> paths;
    for (size_t k = 0; k < partsUs.size(); ++k) {
        paths.push_back(dir.File("part" + std::to_string(k) + ".mp4"));
        ASSERT_EQ(recorder.Start(paths.back().c_str(), -1), 0) << k;
        ASSERT_TRUE(rig.Begin()) << k;
        ASSERT_TRUE(FeedPart(rig, *events, partsUs[k])) << "no progress in part " << k;
        ASSERT_EQ(recorder.Stop(), 0) << k;
        ASSERT_TRUE(FeedUntilExit(rig, *events, k + 1)) << "no OnExit for part " << k;
        rig.End();
    }
    EXPECT_EQ(rig.refusedFrames(), 0u);
    EXPECT_EQ(rig.refusedAudio(), 0u);
    EXPECT_TRUE(events->errors().empty());

    const auto exits = events->exits();
    const auto durations = events->durationsByPart();
    ASSERT_EQ(exits.size(), partsUs.size());
    double framesSum = 0, durationSum = 0;
    for (size_t k = 0; k < paths.size(); ++k) {
        const std::string label = "part " + std::to_string(k);
        SCOPED_TRACE(label);
        const auto facts = recording_probe::ProbeRecording(paths[k]);
        ExpectRecording(label, facts);
        std::printf("%s: OnExit(%lld, %lld) µs, video %.3f s, audio %.3f s, %lld frames\n",
                    label.c_str(), static_cast<long long>(exits[k].videoUs),
                    static_cast<long long>(exits[k].audioUs), facts.videoDurationS,
                    facts.audioDurationS, static_cast<long long>(facts.frames));
        // A part ends at its last picture's end in both streams, so parts stitch without gaps.
        EXPECT_NEAR(facts.audioDurationS, facts.videoDurationS, 0.002);
        EXPECT_NEAR(facts.videoDurationS * 30.0, double(facts.frames), 0.5);
        EXPECT_NEAR(double(exits[k].audioUs), facts.audioDurationS * 1e6, double(kAacFrameUs));
        EXPECT_NEAR(double(exits[k].videoUs), facts.audioDurationS * 1e6, double(kAacFrameUs));
        ASSERT_LT(k, durations.size());
        EXPECT_FALSE(durations[k].empty());
        for (size_t i = 1; i < durations[k].size(); ++i) {
            EXPECT_GE(durations[k][i], durations[k][i - 1]) << "OnDuration fell at " << i;
        }
        EXPECT_EQ(recording_probe::DecodeErrors(paths[k]), "");
        ExpectInSync(label, paths[k], 3);
        framesSum += double(facts.frames);
        durationSum += facts.videoDurationS;
    }

    const std::string output = dir.File("out.mp4");
    std::vector<const char*> parts;
    for (const auto& path : paths) parts.push_back(path.c_str());
    ASSERT_EQ(recorder.StitchPart(parts.data(), int32_t(parts.size()), output.c_str()), 0);
    const auto facts = recording_probe::ProbeRecording(output);
    ExpectRecording("output", facts);
    std::printf("output: video %.3f s (parts %.3f s), %lld frames (parts %.0f)\n",
                facts.videoDurationS, durationSum, static_cast<long long>(facts.frames), framesSum);
    EXPECT_NEAR(double(facts.frames), framesSum, 1.0);
    EXPECT_NEAR(facts.videoDurationS, durationSum, kFrameS);
    EXPECT_EQ(recording_probe::DecodeErrors(output), "");
    ExpectInSync("output", output, 9);

    recorder.Release();
}

}  // namespace native_recorder_recording_test
