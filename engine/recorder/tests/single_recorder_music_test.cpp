// Background music, seek, tempo and mute of SingleRecorderService as seen by its components:
// the audio process's stream track and tempo option, the frame cache's tempo, the audio
// process's mode, the audio source's music span, seek times, the tempo event, and the refusal
// of bad music and bad tempos with the previous settings kept. What the components received is
// read from their log lines.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/recorder/AudioStreamInfo.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/tests/support/single_recorder_rig.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace single_recorder_music_test {

using namespace zerivo::nerbo;
using single_recorder_rig::ServiceRig;

// The request starts 5 s into the file and spans 20 s, so the music has to last at least 25 s. The
// 30 s sweep does; the 8 s file in the refusal test doesn't, and its log line names 25000000.
// kMaxDuration, the 15 s length of the recording, is what the track's end is worked out from when
// music is set.
constexpr int64_t kMusicStart = 5'000'000;
constexpr int64_t kMusicSpan = 20'000'000;
constexpr int64_t kMaxDuration = 15'000'000;
// 24 hours in microseconds: the track end expected without music, the same at every tempo.
constexpr long long kEndless = 86'400'000'000LL;

// Every value of `pattern`'s first group in the bodies of lines tagged `tag`, in order.
std::vector<std::string> Values(const testkit::UmbLogCapture& log, const std::string& tag,
                                const std::string& pattern) {
    // The pattern must hold a capture group, because only m[1] is collected. Without one, each
    // matching line would add an empty string.
    const std::regex re(pattern);
    std::vector<std::string> out;
    for (const auto& line : log.Lines()) {
        std::smatch m;
        // regex_search stops at the first match, so a line gives one value at most. The match
        // points into line.body and is copied to a string right here, while the line is still in
        // reach.
        if (line.tag == tag && std::regex_search(line.body, m, re)) out.push_back(m[1]);
    }
    return out;
}

std::optional<std::string> Last(const testkit::UmbLogCapture& log, const std::string& tag,
                                const std::string& pattern) {
    // No matching line gives nullopt rather than an empty string, so a test can tell a message
    // that was never logged from one with an empty value.
    const auto all = Values(log, tag, pattern);
    if (all.empty()) return std::nullopt;
    return all.back();
}

// The audio process's mode messages since the capture began.
std::vector<std::string> Modes(const testkit::UmbLogCapture& log) {
    // One entry per message, in order. Tests compare the whole list, so a repeated or missing mode
    // message fails just as a wrong mode does.
    return Values(log, "audio_process", R"(AudioProcessQueryFrameModeReq mode (\d+))");
}

// A 30 s mono sweep. Its phase 200t + 50t² makes the frequency 200 + 100t Hz: 700 Hz at 5 s, 3200
// Hz at the end. The directory is declared before the path because members are initialised in that
// order and the path is made from it.
struct Music {
    testkit::TempDir dir;
    std::string mp3 = dir.File("sweep.mp3");
    Music() {
        // EXPECT and not ASSERT: the fatal macros return from the function, which a constructor
        // doesn't allow. A failed encode is reported and the test goes on without its file.
        EXPECT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*(200*t+50*t*t)):s=44100:d=30\" -ac 1 "
            "-c:a libmp3lame -b:a 128k " +
            testkit::ShellQuote(mp3)));
    }
};

// Only the path varies between requests. In the refusal test the file alone therefore decides
// whether the music is taken.
RecorderBgMusicReq MusicReq(const std::string& path) {
    return {path, kMusicStart, kMusicSpan, kMaxDuration};
}

// The stream track, tempo option and frame-cache tempo that one configuration sent.
struct Sent {
    std::string path;
    // The defaults are values that no case expects, so a message that was not logged shows up as a
    // mismatch.
    int type = 99;
    long long end = 0;
    double param = 0;
    double option = 0;
    double cacheTempo = 0;
};

// Takes the last value of each kind since the capture began. Open the capture right before the
// call under test, or a value left by an earlier configuration can stand in for one that was not
// sent.
Sent ReadSent(const testkit::UmbLogCapture& log) {
    Sent s;
    // \S* ends at the first blank, so a path with a space would be cut short. Without music the
    // logged text is the word nullptr; a question mark means no track line at all.
    s.path = Last(log, "FileStreamTrack", R"(mFilePath (\S*))").value_or("?");
    s.type = std::stoi(Last(log, "TimeEffect", R"(mType\s+: (-?\d+))").value_or("99"));
    s.end = std::stoll(Last(log, "TimeEffect", R"(mEndTime\s+: (-?\d+))").value_or("0"));
    s.param = std::stod(Last(log, "TimeEffect", R"(mParam\s+: ([-0-9.]+))").value_or("0"));
    s.option = std::stod(Last(log, "audio_process", R"(option\.mParam=([-0-9.]+))").value_or("0"));
    s.cacheTempo =
        std::stod(Last(log, "frame_cache", R"(RecorderTempoReq ([-0-9.]+))").value_or("0"));
    return s;
}

TEST(SingleRecorderMusicTest, TempoShapesTheTrackPartTheOptionAndTheFrameCacheTempo) {
    Music music;
    struct Case {
        bool music;
        float tempo;
        int type;  // -1 plain, 0 rate
        long long end;
        double rate;
        double cacheTempo;
    };
    // Without music the track takes the tempo itself as its rate and stays endless. With music it
    // takes the inverse, and its end scales with the tempo: at tempo 2.0 the rate is 0.5 and the
    // end 2 × 15 s = 30 s; at 0.5 the rate is 2.0 and the end 7.5 s. The frame cache gets the
    // plain tempo either way.
    const Case cases[] = {
        {false, 1.0f, -1, kEndless, 1.0, 1.0},       {false, 2.0f, 0, kEndless, 2.0, 2.0},
        {false, 0.5f, 0, kEndless, 0.5, 0.5},        {true, 1.0f, -1, kMaxDuration, 1.0, 1.0},
        {true, 2.0f, 0, 2 * kMaxDuration, 0.5, 2.0}, {true, 0.5f, 0, kMaxDuration / 2, 2.0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.music ? "music" : "no music") << " tempo " << c.tempo);
        // Declared before the rig and so destroyed after it: the sink is still there while the
        // service that reports to its id shuts down.
        single_recorder_rig::EventSink events;
        ServiceRig rig(events.reportId());
        if (c.music) ASSERT_EQ(rig.service().AddBackgroundMusic(MusicReq(music.mp3)), 0);
        // Opened after the music was added, because adding music configures the audio process too
        // and those lines would mix with the ones from the tempo.
        testkit::UmbLogCapture log;
        ASSERT_EQ(rig.service().SetVideoTempo(RecorderTempoReq(c.tempo)), 0);
        const Sent sent = ReadSent(log);
        EXPECT_EQ(sent.path, c.music ? music.mp3 : "nullptr");
        EXPECT_EQ(sent.type, c.type);
        EXPECT_EQ(sent.end, c.end);
        EXPECT_NEAR(sent.param, c.rate, 1e-6);
        EXPECT_NEAR(sent.option, c.rate, 1e-6);
        EXPECT_NEAR(sent.cacheTempo, c.cacheTempo, 1e-6);
        // The audio source is told the music's span (an empty one without music) and the tempo.
        EXPECT_EQ(log.Count("AudioSourcePlugin", "tempo=" + std::to_string(double(c.tempo))), 1u);
        // One event per tempo change, and it carries the tempo as requested, not the music's rate:
        // with music at 2.0 the text is rate=2.000000 while the track got 0.5.
        const auto rates = events.TextsOf(2010);
        ASSERT_EQ(rates.size(), 1u);
        EXPECT_EQ(rates[0], "rate=" + std::to_string(double(c.tempo)));
    }
}

TEST(SingleRecorderMusicTest, BadTemposAreRefusedAndKeepThePreviousTempo) {
    single_recorder_rig::EventSink events;
    ServiceRig rig(events.reportId());
    // A good tempo first. It is the value that has to survive the refusals, and it raises the
    // single event counted after the loop.
    ASSERT_EQ(rig.service().SetVideoTempo(RecorderTempoReq(2.0f)), 0);
    // NaN and infinity need checks of their own: NaN compares false with everything, so a plain
    // test for tempo <= 0 lets it through, and positive infinity is greater than zero.
    const float bad[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const float tempo : bad) {
        SCOPED_TRACE(testing::Message() << "tempo " << tempo);
        testkit::UmbLogCapture log;
        EXPECT_EQ(rig.service().SetVideoTempo(RecorderTempoReq(tempo)), kRecorderErrBadArgument);
        EXPECT_EQ(log.Count("RecorderService", "RecorderTempoReq failed, bad tempo"), 1u);
        // Nothing reached a component.
        EXPECT_FALSE(Last(log, "TimeEffect", R"(mParam\s+: ([-0-9.]+))").has_value());
        EXPECT_EQ(log.Count("AudioSourcePlugin", "tempo="), 0u);
    }
    EXPECT_EQ(events.TextsOf(2010).size(), 1u);
    // A seek without music lands unscaled, so the kept tempo shows in the next configuration.
    testkit::UmbLogCapture log;
    // An empty path means no music and is a valid request. It makes the service configure again,
    // and without music the track's rate is the tempo itself, so 2.0 shows that the kept value is
    // in use.
    ASSERT_EQ(rig.service().AddBackgroundMusic({"", 0, 0, kMaxDuration}), 0);
    EXPECT_NEAR(ReadSent(log).param, 2.0, 1e-6);
}

TEST(SingleRecorderMusicTest, MuteAndMusicSetTheAudioProcessMode) {
    Music music;
    // Steps: m+ adds the music, m- removes it, q+ / q- mute and unmute. Each step's mode
    // message: without music the mute flag, with music always 1.
    struct Case {
        std::vector<std::string> steps;
        std::vector<std::string> modes;
        bool muteSentLast;
    };
    // The mute flag outlives the music: after q+ m+ m- the last mode is 1 because the mute is
    // still set, while m+ m- ends at 0. A q- under music still sends mode 1. muteSentLast is true
    // where the last step is q+ or q-.
    const Case cases[] = {
        {{"q+"}, {"1"}, true},
        {{"q+", "q-"}, {"1", "0"}, true},
        {{"m+"}, {"1"}, false},
        {{"m+", "q-"}, {"1", "1"}, true},
        {{"m+", "q+", "m-"}, {"1", "1", "1"}, false},
        {{"m+", "m-"}, {"1", "0"}, false},
        {{"q+", "m+", "m-"}, {"1", "1", "1"}, false},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& s : c.steps) name += s + " ";
        SCOPED_TRACE(name);
        ServiceRig rig;
        // Preview comes before the capture, so whatever it sends stays out of the compared list.
        rig.Preview();
        testkit::UmbLogCapture log;
        for (const std::string& step : c.steps) {
            // A step name that matches none of the four leaves -1 and fails the assertion below.
            int32_t ret = -1;
            if (step == "m+") ret = rig.service().AddBackgroundMusic(MusicReq(music.mp3));
            if (step == "m-") ret = rig.service().AddBackgroundMusic({"", 0, 0, kMaxDuration});
            if (step == "q+") ret = rig.service().Mute(true);
            if (step == "q-") ret = rig.service().Mute(false);
            ASSERT_EQ(ret, 0) << step;
        }
        EXPECT_EQ(Modes(log), c.modes);
        if (c.muteSentLast) {
            // The audio source hears the real flag even when the mode hides it: m+ q- ends with
            // mode 1 but mute=0.
            const auto mutes =
                Values(log, "AudioSourcePlugin", R"(AudioSourceRecordMuteMsg\): mute=(\d))");
            ASSERT_FALSE(mutes.empty());
            EXPECT_EQ(mutes.back(), c.steps.back() == "q+" ? "1" : "0");
        }
    }
}

TEST(SingleRecorderMusicTest, SeekLandsOnTheMusicClockScaledByTempoOrUnscaledWithout) {
    Music music;
    struct Case {
        bool music;
        float tempo;
        int64_t seek;
        long long processTime;
    };
    // With music the seek is multiplied by the tempo: 3 s becomes 6 s at 2.0 and 1.5 s at 0.5.
    // Without music it stays 3 s at any tempo.
    const Case cases[] = {
        {false, 1.0f, 3'000'000, 3'000'000}, {false, 2.0f, 3'000'000, 3'000'000},
        {true, 1.0f, 3'000'000, 3'000'000},  {true, 2.0f, 3'000'000, 6'000'000},
        {true, 0.5f, 3'000'000, 1'500'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.music ? "music" : "no music") << " tempo " << c.tempo);
        ServiceRig rig;
        if (c.music) ASSERT_EQ(rig.service().AddBackgroundMusic(MusicReq(music.mp3)), 0);
        ASSERT_EQ(rig.service().SetVideoTempo(RecorderTempoReq(c.tempo)), 0);
        testkit::UmbLogCapture log;
        ASSERT_EQ(rig.service().SetAudioSeek({c.seek}), 0);
        // Last returns an optional; an empty one never equals a string, so a seek that was not
        // sent fails here as well.
        EXPECT_EQ(Last(log, "audio_process", R"(AudioProcessSeekReq ref=(-?\d+))"),
                  std::to_string(c.processTime));
        EXPECT_EQ(log.Count("frame_cache", "FrameCacheFlushReq"), 1u);
    }
    ServiceRig rig;
    testkit::UmbLogCapture log;
    EXPECT_EQ(rig.service().SetAudioSeek({-1}), kRecorderErrBadArgument);
    EXPECT_EQ(log.Count("RecorderService", "RecorderBgMusicSeekReq bad seekTime -1"), 1u);
}

TEST(SingleRecorderMusicTest, BadMusicIsRefusedAndThePreviousMusicStays) {
    Music music;
    testkit::TempDir dir;
    const std::string text = dir.File("notes.mp3");
    // The name says mp3 but the content is text, so this one fails while the file is being opened.
    ASSERT_TRUE(testkit::WriteFileText(text, "not a sound file\n"));
    const std::string silentVideo = dir.File("video.mp4");
    // Opens as a proper file but has no sound track, which takes the parse past the demuxer to its
    // own check.
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc=size=64x64:rate=10:duration=2 -c:v libx264 " +
                                testkit::ShellQuote(silentVideo)));
    const std::string shortMusic = dir.File("short.mp3");
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i sine=frequency=440:duration=8 -c:a libmp3lame " +
                                testkit::ShellQuote(shortMusic)));
    struct Case {
        std::string label;
        std::string path;
        std::string reason;  // in the parse's log line
        bool demuxerCode;    // the demuxer's code rather than -2
    };
    // The last reason is the end of the requested span: 5000000 + 20000000 = 25000000, against 8 s
    // of sound.
    const Case cases[] = {
        {"text", text, "parser input music failed " + text + " ret", true},
        {"missing", dir.File("missing.mp3"), "parser input music failed", true},
        {"no audio", silentVideo, "no audio", false},
        {"shorter than its span", shortMusic, "before 25000000", false},
    };
    for (const bool withMusic : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label + (withMusic ? " over music" : " over no music"));
            ServiceRig rig;
            if (withMusic) ASSERT_EQ(rig.service().AddBackgroundMusic(MusicReq(music.mp3)), 0);
            testkit::UmbLogCapture log;
            const int32_t ret = rig.service().AddBackgroundMusic(MusicReq(c.path));
            // The demuxer's code is only held to lie below -2, which keeps it apart from the bad
            // argument code. The service's log line must then repeat the very value that was
            // returned.
            if (c.demuxerCode) {
                EXPECT_LT(ret, -2);
            } else {
                EXPECT_EQ(ret, kRecorderErrBadArgument);
            }
            EXPECT_EQ(log.Count("AudioStreamInfo", c.reason), 1u);
            EXPECT_EQ(
                log.Count("RecorderService", "mAudioInfo parse failed, ret " + std::to_string(ret)),
                1u);
            // Nothing was reconfigured; the next configuration shows the music still in place.
            EXPECT_TRUE(Modes(log).empty());
            // A second capture, so that ReadSent sees only the configuration this tempo call
            // causes.
            testkit::UmbLogCapture after;
            ASSERT_EQ(rig.service().SetVideoTempo(RecorderTempoReq(1.0f)), 0);
            EXPECT_EQ(ReadSent(after).path, withMusic ? music.mp3 : "nullptr");
        }
    }
    // Music without a length for the recording.
    ServiceRig rig;
    testkit::UmbLogCapture log;
    // File and span are good here, so the zero length is the only possible reason for the refusal.
    EXPECT_EQ(rig.service().AddBackgroundMusic({music.mp3, kMusicStart, kMusicSpan, 0}),
              kRecorderErrBadArgument);
    EXPECT_EQ(log.Count("RecorderService", "RecorderBgMusicReq bad maxDuration 0"), 1u);
    EXPECT_TRUE(Modes(log).empty());
}

TEST(AudioStreamInfoTest, ParseTakesTheFormatAndTheFirstAudibleSampleOfTheFile) {
    testkit::TempDir dir;
    struct Case {
        std::string name;
        std::string args;  // ffmpeg output options
        int32_t channels;
        int32_t sampleRate;
    };
    // Each row differs from the others in container, codec, channels or rate, so fixed values in
    // the parse could not satisfy them all.
    const Case cases[] = {
        {"mono.mp3", "-ar 44100 -ac 1 -c:a libmp3lame", 1, 44100},
        {"stereo.mp3", "-ar 48000 -ac 2 -c:a libmp3lame", 2, 48000},
        {"stereo.m4a", "-ar 44100 -ac 2 -c:a aac", 2, 44100},
        {"mono.wav", "-ar 22050 -ac 1 -c:a pcm_s16le", 1, 22050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i sine=frequency=440:duration=4 " + c.args + " " +
                                    testkit::ShellQuote(path)));
        AudioStreamInfo info;
        // The span ends at 1 s + 2 s = 3 s, inside the 4 s file.
        ASSERT_EQ(info.Parse(path, 1'000'000, 2'000'000), 0);
        EXPECT_EQ(info.path, path);
        EXPECT_EQ(info.startTime, 1'000'000);
        EXPECT_EQ(info.duration, 2'000'000);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.sampleRate, c.sampleRate);
        // ffmpeg counts a file's times (-ss, atrim) from the stream's start time.
        const auto probe =
            testkit::FfprobeJson("-select_streams a:0 -show_entries stream=start_time", path);
        ASSERT_TRUE(probe.IsObject() && probe.HasMember("streams") && probe["streams"].Size() == 1);
        const auto& stream = probe["streams"][0];
        // ffprobe writes times as JSON strings, hence the type check and atof.
        const double start = stream.HasMember("start_time") && stream["start_time"].IsString()
                                 ? std::atof(stream["start_time"].GetString())
                                 : 0.0;  // a WAV states none: it starts at 0
        // Seconds against microseconds. The 30 us allowed are a little more than one sample at
        // 44.1 kHz, about 22.7 us.
        EXPECT_NEAR(double(info.contentStart), start * 1e6, 30.0);
        // Without music the recorded audio is mono 44.1 kHz again.
        ASSERT_EQ(info.Parse("", 0, 0), 0);
        // The same object is parsed twice, so what the file left in it has to be cleared, not just
        // filled in the first time.
        EXPECT_TRUE(info.path.empty());
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.sampleRate, 44100);
        EXPECT_EQ(info.contentStart, 0);
    }
}

}  // namespace single_recorder_music_test
