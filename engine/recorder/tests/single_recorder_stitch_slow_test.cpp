// SingleRecorderService::StitchPart over parts recorded by the service: a session recorded to
// MP3 music through the facade as the public recorder drives it (music from 5 s, two 3 s parts,
// a seek to 3 s before the second); with MP3 music (made AAC over its span first) and with AAC
// music (used as it is), the stitched file against ffprobe and
// its sound against ffmpeg's atrim of the music; stitches that must fail (missing, unreadable,
// mismatched parts, an output that is a part or cannot be made, music that vanished or was cut
// short) with
// their codes and log lines and nothing left behind; and stitching while a part records.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/media/container/VideoStitcher.h"
#include "engine/recorder/NativeRecorder.h"
#include "engine/recorder/RecorderRequests.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/RecordingRig.h"
#include "engine/recorder/tests/support/music_speaker_tap.h"
#include "engine/recorder/tests/support/single_recorder_rig.h"
#include "engine/tools/transcode/TranscodeErrors.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace single_recorder_stitch_test {

using recording_probe::ProbeRecording;
using single_recorder_rig::ServiceRig;
using namespace zerivo::nerbo;

constexpr int64_t kSecond = 1'000'000;

// The names in `folder`, sorted.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Records `count` parts of `us` each into `folder` as part0.mp4, part1.mp4, ...
std::vector<std::string> RecordParts(ServiceRig& rig, const testkit::TempDir& folder, int count,
                                     int64_t us) {
    std::vector<std::string> parts;
    for (int i = 0; i < count; ++i) {
        parts.push_back(folder.File("part" + std::to_string(i) + ".mp4"));
        EXPECT_EQ(rig.service().Start({parts.back(), -1}), 0);
        rig.Feed(us);
        EXPECT_EQ(rig.service().Stop(), 0);
        EXPECT_TRUE(rig.FeedUntilExits(static_cast<size_t>(i + 1)));
    }
    return parts;
}

// A 30 s rising sweep at 44.1 kHz as MP3 and as AAC in MP4, in `folder`.
struct Music {
    std::string mp3;
    std::string aac;
};
Music MakeMusic(const testkit::TempDir& folder) {
    const std::string sweep =
        "-f lavfi -i \"aevalsrc='0.8*sin(2*PI*(200*t+40*t*t))':s=44100:d=30\" ";
    Music music{folder.File("sweep.mp3"), folder.File("sweep.m4a")};
    EXPECT_TRUE(
        testkit::FfmpegAll({sweep + "-c:a libmp3lame -b:a 128k " + testkit::ShellQuote(music.mp3),
                            sweep + "-c:a aac -b:a 128k " + testkit::ShellQuote(music.aac)}));
    return music;
}

// Pointers into `texts`, which must outlive them.
std::vector<const char*> CStrings(const std::vector<std::string>& texts) {
    std::vector<const char*> out;
    for (const std::string& text : texts) out.push_back(text.c_str());
    return out;
}

struct Correlation {
    size_t samples = 0;
    double r = 0;
    int lag = 99;
};

// The sound of `got` against `want` (each an ffmpeg input with its filters, as mono s16 at
// 44.1 kHz): Pearson's r at lag 0 and the best lag within 64 samples.
Correlation Correlate(const testkit::TempDir& dir, const std::string& gotArgs,
                      const std::string& wantArgs) {
    const std::string got = dir.File("got.raw");
    const std::string want = dir.File("want.raw");
    Correlation c;
    if (!testkit::FfmpegAll(
            {gotArgs + " -ac 1 -ar 44100 -f s16le " + testkit::ShellQuote(got),
             wantArgs + " -ac 1 -ar 44100 -f s16le " + testkit::ShellQuote(want)})) {
        return c;
    }
    const auto run = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython(),
                               "engine/recorder/tests/py/multi_audio_correlate.py") +
        " " + testkit::ShellQuote(got) + " " + testkit::ShellQuote(want));
    std::istringstream(run.output) >> c.samples >> c.r >> c.lag;
    std::remove(got.c_str());
    std::remove(want.c_str());
    return c;
}

// The stitched file: one H.264 and one AAC stream, as long as the parts, its sound the music's
// [5 s, 11 s) (ffmpeg's atrim of the music).
void ExpectStitchedUnderMusic(const testkit::TempDir& dir, const std::string& out,
                              const std::vector<std::string>& parts, const std::string& music) {
    double partsS = 0;
    for (const std::string& part : parts) partsS += ProbeRecording(part).videoDurationS;
    const auto streams = testkit::FfprobeJson("-show_streams", out);
    ASSERT_TRUE(streams.IsObject() && streams.HasMember("streams"));
    std::vector<std::string> codecs;
    for (const auto& s : streams["streams"].GetArray()) {
        codecs.push_back(s["codec_name"].GetString());
    }
    EXPECT_EQ(codecs, (std::vector<std::string>{"h264", "aac"}));
    const auto facts = ProbeRecording(out);
    ASSERT_TRUE(facts.ok);
    EXPECT_NEAR(facts.videoDurationS, partsS, 1.0 / 30);
    EXPECT_EQ(recording_probe::DecodeErrors(out), "");
    const Correlation corr = Correlate(dir, "-i " + testkit::ShellQuote(out) + " -vn",
                                       "-i " + testkit::ShellQuote(music) + " -af atrim=5:11");
    std::printf("%s: stitched %.3f s (parts %.3f s), r %.4f at lag 0, best lag %d\n", out.c_str(),
                facts.videoDurationS, partsS, corr.r, corr.lag);
    EXPECT_GE(corr.samples, static_cast<size_t>((partsS - 0.1) * 44100));
    EXPECT_GE(corr.r, 0.99);
    EXPECT_LE(std::abs(corr.lag), 44);  // under 1 ms
}

TEST(SingleRecorderStitchTest, MusicLiesUnderTheStitchedPartsFromItsStart) {
    testkit::TempDir media;
    testkit::TempDir dir;
    const Music music = MakeMusic(media);
    ServiceRig rig;
    rig.Preview();
    rig.Feed(100'000);
    const std::vector<std::string> parts = RecordParts(rig, dir, 2, 3 * kSecond);
    // A file of the name the stitch once used for the music span stays as it is.
    const std::string keep = dir.File("bg.aac");
    ASSERT_TRUE(testkit::WriteFileText(keep, "not music"));

    struct Case {
        const char* name;
        std::string music;
        bool transcoded;
    };
    const Case cases[] = {{"mp3", music.mp3, true}, {"aac", music.aac, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UmbLogCapture log;
        ASSERT_EQ(
            rig.service().AddBackgroundMusic({c.music, 5 * kSecond, 20 * kSecond, 15 * kSecond}),
            0);
        const std::string out = dir.File(std::string("stitched-") + c.name + ".mp4");
        const auto paths = CStrings(parts);
        ASSERT_EQ(rig.service().StitchPart(paths.data(), 2, out.c_str()), 0) << log.Tail(20);
        EXPECT_EQ(log.Count("RecorderService", "audio codec id"), c.transcoded ? 1u : 0u);
        EXPECT_EQ(log.Count("RecorderService", "RecorderStitchReq finish"), 1u);

        ExpectStitchedUnderMusic(dir, out, parts, c.music);

        std::vector<std::string> want = {"bg.aac", "part0.mp4", "part1.mp4"};
        for (const Case& done : cases) {
            want.push_back(std::string("stitched-") + done.name + ".mp4");
            if (&done == &c) break;
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Listing(dir.path()), want);
        EXPECT_EQ(testkit::ReadFileText(keep), "not music");
        // The output gets the permissions of any file this process makes.
        EXPECT_EQ(std::filesystem::status(out).permissions(),
                  std::filesystem::status(keep).permissions());
    }
    ASSERT_EQ(rig.service().AddBackgroundMusic({"", 0, 0, 15 * kSecond}), 0);
}

TEST(SingleRecorderStitchTest, ASessionRecordedToMusicStitchesUnderTheMusicFromItsStart) {
    testkit::TempDir media;
    testkit::TempDir dir;
    const Music music = MakeMusic(media);
    music_speaker_tap::MusicSpeakerTap tap(media.File("speaker"));
    NativeRecorder recorder;
    auto events = std::make_shared<recording_rig::RecordingEvents>();
    ASSERT_EQ(recorder.Prepare(-1, 0), 0);
    ASSERT_EQ(recorder.SetCallback(events), 0);
    using recording_rig::SteppedRecordingRig;
    recorder.SetRecVideoSize(SteppedRecordingRig::kWidth, SteppedRecordingRig::kHeight);
    recorder.SetParam(8, 30);
    int surface = 0;  // only passed along
    ASSERT_EQ(recorder.SetCaptureSurface(&surface, SteppedRecordingRig::kWidth,
                                         SteppedRecordingRig::kHeight, 0),
              0);
    SteppedRecordingRig rig(recorder);
    ASSERT_EQ(recorder.AddBgMusic(music.mp3.c_str(), 5 * kSecond, 20 * kSecond, 15 * kSecond), 0);
    std::vector<std::string> parts;
    for (size_t k = 0; k < 2; ++k) {
        if (k == 1) ASSERT_EQ(recorder.SetAudioSeek(3 * kSecond), 0);
        parts.push_back(dir.File("part" + std::to_string(k) + ".mp4"));
        ASSERT_EQ(recorder.Start(parts.back().c_str(), -1), 0);
        ASSERT_TRUE(rig.Begin());
        // The speaker is pulled 10 ms at a time with the capture clock, until the part's end.
        while (rig.fedUs() < 3 * kSecond) {
            rig.Step();
            ASSERT_EQ(tap.Pull(441), 441u);
        }
        ASSERT_EQ(recorder.Stop(), 0);
        for (int step = 0; step < 1000 && events->exitCount() <= k; ++step) {
            rig.Step();
            tap.Pull(441);
            testkit::WaitUntil([&] { return events->exitCount() > k; },
                               std::chrono::milliseconds(5));
        }
        rig.End();
        ASSERT_EQ(events->exitCount(), k + 1);
    }
    const std::string keep = dir.File("bg.aac");
    ASSERT_TRUE(testkit::WriteFileText(keep, "not music"));
    const std::string out = dir.File("session.mp4");
    const auto paths = CStrings(parts);
    ASSERT_EQ(recorder.StitchPart(const_cast<const char**>(paths.data()), 2, out.c_str()), 0);
    ExpectStitchedUnderMusic(dir, out, parts, music.mp3);
    EXPECT_EQ(Listing(dir.path()),
              (std::vector<std::string>{"bg.aac", "part0.mp4", "part1.mp4", "session.mp4"}));
    EXPECT_EQ(testkit::ReadFileText(keep), "not music");
    EXPECT_TRUE(events->errors().empty());
    recorder.Release();
}

TEST(SingleRecorderStitchTest, AFailedStitchAnswersItsCodeAndLeavesNothingBehind) {
    testkit::TempDir media;
    testkit::TempDir dir;
    const Music music = MakeMusic(media);
    ServiceRig rig;
    rig.Preview();
    rig.Feed(100'000);
    const std::string part = RecordParts(rig, dir, 1, kSecond)[0];
    const std::string other = media.File("other.mp4");
    const std::string text = media.File("text.mp4");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=30:duration=1 -f lavfi "
                        "-i sine=duration=1 -c:v libx264 -c:a aac -shortest " +
                        testkit::ShellQuote(other)));
    ASSERT_TRUE(testkit::WriteFileText(text, "no video here"));
    const std::string gone = media.File("gone.mp3");
    const std::string cut = media.File("cut.mp3");
    ASSERT_TRUE(std::filesystem::copy_file(music.mp3, gone));
    ASSERT_TRUE(std::filesystem::copy_file(music.mp3, cut));
    ASSERT_TRUE(testkit::WriteFileText(dir.File("plain"), "x"));
    // Every stitch but the refused one over a part writes to this output, which is there already.
    const std::string out = dir.File("out.mp4");
    ASSERT_TRUE(testkit::WriteFileText(out, "earlier output"));

    constexpr int32_t kAnyError = 1;
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        std::string output;
        std::string music;  // set before the stitch ("" for none)
        std::function<void()> before;
        int32_t code;  // kAnyError: any code but 0
        const char* logLine;
    };
    const Case cases[] = {
        {"missing part",
         {part, dir.File("missing.mp4")},
         out,
         "",
         {},
         kAnyError,
         "RecorderStitchReq failed, part 1"},
        {"not a media file",
         {part, text},
         out,
         "",
         {},
         kAnyError,
         "RecorderStitchReq failed, part 1"},
        {"another picture size",
         {part, other},
         out,
         "",
         {},
         kStitchErrorSize,
         "RecorderStitchReq failed, part 1"},
        {"output is a part",
         {part},
         part,
         "",
         {},
         kStitchErrorInput,
         "RecorderStitchReq failed, output"},
        {"output folder is a file",
         {part},
         dir.File("plain/out.mp4"),
         "",
         {},
         kRecorderErrNoResource,
         "RecorderStitchReq failed, no file in"},
        {"missing part with music",
         {part, dir.File("missing.mp4")},
         out,
         music.mp3,
         {},
         kAnyError,
         "RecorderStitchReq failed, part 1"},
        {"music gone",
         {part},
         out,
         gone,
         [&] { std::filesystem::remove(gone); },
         kAnyError,
         "parser failed ret"},
        // Cut to a quarter after it was set: the span ends past the file's end.
        {"music cut short",
         {part},
         out,
         cut,
         [&] { std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 4); },
         Ob::kTranscodeInputCutShort,
         "TranscodeAudio failed ret -20010006"},
    };
    const std::vector<std::string> listing = Listing(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.music.empty()) {
            ASSERT_EQ(rig.service().AddBackgroundMusic(
                          {c.music, 5 * kSecond, 20 * kSecond, 15 * kSecond}),
                      0);
        }
        if (c.before) c.before();
        testkit::UmbLogCapture log;
        const auto paths = CStrings(c.parts);
        const int32_t ret = rig.service().StitchPart(
            paths.data(), static_cast<int32_t>(paths.size()), c.output.c_str());
        if (c.code == kAnyError) {
            EXPECT_NE(ret, 0);
        } else {
            EXPECT_EQ(ret, c.code);
        }
        EXPECT_EQ(log.Count("RecorderService", c.logLine), 1u) << log.Tail(10);
        EXPECT_EQ(log.Count("RecorderService", "RecorderStitchReq finish"), 0u);
        EXPECT_EQ(Listing(dir.path()), listing);
        EXPECT_EQ(testkit::ReadFileText(out), "earlier output");
        EXPECT_TRUE(ProbeRecording(part).ok);
        if (!c.music.empty()) {
            ASSERT_EQ(rig.service().AddBackgroundMusic({"", 0, 0, 15 * kSecond}), 0);
        }
    }
    // The same output is written once a stitch succeeds.
    const std::vector<std::string> one = {part};
    const auto paths = CStrings(one);
    ASSERT_EQ(rig.service().StitchPart(paths.data(), 1, out.c_str()), 0);
    EXPECT_TRUE(ProbeRecording(out).ok);
}

TEST(SingleRecorderStitchTest, WhileAPartRecordsItIsNeitherStitchedNorWrittenOver) {
    testkit::TempDir dir;
    ServiceRig rig;
    rig.Preview();
    rig.Feed(100'000);
    const std::string done = RecordParts(rig, dir, 1, kSecond)[0];
    const std::string running = dir.File("running.mp4");
    ASSERT_EQ(rig.service().Start({running, -1}), 0);
    rig.Feed(kSecond);

    testkit::UmbLogCapture log;
    const std::string out = dir.File("out.mp4");
    const std::vector<std::string> finishedParts = {done};
    const std::vector<std::string> bothParts = {done, running};
    const auto finished = CStrings(finishedParts);
    const auto both = CStrings(bothParts);
    EXPECT_EQ(rig.service().StitchPart(finished.data(), 1, out.c_str()), 0);
    EXPECT_TRUE(ProbeRecording(out).ok);
    EXPECT_EQ(rig.service().StitchPart(both.data(), 2, dir.File("both.mp4").c_str()),
              kRecorderErrWrongState);
    EXPECT_EQ(rig.service().StitchPart(finished.data(), 1, running.c_str()),
              kRecorderErrWrongState);
    EXPECT_EQ(log.Count("RecorderService", "is being recorded"), 2u);
    EXPECT_FALSE(Exists(dir.File("both.mp4")));

    rig.Feed(kSecond);
    ASSERT_EQ(rig.service().Stop(), 0);
    ASSERT_TRUE(rig.FeedUntilExits(2));
    const auto facts = ProbeRecording(running);
    ASSERT_TRUE(facts.ok);
    EXPECT_NEAR(facts.videoDurationS, 2.0, 0.1);
    EXPECT_EQ(recording_probe::DecodeErrors(running), "");
    // Once the part is finished it stitches like any other.
    EXPECT_EQ(rig.service().StitchPart(both.data(), 2, dir.File("both.mp4").c_str()), 0);
}

}  // namespace single_recorder_stitch_test
