// FrameCachePlugin driven by a stepped recording clock: release against clock and tempo, output
// times from 0, the silence fill and the end of a part, undeliverable audio, and bad input.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/recorder/FrameCachePlugin.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/tests/support/TimingSinkPlugin.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace frame_cache_plugin_test {

using recorder_timing_test::TimingSinkPlugin;
using zerivo::MicroCoreHandler;
using zerivo::PluginMsg;
using namespace zerivo::nerbo;

// The sink registers under this id and the cache's event address is set to it, so progress and
// done messages arrive at the same object that records the frames.
constexpr int32_t kSinkId = 10;

// pts of the frame that starts at sample `offset`, as a capture source stamps it.
int64_t PtsOfSample(int64_t offset, int32_t rate) {
    // Multiplies before dividing, and the division truncates: sample 1024 at 44100 Hz gives 23219,
    // sample 2048 gives 46439. A pts is therefore not a sum of truncated frame durations (2 *
    // 23219 is 46438), which is why callers pass the absolute sample offset.
    return offset * 1000000 / rate;
}

// Builds an S16 frame. When `bytes` is given it must hold at least payloadSize() bytes, that is
// samples * channels * 2, because the copy length comes from the frame and not from the caller.
std::shared_ptr<AudioFrame> Tone(int32_t rate, int32_t channels, int32_t samples, int64_t pts,
                                 const uint8_t* bytes = nullptr) {
    auto frame =
        ToShared(AudioFrame::CreateWithSamples(rate, channels, kSoundFormatS16, samples, pts));
    if (bytes) {
        std::memcpy(frame->payload(), bytes, frame->payloadSize());
    } else {
        // A repeating non-silent pattern, so that generated audio cannot be mistaken for the
        // all-zero payload of a silence fill.
        for (uint32_t i = 0; i < frame->payloadSize(); ++i)
            frame->payload()[i] = uint8_t(i * 7 + 1);
    }
    return frame;
}

// 1024-sample frames from sample 0.
std::vector<std::shared_ptr<AudioFrame>> Frames(int count, int32_t rate = 44100,
                                                int32_t channels = 1, int first = 0) {
    std::vector<std::shared_ptr<AudioFrame>> out;
    for (int k = first; k < first + count; ++k) {
        // The index is widened before the multiplication, and each pts is computed from sample 0,
        // so truncation does not accumulate over a long run.
        out.push_back(Tone(rate, channels, 1024, PtsOfSample(int64_t{k} * 1024, rate)));
    }
    return out;
}

// A frame cache whose output link and event address end at one recording sink.
struct CacheGraph {
    // With `linked` false the output link is left out while the event address still points at the
    // sink. A test can then tell undelivered audio from unreported progress, and call Link()
    // later.
    explicit CacheGraph(bool linked = true) {
        sink = std::make_shared<TimingSinkPlugin>(core.get(), kSinkId);
        EXPECT_EQ(sink->CommonInit(), 0);
        cache = std::make_shared<FrameCachePlugin>(core.get());
        cache->SetEventAddr(kSinkId);
        // This clock is the cache's own and separate from `recording`. Ticks reach the cache
        // through the subscription on the next line, so the tests step `recording` alone.
        cache->SetClock(std::make_shared<Clock>());
        EXPECT_EQ(recording->SubscribePlayedTimeNotify(cache), 0);
        EXPECT_EQ(cache->CommonInit(), 0);
        if (linked) Link();
        EXPECT_EQ(PluginHelper::Prepare(cache, true), 0);
    }
    // The plugins are uninitialised before the core they were created with, the cache first
    // because its output and events go to the sink.
    ~CacheGraph() {
        cache->CommonUninit();
        sink->CommonUninit();
        core->UnInit();
    }
    void Link() { EXPECT_EQ(core->LinkSourceDest(cache, sink, nullptr), 0); }
    void Play() { EXPECT_EQ(PluginHelper::Play(cache, true), 0); }
    // The recording clock reaches `t`; returns once the cache has handled it.
    void Tick(int64_t t) {
        recording->UpdatePlayedTime(t);
        cache->Flush();
    }
    int32_t Push(const std::shared_ptr<AudioFrame>& frame) {
        // The 3 is deliberately different from the vid of 0 that Output() expects on what comes
        // out, so an id passed straight through would fail there.
        return cache->SendData(std::make_shared<AddAudioFrameData>(frame, 3), true);
    }
    // Tests read the sink and the log right after this call without a Flush, so they depend on the
    // message being handled by the time it returns.
    int32_t Send(const std::shared_ptr<PluginMsg>& msg) { return cache->SendMsg(msg, true); }
    std::vector<std::shared_ptr<AudioFrame>> Output() const {
        std::vector<std::shared_ptr<AudioFrame>> out;
        for (const auto& d : sink->DataOf<AddAudioFrameData>()) {
            EXPECT_EQ(d->vid, 0);
            out.push_back(d->frame());
        }
        return out;
    }
    // Progress values in order of arrival. These are output times in microseconds, and the tests
    // compare the last one with the end of the last delivered frame.
    std::vector<int64_t> Progress() const {
        std::vector<int64_t> out;
        for (const auto& m : sink->MsgsOf<FrameCacheProgressReq>()) out.push_back(m->progress);
        return out;
    }
    size_t Done() const { return sink->MsgsOf<RecorderTaskDoneReq>().size(); }

    // Declared first so that it exists before the constructor body passes core.get() to the
    // plugins, and is destroyed after them.
    std::shared_ptr<MicroCoreHandler> core = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<Clock> recording = std::make_shared<Clock>();
    std::shared_ptr<TimingSinkPlugin> sink;
    std::shared_ptr<FrameCachePlugin> cache;
};

TEST(FrameCachePluginTest, TenSecondsOfToneComeOutSampleExactFromZero) {
    testkit::TempDir dir;
    const std::string wav = dir.File("tone.wav");
    const std::string pcm = dir.File("tone.pcm");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=10 "
                        "-c:a pcm_s16le " +
                        testkit::ShellQuote(wav)));
    // Raw s16le has no header, so the file's bytes are exactly the samples and can be compared
    // with the joined payloads.
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(wav) + " -f s16le -c:a pcm_s16le " +
                                testkit::ShellQuote(pcm)));
    const std::vector<uint8_t> input = testkit::ReadFileBytes(pcm);
    ASSERT_EQ(input.size(), 441000u * 2);

    std::vector<std::shared_ptr<AudioFrame>> frames;
    std::vector<int64_t> inputPts;
    // Offsets count samples, and `offset * 2` below turns them into bytes. 441000 samples make 430
    // full frames and a last one of 680, so the short tail frame is covered too.
    for (size_t offset = 0; offset < input.size() / 2; offset += 1024) {
        const auto samples =
            static_cast<int32_t>(std::min<size_t>(1024, input.size() / 2 - offset));
        inputPts.push_back(PtsOfSample(static_cast<int64_t>(offset), 44100));
        frames.push_back(Tone(44100, 1, samples, inputPts.back(), &input[offset * 2]));
    }

    CacheGraph g;
    g.Play();
    size_t next = 0;
    // Each frame arrives once the clock has passed its capture time, as from a live source.
    for (int64_t t = 0; t <= 10500000; t += 10000) {
        while (next < frames.size() && inputPts[next] <= t) ASSERT_EQ(g.Push(frames[next++]), 0);
        g.Tick(t);
    }
    const auto out = g.Output();
    ASSERT_EQ(out.size(), frames.size());
    std::vector<uint8_t> joined;
    for (size_t k = 0; k < out.size(); ++k) {
        joined.insert(joined.end(), out[k]->payload(), out[k]->payload() + out[k]->payloadSize());
        // The last, shorter frame is left out of the pts comparison; its samples are still checked
        // through `joined`.
        if (k + 1 < out.size()) EXPECT_EQ(out[k]->pts, inputPts[k]) << "frame " << k;
    }
    EXPECT_EQ(out[0]->pts, 0);
    EXPECT_TRUE(joined == input) << "output differs from the input samples";
    ASSERT_FALSE(g.Progress().empty());
    EXPECT_EQ(g.Progress().back(), out.back()->pts + out.back()->GetDuration());
}

TEST(FrameCachePluginTest, ClockOverTempoLimitsTheReleaseAndHoldingWaits) {
    struct Case {
        float tempo;
        int64_t clockStart;  // recording clock at the first time after play
        int64_t advance;     // then this much further
        int64_t limit;       // output time the advance allows
    };
    // The limit is the advance divided by the tempo: 1000000 / 2.0 gives 500000, and 250000 / 0.5
    // gives 500000. The differing start values show that only the distance from the first time
    // after play counts, not the absolute clock.
    const Case cases[] = {
        {2.0f, 3000000, 1000000, 500000}, {1.0f, 0, 1000000, 1000000}, {0.5f, 700, 250000, 500000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        CacheGraph g;
        ASSERT_EQ(g.Send(std::make_shared<RecorderTempoReq>(c.tempo)), 0);
        // 100 frames last about 2.3 s, more than the largest limit of 1 s, so the release is
        // bounded by the clock and not by an empty queue.
        const auto frames = Frames(100);
        for (const auto& f : frames) ASSERT_EQ(g.Push(f), 0);
        g.Tick(c.clockStart - 500000);  // holding: a time before play releases nothing
        EXPECT_TRUE(g.Output().empty());

        g.Play();
        g.Tick(c.clockStart);
        EXPECT_EQ(g.Output().size(), 1u) << "the first frame ends the origin and goes at once";
        g.Tick(c.clockStart + c.advance);
        size_t expected = 0;
        // Counts frames whose start lies within the limit. For 500000 frame 21 starts at 487619
        // and frame 22 at 510839, so 22 are expected; for 1000000 it is 44. A frame may end past
        // the limit, since its start decides.
        while (expected < 100 && PtsOfSample(int64_t(expected) * 1024, 44100) <= c.limit)
            ++expected;
        const auto out = g.Output();
        ASSERT_EQ(out.size(), expected);
        EXPECT_LE(out.back()->pts, c.limit);
        EXPECT_EQ(g.Progress().back(), out.back()->pts + 23219);
    }
}

TEST(FrameCachePluginTest, StopWithFillPadsInThePartsFormatThenReportsDone) {
    struct Case {
        int32_t rate;
        int32_t channels;
        int64_t frameUs;  // duration of 1024 samples
    };
    for (const Case& c : {Case{44100, 1, 23219}, Case{48000, 2, 21333}}) {
        SCOPED_TRACE(c.rate);
        testkit::UmbLogCapture log;
        CacheGraph g;
        for (const auto& f : Frames(10, c.rate, c.channels)) ASSERT_EQ(g.Push(f), 0);
        g.Play();
        g.Tick(0);
        g.Tick(100000);
        // At 44100 Hz frames 0 to 4 start by 100000, so progress is 92879 + 23219 = 116098. At
        // 48000 Hz it is 85333 + 21333 = 106666.
        const int64_t progress = g.Progress().back();
        // Clears the released tone so that the event indexes below count from the first silent
        // frame.
        g.sink->Clear();

        ASSERT_EQ(g.Send(std::make_shared<RecorderStopAudioSourceReq>(progress + 100000, true)), 0);
        const auto events = g.sink->Events();
        // Five silent frames, one progress message and one done message. Filling goes on in whole
        // frames until the limit is reached: four of 23219 make 92876, short of 100000, and the
        // fifth brings 116095.
        ASSERT_EQ(events.size(), 7u);
        for (int i = 0; i < 5; ++i) {
            const auto data = PluginDataCast<AddAudioFrameData>(events[i].data);
            ASSERT_TRUE(data) << "event " << i << " is not a frame";
            const auto& frame = *data->frame();
            // Silence continues from the reported progress without a gap, each pts advancing by
            // the truncated frame duration rather than being recomputed from a sample offset.
            EXPECT_EQ(frame.pts, progress + i * c.frameUs);
            EXPECT_EQ(frame.sampleRate, c.rate);
            EXPECT_EQ(frame.channels, c.channels);
            EXPECT_EQ(frame.format, kSoundFormatS16);
            EXPECT_EQ(frame.GetSampleCount(), 1024u);
            // All-zero payloads also show that the five tone frames still queued at the stop are
            // not what pads the part.
            EXPECT_EQ(std::vector<uint8_t>(frame.payload(), frame.payload() + frame.payloadSize()),
                      std::vector<uint8_t>(frame.payloadSize(), 0));
        }
        ASSERT_TRUE(events[5].msg && events[5].msg->type_id() == FrameCacheProgressReq::s_type_id);
        EXPECT_EQ(std::static_pointer_cast<FrameCacheProgressReq>(events[5].msg)->progress,
                  progress + 5 * c.frameUs);
        ASSERT_TRUE(events[6].msg && events[6].msg->type_id() == RecorderTaskDoneReq::s_type_id);
        EXPECT_TRUE(log.Contains("RecorderStopAudioSourceReq duration", "frame_cache"));
        // The fill may overshoot by less than one frame: at 44100 Hz it ends at 232193 against a
        // limit of 216098.
        EXPECT_TRUE(log.Contains("FrameProgress " + std::to_string(progress + 5 * c.frameUs) +
                                 " limit " + std::to_string(progress + 100000)));
    }
}

TEST(FrameCachePluginTest, StopWaitsForTheAudioToReachTheDuration) {
    testkit::UmbLogCapture log;
    CacheGraph g;
    for (const auto& f : Frames(20)) ASSERT_EQ(g.Push(f), 0);
    g.Play();
    g.Tick(0);
    ASSERT_EQ(g.Send(std::make_shared<RecorderStopAudioSourceReq>(200000, false)), 0);
    EXPECT_TRUE(log.Contains("save audioDuration 200000", "frame_cache"));
    // Frame 6 starts at 139319 and ends at 162538, still below the duration of 200000, so the part
    // must stay open.
    g.Tick(150000);
    EXPECT_EQ(g.Done(), 0u);
    g.Tick(300000);
    EXPECT_EQ(g.Done(), 1u);
    const size_t released = g.Output().size();
    // Queued frames up to number 17, which starts at 394739, would be due by now. That nothing
    // more comes out is therefore due to the finished part and not to a lack of input.
    g.Tick(400000);
    EXPECT_EQ(g.Output().size(), released) << "released after the part was done";
    EXPECT_EQ(g.Done(), 1u);

    // Nothing missing (duration -1): done at once, without silence.
    g.sink->Clear();
    ASSERT_EQ(g.Send(std::make_shared<RecorderStopAudioSourceReq>(-1, true)), 0);
    EXPECT_EQ(g.Done(), 1u);
    EXPECT_TRUE(g.Output().empty());
}

TEST(FrameCachePluginTest, UndeliveredAudioIsNotProgressAndTheFillGivesUp) {
    testkit::UmbLogCapture log;
    CacheGraph g(false);
    const auto frames = Frames(15);
    for (int k = 0; k < 10; ++k) ASSERT_EQ(g.Push(frames[k]), 0);
    g.Play();
    g.Tick(0);
    g.Tick(100000);
    EXPECT_TRUE(log.Contains("without sink", "frame_cache"));
    // Events can still reach the sink without the link, so an empty list means that the cache did
    // not report, not that the report was lost.
    EXPECT_TRUE(g.Progress().empty()) << "audio nobody received was reported";

    // With nowhere to send silence the fill stops instead of looping, and the part stays open.
    ASSERT_EQ(g.Send(std::make_shared<RecorderStopAudioSourceReq>(50000, true)), 0);
    EXPECT_TRUE(log.Contains("silence fill gives up", "frame_cache"));
    EXPECT_EQ(g.Done(), 0u);

    // The link is added while the cache is already playing, and the stop request with duration
    // 50000 is still pending.
    g.Link();
    for (int k = 10; k < 15; ++k) ASSERT_EQ(g.Push(frames[k]), 0);
    g.Tick(200000);
    const auto out = g.Output();
    ASSERT_FALSE(out.empty());
    // Frames that came due without a link do not use up output time: the first frame that is
    // delivered gets pts 0.
    EXPECT_EQ(out[0]->pts, 0) << "delivered audio does not start the output";
    EXPECT_EQ(g.Progress().back(), out.back()->pts + 23219);
    // No second stop was sent, so this done message answers the earlier request once delivered
    // audio has passed 50000.
    EXPECT_EQ(g.Done(), 1u);
}

TEST(FrameCachePluginTest, UnusableTemposAreRefused) {
    CacheGraph g;
    const float inf = std::numeric_limits<float>::infinity();
    for (float tempo : {0.0f, -2.0f, std::nanf(""), inf, -inf}) {
        EXPECT_EQ(g.Send(std::make_shared<RecorderTempoReq>(tempo)), -2) << tempo;
    }
    for (const auto& f : Frames(20)) ASSERT_EQ(g.Push(f), 0);
    g.Play();
    g.Tick(0);
    g.Tick(100000);
    // Five is the count for tempo 1: frame 4 starts at 92879 and frame 5 at 116099, beyond the
    // clock's 100000.
    EXPECT_EQ(g.Output().size(), 5u) << "a refused tempo changed the release";
}

TEST(FrameCachePluginTest, BadInputIsRefusedWithACode) {
    testkit::UmbLogCapture log;
    CacheGraph g;
    // A wrapper around a null frame has its own code, -1; the other refusals in this test give -2.
    EXPECT_EQ(
        g.cache->SendData(std::make_shared<AddAudioFrameData>(std::shared_ptr<AudioFrame>()), true),
        -1);
    EXPECT_TRUE(log.Contains("framePtr is null.", "frame_cache"));
    // A bare frame of the audio data type, and a frame without samples.
    EXPECT_EQ(g.cache->SendData(Frames(1)[0], true), -2);
    EXPECT_EQ(g.Push(ToShared(AudioFrame::CreateWithSize(0, 44100, 1, kSoundFormatS16, 0))), -2);
    EXPECT_EQ(g.Push(Tone(0, 1, 16, 0)), -2);
    ASSERT_EQ(g.Push(Tone(44100, 1, 1024, 50000)), 0);
    // The pts must not go backwards from an accepted frame, here 50000 followed by 40000.
    EXPECT_EQ(g.Push(Tone(44100, 1, 1024, 40000)), -2) << "a frame from the past was queued";
    g.Play();
    g.Tick(0);
    ASSERT_EQ(g.Output().size(), 1u);
    // The only accepted frame came in with pts 50000, so output time is counted from the first
    // frame released and not from its capture time.
    EXPECT_EQ(g.Output()[0]->pts, 0);
}

TEST(FrameCachePluginTest, MessagesInEveryStateNeverCrash) {
    CacheGraph g;
    // Shares the core with the graph under another id and is never given CommonInit, so `poke`
    // also covers that state.
    auto fresh = std::make_shared<FrameCachePlugin>(g.core.get(), 90);
    fresh->SetEventAddr(kSinkId);
    // Checks return codes alone. The same frame with pts 0 is sent in each state and must be
    // accepted every time, and the stop requests come both with a fill and with nothing missing
    // (-1).
    auto poke = [&](const std::shared_ptr<FrameCachePlugin>& p) {
        EXPECT_EQ(p->SendMsg(std::make_shared<RecorderTempoReq>(1.5f), true), 0);
        EXPECT_EQ(p->SendData(std::make_shared<AddAudioFrameData>(Tone(44100, 1, 256, 0)), true),
                  0);
        EXPECT_EQ(p->SendMsg(std::make_shared<RecorderStopAudioSourceReq>(30000, true), true), 0);
        EXPECT_EQ(p->SendMsg(std::make_shared<FrameCacheFlushReq>(), true), 0);
        EXPECT_EQ(p->SendMsg(std::make_shared<RecorderStopAudioSourceReq>(-1, false), true), 0);
    };
    poke(fresh);    // never initialised
    poke(g.cache);  // prepared
    g.Play();
    g.Tick(10);
    poke(g.cache);  // playing
    ASSERT_EQ(PluginHelper::Pause(g.cache, true), 0);
    poke(g.cache);  // paused
    ASSERT_EQ(PluginHelper::Stop(g.cache, true), 0);
    poke(g.cache);  // stopped
    // Has to run before the graph's destructor uninitialises the core that both caches use; the
    // graph handles its own cache there.
    fresh->CommonUninit();
}

}  // namespace frame_cache_plugin_test
