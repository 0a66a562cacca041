// A multi-source recording end to end through NativeRecorder in mode 1, driven as an application
// drives it: two capture layers of the camera (top half stretched, with a 6 px red border; bottom
// half fitted over a 0x204060 background), a 48 kHz stereo voice pushed with its source id and an
// MP3 file source at mix weight 0.5; 4 s of a part allowed 10 s. The capture is stepped and fed no
// faster than the recorder reports progress, so the outcome does not depend on the machine's
// speed. The file is checked with ffprobe, its picture region by region against ffmpeg's
// composition of the pushed camera frames, its sound band by band against ffmpeg's amix of the
// pushed voice and the music, the voice's correlation and each flash against its beep.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/media/SoundFormat.h"
#include "engine/recorder/NativeRecorder.h"
#include "engine/recorder/RecorderAudioSourceModel.h"
#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/RecordingRig.h"
#include "engine/recorder/tests/support/multi_recording_reference.h"
#include "engine/recorder/tests/support/multi_recording_rig.h"
#include "platform/CaptureClock.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace native_recorder_multi_test {

using namespace zerivo::nerbo;
using multi_recording_reference::Region;
using recording_rig::RecordingEvents;

constexpr double kFrameS = 1.0 / 30;
constexpr double kAacFrameS = 1024.0 / 44100;
// The mixer's gain for stream volume 5, which mix weight 0.5 gives.
constexpr double kVolumeGainDb = -10.05;
constexpr int32_t kKeyQuality = 5, kKeyBitrate = 7, kKeyFps = 8, kKeyCrf = 11;
constexpr int64_t kPartUs = 4000000;
constexpr int64_t kMaxUs = 10000000;
constexpr int64_t kPreviewUs = 200000;

// The layers as the recorder takes them: centre and size as fractions of the picture.
float kTopHalf[4] = {0.5f, 0.25f, 1.0f, 0.5f};
float kBottomHalf[4] = {0.5f, 0.75f, 1.0f, 0.5f};
constexpr int32_t kStretch = 0;
constexpr int32_t kFit = 2;
constexpr int kBorderPx = 6;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr int64_t kBackground = 0x204060;

// ffmpeg's picture of the same layout: the camera stretched into the top half with a red box
// line, fitted into the bottom half over the background colour.
const char* kReferenceGraph =
    "color=c=0x204060:s=720x1280:r=30[bg];[0:v]split[a][b];"
    "[a]scale=720:640,drawbox=x=0:y=0:w=720:h=640:color=red:t=6[top];"
    "[b]scale=360:640[bottom];"
    "[bg][top]overlay=0:0:shortest=1[upper];[upper][bottom]overlay=180:640[out]";

// Each region kept clear of the edges where scalers and the border's soft edge differ.
const std::vector<Region> kRegions = {
    {"top_camera", 12, 12, 696, 616},
    {"top_border", 0, 0, 720, kBorderPx - 2},
    {"left_border", 0, 12, kBorderPx - 2, 616},
    {"bottom_camera", 186, 646, 348, 628},
    {"bottom_background_left", 4, 646, 170, 628},
    {"bottom_background_right", 546, 646, 170, 628},
};

// The recording's session: a recorder in mode 1 whose timeline follows the stepped clock.
struct Session {
    testkit::UmbLogCapture log{umb_logger::kLevelInfo};
    testkit::TempDir dir;
    platform::SteppedCaptureClock clock{platform::SystemClockNowUs()};
    NativeRecorder recorder;
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();

    int32_t Prepare() {
        recorder.SetTimelineClock(multi_recording_rig::TimelineNowNs(clock));
        const int32_t rc = recorder.Prepare(-1, 1);
        if (rc != 0) return rc;
        recorder.SetCallback(events);
        recorder.SetRecVideoSize(multi_recording_rig::kWidth, multi_recording_rig::kHeight);
        recorder.SetParam(kKeyQuality, 1);
        recorder.SetParam(kKeyBitrate, 0);
        recorder.SetParam(kKeyCrf, 0);
        recorder.SetParam(kKeyFps, 30);
        return 0;
    }
};

void ExpectInSync(const std::string& path, size_t minFlashes) {
    const auto flashes = recording_probe::FlashTimes(path, 170);
    const auto beeps = multi_recording_reference::HighBeepOnsets(path);
    EXPECT_GE(flashes.size(), minFlashes);
    for (const auto& pair : recording_probe::PairFlashesWithBeeps(flashes, beeps)) {
        std::printf("flash %.3f s, beep %.3f s, A/V offset %+.1f ms\n", pair.flashS, pair.beepS,
                    pair.offsetS() * 1000);
        ASSERT_FALSE(std::isnan(pair.beepS)) << "no beep near the flash at " << pair.flashS;
        EXPECT_LT(std::fabs(pair.offsetS()), kFrameS) << "flash at " << pair.flashS;
    }
}

// The camera previews before the part starts, so the part opens at its zero with the latest
// picture of every layer and each flash lands on its beep.
TEST(NativeRecorderMultiTest, TwoLayersVoiceAndMusicRecordFourSecondsOfTen) {
    Session s;
    const std::string music = s.dir.File("music.mp3");
    ASSERT_TRUE(multi_recording_rig::MakeMusic(music, 8));
    ASSERT_EQ(s.Prepare(), 0);

    ASSERT_EQ(s.recorder.AddCaptureLayout(0, kTopHalf, true, kStretch), 0);
    ASSERT_EQ(s.recorder.AddCaptureLayout(0, kBottomHalf, false, kFit), 1);
    EXPECT_EQ(s.recorder.SetBackgroundColor(1, kBackground), 0);
    EXPECT_EQ(s.recorder.SetPureColorBorder(0, float(kBorderPx) / 720, kRed, 0), 0);
    int surface = 0;  // the engine only passes the surface along
    ASSERT_EQ(s.recorder.SetCaptureSurface(&surface, 720, 1280, 0), 0);

    RecorderAudioBufferSource voice(multi_recording_rig::kVoiceChannels,
                                    multi_recording_rig::kVoiceRate, kSoundFormatS16);
    ASSERT_EQ(s.recorder.AddAudioSource(&voice, false), 0);
    ASSERT_TRUE(voice.hasAudioId());
    RecorderAudioFileSource file(music, 0, 8000000, false);
    file.setMixWeight(0.5f);
    ASSERT_EQ(s.recorder.AddAudioSource(&file, false), 0);
    ASSERT_TRUE(file.hasAudioId());
    EXPECT_NE(file.getAudioId(), voice.getAudioId());
    ASSERT_EQ(s.recorder.StartPreview(), 0);

    const std::string cameraRaw = s.dir.File("camera.nv12");
    const std::string voicePcm = s.dir.File("voice.s16");
    const std::string part = s.dir.File("part.mp4");
    multi_recording_rig::SteppedFeeder feeder(s.recorder, s.clock, cameraRaw, voicePcm);
    // The camera runs in the preview before the part starts, as a device does; the voice comes
    // with the part.
    ASSERT_TRUE(feeder.Begin());
    feeder.Step(kPreviewUs);
    ASSERT_EQ(s.recorder.Start(part.c_str(), kMaxUs), 0);
    feeder.SetVoice(voice.getAudioId());
    ASSERT_TRUE(multi_recording_rig::FeedPart(feeder, *s.events, kPartUs)) << s.log.Tail(40);
    ASSERT_EQ(s.recorder.Stop(), 0);
    ASSERT_TRUE(multi_recording_rig::FeedUntilExit(feeder, *s.events, 1)) << s.log.Tail(40);
    feeder.End();
    s.recorder.Release();
    EXPECT_EQ(feeder.refusedFrames(), 0u);
    EXPECT_EQ(feeder.refusedAudio(), 0u) << feeder.lastAudioRefusal();
    EXPECT_TRUE(s.events->errors().empty());

    // The file: 720x1280 at 30 fps, 4 s, AAC 44.1 kHz stereo (the voice is stereo).
    const auto facts = recording_probe::ProbeRecording(part);
    ASSERT_TRUE(facts.ok);
    std::printf("video %.3f s, %lld frames, audio %.3f s, %d channels\n", facts.videoDurationS,
                static_cast<long long>(facts.frames), facts.audioDurationS, facts.channels);
    EXPECT_EQ(facts.videoCodec, "h264");
    EXPECT_EQ(facts.width, 720);
    EXPECT_EQ(facts.height, 1280);
    EXPECT_NEAR(facts.meanFrameIntervalS, kFrameS, kFrameS * 0.01);
    EXPECT_NEAR(double(facts.frames), 120, 1.0);
    EXPECT_NEAR(facts.videoDurationS, 4.0, kFrameS);
    EXPECT_EQ(facts.audioCodec, "aac");
    EXPECT_EQ(facts.sampleRate, 44100);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_NEAR(facts.audioDurationS, 4.0, kFrameS + kAacFrameS);
    const auto exits = s.events->exits();
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_NEAR(double(exits[0].videoUs) / 1e6, facts.videoDurationS, kFrameS);
    EXPECT_EQ(recording_probe::DecodeErrors(part), "");

    // The picture, region by region, on every frame.
    const auto picture = multi_recording_reference::ScorePicture(part, cameraRaw, kReferenceGraph,
                                                                 kRegions, s.dir.path());
    ASSERT_TRUE(picture.ok) << picture.error;
    std::printf("camera frame of the first recorded frame: %d, frames off their own: %d\n",
                picture.offset, picture.shifted);
    EXPECT_EQ(picture.shifted, 0) << "recorded frames that show a neighbouring camera frame";
    for (const auto& [name, score] : picture.regions) {
        std::printf("%s: min %.2f dB (frame %d), mean %.2f dB\n", name.c_str(), score.minDb,
                    score.worstFrame, score.meanDb);
        EXPECT_GE(score.minDb, 30.0) << name << " at frame " << score.worstFrame;
    }

    // The sound against ffmpeg's mix of the voice (resampled by ffmpeg) and the music span.
    const std::string reference = s.dir.File("reference.wav");
    const double gain = std::pow(10.0, kVolumeGainDb / 20);
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f s16le -ar 48000 -ac 2 -i " + testkit::ShellQuote(voicePcm) + " -i " +
        testkit::ShellQuote(music) + " -filter_complex '[0:a]aresample=44100[v];[v][1:a]amix=" +
        "inputs=2:weights=1 " + std::to_string(gain) + ":normalize=0:duration=first' -ar 44100 " +
        testkit::ShellQuote(reference)));
    const double seconds = facts.audioDurationS - 0.1;
    for (const double hertz : {330.0, 1000.0}) {
        const double recorded = multi_recording_reference::BandLevelDb(part, hertz, seconds);
        const double expected = multi_recording_reference::BandLevelDb(reference, hertz, seconds);
        std::printf("%.0f Hz band: recorded %.2f dB, amix %.2f dB\n", hertz, recorded, expected);
        EXPECT_NEAR(recorded, expected, 1.0) << hertz << " Hz";
    }
    const double r = multi_recording_reference::VoiceCorrelation(
        part, voicePcm, multi_recording_rig::kVoiceChannels, multi_recording_rig::kVoiceRate,
        s.dir.path());
    std::printf("voice correlation %.4f\n", r);
    EXPECT_GE(r, 0.98);
    ExpectInSync(part, 3);
}

// Without an audio source the part takes a silent mono source of its own; without a limit it
// records until Stop.
TEST(NativeRecorderMultiTest, NoAudioSourceRecordsSilentMonoUntilStop) {
    Session s;
    ASSERT_EQ(s.Prepare(), 0);
    ASSERT_EQ(s.recorder.AddCaptureLayout(0, kTopHalf, true, kStretch), 0);
    int surface = 0;
    ASSERT_EQ(s.recorder.SetCaptureSurface(&surface, 720, 1280, 0), 0);
    ASSERT_EQ(s.recorder.StartPreview(), 0);

    const std::string part = s.dir.File("silent.mp4");
    multi_recording_rig::SteppedFeeder feeder(s.recorder, s.clock);
    ASSERT_TRUE(feeder.Begin());
    feeder.Step(kPreviewUs);
    ASSERT_EQ(s.recorder.Start(part.c_str(), -1), 0);
    ASSERT_TRUE(multi_recording_rig::FeedPart(feeder, *s.events, 2000000)) << s.log.Tail(40);
    ASSERT_EQ(s.recorder.Stop(), 0);
    ASSERT_TRUE(multi_recording_rig::FeedUntilExit(feeder, *s.events, 1)) << s.log.Tail(40);
    feeder.End();
    s.recorder.Release();

    const auto facts = recording_probe::ProbeRecording(part);
    ASSERT_TRUE(facts.ok);
    std::printf("video %.3f s, audio %.3f s\n", facts.videoDurationS, facts.audioDurationS);
    EXPECT_EQ(facts.channels, 1);
    EXPECT_NEAR(facts.videoDurationS, 2.0, 2 * kFrameS);
    EXPECT_NEAR(facts.audioDurationS, facts.videoDurationS, kAacFrameS);
    const auto run =
        testkit::RunCommand("ffmpeg -hide_banner -nostdin -i " + testkit::ShellQuote(part) +
                                " -vn -af astats=metadata=0 -f null -",
                            true);
    const auto peak = run.output.rfind("Peak level dB: ");
    ASSERT_NE(peak, std::string::npos) << run.output;
    const std::string value = run.output.substr(peak + 15, run.output.find('\n', peak) - peak - 15);
    std::printf("peak %s dB\n", value.c_str());
    EXPECT_TRUE(value == "-inf" || std::stod(value) < -90.0) << value;
}

}  // namespace native_recorder_multi_test
