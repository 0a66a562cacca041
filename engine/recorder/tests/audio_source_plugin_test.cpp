// The audio source plugin over real parts: pushed PCM from ffmpeg stamped at each frame's own
// rate and passed on byte for byte while the plugin's clock follows it; muted silence paced
// against a stepped clock by a delayed task (so messages are handled while frames wait); a WAV
// file served through the plugin's private audio pool, looped, and compared with ffmpeg's
// -stream_loop; and the answers to bad data and to every message in every state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "engine/recorder/AudioSourceMessages.h"
#include "engine/recorder/AudioSourcePlugin.h"
#include "engine/recorder/tests/support/audio_source_test_support.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {
namespace audio_source_plugin_test {

constexpr int32_t kSinkId = 10;
constexpr int64_t kPacingStart = 7000000;  // the stepped clock does not start at 0
constexpr int64_t kSilentFrameUs = 1024LL * 1000000 / 44100;

using audio_source_test::FrameSink;
using audio_source_test::SteppedPacing;

std::vector<uint8_t> FfmpegPcm(const std::string& lavfi, int rate, int channels) {
    const testkit::CommandResult r = testkit::RunCommand(testkit::FfmpegCommand(
        "-f lavfi -i " + testkit::ShellQuote(lavfi) + " -ar " + std::to_string(rate) + " -ac " +
        std::to_string(channels) + " -f s16le -"));
    return std::vector<uint8_t>(r.output.begin(), r.output.end());
}

RefPtr<AudioFrame> S16Frame(const uint8_t* bytes, size_t size, int rate, int channels) {
    RefPtr<AudioFrame> f =
        AudioFrame::CreateWithSize(static_cast<int32_t>(size), rate, channels, kSoundFormatS16, -1);
    std::memcpy(f->payload(), bytes, size);
    return f;
}

std::shared_ptr<AudioPoolPluginGetAudioFrameMsg> Request(int64_t pts, int32_t source = 3) {
    return std::make_shared<AudioPoolPluginGetAudioFrameMsg>(99, source, 0, pts, 0);
}

class AudioSourcePluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sink_ = std::make_shared<FrameSink>(core_.get(), kSinkId);
        ASSERT_EQ(sink_->CommonInit(), 0);
        plugin_ = std::make_shared<AudioSourcePlugin>(
            core_.get(), AudioSourcePlugin::kRecorderPluginId, -1, pacing_.Hooks());
        ASSERT_EQ(plugin_->CommonInit(), 0);
        plugin_->SetClock(clock_);
        ASSERT_EQ(core_->LinkSourceDest(plugin_, sink_, nullptr), 0);
        plugin_->Flush();
        ASSERT_EQ(plugin_->GetStatus().destinations, 1u);
    }
    void TearDown() override {
        plugin_->CommonUninit();
        sink_->CommonUninit();
        core_->UnInit();
    }
    int32_t Send(const std::shared_ptr<PluginMsg>& msg) { return plugin_->SendMsg(msg, true); }
    void Play() {
        ASSERT_EQ(PluginHelper::Prepare(plugin_, true), 0);
        ASSERT_EQ(PluginHelper::Play(plugin_, true), 0);
        ASSERT_EQ(plugin_->state(), TesqoPlugin::kStatePlaying);
    }

    SteppedPacing pacing_{kPacingStart};
    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<Clock> clock_ = std::make_shared<Clock>();
    std::shared_ptr<FrameSink> sink_;
    std::shared_ptr<AudioSourcePlugin> plugin_;
};

// Pushed PCM keeps its bytes; each frame's pts is the time of the samples before it at that
// frame's own rate (a change of rate continues from where the last rate ended), and the clock
// advances by every frame's duration.
TEST_F(AudioSourcePluginTest, PushedFramesAreStampedAtTheirOwnRateAndPassedOnUnchanged) {
    struct Segment {
        int rate;
        int channels;
        int samples_per_frame;
        double seconds;
    };
    const std::vector<std::vector<Segment>> cases = {
        {{44100, 1, 1024, 5.0}},
        {{48000, 2, 960, 2.0}},
        {{22050, 1, 441, 1.0}},
        {{48000, 2, 960, 1.0}, {44100, 1, 1024, 1.0}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        Play();
        clock_->UpdatePlayedTime(0);
        const size_t first = sink_->count();
        std::vector<uint8_t> input;
        std::vector<int64_t> expected_pts;
        int64_t base_us = 0;
        int64_t duration_sum = 0;
        for (const Segment& s : cases[c]) {
            const std::vector<uint8_t> pcm =
                FfmpegPcm("aevalsrc=0.5*sin(2*PI*(300+400*t)*t):s=" + std::to_string(s.rate) +
                              ":d=" + std::to_string(s.seconds),
                          s.rate, s.channels);
            ASSERT_FALSE(pcm.empty());
            const size_t frame_bytes = size_t(s.samples_per_frame) * s.channels * 2;
            int64_t samples = 0;
            for (size_t at = 0; at < pcm.size(); at += frame_bytes) {
                const size_t n = std::min(frame_bytes, pcm.size() - at);
                RefPtr<AudioFrame> f = S16Frame(pcm.data() + at, n, s.rate, s.channels);
                duration_sum += f->GetDuration();
                expected_pts.push_back(base_us + samples * 1000000 / s.rate);
                samples += int64_t(n / (s.channels * 2));
                ASSERT_EQ(
                    plugin_->SendData(std::make_shared<AddAudioFrameData>(std::move(f)), true), 0);
            }
            base_us += samples * 1000000 / s.rate;
            input.insert(input.end(), pcm.begin(), pcm.end());
        }
        const auto frames = sink_->frames();
        ASSERT_EQ(frames.size() - first, expected_pts.size());
        std::vector<uint8_t> output;
        for (size_t i = 0; i < expected_pts.size(); ++i) {
            const AudioFrame& f = *frames[first + i]->frame();
            ASSERT_EQ(f.pts, expected_pts[i]) << "frame " << i;
            output.insert(output.end(), f.payload(), f.payload() + f.payloadSize());
        }
        EXPECT_TRUE(output == input) << "output bytes differ from the input";
        EXPECT_EQ(clock_->GetPlayedTime(), duration_sum);
        // The clock is the recording's time: within one frame of the stamped end.
        EXPECT_LE(std::llabs(clock_->GetPlayedTime() - base_us), 23220);
        ASSERT_EQ(PluginHelper::Pause(plugin_, true), 0);
        ASSERT_EQ(PluginHelper::Stop(plugin_, true), 0);
    }
}

// A new play starts the stamps at 0 again; muted, pushed frames are dropped and the clock stands.
TEST_F(AudioSourcePluginTest, PlayRestartsStampsAndMuteDropsPushedFrames) {
    const std::vector<uint8_t> pcm(4096, 1);
    auto push = [&] {
        return plugin_->SendData(
            std::make_shared<AddAudioFrameData>(S16Frame(pcm.data(), pcm.size(), 44100, 1)), true);
    };
    Play();
    ASSERT_EQ(push(), 0);
    ASSERT_EQ(push(), 0);
    ASSERT_EQ(PluginHelper::Pause(plugin_, true), 0);
    ASSERT_EQ(PluginHelper::Play(plugin_, true), 0);
    ASSERT_EQ(push(), 0);
    auto frames = sink_->frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1]->frame()->pts, 2048LL * 1000000 / 44100);
    EXPECT_EQ(frames[2]->frame()->pts, 0);

    ASSERT_EQ(PluginHelper::Pause(plugin_, true), 0);
    ASSERT_EQ(Send(std::make_shared<AudioSourceRecordMuteMsg>(true)), 0);
    ASSERT_EQ(PluginHelper::Play(plugin_, true), 0);
    const int64_t clock_before = clock_->GetPlayedTime();
    ASSERT_EQ(push(), 0);
    EXPECT_EQ(sink_->count(), 3u);
    EXPECT_EQ(clock_->GetPlayedTime(), clock_before);
}

// Muted without a file, a consumer asking continuously gets 1024-sample silent frames no earlier
// than the first request's time plus the samples served: 2 s of stepped clock give 87 frames
// (k x 23219.95 µs <= 2 s), a jump of the clock releases all frames due at once, and a message
// sent while frames wait is answered without the clock moving.
TEST_F(AudioSourcePluginTest, MutedRequestsArePacedByADelayedTask) {
    ASSERT_EQ(Send(std::make_shared<AudioSourceRecordMuteMsg>(true)), 0);
    Play();
    clock_->UpdatePlayedTime(0);
    constexpr int kRequests = 200;
    for (int k = 0; k < kRequests; ++k) {
        ASSERT_EQ(plugin_->SendMsg(Request(k * kSilentFrameUs + 5), false), 0);
    }
    plugin_->Flush();
    EXPECT_EQ(sink_->count(), 1u) << "the first frame is due at once";

    for (int64_t t = 0; t <= 2000000; t += 10000) {
        pacing_.AdvanceTo(kPacingStart + t, *plugin_);
        if (t == 1000000) {
            const size_t waiting = plugin_->GetStatus().pendingSilence;
            EXPECT_GT(waiting, 0u);
            EXPECT_EQ(Send(std::make_shared<AudioSourceTempoMsg>(2.0)),
                      AudioSourcePlugin::kErrWrongState);
            EXPECT_EQ(plugin_->GetStatus().pendingSilence, waiting);
            EXPECT_EQ(pacing_.now(), kPacingStart + t);
        }
        // Never a frame before its due time.
        const size_t n = sink_->count();
        ASSERT_LE(int64_t(n - 1) * 1024 * 1000000 / 44100, t) << "at " << t;
    }
    EXPECT_NEAR(double(sink_->count()), 86.0, 1.0);
    EXPECT_EQ(sink_->count(), 87u);

    pacing_.AdvanceTo(kPacingStart + 3000000, *plugin_);
    EXPECT_EQ(sink_->count(), 130u);
    const auto frames = sink_->frames();
    int64_t duration_sum = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const AudioFrame& f = *frames[k]->frame();
        ASSERT_EQ(f.pts, int64_t(k) * 1024 * 1000000 / 44100) << "frame " << k;
        ASSERT_EQ(frames[k]->point, int64_t(k) * kSilentFrameUs + 5);
        ASSERT_EQ(frames[k]->vid, 3);
        ASSERT_EQ(f.sampleRate, 44100);
        ASSERT_EQ(f.channels, 1);
        ASSERT_EQ(f.GetSampleCount(), 1024u);
        ASSERT_TRUE(std::all_of(f.payload(), f.payload() + f.payloadSize(),
                                [](uint8_t b) { return b == 0; }));
        duration_sum += f.GetDuration();
    }
    EXPECT_EQ(clock_->GetPlayedTime(), duration_sum);

    // Pause drops the waiting requests; the next play paces from a new origin.
    ASSERT_EQ(PluginHelper::Pause(plugin_, true), 0);
    EXPECT_EQ(plugin_->GetStatus().pendingSilence, 0u);
    pacing_.AdvanceTo(kPacingStart + 9000000, *plugin_);
    EXPECT_EQ(sink_->count(), 130u);
    ASSERT_EQ(PluginHelper::Play(plugin_, true), 0);
    ASSERT_EQ(plugin_->SendMsg(Request(0), false), 0);
    ASSERT_EQ(plugin_->SendMsg(Request(1), false), 0);
    pacing_.AdvanceTo(kPacingStart + 9000000, *plugin_);
    ASSERT_EQ(sink_->count(), 131u);
    EXPECT_EQ(sink_->frames().back()->frame()->pts, 0);
    pacing_.AdvanceTo(kPacingStart + 9000000 + kSilentFrameUs + 1, *plugin_);
    EXPECT_EQ(sink_->count(), 132u);
}

// The default pacing runs on the plugin's own timers: the frames come, and stop un-arms them.
TEST(AudioSourcePluginTimers, DefaultPacingReleasesFramesAndStopsCleanly) {
    auto core = std::make_shared<MicroCoreHandler>();
    auto sink = std::make_shared<FrameSink>(core.get(), kSinkId);
    ASSERT_EQ(sink->CommonInit(), 0);
    auto plugin = std::make_shared<AudioSourcePlugin>(core.get(), 8, -1);
    ASSERT_EQ(plugin->CommonInit(), 0);
    plugin->SetClock(std::make_shared<Clock>());
    ASSERT_EQ(core->LinkSourceDest(plugin, sink, nullptr), 0);
    ASSERT_EQ(plugin->SendMsg(std::make_shared<AudioSourceRecordMuteMsg>(true), true), 0);
    ASSERT_EQ(PluginHelper::Prepare(plugin, true), 0);
    ASSERT_EQ(PluginHelper::Play(plugin, true), 0);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(plugin->SendMsg(Request(k * kSilentFrameUs), false), 0);
    EXPECT_TRUE(testkit::WaitUntil([&] { return sink->count() == 4; }));
    for (int k = 0; k < 50; ++k) ASSERT_EQ(plugin->SendMsg(Request(k * kSilentFrameUs), false), 0);
    ASSERT_EQ(PluginHelper::Stop(plugin, true), 0);
    EXPECT_EQ(plugin->GetStatus().pendingSilence, 0u);
    plugin->CommonUninit();
    sink->CommonUninit();
    core->UnInit();
}

class AudioSourceFileTest : public AudioSourcePluginTest {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        wav_ = dir_->File("one.wav");
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i \"aevalsrc=0.6*sin(2*PI*(200+900*t)*t):s=44100:d=1\" -c:a pcm_s16le " +
            testkit::ShellQuote(wav_)));
        const testkit::CommandResult r = testkit::RunCommand(testkit::FfmpegCommand(
            "-stream_loop 2 -i " + testkit::ShellQuote(wav_) + " -f s16le -ac 1 -"));
        looped_.resize(r.output.size() / 2);
        std::memcpy(looped_.data(), r.output.data(), looped_.size() * 2);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::vector<int16_t> Samples(const AudioFrame& f) {
        const auto* p = reinterpret_cast<const int16_t*>(f.payload());
        return std::vector<int16_t>(p, p + f.payloadSize() / 2);
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    static std::string wav_;
    static std::vector<int16_t> looped_;
};
std::unique_ptr<testkit::TempDir> AudioSourceFileTest::dir_;
std::string AudioSourceFileTest::wav_;
std::vector<int16_t> AudioSourceFileTest::looped_;

double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t n) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (size_t i = 0; i < n; ++i) {
        sa += a[i];
        sb += b[i];
        saa += double(a[i]) * a[i];
        sbb += double(b[i]) * b[i];
        sab += double(a[i]) * b[i];
    }
    const double cov = sab - sa * sb / n;
    return cov / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
}

// 3 s of requests over a 1 s file, each asking where the last answer ended: the answers join
// into ffmpeg's -stream_loop 2 of the file, each carrying its request's time and source id.
TEST_F(AudioSourceFileTest, ServesTheFileLoopedAtTheRequestedTimes) {
    ASSERT_EQ(Send(std::make_shared<AudioSourceConfigMsg>(wav_, 0, 1000000, 3000000)), 0);
    const AudioSourcePlugin::Status s = plugin_->GetStatus();
    EXPECT_EQ(s.mode, 1u);
    EXPECT_TRUE(s.hasPool);
    Play();
    std::vector<int16_t> served;
    int64_t samples = 0;
    while (samples < 3 * 44100) {
        const int64_t pts = samples * 1000000 / 44100;
        const size_t before = sink_->count();
        ASSERT_EQ(Send(Request(pts, 5)), 0);
        ASSERT_TRUE(testkit::WaitUntil([&] { return sink_->count() == before + 1; }))
            << "no answer at " << pts;
        const auto answer = sink_->frames().back();
        ASSERT_EQ(answer->point, pts);
        ASSERT_EQ(answer->vid, 5);
        const AudioFrame& f = *answer->frame();
        ASSERT_EQ(f.pts, pts);
        ASSERT_EQ(f.channels, 1);
        ASSERT_EQ(f.sampleRate, 44100);
        const std::vector<int16_t> got = Samples(f);
        ASSERT_FALSE(got.empty());
        served.insert(served.end(), got.begin(), got.end());
        samples += int64_t(got.size());
    }
    ASSERT_GE(looped_.size(), size_t(3 * 44100));
    const size_t n = std::min(served.size(), looped_.size());
    EXPECT_GE(n, size_t(3 * 44100));
    EXPECT_GE(Correlation(served, looped_, n), 0.999);
    // The clock belongs to the recording's master, not to a file's answers.
    EXPECT_EQ(clock_->GetPlayedTime(), 0);
}

// Two requests waiting at once: each answer carries its own request's time (a FIFO, not one
// slot), past the end of the file the pool is asked for the time modulo the span, and while
// muted the pool's answers are consumed and dropped.
TEST_F(AudioSourceFileTest, WaitingRequestsKeepTheirOwnTimes) {
    ASSERT_EQ(Send(std::make_shared<AudioSourceConfigMsg>(wav_, 0, 1000000, 0)), 0);
    Play();
    // One answer alone gives the length of the pool's frames.
    ASSERT_EQ(Send(Request(3000000, 7)), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return sink_->count() == 1; }));
    const int64_t length = int64_t(Samples(*sink_->frames()[0]->frame()).size());
    ASSERT_GT(length, 0);
    const std::vector<int64_t> starts = {length, 2 * length};  // samples into the file
    std::vector<int64_t> times;
    for (int64_t at : starts) times.push_back(2000000 + at * 1000000 / 44100 + 1);
    for (int64_t t : times) ASSERT_EQ(plugin_->SendMsg(Request(t, 7), false), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return sink_->count() == 3; }));
    const auto frames = sink_->frames();
    for (size_t i = 0; i < times.size(); ++i) {
        const auto& answer = frames[i + 1];
        EXPECT_EQ(answer->point, times[i]);
        EXPECT_EQ(answer->frame()->pts, times[i]);
        const std::vector<int16_t> got = Samples(*answer->frame());
        ASSERT_GE(looped_.size(), size_t(starts[i]) + got.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), looped_.begin() + starts[i]))
            << "answer " << i << " is not the file's samples from " << starts[i];
    }
    EXPECT_EQ(plugin_->GetStatus().pendingFileRequests, 0u);

    ASSERT_EQ(PluginHelper::Pause(plugin_, true), 0);
    ASSERT_EQ(Send(std::make_shared<AudioSourceRecordMuteMsg>(true)), 0);
    ASSERT_EQ(PluginHelper::Play(plugin_, true), 0);
    ASSERT_EQ(Send(Request(0)), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return plugin_->GetStatus().pendingFileRequests == 0; }));
    EXPECT_EQ(sink_->count(), 3u);

    // An empty path releases the pool and returns to pushed audio.
    ASSERT_EQ(PluginHelper::Pause(plugin_, true), 0);
    ASSERT_EQ(Send(std::make_shared<AudioSourceConfigMsg>("", 0, 0, 0)), 0);
    EXPECT_EQ(plugin_->GetStatus().mode, 0u);
    EXPECT_FALSE(plugin_->GetStatus().hasPool);
}

// A file configuration whose span cannot be served is refused and changes nothing; so is one
// sent while playing.
TEST_F(AudioSourceFileTest, UnservableConfigurationsChangeNothing) {
    ASSERT_EQ(Send(std::make_shared<AudioSourceConfigMsg>(wav_, 0, 1000000, 0)), 0);
    struct Case {
        int64_t start;
        int64_t duration;
    };
    for (const Case& c : {Case{0, 0}, Case{0, -1000}, Case{-1, 500000}}) {
        EXPECT_EQ(Send(std::make_shared<AudioSourceConfigMsg>(wav_, c.start, c.duration, 0)),
                  AudioSourcePlugin::kErrBadArgument)
            << c.start << " " << c.duration;
        const AudioSourcePlugin::Status s = plugin_->GetStatus();
        EXPECT_EQ(s.mode, 1u);
        EXPECT_TRUE(s.hasPool);
        EXPECT_EQ(s.fileDuration, 1000000);
    }
    Play();
    EXPECT_EQ(Send(std::make_shared<AudioSourceConfigMsg>("", 0, 0, 0)),
              AudioSourcePlugin::kErrWrongState);
    EXPECT_EQ(plugin_->GetStatus().mode, 1u);
}

// Every message in every state: configuration, mute and tempo only outside playing; a tempo that
// is not a finite number above 0 is refused and leaves the tempo alone; a frame request without
// file or mute gets -4; pushed data only while playing.
TEST_F(AudioSourcePluginTest, MessagesAndDataInEveryState) {
    testkit::UmbLogCapture log;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<std::shared_ptr<PluginMsg>()> msg;
        int32_t outside_play;
    };
    const std::vector<Case> cases = {
        {"config", [] { return std::make_shared<AudioSourceConfigMsg>("", 0, 0, 0); }, 0},
        {"mute", [] { return std::make_shared<AudioSourceRecordMuteMsg>(false); }, 0},
        {"tempo 1.5", [] { return std::make_shared<AudioSourceTempoMsg>(1.5); }, 0},
        {"tempo 0", [] { return std::make_shared<AudioSourceTempoMsg>(0.0); }, -2},
        {"tempo -1", [] { return std::make_shared<AudioSourceTempoMsg>(-1.0); }, -2},
        {"tempo nan", [nan] { return std::make_shared<AudioSourceTempoMsg>(nan); }, -2},
        {"tempo inf", [inf] { return std::make_shared<AudioSourceTempoMsg>(inf); }, -2},
        {"request", [] { return Request(0); }, -4},
    };
    const std::vector<uint8_t> pcm(2048, 3);
    auto push = [&] {
        return plugin_->SendData(
            std::make_shared<AddAudioFrameData>(S16Frame(pcm.data(), pcm.size(), 44100, 1)), true);
    };
    auto check_all = [&](uint32_t state) {
        SCOPED_TRACE("state " + std::to_string(state));
        ASSERT_EQ(plugin_->state(), state);
        const bool playing = state == TesqoPlugin::kStatePlaying;
        for (const Case& c : cases) {
            const bool state_bound = std::string(c.name) != "request";
            const int32_t expected =
                playing && state_bound ? AudioSourcePlugin::kErrWrongState : c.outside_play;
            EXPECT_EQ(Send(c.msg()), expected) << c.name;
        }
        EXPECT_EQ(plugin_->GetStatus().tempo, playing ? 1.0 : 1.5);
        EXPECT_EQ(push(), playing ? 0 : AudioSourcePlugin::kErrWrongState);
    };
    check_all(TesqoPlugin::kStateInitialised);
    ASSERT_EQ(PluginHelper::Prepare(plugin_, true), 0);
    check_all(TesqoPlugin::kStatePrepared);
    ASSERT_EQ(Send(std::make_shared<AudioSourceTempoMsg>(1.0)), 0);
    ASSERT_EQ(PluginHelper::Play(plugin_, true), 0);
    check_all(TesqoPlugin::kStatePlaying);
    ASSERT_EQ(PluginHelper::Stop(plugin_, true), 0);
    check_all(TesqoPlugin::kStateInitialised);
    EXPECT_TRUE(log.Contains("OnMsg(AudioSourceTempoMsg): wrong state"));
    EXPECT_TRUE(log.Contains("GetAudioFrame: mode 0 is not support pullData"));
    EXPECT_EQ(sink_->count(), 1u);
}

// Data that is not an audio frame, a frame with a format that has no sample size, and a frame
// ending inside a sample frame are refused with a code and a log line; nothing is sent and the
// clock stands.
TEST_F(AudioSourcePluginTest, BadDataIsRefused) {
    testkit::UmbLogCapture log;
    Play();
    struct Case {
        const char* name;
        std::shared_ptr<PluginData> data;
        int32_t code;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"null", nullptr, AudioSourcePlugin::kErrDataType, "DataProcess: data type error"},
        {"foreign", std::make_shared<UgcPluginData>(2), AudioSourcePlugin::kErrDataType,
         "DataProcess: data type error"},
        {"no frame", std::make_shared<AddAudioFrameData>(std::shared_ptr<AudioFrame>()),
         AudioSourcePlugin::kErrDataType, "DataProcess: data type error"},
        {"no channels",
         std::make_shared<AddAudioFrameData>(AudioFrame::CreateWithSize(64, 44100, 0, 1, 0)),
         AudioSourcePlugin::kErrBadArgument, "DataProcess: bad audio format"},
        {"no rate", std::make_shared<AddAudioFrameData>(AudioFrame::CreateWithSize(64, 0, 1, 1, 0)),
         AudioSourcePlugin::kErrBadArgument, "DataProcess: bad audio format"},
        {"unknown format",
         std::make_shared<AddAudioFrameData>(AudioFrame::CreateWithSize(64, 44100, 1, 99, 0)),
         AudioSourcePlugin::kErrBadArgument, "DataProcess: bad audio format"},
        {"partial stereo sample",
         std::make_shared<AddAudioFrameData>(AudioFrame::CreateWithSize(4094, 44100, 2, 1, 0)),
         AudioSourcePlugin::kErrBadArgument, "DataProcess: partial sample frame"},
        {"partial mono sample",
         std::make_shared<AddAudioFrameData>(AudioFrame::CreateWithSize(2047, 44100, 1, 1, 0)),
         AudioSourcePlugin::kErrBadArgument, "DataProcess: partial sample frame"},
    };
    for (const Case& c : cases) {
        log.Clear();
        EXPECT_EQ(plugin_->SendData(c.data, true), c.code) << c.name;
        EXPECT_TRUE(log.Contains(c.line)) << c.name;
    }
    EXPECT_EQ(Send(nullptr), 0);
    EXPECT_EQ(sink_->count(), 0u);
    EXPECT_EQ(clock_->GetPlayedTime(), 0);
}

// Links: a destination is added once however often it is linked, and removing the link removes
// it by id; un-initialising a plugin that serves a file takes its pool down.
TEST_F(AudioSourceFileTest, LinksAndTeardown) {
    EXPECT_EQ(core_->LinkSourceDest(plugin_, sink_, nullptr), -1);
    plugin_->Flush();
    EXPECT_EQ(plugin_->GetStatus().destinations, 1u);
    ASSERT_EQ(core_->UnLinkSourceDest(plugin_, sink_, nullptr), 0);
    plugin_->Flush();
    EXPECT_EQ(plugin_->GetStatus().destinations, 0u);

    auto core = std::make_shared<MicroCoreHandler>();
    auto other = std::make_shared<AudioSourcePlugin>(core.get(), 8, -1);
    ASSERT_EQ(other->CommonInit(), 0);
    ASSERT_EQ(other->SendMsg(std::make_shared<AudioSourceConfigMsg>(wav_, 0, 1000000, 0), true), 0);
    other->CommonUninit();
    other.reset();
    core->UnInit();
}

}  // namespace audio_source_plugin_test
}  // namespace
}  // namespace zerivo::nerbo
