// The audio process plugin against a scripted pool: frames cut, trimmed and merged into 10 ms
// records with no gap and no repeat, ended, looping and frozen streams, seeks, the lead over the
// reference, frames out of turn and bad frames, control commands, option marks and the presets
// voice options select.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioProcessMsgs.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/tests/support/ProcessGraph.h"
#include "engine/audio/tests/support/RecordingEffects.h"
#include "engine/audio/tests/support/ScriptedPool.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/plugin/PluginHelper.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

using audiotest::kSec;
using audiotest::Pcm;
using audiotest::ScriptedPool;

class AudioProcessPluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pool_ = std::make_shared<ScriptedPool>(graph_.core.get(), 44);
        ASSERT_EQ(pool_->CommonInit(), 0);
        ASSERT_EQ(graph_.core->LinkSourceDest(pool_, graph_.process, nullptr), 0);
        graph_.process->GetTaskQueue()->Flush(true, false);
    }
    void TearDown() override { pool_->CommonUninit(); }

    static FileStreamTrack Track(int32_t id, int64_t start, int64_t us) {
        FileStreamTrack t;
        t.Setup("scripted", id, start, start + us, 0, us, 0);
        t.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, start, start + us, 0, us);
        return t;
    }
    // The largest difference between channel 0 of the output and the signal delayed by the best
    // lag (0..200 samples) over [from, to).
    static int SignalError(const Pcm& out, size_t from, size_t to, int* lagOut = nullptr) {
        int best = 1 << 30;
        for (int lag = 0; lag <= 200; ++lag) {
            int worst = 0;
            for (size_t k = from; k < to && 2 * k < out.size(); ++k) {
                worst = std::max(
                    worst,
                    std::abs(out[2 * k] - ScriptedPool::Signal(static_cast<int64_t>(k) - lag, 0)));
                if (worst >= best) break;
            }
            if (worst < best) {
                best = worst;
                if (lagOut) *lagOut = lag;
            }
        }
        return best;
    }
    int32_t SendFrame(std::shared_ptr<AudioFrame> frame, int32_t vid, int64_t point) {
        return graph_.process->SendData(std::make_shared<AddAudioFrameData>(frame, vid, point),
                                        true);
    }

    audiotest::ProcessGraph graph_{false};
    std::shared_ptr<ScriptedPool> pool_;
};

// Whatever the pool's frame size and grid, the stream reaches the mix whole and in order: long
// frames cut into records, short ones merged, 25 ms frames as two records plus 5 ms kept, and a
// frame that starts 5 ms before the requested point trimmed by exactly 5 ms.
TEST_F(AudioProcessPluginTest, FramesReachTheMixWhole) {
    struct Case {
        int32_t samples;
        int32_t grid;
    } cases[] = {{1024, 0}, {132, 0}, {1102, 0}, {1024, 220}, {441, 0}, {2048, 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.samples << " samples, grid " << c.grid);
        audiotest::ProcessGraph graph(false);
        auto pool = std::make_shared<ScriptedPool>(graph.core.get(), 45);
        ASSERT_EQ(pool->CommonInit(), 0);
        ASSERT_EQ(graph.core->LinkSourceDest(pool, graph.process, nullptr), 0);
        pool->Script(c.samples, c.grid);
        ASSERT_EQ(graph.Start({Track(1, 0, 2 * kSec)}), 0);
        ASSERT_EQ(graph.Play(), 0);
        ASSERT_TRUE(graph.WaitFor(2 * kSec));
        int lag = -1;
        EXPECT_LE(SignalError(graph.sink->Samples(), 4410, 2 * 44100 - 4410, &lag), 2);
        EXPECT_EQ(lag, 0);
        // Output pts run on without a gap.
        int64_t next = 0;
        for (const auto& f : graph.sink->Frames()) {
            ASSERT_EQ(f->frame()->pts, next);
            next += f->frame()->GetDuration();
        }
        pool->CommonUninit();
    }
}

// A frame that ends before the requested point is logged and still queued.
TEST_F(AudioProcessPluginTest, FrameBeforeThePointIsQueuedUnchanged) {
    testkit::UmbLogCapture log;
    ASSERT_EQ(graph_.Start({Track(1, 0, 2 * kSec)}), 0);
    pool_->Script(1024, 0, false);
    ASSERT_EQ(graph_.Play(), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return !pool_->Requests().empty(); }));
    auto early = ToShared(AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 441, 0));
    ASSERT_EQ(SendFrame(early, 1, 20000), 0);
    EXPECT_TRUE(log.Contains("send frame pts is not allowed, expect startPts 20000"));
    const auto streams = graph_.process->Streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].receiveTime, 10000);
}

// The frames a sender keeps after sending them are never changed, while the plugin cuts them
// into records and steps across their joins (25 ms frames): their times, sizes and samples stay,
// and the mix is the signal whole.
TEST_F(AudioProcessPluginTest, FramesTheSenderKeepsStayUnchanged) {
    constexpr int kSamples = 1102;
    ASSERT_EQ(graph_.Start({Track(1, 0, 2 * kSec)}), 0);
    pool_->Script(kSamples, 0, false);
    ASSERT_EQ(graph_.Play(), 0);
    std::vector<std::shared_ptr<AudioFrame>> kept;
    std::vector<int64_t> starts;
    int64_t next = 0;  // sample index of the next frame
    while (next < 44100 / 2) {
        ASSERT_TRUE(testkit::WaitUntil([&] { return pool_->Requests().size() > kept.size(); }))
            << "no request for frame " << kept.size();
        const int64_t pts = next * kSec / 44100;
        auto frame =
            ToShared(AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, kSamples, pts));
        auto* p = reinterpret_cast<int16_t*>(frame->payload());
        for (int i = 0; i < kSamples; ++i) {
            p[2 * i] = ScriptedPool::Signal(next + i, 0);
            p[2 * i + 1] = ScriptedPool::Signal(next + i, 1);
        }
        ASSERT_EQ(SendFrame(frame, 1, pool_->Requests().back().pts), 0);
        kept.push_back(frame);
        starts.push_back(next);
        next += kSamples;
    }
    ASSERT_TRUE(graph_.WaitFor(kSec / 2 - 50000));
    EXPECT_LE(SignalError(graph_.sink->Samples(), 441, 44100 / 2 - 2205), 2);
    for (size_t k = 0; k < kept.size(); ++k) {
        const AudioFrame& f = *kept[k];
        ASSERT_EQ(f.pts, starts[k] * kSec / 44100) << "frame " << k;
        ASSERT_EQ(f.payloadSize(), uint32_t{kSamples} * 4) << "frame " << k;
        const auto* p = reinterpret_cast<const int16_t*>(f.payload());
        for (int i = 0; i < kSamples; ++i) {
            ASSERT_EQ(p[2 * i], ScriptedPool::Signal(starts[k] + i, 0)) << "frame " << k;
        }
    }
}

// Streams that end earlier get silence for 400 ms and lose their port 390 ms after their end,
// unless they loop or freeze; the other stream plays on.
TEST_F(AudioProcessPluginTest, EndedStreamsAndTheirPorts) {
    struct Case {
        const char* name;
        bool loop;
        bool freeze;
        bool portKept;
    } cases[] = {
        {"plain", false, false, false}, {"loop", true, false, true}, {"freeze", false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audiotest::ProcessGraph graph(false);
        auto pool = std::make_shared<ScriptedPool>(graph.core.get(), 45);
        ASSERT_EQ(pool->CommonInit(), 0);
        ASSERT_EQ(graph.core->LinkSourceDest(pool, graph.process, nullptr), 0);
        FileStreamTrack shortTrack = Track(1, 0, 500000);
        shortTrack.mSelfLoop = c.loop;
        shortTrack.mFreezeEnd = c.freeze;
        graph.sink->DriveClock(nullptr);  // held at 1.5 s by the reference
        ASSERT_EQ(graph.Start({shortTrack, Track(2, 0, 2 * kSec)}), 0);
        ASSERT_EQ(graph.Play(), 0);
        graph.clock->NotifyReferenceTime(1200000);
        ASSERT_TRUE(graph.WaitFor(1500000))
            << graph.sink->ReceivedUs() << " us; clock " << graph.clock->GetPlayedTime();
        const auto streams = graph.process->Streams();
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0].decoderPort >= 0, c.portKept);
        EXPECT_GE(streams[1].decoderPort, 0);
        pool->CommonUninit();
    }
}

// Held back by the reference clock, the plugin shows the ended stream's port alive until the
// clock passes its end by 390 ms and gone from there on, while the other stream plays on. Once
// the stream's audio has played out, the port mixes its silence without its buffers.
TEST_F(AudioProcessPluginTest, EndedStreamPortGoesAt390Ms) {
    graph_.sink->DriveClock(nullptr);
    ASSERT_EQ(graph_.Start({Track(1, 0, 500000), Track(2, 0, 2 * kSec)}), 0);
    ASSERT_EQ(graph_.Play(), 0);
    struct Step {
        int64_t reference;
        int64_t clock;
        bool portAlive;
        bool portRetired;
    } steps[] = {{100000, 400000, true, false},
                 {400000, 700000, true, true},
                 {580000, 880000, true, true},
                 {600000, 900000, false, false}};
    for (const Step& s : steps) {
        graph_.clock->NotifyReferenceTime(s.reference);
        ASSERT_TRUE(testkit::WaitUntil([&] { return graph_.clock->GetPlayedTime() >= s.clock; }))
            << s.clock;
        testkit::WaitUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(graph_.clock->GetPlayedTime(), s.clock);
        const auto streams = graph_.process->Streams();
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0].decoderPort >= 0, s.portAlive) << "at " << s.clock;
        EXPECT_EQ(streams[0].portRetired, s.portRetired) << "at " << s.clock;
        EXPECT_GE(streams[1].decoderPort, 0);
        EXPECT_FALSE(streams[1].portRetired);
    }
}

// A stream whose start the mix reaches before its first audio has come holds the mix there: the
// audio queued for the other streams must not carry the mix past that start (the late stream
// would begin late by as much).
TEST_F(AudioProcessPluginTest, MixWaitsAtAStreamStartForItsFirstAudio) {
    graph_.sink->DriveClock(nullptr);  // the reference lets the plugin run up to 1.3 s
    pool_->Script(1024, 0, false);     // the test answers
    ASSERT_EQ(graph_.Start({Track(1, 0, 2 * kSec), Track(2, 500000, kSec)}), 0);
    ASSERT_EQ(graph_.Play(), 0);
    graph_.clock->NotifyReferenceTime(kSec);
    auto second = ToShared(AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 44100, 0));
    ASSERT_EQ(SendFrame(second, 1, 0), 0);
    ASSERT_TRUE(graph_.WaitFor(500000));
    ASSERT_TRUE(testkit::WaitUntil([&] {
        for (const auto& r : pool_->Requests())
            if (r.stream == 2) return true;
        return false;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(graph_.sink->ReceivedUs(), 500000);
    ASSERT_EQ(SendFrame(second, 2, 0), 0);
    EXPECT_TRUE(graph_.WaitFor(900000));
}

// A seek empties the queues, sets the clock and requests from the new point; the output pts go
// on from where they were. A negative seek answers -10009010 and changes nothing.
TEST_F(AudioProcessPluginTest, SeekRestartsTheStreamsNotTheOutput) {
    graph_.sink->DriveClock(nullptr);  // the test moves the reference
    ASSERT_EQ(graph_.Start({Track(1, 0, 5 * kSec)}), 0);
    ASSERT_EQ(graph_.Play(), 0);
    graph_.clock->NotifyReferenceTime(200000);
    ASSERT_TRUE(graph_.WaitFor(500000));
    EXPECT_EQ(graph_.process->Seek(-1), kAudioProcessBadSeek);
    ASSERT_EQ(graph_.process->Seek(3 * kSec), 0);
    EXPECT_GE(graph_.clock->GetPlayedTime(), 3 * kSec);
    graph_.clock->NotifyReferenceTime(3 * kSec);  // the plugin stops 300 ms ahead of it
    ASSERT_TRUE(testkit::WaitUntil([&] {
        for (const auto& r : pool_->Requests())
            if (r.pts >= 3 * kSec) return true;
        return false;
    }));
    int64_t next = 0;
    for (const auto& f : graph_.sink->Frames()) {
        ASSERT_EQ(f->frame()->pts, next);
        next += f->frame()->GetDuration();
    }
    testkit::WaitUntil([&] { return graph_.clock->GetPlayedTime() >= 3 * kSec + 300000; },
                       std::chrono::milliseconds(2000));
    EXPECT_LE(graph_.clock->GetPlayedTime(), 3 * kSec + 310000);
}

// A reference that moves on just as a pass stops at the lead still wakes the mix. The move is made
// from the line the pass logs as it leaves, on the mix's own thread, so it falls between the
// pass's look at the reference and the mix's wait; with the whole track received there is
// nothing to ask, so a mix that then waits only for a message stops for good.
TEST_F(AudioProcessPluginTest, ReferenceMovedAsAPassStopsWakesTheMix) {
    testkit::UmbLogCapture log;
    graph_.sink->DriveClock(nullptr);
    pool_->Script(44100, 0);  // one answer holds the whole track
    ASSERT_EQ(graph_.Start({Track(1, 0, kSec)}), 0);
    std::atomic<int> moves{0};
    log.OnLine([&](const umb_logger::LogLine& line) {
        if (line.body.find("has no remain data") == std::string::npos) return;
        ++moves;
        graph_.clock->NotifyReferenceTime(graph_.clock->GetPlayedTime() -
                                          AudioProcessPlugin::kAheadUs +
                                          AudioProcessPlugin::kStepUs);
    });
    ASSERT_EQ(graph_.Play(), 0);
    // Only the sink is watched: a look at the plugin (as ProcessGraph::WaitFor takes) would be a
    // message that wakes the mix.
    const bool reached = testkit::WaitUntil([&] { return graph_.sink->ReceivedUs() >= 900000; },
                                            std::chrono::seconds(30));
    log.OnLine(nullptr);
    EXPECT_TRUE(reached) << graph_.sink->ReceivedUs() << " us mixed; clock "
                         << graph_.clock->GetPlayedTime() << ", reference "
                         << graph_.clock->GetReferencePlayedtime();
    EXPECT_GT(moves.load(), 10);
}

// Creation, list and frame answers, and frames the plugin does not take (bad input loses nothing
// already queued).
TEST_F(AudioProcessPluginTest, AnswersAndRefusedFrames) {
    testkit::UmbLogCapture log;
    auto good = ToShared(AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 441, 0));
    EXPECT_EQ(SendFrame(good, 1, 0), kAudioProcessNotCreated);
    EXPECT_EQ(graph_.process->SetControlCmd(SET_AUDIO_PLAY_VOL, 5), kAudioProcessNoEncoder);
    EXPECT_EQ(graph_.process->UnInit(), 0);  // destroy before create: a warning
    ASSERT_EQ(graph_.Start({Track(1, 0, 2 * kSec)}), 0);
    EXPECT_EQ(graph_.process->Init(1), kAudioProcessAlreadyCreated);
    EXPECT_EQ(graph_.process->SetFileStreamList({}), kAudioProcessEmptyList);
    EXPECT_EQ(graph_.process->Streams().size(), 1u);
    // Not requesting (mode 1): dropped with a warning.
    EXPECT_EQ(SendFrame(good, 1, 0), kAudioProcessBadFrame);
    EXPECT_TRUE(log.Contains("Got audio frame but is not requesting, so ignore."));
    EXPECT_EQ(SendFrame(good, 77, 0), kAudioProcessBadFrame);

    pool_->Script(1024, 0, false);
    ASSERT_EQ(graph_.Play(), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return !pool_->Requests().empty(); }));
    ASSERT_EQ(SendFrame(good, 1, 0), 0);  // the answer: queued
    const size_t queuedBefore = graph_.process->Streams()[0].queued + graph_.sink->Frames().size();
    auto odd = ToShared(AudioFrame::CreateWithSize(1763, 44100, 2, kSoundFormatS16, 10000));
    auto noRate = ToShared(AudioFrame::CreateWithSamples(0, 2, kSoundFormatS16, 441, 10000));
    auto negative = ToShared(AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 441, -5));
    auto huge =
        ToShared(AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 441, int64_t{1} << 60));
    for (const auto& bad : {std::shared_ptr<AudioFrame>(), odd, noRate, negative, huge}) {
        EXPECT_EQ(SendFrame(bad, 1, 10000), kAudioProcessBadFrame);
    }
    EXPECT_GE(graph_.process->Streams()[0].queued + graph_.sink->Frames().size(), queuedBefore);
    EXPECT_TRUE(log.Contains("add video frame request failed, frame is null."));
    EXPECT_TRUE(log.Contains("bad audio frame"));
}

// The messages drive the same handlers as the synchronous operations; in query-frame mode 0 the
// plugin takes frames as they come, without asking the pool.
TEST_F(AudioProcessPluginTest, MessagesAndFramesAsTheyCome) {
    auto& p = graph_.process;
    auto send = [&](std::shared_ptr<zerivo::PluginMsg> m) { return p->SendMsg(m, true); };
    ASSERT_EQ(send(std::make_shared<AudioProcessCreateReq>(1)), 0);
    EXPECT_EQ(p->Init(1), kAudioProcessAlreadyCreated);
    FileStreamList list;
    list.mStreamList = {Track(1, 0, 2 * kSec)};
    ASSERT_EQ(send(std::make_shared<AudioProcessFileStreamListReq>(list)), 0);
    EXPECT_EQ(p->Streams().size(), 1u);
    AudioProcessOption mute;
    mute.mId = 1;
    mute.mType = SET_AUDIO_STREAM_MUTE;
    mute.mParam = 1;
    ASSERT_EQ(send(std::make_shared<AudioProcessOptionListReq>(AudioProcessOptionList{mute})), 0);
    EXPECT_EQ(p->Options().size(), 1u);
    ASSERT_EQ(send(std::make_shared<AudioProcessControlReq>(SET_AUDIO_PLAY_CHANNEL, 1)), 0);
    EXPECT_EQ(p->OutputChannels(), 1u);
    ASSERT_EQ(send(std::make_shared<AudioProcessQueryFrameModeReq>(0)), 0);
    ASSERT_EQ(send(std::make_shared<AudioProcessSeekReq>(0)), 0);
    ASSERT_EQ(send(std::make_shared<AudioProcessOptionListReq>(AudioProcessOptionList{})), 0);
    ASSERT_EQ(PluginHelper::Prepare(p, true), 0);
    ASSERT_EQ(graph_.Play(), 0);
    for (int i = 0; i < 10; ++i) {
        auto f = ToShared(AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 441, i * 10000));
        ASSERT_EQ(SendFrame(f, 1, -1), 0);
    }
    ASSERT_TRUE(graph_.WaitFor(80000));
    EXPECT_TRUE(pool_->Requests().empty());
    EXPECT_EQ(SendFrame(ToShared(AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 441, 0)),
                        9, -1),
              kAudioProcessBadFrame);  // a stream the list does not hold
    EXPECT_EQ(graph_.sink->Frames().front()->frame()->channels, 1);
    ASSERT_EQ(send(std::make_shared<AudioProcessDestroyReq>()), 0);
    EXPECT_EQ(SendFrame(ToShared(AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 441, 0)),
                        1, -1),
              kAudioProcessNotCreated);
}

// A pool that goes away while the plugin plays: requests are not sent (a log line), what was
// mixed stays mixed, and the plugin keeps answering.
TEST_F(AudioProcessPluginTest, VanishedPool) {
    testkit::UmbLogCapture log;
    graph_.sink->DriveClock(nullptr);
    ASSERT_EQ(graph_.Start({Track(1, 0, 3 * kSec)}), 0);
    ASSERT_EQ(graph_.Play(), 0);
    graph_.clock->NotifyReferenceTime(200000);
    ASSERT_TRUE(graph_.WaitFor(500000));
    pool_->CommonUninit();  // unlinked and unregistered
    const size_t before = graph_.sink->Frames().size();
    ASSERT_EQ(graph_.process->Seek(1 * kSec), 0);  // clears requesting: a new request is sent
    graph_.clock->NotifyReferenceTime(1 * kSec);
    EXPECT_TRUE(
        testkit::WaitUntil([&] { return log.Contains("QueryFrame no input link, vid : 1"); }));
    EXPECT_GE(graph_.sink->Frames().size(), before);
    EXPECT_EQ(graph_.process->Streams().size(), 1u);
    EXPECT_EQ(graph_.process->SetControlCmd(SET_AUDIO_PLAY_VOL, 5), 0);
}

// Control commands: unsupported channel counts and rates warn and keep the output; 48 kHz gives
// 48 kHz frames; unknown types answer -10009011.
TEST_F(AudioProcessPluginTest, ControlCommands) {
    testkit::UmbLogCapture log;
    ASSERT_EQ(graph_.Start({Track(1, 0, 3 * kSec)}), 0);
    EXPECT_EQ(graph_.process->SetControlCmd(SET_AUDIO_PLAY_CHANNEL, 3), 0);
    EXPECT_TRUE(log.Contains("unsupport channel 3, use 2 instread."));
    EXPECT_EQ(graph_.process->OutputChannels(), 2u);
    EXPECT_EQ(graph_.process->SetControlCmd(SET_AUDIO_PLAY_SAMPLERATE, 44000), 0);
    EXPECT_TRUE(log.Contains("unsupport sampleRate 44000, use 44100 instread."));
    EXPECT_EQ(graph_.process->OutputSampleRate(), 44100u);
    EXPECT_EQ(graph_.process->SetControlCmd(7, 1), kAudioProcessBadControl);
    EXPECT_EQ(graph_.process->SetControlCmd(SET_AUDIO_PLAY_VOL, 5), 0);
    EXPECT_EQ(graph_.process->SetControlCmd(SET_AUDIO_PLAY_SAMPLERATE, 48000), 0);
    EXPECT_EQ(graph_.process->SetControlCmd(SET_AUDIO_PLAY_CHANNEL, 1), 0);
    ASSERT_EQ(graph_.Play(), 0);
    ASSERT_TRUE(graph_.WaitFor(300000));
    const auto frames = graph_.sink->Frames();
    EXPECT_EQ(frames.back()->frame()->sampleRate, 48000);
    EXPECT_EQ(frames.back()->frame()->channels, 1);
    EXPECT_EQ(frames.back()->frame()->payloadSize(), 960u);
}

// Option marks after the clock passed 1 s; unsupported types and an echo option naming an absent
// stream stay waiting (the latter retried); an option removed while active resets at once.
TEST_F(AudioProcessPluginTest, OptionMarks) {
    testkit::UmbLogCapture log;
    auto aec = std::make_shared<AudioProcessOptionRecord>();
    aec->farStreamId = 99;
    auto opt = [](uint32_t type, int64_t start, int64_t end, float param,
                  std::shared_ptr<const AudioProcessOptionRecord> record = nullptr) {
        AudioProcessOption o;
        o.mId = 1;
        o.mType = type;
        o.mStartTime = start;
        o.mEndTime = end;
        o.mParam = param;
        o.record = std::move(record);
        return o;
    };
    struct Row {
        AudioProcessOption option;
        uint8_t applied;
        uint8_t resetDone;
    } rows[] = {
        {opt(SET_AUDIO_STREAM_VOL, 200000, 500000, 3), 1, 1},
        {opt(SET_AUDIO_STREAM_VOL, 5 * kSec, 6 * kSec, 3), 0, 0},
        {opt(SET_AUDIO_STREAM_MUTE, 200000, -1, 1), 1, 0},
        {opt(SET_AUDIO_TEMPO, 0, 100000, 1.5f), 1, 1},
        {opt(SET_AUDIO_CAPTUE_VOL, 0, -1, 3), 0, 0},
        {opt(SET_AUDIO_CAPTUE_MUTE, 0, -1, 1), 0, 0},
        {opt(SET_AUDIO_ZANFOAEC, 0, -1, 1, aec), 0, 0},
        {opt(30, 0, -1, 1), 0, 0},
    };
    AudioProcessOptionList list;
    for (const Row& r : rows) list.push_back(r.option);
    ASSERT_EQ(graph_.Start({Track(1, 0, 3 * kSec)}), 0);
    ASSERT_EQ(graph_.process->SetAudioOptionList(list), 0);
    // Held at 1.1 s by the reference: the stream's port is still open when the list changes.
    graph_.sink->DriveClock(nullptr);
    graph_.clock->NotifyReferenceTime(800000);
    ASSERT_EQ(graph_.Play(), 0);
    ASSERT_TRUE(graph_.WaitFor(1 * kSec));
    const AudioProcessOptionList marks = graph_.process->Options();
    ASSERT_EQ(marks.size(), std::size(rows));
    for (size_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(marks[i].applied, rows[i].applied) << "row " << i;
        EXPECT_EQ(marks[i].resetDone, rows[i].resetDone) << "row " << i;
    }
    EXPECT_TRUE(log.Contains("SET_AUDIO_CAPTUE_VOL not support."));
    EXPECT_TRUE(log.Contains("SET_AUDIO_CAPTUE_MUTE not support."));
    EXPECT_GT(log.Count("audio_process", "Cant not found AECFarStreamId: 99"), 2u);
    // Dropping the active mute from the list unmutes the stream at once.
    log.Clear();
    ASSERT_EQ(graph_.process->SetAudioOptionList({list[0], list[1]}), 0);
    EXPECT_TRUE(log.Contains("SET_AUDIO_STREAM_MUTE streamId=1,value=0"));
}

// Each voice option reaches the stream's decoder port as its voice-change command, mapped to a
// preset once, by the port: reverb 6, echo 7, phaser 4, tremolo 5, pitch 2 and the five
// voice-change types 4, 3, 1, 9, 8.
TEST_F(AudioProcessPluginTest, VoiceOptionsSelectTheirPresets) {
    audiotest::RecordingEffects effects;
    struct Row {
        uint32_t type;
        int preset;
    } rows[] = {{SET_AUDIO_REVERB, 6},
                {SET_AUDIO_ECHO, 7},
                {SET_AUDIO_PHASER, 4},
                {SET_AUDIO_TREMOLO, 5},
                {SET_AUDIO_PITCH, 2},
                {17, 4},
                {18, 3},
                {19, 1},
                {20, 9},
                {21, 8}};
    AudioProcessOptionList list;
    std::vector<int> expected;
    for (const Row& r : rows) {
        AudioProcessOption o;
        o.mId = 1;
        o.mType = r.type;
        o.mStartTime = 0;
        o.mEndTime = -1;
        o.mParam = 0.5f;
        list.push_back(o);
        expected.push_back(r.preset);
    }
    ASSERT_EQ(graph_.Start({Track(1, 0, 1 * kSec)}), 0);
    ASSERT_EQ(graph_.process->SetAudioOptionList(list), 0);
    ASSERT_EQ(graph_.Play(), 0);
    ASSERT_TRUE(graph_.WaitFor(kSec / 2));
    EXPECT_EQ(effects.Presets(), expected);
    for (const AudioProcessOption& o : graph_.process->Options())
        EXPECT_EQ(o.applied, 1) << o.mType;
}

}  // namespace
}  // namespace zerivo::nerbo
