// The multi audio source plugin over real parts: a WAV file source served by the real audio pool
// stays 100 ms ahead of the recording time and loops like ffmpeg's -stream_loop; an MP3 source
// opens with its first audible samples; stopped sources
// give 10 ms silent frames up to the recording time (and up to the lead past the maximum
// duration); the path table and echo-cancellation wiring seen at probe plugins and at the real
// per-source process plugins; a pool that never answers; bad input in every state.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/audio/AudioProcessOption.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/AudioRenderPlugin.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/recorder/AudioSourceEntry.h"
#include "engine/recorder/MultiAudioSourceLinkConfig.h"
#include "engine/recorder/MultiAudioSourceMessages.h"
#include "engine/recorder/MultiAudioSourcePlugin.h"
#include "engine/recorder/RecorderAudioSourceModel.h"
#include "engine/recorder/RecorderAudioTrackLists.h"
#include "engine/recorder/tests/support/TimingSinkPlugin.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {
namespace multi_audio_source_plugin_test {

using recorder_timing_test::TimingSinkPlugin;
using Status = MultiAudioSourcePlugin::Status;
using SourceStatus = MultiAudioSourcePlugin::SourceStatus;

constexpr int32_t kSinkId = 10;
constexpr int64_t kLead = MultiAudioSourcePlugin::kLeadUs;

AudioSourceEntry BufferEntry(int32_t id, int32_t stopped, int32_t rate = 44100,
                             int32_t channels = 1, int32_t format = kSoundFormatS16) {
    AudioSourceEntry e;
    e.id = id;
    e.kind = AudioSourceEntry::kKindBuffer;
    e.stopped = stopped;
    e.sampleRate = rate;
    e.channels = channels;
    e.format = format;
    return e;
}

// A looping track over the first `duration` µs of the file, named `streamId` for the pool.
AudioSourceEntry FileEntry(int32_t id, const std::string& path, int64_t duration,
                           int32_t streamId) {
    AudioSourceEntry e = BufferEntry(id, 0);
    e.kind = AudioSourceEntry::kKindFile;
    auto track = std::make_shared<FileStreamTrack>();
    track->Setup(path, streamId, 0, duration, 0, duration, 0);
    track->mSelfLoop = true;
    track->mTimeEffectList.emplace_back(streamId, TimeEffect::kTypePlain, 0, duration, 0, duration,
                                        1.0f);
    e.track = track;
    return e;
}

AudioProcessOption Volume(int32_t id, float value) {
    AudioProcessOption o;
    o.mId = static_cast<uint32_t>(id);
    o.mType = SET_AUDIO_STREAM_VOL;
    o.mStartTime = 0;
    o.mEndTime = -1;
    o.mParam = value;
    return o;
}

RefPtr<AudioFrame> Tone(int32_t samples, int64_t k) {
    RefPtr<AudioFrame> f = AudioFrame::CreateWithSamples(44100, 1, kSoundFormatS16, samples, -1);
    auto* p = reinterpret_cast<int16_t*>(f->payload());
    for (int32_t i = 0; i < samples; ++i)
        p[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * (k * samples + i) / 44100));
    return f;
}

const SourceStatus* Find(const Status& s, uint32_t id) {
    for (const SourceStatus& src : s.sources)
        if (src.id == id) return &src;
    return nullptr;
}

bool AllBytes(const AudioFrame& f, uint8_t value) {
    return std::all_of(f.payload(), f.payload() + f.payloadSize(),
                       [value](uint8_t b) { return b == value; });
}

class MultiAudioSourceTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (plugin_) plugin_->CommonUninit();
        if (sink_) sink_->CommonUninit();
        core_->UnInit();
    }
    void Make(MultiAudioSourcePlugin::Settings settings) {
        sink_ = std::make_shared<TimingSinkPlugin>(core_.get(), kSinkId);
        ASSERT_EQ(sink_->CommonInit(), 0);
        plugin_ = std::make_shared<MultiAudioSourcePlugin>(
            core_.get(), MultiAudioSourcePlugin::kServicePluginId, -1, std::move(settings));
        ASSERT_EQ(plugin_->CommonInit(), 0);
        plugin_->SetClock(clock_);
        ASSERT_EQ(timeline_->SubscribePlayedTimeNotify(clock_), 0);
        ASSERT_EQ(core_->LinkSourceDest(plugin_, sink_, nullptr), 0);
        plugin_->Flush();
    }
    MultiAudioSourcePlugin::Settings Driven() {
        MultiAudioSourcePlugin::Settings s;
        s.loopPeriodMs = 0;
        return s;
    }
    int32_t Send(const std::shared_ptr<PluginMsg>& msg) { return plugin_->SendMsg(msg, true); }
    int32_t Config(std::vector<AudioSourceEntry> list, int64_t maxDuration = -1) {
        return Send(std::make_shared<AudioSourceListConfigMsg>(maxDuration, std::move(list)));
    }
    void Play() {
        if (plugin_->state() == TesqoPlugin::kStateInitialised)
            ASSERT_EQ(PluginHelper::Prepare(plugin_, true), 0);
        ASSERT_EQ(PluginHelper::Play(plugin_, true), 0);
        ASSERT_EQ(plugin_->state(), TesqoPlugin::kStatePlaying);
    }
    // The timeline moves on; the plugin has seen the time once this returns.
    void At(int64_t t) {
        timeline_->UpdatePlayedTime(t);
        plugin_->Flush();
    }
    int32_t Push(int32_t id, RefPtr<AudioFrame> f) {
        return plugin_->SendData(std::make_shared<AddAudioFrameData>(std::move(f), id), true);
    }
    std::vector<std::shared_ptr<AddAudioFrameData>> FramesOf(int32_t id) const {
        std::vector<std::shared_ptr<AddAudioFrameData>> out;
        for (const auto& d : sink_->DataOf<AddAudioFrameData>())
            if (d->vid == id) out.push_back(d);
        return out;
    }

    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<Clock> timeline_ = std::make_shared<Clock>();
    std::shared_ptr<Clock> clock_ = std::make_shared<Clock>();
    std::shared_ptr<TimingSinkPlugin> sink_;
    std::shared_ptr<MultiAudioSourcePlugin> plugin_;
};

// A WAV as a looping file source, its own loop every 10 ms: after every 10 ms step of the
// recording time the source's audio reaches 100 ms ahead (no more than its last frame further),
// and the first 3 s of what it sent are ffmpeg's loop of the served second, without drift: a 1 s
// file against -stream_loop 2, and a 1.5 s file of which the track serves the first second,
// started 250 ms in by a seek (the pool's frames straddle both the seek point and the loop point).
TEST_F(MultiAudioSourceTest, FileSourceStaysAheadAndLoopsLikeStreamLoop) {
    const std::string python = testkit::ScientificPython();
    ASSERT_FALSE(python.empty()) << "no python3 with numpy and scipy";
    struct Case {
        double fileSeconds;
        int64_t seekUs;
    };
    for (const Case& c : {Case{1.0, 0}, Case{1.5, 250000}}) {
        SCOPED_TRACE("file " + std::to_string(c.fileSeconds) + " s, seek " +
                     std::to_string(c.seekUs));
        testkit::TempDir dir;
        const std::string wav = dir.File("file.wav");
        const std::string second = dir.File("second.wav");
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i \"aevalsrc=0.6*sin(2*PI*(200+900*t)*t):s=44100:d=" +
            std::to_string(c.fileSeconds) + "\" -c:a pcm_s16le " + testkit::ShellQuote(wav)));
        ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(wav) + " -t 1 -c:a pcm_s16le " +
                                    testkit::ShellQuote(second)));
        const std::string loops = c.seekUs > 0 ? "3" : "2";
        ASSERT_TRUE(testkit::Ffmpeg("-stream_loop " + loops + " -i " + testkit::ShellQuote(second) +
                                    " -ss " + std::to_string(c.seekUs / 1e6) +
                                    " -t 3 -f s16le -ac 1 " +
                                    testkit::ShellQuote(dir.File("want.raw"))));
        if (!plugin_) Make({});
        sink_->Clear();
        ASSERT_EQ(Config({FileEntry(1, wav, 1000000, 1)}), 0);
        ASSERT_TRUE(plugin_->GetStatus().hasPool);
        ASSERT_EQ(Send(std::make_shared<AudioSourceSeekMsg>(c.seekUs)), 0);
        Play();
        for (int64_t t = 0; t <= 3000000; t += 10000) {
            At(t);
            int64_t decoded = 0;
            ASSERT_TRUE(testkit::WaitUntil([&] {
                decoded = Find(plugin_->GetStatus(), 1)->decodedTime;
                return decoded >= t + kLead;
            })) << "at "
                << t << " only " << decoded;
            // Asked one frame at a time: never more than the last frame past the lead.
            const auto sent = FramesOf(1);
            ASSERT_FALSE(sent.empty());
            ASSERT_LE(decoded, t + kLead + sent.back()->frame()->GetDuration() + 1) << "at " << t;
        }
        ASSERT_EQ(PluginHelper::Pause(plugin_, true), 0);

        std::vector<uint8_t> got;
        double expected_pts = 0;
        for (const auto& d : FramesOf(1)) {
            const AudioFrame& f = *d->frame();
            ASSERT_EQ(f.sampleRate, 44100);
            ASSERT_EQ(f.channels, 1);
            ASSERT_LE(std::llabs(f.pts - int64_t(std::floor(expected_pts + 1e-6))), 1)
                << "frame " << got.size() / 2;
            expected_pts += f.GetSampleCount() * 1e6 / 44100;
            got.insert(got.end(), f.payload(), f.payload() + f.payloadSize());
        }
        ASSERT_GE(got.size(), size_t(3 * 44100 * 2));
        got.resize(3 * 44100 * 2);
        ASSERT_TRUE(testkit::WriteFileBytes(dir.File("got.raw"), got));
        const testkit::CommandResult r = testkit::RunCommand(
            testkit::PythonCommand(python, "engine/recorder/tests/py/multi_audio_correlate.py") +
            " " + testkit::ShellQuote(dir.File("got.raw")) + " " +
            testkit::ShellQuote(dir.File("want.raw")));
        ASSERT_TRUE(r.ok()) << r.output;
        std::istringstream in(r.output);
        size_t n = 0;
        double corr = 0;
        int lag = 99;
        in >> n >> corr >> lag;
        EXPECT_EQ(n, size_t(3 * 44100));
        EXPECT_GE(corr, 0.999) << r.output;
        EXPECT_EQ(lag, 0) << r.output;
        EXPECT_EQ(Find(plugin_->GetStatus(), 1)->silentFrames, 0u);
    }
}

// An MP3 file source opens with the file's sound, however far the recording time has moved before
// the pool's first answers. Made as the service makes it, its times count from the first audible
// sample (the encoder delay is no part of it): what it sends is ffmpeg's decode from there, with
// no silence. A track from stream time 0 asks first for times before the first decoded frame: the
// empty answers cost a frame of silence each, not the stretch up to the recording time.
TEST_F(MultiAudioSourceTest, Mp3FileSourceStartsWithTheFilesSound) {
    const std::string python = testkit::ScientificPython();
    ASSERT_FALSE(python.empty()) << "no python3 with numpy and scipy";
    testkit::TempDir dir;
    const std::string mp3 = dir.File("music.mp3");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i \"aevalsrc=0.5*sin(2*PI*(200+900*t)*t):s=44100:d=2\" -ac 1 "
                        "-c:a libmp3lame -b:a 192k " +
                        testkit::ShellQuote(mp3)));
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(mp3) + " -t 1 -f s16le -ac 1 " +
                                testkit::ShellQuote(dir.File("want.raw"))));
    RecorderAudioFileSource model(mp3, 0, 1500000, false);
    const AudioSourceEntryPtr made = CreateAudioSource(&model, 1, 1.0f);
    ASSERT_TRUE(made);
    const std::shared_ptr<AudioTrackLists> lists = BuildAudioTrackLists({made}, nullptr, 1.0f);
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->streams.size(), 1u);
    struct Case {
        const char* name;
        AudioSourceEntry entry;
        bool fromFirstSample;  // else: audible within kMaxLeadInUs
    };
    constexpr int64_t kMaxLeadInUs = 50000;
    const Case cases[] = {
        {"as the service makes it", lists->streams[0], true},
        {"from stream time 0", FileEntry(1, mp3, 1500000, 1), false},
    };
    MultiAudioSourcePlugin::Settings settings = Driven();
    settings.poolAnswerTimeoutUs = 0;
    Make(settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink_->Clear();
        ASSERT_EQ(Config({c.entry}), 0);
        Play();
        At(0);
        plugin_->RunQueryLoop();
        constexpr int64_t kLate = 600000;
        At(kLate);
        ASSERT_TRUE(testkit::WaitUntil([&] {
            plugin_->RunQueryLoop();
            return Find(plugin_->GetStatus(), 1)->decodedTime >= kLate + kLead;
        }));
        ASSERT_EQ(PluginHelper::Pause(plugin_, true), 0);
        std::vector<int16_t> got;
        for (const auto& d : FramesOf(1)) {
            const AudioFrame& f = *d->frame();
            const auto* p = reinterpret_cast<const int16_t*>(f.payload());
            got.insert(got.end(), p, p + f.GetSampleCount());
        }
        ASSERT_GE(got.size(), size_t(44100 / 2));
        if (!c.fromFirstSample) {
            const auto audible =
                std::find_if(got.begin(), got.end(), [](int16_t v) { return std::abs(v) > 1000; });
            EXPECT_LT(int64_t(audible - got.begin()), kMaxLeadInUs * 44100 / 1000000);
            continue;
        }
        got.resize(44100 / 2);
        const auto* bytes = reinterpret_cast<const uint8_t*>(got.data());
        ASSERT_TRUE(testkit::WriteFileBytes(dir.File("got.raw"),
                                            std::vector<uint8_t>(bytes, bytes + got.size() * 2)));
        const testkit::CommandResult r = testkit::RunCommand(
            testkit::PythonCommand(python, "engine/recorder/tests/py/multi_audio_correlate.py") +
            " " + testkit::ShellQuote(dir.File("got.raw")) + " " +
            testkit::ShellQuote(dir.File("want.raw")));
        ASSERT_TRUE(r.ok()) << r.output;
        std::istringstream in(r.output);
        size_t n = 0;
        double corr = 0;
        int lag = 99;
        in >> n >> corr >> lag;
        EXPECT_GE(corr, 0.99) << r.output;
        EXPECT_EQ(lag, 0) << r.output;
        EXPECT_EQ(Find(plugin_->GetStatus(), 1)->silentFrames, 0u);
    }
}

// Stopped sources of several formats: 10 ms silent frames (samples truncated from rate x 0.01,
// unsigned formats at their mid value), consecutive, up to the recording time and no further; a
// started buffer source is never filled. Past the maximum duration every stopped source is
// filled up to 100 ms beyond the recording time.
TEST_F(MultiAudioSourceTest, StoppedSourcesGiveTenMsSilence) {
    struct Case {
        int32_t id;
        int32_t rate;
        int32_t channels;
        int32_t format;
        uint32_t samples;
        uint8_t fill;
    };
    const std::vector<Case> cases = {
        {1, 44100, 1, kSoundFormatS16, 441, 0},   {2, 48000, 2, kSoundFormatS16, 480, 0},
        {3, 22050, 1, kSoundFormatS16, 220, 0},   {4, 8000, 1, kSoundFormatU8, 80, 0x80},
        {5, 32000, 2, kSoundFormatFloat, 320, 0},
    };
    Make(Driven());
    for (const int64_t maxDuration : {int64_t(-1), int64_t(50000)}) {
        SCOPED_TRACE("maxDuration " + std::to_string(maxDuration));
        sink_->Clear();
        std::vector<AudioSourceEntry> list;
        for (const Case& c : cases)
            list.push_back(BufferEntry(c.id, 1, c.rate, c.channels, c.format));
        list.push_back(BufferEntry(9, 0));
        ASSERT_EQ(Config(list, maxDuration), 0);
        Play();
        At(0);
        plugin_->RunQueryLoop();
        EXPECT_TRUE(sink_->Events().empty()) << "nothing is due at time 0";
        const int64_t played = 95000;
        At(played);
        plugin_->RunQueryLoop();
        const int64_t reach = maxDuration > 0 ? played + kLead : played;
        const Status s = plugin_->GetStatus();
        for (const Case& c : cases) {
            SCOPED_TRACE("source " + std::to_string(c.id));
            const auto frames = FramesOf(c.id);
            ASSERT_FALSE(frames.empty());
            const double step = double(c.samples) * 1e6 / c.rate;
            for (size_t k = 0; k < frames.size(); ++k) {
                const AudioFrame& f = *frames[k]->frame();
                ASSERT_EQ(f.GetSampleCount(), c.samples);
                ASSERT_EQ(f.sampleRate, c.rate);
                ASSERT_EQ(f.channels, c.channels);
                ASSERT_EQ(f.format, c.format);
                ASSERT_EQ(f.pts, int64_t(std::floor(k * step + 1e-6))) << "frame " << k;
                ASSERT_EQ(frames[k]->point, -1);
                ASSERT_TRUE(AllBytes(f, c.fill)) << "frame " << k;
            }
            const int64_t decoded = Find(s, c.id)->decodedTime;
            EXPECT_GE(decoded, reach);
            EXPECT_LT(decoded, reach + int64_t(std::ceil(step)));
            EXPECT_EQ(Find(s, c.id)->silentFrames, frames.size());
        }
        EXPECT_TRUE(FramesOf(9).empty()) << "a started buffer source is never filled";
        ASSERT_EQ(PluginHelper::Pause(plugin_, true), 0);
    }
}

// One buffer source per row of the path table, 20 pushed 10 ms frames each. At the sink: the
// source's own frames (the very objects pushed, stamped with the source's timeline time) or the
// process plugin's treated frames, as the row says; the process plugin receives the source's
// frames in every row that has one, and a render plugin plays what it is fed (the process
// plugin's output when there is one, else the source's own frames). A stopped source's pushes
// are refused; a state message starts it.
TEST_F(MultiAudioSourceTest, PathTableAtProbePlugins) {
    struct Row {
        int32_t id;
        bool options;
        bool mix;
        bool tempo;
        bool render;
        bool wantOwn;
        bool wantTreated;
    };
    const std::vector<Row> rows = {
        {1, true, true, true, false, false, true},    {2, true, true, false, false, true, false},
        {3, true, false, true, false, false, false},  {4, true, false, false, false, false, false},
        {5, false, true, true, false, true, false},   {6, false, true, false, false, true, false},
        {7, false, false, true, false, false, false}, {8, true, true, true, true, false, true},
        {9, false, true, true, true, true, false},    {10, false, false, true, true, false, false},
    };
    constexpr int32_t kStopped = 20;
    Make(Driven());
    std::vector<AudioSourceEntry> list;
    for (const Row& r : rows) {
        AudioSourceEntry e = BufferEntry(r.id, 0);
        e.needMix = r.mix;
        e.tempoApplies = r.tempo;
        e.needRender = r.render;
        if (r.options) e.options.push_back(Volume(r.id, 10.0f));
        list.push_back(e);
    }
    list.push_back(BufferEntry(kStopped, 1));
    ASSERT_EQ(Config(list), 0);
    const Status built = plugin_->GetStatus();
    auto linked = [&](int32_t from, int32_t to, bool treated) {
        return std::any_of(built.links.begin(), built.links.end(), [&](const auto& l) {
            return l.treated == treated && l.source == from && l.destination == to;
        });
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("row " + std::to_string(r.id));
        const SourceStatus& s = *Find(built, uint32_t(r.id));
        EXPECT_EQ(s.processId >= 0, r.options);
        EXPECT_EQ(s.renderId >= 0, r.render);
        EXPECT_EQ(s.mixDirect, r.wantOwn);
        EXPECT_EQ(linked(s.processId, MultiAudioSourcePlugin::kServicePluginId, true),
                  r.wantTreated);
        EXPECT_EQ(linked(s.processId, s.renderId, false), r.options && r.render);
        const int32_t receiver = r.options ? s.processId : r.render ? s.renderId : -1;
        EXPECT_EQ(s.receivers,
                  receiver >= 0 ? std::vector<int32_t>{receiver} : std::vector<int32_t>{});
    }
    Play();
    At(0);
    constexpr int kFrames = 20;
    // Held to the end, so that no other frame can take a pushed frame's address.
    std::vector<std::vector<std::shared_ptr<AudioFrame>>> pushed(rows.size());
    for (int k = 0; k < kFrames; ++k) {
        for (size_t i = 0; i < rows.size(); ++i) {
            pushed[i].push_back(ToShared(Tone(441, k)));
            ASSERT_EQ(plugin_->SendData(
                          std::make_shared<AddAudioFrameData>(pushed[i].back(), rows[i].id), true),
                      0);
        }
    }
    // The process and render plugins work on their own queues: wait for each to have taken
    // the pushed audio (a speaker's position moves once it has been fed and primed).
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (r.options) {
            auto process = plugin_->ProcessPluginOf(uint32_t(r.id));
            ASSERT_TRUE(process);
            ASSERT_TRUE(testkit::WaitUntil([&] {
                for (const auto& st : process->Streams())
                    if (st.id == uint32_t(r.id) && st.receiveTime >= kFrames * 10000 - 1)
                        return true;
                return false;
            })) << "process plugin of row "
                << r.id;
        }
        if (r.render) {
            auto render = plugin_->RenderPluginOf(uint32_t(r.id));
            ASSERT_TRUE(render);
            EXPECT_TRUE(testkit::WaitUntil([&] { return render->LastPosition() > 0; }))
                << "render plugin of row " << r.id;
        }
    }
    for (const Row& r : rows) {
        if (!r.wantTreated) continue;
        ASSERT_TRUE(testkit::WaitUntil([&] { return FramesOf(r.id).size() >= 10; })) << r.id;
    }
    plugin_->Flush();
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE("row " + std::to_string(r.id));
        size_t own = 0;
        size_t treated = 0;
        for (const auto& d : FramesOf(r.id)) {
            const auto at = std::find(pushed[i].begin(), pushed[i].end(), d->frame());
            if (at == pushed[i].end()) {
                ++treated;
                continue;
            }
            EXPECT_EQ(d->frame()->pts, int64_t(at - pushed[i].begin()) * 10000);
            ++own;
        }
        EXPECT_EQ(own, r.wantOwn ? size_t(kFrames) : 0u);
        EXPECT_EQ(treated > 0, r.wantTreated) << treated;
        EXPECT_EQ(Find(plugin_->GetStatus(), uint32_t(r.id))->decodedTime, kFrames * 10000)
            << "own frames advance the source once, treated frames do not";
    }

    testkit::UmbLogCapture log;
    EXPECT_EQ(Push(kStopped, Tone(441, 0)), MultiAudioSourcePlugin::kErrBadArgument);
    EXPECT_TRUE(log.Contains("DataProcess failed, not START state"));
    ASSERT_EQ(Send(std::make_shared<AudioSourceStateMsg>(kStopped, 0)), 0);
    EXPECT_EQ(Push(kStopped, Tone(441, 0)), 0);
    EXPECT_EQ(FramesOf(kStopped).size(), 1u);
    // Pause takes the render plugins down to stopped and flushed; a new play starts them again.
    ASSERT_EQ(PluginHelper::Pause(plugin_, true), 0);
    for (const Row& r : rows)
        if (r.render)
            EXPECT_EQ(plugin_->RenderPluginOf(uint32_t(r.id))->state(),
                      TesqoPlugin::kStateInitialised);
    Play();
    for (const Row& r : rows)
        if (r.render)
            EXPECT_EQ(plugin_->RenderPluginOf(uint32_t(r.id))->state(), TesqoPlugin::kStatePlaying);
}

// Echo-cancellation pairs: a far end with a process plugin feeds the near end's process plugin
// through a process-to-process link; a far end without one sends its own frames to it as well;
// a far end that is not configured loses its placeholder stream; a near end without options
// stays unpaired. Frames pushed at the far ends arrive at the near ends' process plugins.
TEST_F(MultiAudioSourceTest, EchoCancellationWiring) {
    testkit::UmbLogCapture log;
    Make(Driven());
    auto near = [](int32_t id, int32_t far) {
        AudioSourceEntry e = BufferEntry(id, 0);
        e.options.push_back(Volume(id, 10.0f));
        e.aecFarId = far;
        return e;
    };
    AudioSourceEntry far2 = BufferEntry(2, 0);
    far2.options.push_back(Volume(2, 10.0f));
    AudioSourceEntry plain6 = BufferEntry(6, 0);
    plain6.aecFarId = 2;
    ASSERT_EQ(Config({near(1, 2), far2, near(3, 4), BufferEntry(4, 0), near(5, 99), plain6}), 0);
    EXPECT_TRUE(log.Contains("relative source 99 not exist"));
    EXPECT_TRUE(log.Contains("source 6 not exist process"));

    const Status s = plugin_->GetStatus();
    const int32_t p1 = Find(s, 1)->processId;
    const int32_t p2 = Find(s, 2)->processId;
    const int32_t p3 = Find(s, 3)->processId;
    auto linked = [&](int32_t from, int32_t to) {
        return std::any_of(s.links.begin(), s.links.end(), [&](const auto& l) {
            return !l.treated && l.source == from && l.destination == to;
        });
    };
    EXPECT_TRUE(linked(p2, p1));
    EXPECT_EQ(Find(s, 2)->receivers, std::vector<int32_t>{p2});
    EXPECT_EQ(Find(s, 4)->receivers, std::vector<int32_t>{p3});
    EXPECT_TRUE(Find(s, 6)->receivers.empty());
    auto streams = [&](uint32_t id) {
        std::vector<uint32_t> ids;
        for (const auto& st : plugin_->ProcessPluginOf(id)->Streams()) ids.push_back(st.id);
        return ids;
    };
    EXPECT_EQ(streams(1), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(streams(3), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(streams(5), (std::vector<uint32_t>{5}));

    Play();
    At(0);
    for (int k = 0; k < 10; ++k) {
        ASSERT_EQ(Push(2, Tone(441, k)), 0);
        ASSERT_EQ(Push(4, Tone(441, k)), 0);
    }
    auto received = [&](uint32_t near_id, uint32_t far_id) {
        return testkit::WaitUntil([&] {
            for (const auto& st : plugin_->ProcessPluginOf(near_id)->Streams())
                if (st.id == far_id && st.receiveTime > 0) return true;
            return false;
        });
    };
    EXPECT_TRUE(received(3, 4)) << "the far end's own frames reach the near end";
    EXPECT_TRUE(received(1, 2)) << "the far end's treated frames reach the near end";
}

// A pool that never answers a request (its track is not named by the source's id): after the
// timeout the request is given up, the time it should have covered is silence up to the
// recording time, and the source asks again; the timeouts are counted and logged.
TEST_F(MultiAudioSourceTest, UnansweredPoolRequestIsRearmed) {
    testkit::TempDir dir;
    const std::string wav = dir.File("one.wav");
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i \"sine=f=300:d=1\" -c:a pcm_s16le " +
                                testkit::ShellQuote(wav)));
    testkit::UmbLogCapture log;
    auto now = std::make_shared<std::atomic<int64_t>>(1000000);
    MultiAudioSourcePlugin::Settings settings = Driven();
    settings.poolAnswerTimeoutUs = 50000;
    settings.nowUs = [now] { return now->load(); };
    Make(settings);
    ASSERT_EQ(Config({FileEntry(7, wav, 1000000, 70)}), 0);
    Play();
    At(0);
    plugin_->RunQueryLoop();
    EXPECT_TRUE(Find(plugin_->GetStatus(), 7)->requesting);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        now->fetch_add(40000);
        At(round * 60000);
        plugin_->RunQueryLoop();
        EXPECT_EQ(Find(plugin_->GetStatus(), 7)->poolTimeouts, uint64_t(round - 1))
            << "not before the timeout";
        now->fetch_add(20000);
        plugin_->RunQueryLoop();
        const SourceStatus st = *Find(plugin_->GetStatus(), 7);
        EXPECT_EQ(st.poolTimeouts, uint64_t(round));
        EXPECT_TRUE(st.requesting) << "asked again";
        EXPECT_GE(st.decodedTime, round * 60000);
        EXPECT_LT(st.decodedTime, round * 60000 + 10000);
    }
    EXPECT_TRUE(log.Contains("unanswered for"));
    for (const auto& d : FramesOf(7)) ASSERT_TRUE(AllBytes(*d->frame(), 0));
}

// A file source stopped while its request is out: the answer is refused but the request is
// closed, so the source fills silence while stopped and asks the pool again once started (no
// timeout set: nothing else would reopen it).
TEST_F(MultiAudioSourceTest, StoppingAFileSourceClosesItsRequest) {
    testkit::TempDir dir;
    const std::string wav = dir.File("one.wav");
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i \"sine=f=300:d=1\" -c:a pcm_s16le " +
                                testkit::ShellQuote(wav)));
    testkit::UmbLogCapture log;
    MultiAudioSourcePlugin::Settings settings = Driven();
    settings.poolAnswerTimeoutUs = 0;
    Make(settings);
    ASSERT_EQ(Config({FileEntry(1, wav, 1000000, 1)}), 0);
    Play();
    At(0);
    // The request goes out and the source stops in one task on the plugin's queue, so the pool's
    // answer is handled after the stop whatever the machine's speed.
    ASSERT_EQ(plugin_->ReceiveSyncTask([&] {
        plugin_->RunQueryLoop();
        return Send(std::make_shared<AudioSourceStateMsg>(1, 1));
    }),
              0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return !Find(plugin_->GetStatus(), 1)->requesting; }));
    EXPECT_TRUE(log.Contains("DataProcess failed, not START state"));
    At(50000);
    plugin_->RunQueryLoop();
    EXPECT_GE(Find(plugin_->GetStatus(), 1)->decodedTime, 50000);
    ASSERT_EQ(Send(std::make_shared<AudioSourceStateMsg>(1, 0)), 0);
    At(60000);
    EXPECT_TRUE(testkit::WaitUntil([&] {
        plugin_->RunQueryLoop();
        return Find(plugin_->GetStatus(), 1)->decodedTime >= 60000 + kLead;
    }));
    EXPECT_GT(Find(plugin_->GetStatus(), 1)->silentFrames, 0u);
}

// Bad configurations change nothing; messages and data in every state answer their codes with
// their log lines; seek and option updates; teardown takes every per-source plugin down.
TEST_F(MultiAudioSourceTest, BadInputAndStates) {
    testkit::UmbLogCapture log;
    Make(Driven());
    auto withId = [](int32_t id) { return BufferEntry(id, 1); };
    AudioSourceEntry noTrack = BufferEntry(3, 0);
    noTrack.kind = AudioSourceEntry::kKindFile;
    AudioSourceEntry badKind = BufferEntry(4, 0);
    badKind.kind = 5;
    struct ConfigCase {
        const char* name;
        std::vector<AudioSourceEntry> list;
        const char* line;
    };
    const std::vector<ConfigCase> configs = {
        {"empty", {}, "AudioSourceConfig failed, source list is empty."},
        {"negative id", {withId(-1)}, "negative id"},
        {"repeated id", {withId(2), withId(2)}, "repeated id"},
        {"no channels", {BufferEntry(1, 1, 44100, 0)}, "channels"},
        {"too many channels", {BufferEntry(1, 1, 44100, 9)}, "channels"},
        {"no rate", {BufferEntry(1, 1, 0, 1)}, "sample rate"},
        {"unknown format", {BufferEntry(1, 1, 44100, 1, 99)}, "format"},
        {"bad kind", {badKind}, "kind"},
        {"file without track", {withId(1), noTrack}, "init failed, fileInfo is empty."},
        {"missing file", {FileEntry(1, "/nonexistent/x.wav", 1000000, 1)}, ""},
    };
    ASSERT_EQ(Config({withId(11)}), 0);
    for (const ConfigCase& c : configs) {
        log.Clear();
        const int32_t rc = Config(c.list);
        EXPECT_NE(rc, 0) << c.name;
        if (*c.line) EXPECT_TRUE(log.Contains(c.line)) << c.name;
        if (std::string(c.name) == "file without track" || std::string(c.name) == "missing file") {
            EXPECT_TRUE(plugin_->GetStatus().sources.empty()) << c.name << ": cleared";
            ASSERT_EQ(Config({withId(11)}), 0);
        } else {
            EXPECT_EQ(rc, MultiAudioSourcePlugin::kErrBadArgument) << c.name;
            ASSERT_EQ(plugin_->GetStatus().sources.size(), 1u) << c.name << ": unchanged";
        }
    }

    AudioSourceEntry treated = BufferEntry(1, 0);
    treated.options.push_back(Volume(1, 10.0f));
    ASSERT_EQ(Config({treated, BufferEntry(2, 0)}), 0);
    const AudioProcessOptionList louder = {Volume(1, 20.0f)};
    auto update = [&](int32_t id) {
        return Send(
            std::make_shared<AudioSourceUpdateMsg>(id, false, true, true, -1, false, louder));
    };
    struct MsgCase {
        const char* name;
        std::function<int32_t()> send;
        int32_t outside;  // answer outside playing
        int32_t playing;
    };
    const std::vector<MsgCase> msgs = {
        {"seek 0", [&] { return Send(std::make_shared<AudioSourceSeekMsg>(0)); }, 0, -4},
        {"seek -1", [&] { return Send(std::make_shared<AudioSourceSeekMsg>(-1)); }, -2, -4},
        {"state unknown", [&] { return Send(std::make_shared<AudioSourceStateMsg>(9, 1)); }, -2,
         -2},
        {"state 2", [&] { return Send(std::make_shared<AudioSourceStateMsg>(2, 2)); }, -2, -2},
        {"update unknown", [&] { return update(9); }, -2, -2},
        {"update without process", [&] { return update(2); }, -2, -2},
        {"update", [&] { return update(1); }, 0, 0},
        {"config",
         [&] {
             return Config({treated, BufferEntry(2, 0)});
         },
         0, -4},
    };
    auto pushBad = [&]() -> std::vector<int32_t> {
        RefPtr<AudioFrame> partial = AudioFrame::CreateWithSize(881, 44100, 1, kSoundFormatS16, 0);
        return {plugin_->SendData(nullptr, true), Push(9, Tone(441, 0)),
                Push(2, std::move(partial))};
    };
    for (const uint32_t st : {TesqoPlugin::kStateInitialised, TesqoPlugin::kStatePrepared,
                              TesqoPlugin::kStatePlaying}) {
        SCOPED_TRACE("state " + std::to_string(st));
        if (st == TesqoPlugin::kStatePrepared) ASSERT_EQ(PluginHelper::Prepare(plugin_, true), 0);
        if (st == TesqoPlugin::kStatePlaying) Play();
        ASSERT_EQ(plugin_->state(), st);
        for (const MsgCase& c : msgs)
            EXPECT_EQ(c.send(), st == TesqoPlugin::kStatePlaying ? c.playing : c.outside) << c.name;
        const std::vector<int32_t> data = pushBad();
        const std::vector<int32_t> want = st == TesqoPlugin::kStatePlaying
                                              ? std::vector<int32_t>{-2, -2, -2}
                                              : std::vector<int32_t>{-4, -4, -4};
        EXPECT_EQ(data, want);
    }
    EXPECT_EQ(plugin_->ProcessPluginOf(1)->Options().front().mParam, 20.0f);
    for (const char* line :
         {"AudioSourceConfig failed, wrong state.", "AudioSourceSeek failed, wrong state.",
          "ChangeSourceState failed, not find AudioSourceInfo",
          "UpdateInfo failed, not find AudioSourceInfo",
          "UpdateInfo failed, not find AudioProcessPlugin", "DataProcess failed, wrong state",
          "DataProcess failed, AddAudioFrameData is null",
          "DataProcess failed, not find AudioSourceInfo", "DataProcess failed, bad audio frame"})
        EXPECT_TRUE(log.Contains(line)) << line;

    // A seek waits for the next play; pause clears it.
    ASSERT_EQ(PluginHelper::Pause(plugin_, true), 0);
    ASSERT_EQ(Send(std::make_shared<AudioSourceSeekMsg>(250000)), 0);
    EXPECT_EQ(plugin_->GetStatus().seekTime, 250000);
    Play();
    ASSERT_EQ(PluginHelper::Pause(plugin_, true), 0);
    EXPECT_EQ(plugin_->GetStatus().seekTime, 0);

    // Unprepare clears everything; un-initialisation leaves no process plugin behind.
    ASSERT_EQ(PluginHelper::UnPrepare(plugin_, true), 0);
    EXPECT_TRUE(plugin_->GetStatus().sources.empty());
    EXPECT_TRUE(plugin_->GetStatus().links.empty());
    ASSERT_EQ(Config({treated}), 0);
    std::weak_ptr<AudioProcessPlugin> process = plugin_->ProcessPluginOf(1);
    ASSERT_FALSE(process.expired());
    plugin_->CommonUninit();
    EXPECT_TRUE(process.expired());
    EXPECT_NE(Config({withId(1)}), 0);
    plugin_.reset();
}

}  // namespace multi_audio_source_plugin_test
}  // namespace
}  // namespace zerivo::nerbo
