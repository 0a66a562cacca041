// Recording to background music through NativeRecorder, driven as the public recorder drives it:
// AddBgMusic(sweep.mp3, 5 s, 20 s, 15 s), two 3 s parts with SetAudioSeek(3 s) before the
// second, and a third part without a seek, which goes on from where the speaker stopped. The
// music component's speaker is the engine's own over a stepped VirtualAudioUnit that the test
// pulls 10 ms at a time with the capture clock, and writes what it played to a WAV per part.
// The speaker's sound and each part's sound are found in ffmpeg's decode of the music from 5 s,
// from 8 s and from where the second speaker stopped: normalised cross-correlation >= 0.99, less
// than 1 ms from where they belong. With music the part's sound is the music the audio source
// serves (the microphone's PCM is not recorded then). A cancelled part stops its speaker; the
// recorded audio takes the music file's format while music is set. At tempo 2.0 the speaker
// plays the music at half speed: ffmpeg's atempo=0.5 of it (RMS per 100 ms within 0.5 dB once
// aligned, the same spectral peak).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/recorder/NativeRecorder.h"
#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/RecordingRig.h"
#include "engine/recorder/tests/support/music_signals.h"
#include "engine/recorder/tests/support/music_speaker_tap.h"
#include "testing/TestKit.h"

namespace single_recorder_music_slow_test {

using namespace zerivo::nerbo;
using music_speaker_tap::MusicSpeakerTap;
using recording_rig::RecordingEvents;
using recording_rig::SteppedRecordingRig;

constexpr int64_t kPartUs = 3'000'000;
constexpr uint32_t kStepFrames = 441;  // 10 ms at 44.1 kHz
constexpr double kPreRollS = 0.05;     // the reference starts this much early
constexpr int64_t kPreRollSamples = 2205;
constexpr int64_t kOneMsSamples = 44;

struct Recorder {
    NativeRecorder recorder;
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    Recorder() {
        EXPECT_EQ(recorder.Prepare(-1, 0), 0);
        EXPECT_EQ(recorder.SetCallback(events), 0);
        recorder.SetRecVideoSize(SteppedRecordingRig::kWidth, SteppedRecordingRig::kHeight);
        recorder.SetParam(8, 30);
        int surface = 0;  // only passed along
        EXPECT_EQ(recorder.SetCaptureSurface(&surface, SteppedRecordingRig::kWidth,
                                             SteppedRecordingRig::kHeight, 0),
                  0);
    }
};

// One part of `partUs` of capture, the speaker pulled in step; then capture and speaker go on
// until the part's OnExit. False when the speaker or the part stalls.
bool RecordPart(Recorder& r, SteppedRecordingRig& rig, MusicSpeakerTap& tap,
                const std::string& path, int64_t partUs, size_t exits, bool music) {
    if (r.recorder.Start(path.c_str(), -1) != 0 || !rig.Begin()) return false;
    while (rig.fedUs() < partUs) {
        rig.Step();
        if (music && tap.Pull(kStepFrames) != kStepFrames) return false;
    }
    if (r.recorder.Stop() != 0) return false;
    for (int step = 0; step < 1000 && r.events->exitCount() < exits; ++step) {
        rig.Step();
        if (music) tap.Pull(kStepFrames);
        testkit::WaitUntil([&] { return r.events->exitCount() >= exits; },
                           std::chrono::milliseconds(5));
    }
    rig.End();
    return r.events->exitCount() >= exits;
}

void ExpectMusicFrom(const std::string& label, const std::string& got, const std::string& music,
                     double fromS, const testkit::TempDir& dir) {
    SCOPED_TRACE(label);
    const std::string gotRaw = dir.File(label + ".raw");
    const std::string wantRaw = dir.File(label + ".want.raw");
    // The first 2.9 s: a part's file ends at its last picture, a speaker plays on until the end.
    ASSERT_TRUE(music_signals::DecodeRaw(got, 0, 2.9, gotRaw));
    ASSERT_TRUE(music_signals::DecodeRaw(music, fromS - kPreRollS, 3.2, wantRaw));
    const auto c = music_signals::Correlate(gotRaw, wantRaw, 2 * kPreRollSamples);
    ASSERT_TRUE(c.ok);
    std::printf("%s: ncc %.4f over %lld samples, %+.2f ms from %.2f s of the music\n",
                label.c_str(), c.ncc, static_cast<long long>(c.samples),
                double(c.lagSamples - kPreRollSamples) / 44.1, fromS);
    EXPECT_GE(c.ncc, 0.99);
    EXPECT_LE(std::llabs(c.lagSamples - kPreRollSamples), kOneMsSamples);
}

TEST(SingleRecorderMusicSlowTest, SpeakerAndPartsPlayTheMusicFromItsStartAndSeek) {
    testkit::TempDir dir;
    const std::string music = dir.File("sweep.mp3");
    ASSERT_TRUE(music_signals::MakeSweepMp3(music, 30));
    MusicSpeakerTap tap(dir.File("speaker"));
    Recorder r;
    SteppedRecordingRig rig(r.recorder);
    ASSERT_EQ(r.recorder.AddBgMusic(music.c_str(), 5'000'000, 20'000'000, 15'000'000), 0);

    // The third part follows without a seek: the music goes on from where the speaker stopped.
    std::vector<std::string> parts;
    for (size_t k = 0; k < 3; ++k) {
        if (k == 1) ASSERT_EQ(r.recorder.SetAudioSeek(3'000'000), 0);
        parts.push_back(dir.File("part" + std::to_string(k) + ".mp4"));
        ASSERT_TRUE(RecordPart(r, rig, tap, parts.back(), kPartUs, k + 1, true)) << "part " << k;
    }
    EXPECT_TRUE(r.events->errors().empty());
    const auto wavs = tap.WavPaths();
    ASSERT_EQ(wavs.size(), 3u);  // a speaker per part
    const std::string played = dir.File("played.raw");
    ASSERT_TRUE(music_signals::DecodeRaw(wavs[1], 0, 0, played));
    const double secondPlayedS = double(std::filesystem::file_size(played)) / 2 / 44100;
    const double froms[] = {5.0, 8.0, 8.0 + secondPlayedS};
    for (size_t k = 0; k < 3; ++k) {
        ExpectMusicFrom("speaker" + std::to_string(k), wavs[k], music, froms[k], dir);
        const auto facts = recording_probe::ProbeRecording(parts[k]);
        ASSERT_TRUE(facts.ok);
        EXPECT_EQ(facts.audioCodec, "aac");
        EXPECT_NEAR(facts.audioDurationS, facts.videoDurationS, 0.03);
        EXPECT_NEAR(facts.videoDurationS, 3.0, 0.1);
        ExpectMusicFrom("part" + std::to_string(k), parts[k], music, froms[k], dir);
    }
}

TEST(SingleRecorderMusicSlowTest, CancelStopsTheSpeakerAndTheAudioFollowsTheMusicFormat) {
    testkit::TempDir dir;
    const std::string music = dir.File("stereo48k.mp3");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i sine=frequency=330:sample_rate=48000:duration=10 "
                        "-ac 2 -c:a libmp3lame " +
                        testkit::ShellQuote(music)));
    MusicSpeakerTap tap(dir.File("speaker"));
    Recorder r;
    SteppedRecordingRig rig(r.recorder);
    ASSERT_EQ(r.recorder.AddBgMusic(music.c_str(), 0, 5'000'000, 15'000'000), 0);
    // A cancelled part first: its speaker stops, and the next part gets a new one.
    const std::string cancelled = dir.File("cancelled.mp4");
    ASSERT_EQ(r.recorder.Start(cancelled.c_str(), -1), 0);
    ASSERT_TRUE(rig.Begin());
    for (int step = 0; step < 30; ++step) {
        rig.Step();
        ASSERT_EQ(tap.Pull(kStepFrames), kStepFrames) << step;
    }
    r.recorder.Cancel();
    rig.End();
    ASSERT_EQ(r.events->exitCount(), 1u);
    EXPECT_FALSE(std::filesystem::exists(cancelled));
    const std::string withMusic = dir.File("with.mp4");
    ASSERT_TRUE(RecordPart(r, rig, tap, withMusic, 1'000'000, 2, true));
    EXPECT_EQ(tap.speakers(), 2u);
    ASSERT_EQ(r.recorder.AddBgMusic("", 0, 0, 15'000'000), 0);
    const std::string without = dir.File("without.mp4");
    ASSERT_TRUE(RecordPart(r, rig, tap, without, 1'000'000, 3, false));
    EXPECT_EQ(tap.speakers(), 2u);  // no music, no speaker

    const auto a = recording_probe::ProbeRecording(withMusic);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.sampleRate, 48000);
    const auto b = recording_probe::ProbeRecording(without);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.channels, 1);
    EXPECT_EQ(b.sampleRate, 44100);
}

TEST(SingleRecorderMusicSlowTest, AtTempoTwoTheSpeakerPlaysTheMusicAtHalfSpeed) {
    testkit::TempDir dir;
    // A 440 Hz tone under a 0.5 Hz swell: level and pitch show the speed.
    const std::string music = dir.File("swell.mp3");
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i \"aevalsrc=(0.6+0.35*sin(2*PI*0.5*t))*0.5*sin(2*PI*440*t):s=44100:d=20\" "
        "-c:a libmp3lame -b:a 192k " +
        testkit::ShellQuote(music)));
    MusicSpeakerTap tap(dir.File("speaker"));
    Recorder r;
    SteppedRecordingRig rig(r.recorder);
    ASSERT_EQ(r.recorder.AddBgMusic(music.c_str(), 5'000'000, 10'000'000, 15'000'000), 0);
    ASSERT_EQ(r.recorder.SetVideoTempo(2.0f), 0);
    const std::string part = dir.File("part.mp4");
    ASSERT_TRUE(RecordPart(r, rig, tap, part, 3'000'000, 1, true));
    const auto facts = recording_probe::ProbeRecording(part);
    ASSERT_TRUE(facts.ok);
    EXPECT_NEAR(facts.videoDurationS, 1.5, 0.1);

    ASSERT_EQ(tap.WavPaths().size(), 1u);
    const std::string got = dir.File("speaker.raw");
    const std::string want = dir.File("want.raw");
    ASSERT_TRUE(music_signals::DecodeRaw(tap.WavPaths()[0], 0, 2.8, got));
    ASSERT_TRUE(music_signals::DecodeRaw(music, 5.0, 1.6, want, "atempo=0.5"));
    const auto c = music_signals::CompareLevelAndPitch(got, want, 2.6);
    ASSERT_TRUE(c.ok);
    std::printf(
        "speaker at tempo 2: %lld windows, worst RMS difference %.2f dB, peak bins %lld / "
        "%lld, aligned by %lld ms\n",
        static_cast<long long>(c.windows), c.worstRmsDiffDb, static_cast<long long>(c.gotPeakBin),
        static_cast<long long>(c.wantPeakBin), static_cast<long long>(c.shiftMs));
    EXPECT_LE(c.worstRmsDiffDb, 0.5);
    EXPECT_LE(std::llabs(c.gotPeakBin - c.wantPeakBin), 1);
    EXPECT_LE(std::llabs(c.shiftMs), 100);
}

}  // namespace single_recorder_music_slow_test
