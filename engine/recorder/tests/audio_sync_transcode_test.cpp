// AudioSyncTranscode over the real transcoder (a span of an MP3 tone sweep against ffmpeg's own
// cut: length, level and samples) and over a scripted transcoder: each way a run can end (exit,
// error then exit, an end reported inside Start, Init or Start refused, no end at all) with its
// result, the transcoder calls made and the log line, the record handed to Init, and a call after a
// failed one.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/recorder/AudioSyncTranscode.h"
#include "engine/tools/transcode/ITranscodeV2.h"
#include "engine/tools/transcode/TranscodeProperty.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace audio_sync_transcode_test {

using zerivo::nerbo::AudioSyncTranscode;
using zerivo::nerbo::kAudioSyncTranscodeTimedOut;
using namespace std::chrono_literals;

constexpr int32_t kExit = 1;  // a script step that calls on_exit; other steps are on_error codes

// What one run of the scripted transcoder does.
struct Script {
    int32_t init = 0;
    int32_t start = 0;
    std::vector<int32_t> steps;  // callbacks in order, on a thread of their own
    bool stepsInsideStart = false;
};

// A transcoder that plays one script per Init and records the calls it gets.
class ScriptedTranscoder : public Ob::ITranscodeV2 {
  public:
    explicit ScriptedTranscoder(std::vector<Script> scripts) : scripts_(std::move(scripts)) {}
    ~ScriptedTranscoder() override { Join(); }

    int32_t Init(const Ob::TranscodeProperty* property) override {
        Note("Init");
        property_ = *property;
        input_ = property->inputPath;
        output_ = property->outputPath;
        script_ = run_ < scripts_.size() ? scripts_[run_] : Script{};
        ++run_;
        return script_.init;
    }
    int32_t Start() override {
        Note("Start");
        if (script_.start != 0) return script_.start;
        if (script_.stepsInsideStart) {
            Play();
        } else if (!script_.steps.empty()) {
            thread_ = std::thread([this] { Play(); });
        }
        return 0;
    }
    void Pause() override {}
    void Stop() override {
        Note("Stop");
        Join();
    }
    void Uninit() override {
        Note("Uninit");
        Join();
    }
    int32_t SetParam(int32_t, int32_t) override { return 0; }
    int64_t GetDuration() override { return -1; }

    std::string Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    const Ob::TranscodeProperty& property() const { return property_; }
    const std::string& input() const { return input_; }
    const std::string& output() const { return output_; }

  private:
    void Note(const char* call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_ += calls_.empty() ? call : std::string(" ") + call;
    }
    void Play() {
        for (const int32_t step : script_.steps) {
            if (step == kExit) {
                property_.cb->on_exit();
            } else {
                property_.cb->on_error(step);
            }
        }
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    std::vector<Script> scripts_;
    size_t run_ = 0;
    Script script_;
    Ob::TranscodeProperty property_;
    std::string input_;
    std::string output_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string calls_;
};

struct EndCase {
    const char* name;
    Script script;
    std::chrono::milliseconds waitLimit;
    int32_t result;
    const char* calls;
    const char* logLine;  // a line of tag "AudioSyncTranscode" that must be there once
};

TEST(AudioSyncTranscodeTest, EachWayARunEndsGivesItsResult) {
    const EndCase cases[] = {
        {"exit", {0, 0, {kExit}}, 60s, 0, "Init Start Stop Uninit", "on_exit"},
        {"error then exit", {0, 0, {-5, kExit}}, 60s, -5, "Init Start Stop Uninit", "on_error -5"},
        {"exit inside Start", {0, 0, {kExit}, true}, 60s, 0, "Init Start Stop Uninit", "on_exit"},
        {"Init refused",
         {-20003003, 0, {kExit}},
         60s,
         -20003003,
         "Init Uninit",
         "AudioSyncTranscode transcode failed, in.mp3 out.m4a 2000000 5000000"},
        {"Start refused",
         {0, -4, {kExit}},
         60s,
         -4,
         "Init Start Stop Uninit",
         "AudioSyncTranscode start failed ret -4, in.mp3 out.m4a 2000000 5000000"},
        {"no end",
         {0, 0, {}},
         50ms,
         kAudioSyncTranscodeTimedOut,
         "Init Start Stop Uninit",
         "AudioSyncTranscode timed out after 50 ms, in.mp3 out.m4a 2000000 5000000"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UmbLogCapture log;
        auto owned = std::make_unique<ScriptedTranscoder>(std::vector<Script>{c.script});
        ScriptedTranscoder* transcoder = owned.get();
        AudioSyncTranscode ast(std::move(owned), c.waitLimit);
        EXPECT_EQ(ast.Transcode("in.mp3", "out.m4a", 2'000'000, 5'000'000), c.result);
        EXPECT_EQ(transcoder->Calls(), c.calls);
        EXPECT_EQ(log.Count("AudioSyncTranscode", c.logLine), 1u) << log.Tail(10);
    }
}

TEST(AudioSyncTranscodeTest, InitGetsAnAudioOnlyWindowAndACallAfterAFailureStartsAfresh) {
    auto owned = std::make_unique<ScriptedTranscoder>(
        std::vector<Script>{{0, 0, {-5, kExit}}, {0, 0, {kExit}}});
    ScriptedTranscoder* transcoder = owned.get();
    AudioSyncTranscode ast(std::move(owned));
    EXPECT_EQ(ast.Transcode("music.mp3", "dir/bg.m4a", 2'000'000, 5'000'000), -5);
    const Ob::TranscodeProperty& p = transcoder->property();
    EXPECT_EQ(transcoder->input(), "music.mp3");
    EXPECT_EQ(transcoder->output(), "dir/bg.m4a");
    EXPECT_EQ(p.cb, &ast);
    EXPECT_EQ(p.reportId, -1);
    EXPECT_TRUE(p.excludeClips.empty());
    EXPECT_TRUE(p.needa);
    EXPECT_FALSE(p.needv);
    EXPECT_EQ(p.startT, 2'000'000);
    EXPECT_EQ(p.endT, 5'000'000);
    EXPECT_EQ(p.cropMode, 1);
    EXPECT_EQ(p.crop_x | p.crop_y | p.crop_width | p.crop_height, 0);
    EXPECT_EQ(p.output_width | p.output_height, 0);
    EXPECT_TRUE(p.useHWDecoder);
    EXPECT_FALSE(p.reserved0);
    EXPECT_TRUE(p.reserved1);
    // The error of the first run does not stick to the second.
    EXPECT_EQ(ast.Transcode("music.mp3", "dir/bg.m4a", 0, 1'000'000), 0);
    EXPECT_EQ(transcoder->Calls(), "Init Start Stop Uninit Init Start Stop Uninit");
}

// The overall RMS level in dB of the audio that `args` (ffmpeg input options) read; NaN when
// ffmpeg prints none.
double RmsDb(const std::string& args) {
    const auto run = testkit::RunCommand(
        "ffmpeg -hide_banner -nostdin " + args + " -af astats=measure_perchannel=none -f null -",
        true);
    static const std::regex kRms(R"(RMS level dB: (-?[0-9.]+))");
    std::smatch m;
    return std::regex_search(run.output, m, kRms) ? std::stod(m[1]) : std::nan("");
}

TEST(AudioSyncTranscodeTest, ASpanOfAnMp3BecomesAacThatMatchesFfmpegsCut) {
    testkit::TempDir dir;
    // A rising sweep that also grows louder: another span would have another level.
    const std::string music = dir.File("sweep.mp3");
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i \"aevalsrc='0.9*(0.1+t/30)*sin(2*PI*(200*t+40*t*t))':s=44100:d=30\" "
        "-c:a libmp3lame -b:a 128k " +
        testkit::ShellQuote(music)));
    AudioSyncTranscode ast;
    // A failed call first: the next one on the same object is not affected by it.
    const std::string missing = dir.File("missing.mp3");
    const std::string out = dir.File("span.m4a");
    EXPECT_NE(ast.Transcode(missing, out, 2'000'000, 5'000'000), 0);
    EXPECT_NE(::access(out.c_str(), F_OK), 0);

    ASSERT_EQ(ast.Transcode(music, out, 2'000'000, 5'000'000), 0);
    const auto probe = testkit::FfprobeJson("-show_streams", out);
    ASSERT_TRUE(probe.IsObject() && probe.HasMember("streams"));
    const auto& streams = probe["streams"].GetArray();
    ASSERT_EQ(streams.Size(), 1u);
    EXPECT_STREQ(streams[0]["codec_name"].GetString(), "aac");
    // The transcoder keeps the last input packet that starts inside the window whole: the span
    // may run on by up to one MP3 frame (1152 samples) besides the AAC frame rounding.
    const double seconds = std::stod(streams[0]["duration"].GetString());
    constexpr double kAacFrameS = 1024.0 / 44100.0;
    constexpr double kMp3FrameS = 1152.0 / 44100.0;
    EXPECT_GE(seconds, 3.0 - kAacFrameS);
    EXPECT_LE(seconds, 3.0 + kAacFrameS + kMp3FrameS);

    const double wantDb = RmsDb("-ss 2 -t 3 -i " + testkit::ShellQuote(music));
    const double gotDb = RmsDb("-i " + testkit::ShellQuote(out));
    const double beforeDb = RmsDb("-ss 1 -t 3 -i " + testkit::ShellQuote(music));
    ASSERT_FALSE(std::isnan(wantDb) || std::isnan(gotDb));
    EXPECT_NEAR(gotDb, wantDb, 0.5);
    // The level tells the span: one second earlier is clearly quieter.
    EXPECT_GT(wantDb - beforeDb, 1.0);

    // Sample for sample where ffmpeg puts the span (an MP3 starts with a stated encoder delay).
    const std::string got = dir.File("got.raw");
    const std::string cut = dir.File("want.raw");
    ASSERT_TRUE(testkit::FfmpegAll(
        {"-i " + testkit::ShellQuote(out) + " -f s16le " + testkit::ShellQuote(got),
         "-i " + testkit::ShellQuote(music) + " -af atrim=2:5 -f s16le " +
             testkit::ShellQuote(cut)}));
    const auto run = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython(),
                               "engine/recorder/tests/py/multi_audio_correlate.py") +
        " " + testkit::ShellQuote(got) + " " + testkit::ShellQuote(cut));
    size_t samples = 0;
    double r = 0;
    int lag = 99;
    std::istringstream(run.output) >> samples >> r >> lag;
    EXPECT_GE(samples, 3u * 44100 - 1024) << run.output;
    EXPECT_GE(r, 0.99) << run.output;
    EXPECT_EQ(lag, 0) << run.output;
}

}  // namespace audio_sync_transcode_test
