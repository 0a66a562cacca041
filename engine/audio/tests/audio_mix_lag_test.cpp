// Where a click comes out of the mix. A decoder port holds back the last 11 samples of every
// record (its cross-fade tail), so a record that follows on in time comes out 11 samples late; a
// record that starts a new run (time stamp 0, a jump in time, a new rate) blends the held tail
// into its first 11 samples and drops it, so the run comes out with no lag. Checked on clicks at
// the conference and through the audio process plugin with a file made by ffmpeg.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/audio/AudioConference.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/audio/tests/support/ConferenceHarness.h"
#include "engine/audio/tests/support/ProcessGraph.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using audiotest::kRate;
using audiotest::Pcm;
constexpr int kBlock = 441;  // samples per channel of a 10 ms record
constexpr int kTail = 11;
constexpr int kStep = 1638;  // cross-fade step, Q14

struct Click {
    int channel;
    int at;  // sample index per channel
    int16_t value;
};

// Stereo silence with `clicks`, `samples` per channel.
Pcm Clicks(const std::vector<Click>& clicks, int samples) {
    Pcm pcm(static_cast<size_t>(2 * samples), 0);
    for (const Click& c : clicks) pcm[static_cast<size_t>(2 * c.at + c.channel)] = c.value;
    return pcm;
}

// The non-zero samples of interleaved stereo as clicks.
std::vector<std::pair<size_t, int16_t>> NonZero(const Pcm& pcm) {
    std::vector<std::pair<size_t, int16_t>> out;
    for (size_t i = 0; i < pcm.size(); ++i) {
        if (pcm[i] != 0) out.emplace_back(i, pcm[i]);
    }
    return out;
}

// Clicks of one 44.1 kHz stereo source fed record by record with the time stamps of `stamps`
// (ms; record r gets stamps[r]), mixed alone into a 44.1 kHz stereo encoder port. As the audio
// process plugin does, a step is mixed only once the port holds a whole 10 ms.
Pcm MixClicks(const Pcm& source, const std::vector<uint32_t>& stamps) {
    audiotest::ConferenceHarness h;
    const audiotest::Feed feed{h.AddDecoder(kRate, 2), source, kRate, 2};
    const uint32_t out = h.AddEncoder(kRate, 2);
    for (size_t r = 0; r < stamps.size(); ++r) {
        EXPECT_EQ(h.PutRecord(feed, static_cast<int>(r), stamps[r]), 0) << r;
        if (AudioConfPrepare(h.conf())) EXPECT_EQ(AudioConfHeartbeat(h.conf()), 0);
    }
    return h.Output(out);
}

// Continuous records: every click comes out exactly 11 samples late and whole, wherever it sits
// in its record (the last 11 samples of a record come out with the next one); ffmpeg's adelay by
// 11 samples gives the same signal.
TEST(AudioMixLagTest, ContinuousRecordsDelayClicksByElevenSamples) {
    const std::vector<Click> clicks = {
        {0, 0, 20000},   {1, 3, -12000},  {0, 429, 9000},   {1, 430, 31000},
        {0, 440, 15000}, {1, 441, -7000}, {0, 1322, 25000}, {1, 2000, 30000},
    };
    constexpr int kRecords = 8;
    const Pcm source = Clicks(clicks, kRecords * kBlock);
    std::vector<uint32_t> stamps;
    for (int r = 0; r < kRecords; ++r) stamps.push_back(10 * (r + 1));
    const Pcm got = MixClicks(source, stamps);
    ASSERT_EQ(got.size(), source.size());
    std::vector<std::pair<size_t, int16_t>> expected;
    for (const Click& c : clicks)
        expected.emplace_back(static_cast<size_t>(2 * (c.at + kTail) + c.channel), c.value);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NonZero(got), expected);
    const Pcm ref = audiotest::FilterPcm({source}, kRate, 2, "adelay=delays=11S:all=1", kRate, 2);
    EXPECT_EQ(audiotest::MaxDiff(got, ref, 0, got.size()), 0);
}

// A record that starts a new run takes the held tail into its first 11 samples with the weights
// (16384 - 1638 i) / 16384 and loses it: clicks of the new run come out with no lag, a click in
// the tail comes out once, weakened, where the new run begins; those before it keep their lag.
TEST(AudioMixLagTest, NewRunBlendsAndDropsTheHeldTail) {
    constexpr int kRecords = 6;
    constexpr int kNew = 3;  // the record that starts the new run
    struct Case {
        const char* name;
        std::vector<uint32_t> stamps;
    };
    const Case cases[] = {
        {"stamp 0 starts the stream", {0, 10, 20, 30, 40, 50}},
        {"a jump in time", {10, 20, 30, 530, 540, 550}},
        {"a repeated stamp", {10, 20, 30, 30, 40, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool fromStart = c.stamps[0] == 0;
        const int run = fromStart ? 0 : kNew;  // first record of the run
        std::vector<Click> clicks;
        std::vector<std::pair<size_t, int16_t>> expected;
        const auto add = [&](int channel, int at, int16_t value, int outAt, int outValue) {
            clicks.push_back({channel, at, value});
            if (outValue != 0)
                expected.emplace_back(static_cast<size_t>(2 * outAt + channel),
                                      static_cast<int16_t>(outValue));
        };
        const int start = run * kBlock;  // first sample of the new run in the source
        // Before the run: 11 samples late (none when the run starts the stream).
        if (!fromStart) {
            add(0, start - 200, 12000, start - 200 + kTail, 12000);
            // In the held tail: where the run begins, weighted by its place i in the tail.
            for (int i : {1, 4, 9}) {
                const int16_t v = 30000;
                add(i % 2, start - kTail + i, v, start + i, (v * (16384 - kStep * i)) >> 14);
            }
        }
        // The run's first 11 samples fade in with weights 1638 i / 16384 (the first is lost),
        // the rest pass whole; the run comes out with no lag.
        for (int i : {0, 3, 10}) {
            const int16_t v = 28000;
            add(1 - i % 2, start + i, v, start + i, (v * kStep * i) >> 14);
        }
        add(0, start + kTail, -20000, start + kTail, -20000);
        add(1, start + kBlock + 17, 25000, start + kBlock + 17, 25000);
        const Pcm source = Clicks(clicks, kRecords * kBlock);
        const Pcm got = MixClicks(source, c.stamps);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(NonZero(got), expected);
    }
}

// Through the audio process plugin, with a 44.1 kHz file of clicks that ffmpeg makes, played
// from three in-points. Record stamps are the frames' file times in ms: from 0 the first record
// carries stamp 0 and from 500 ms a jump from no time, both start a new run, so the clicks are
// at exactly the sample where ffmpeg's own decode has them (less the in-point); from 10 ms the
// first record follows on in time and every click is 11 samples late. Always at full value.
TEST(AudioMixLagTest, PluginMixPlacesFileClicksExactly) {
    testkit::TempDir dir;
    const std::string file = dir.File("clicks.wav");
    // Left: clicks at samples 30000 and 44007; right: at 22100 (one sample each).
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i \"aevalsrc='0.6*eq(n,30000)-0.4*eq(n,44007)|0.5*eq(n,22100)':s=44100:d=1.1\" "
        "-c:a pcm_s16le " +
        testkit::ShellQuote(file)));
    const Pcm ref = audiotest::FfmpegPcm("-i " + testkit::ShellQuote(file), "", kRate, 2);
    const auto clicks = NonZero(ref);
    ASSERT_EQ(clicks.size(), 3u);
    struct Case {
        int64_t inPointUs;
        int lag;  // samples
    };
    for (const Case& c : {Case{0, 0}, Case{10000, kTail}, Case{500000, 0}}) {
        SCOPED_TRACE(::testing::Message() << "from " << c.inPointUs << " us");
        constexpr int64_t kUs = 600000;
        zerivo::nerbo::FileStreamTrack track;
        track.Setup(file, 1, 0, kUs, c.inPointUs, c.inPointUs + kUs, 0);
        track.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, 0, kUs, 0, kUs);
        audiotest::ProcessGraph graph;
        ASSERT_EQ(graph.Start({track}), 0);
        ASSERT_EQ(graph.Play(), 0);
        // Bounded only against a hang: however slow the machine, the mix gets there.
        ASSERT_TRUE(testkit::WaitUntil([&] { return graph.sink->ReceivedUs() >= kUs; },
                                       std::chrono::seconds(120)));
        const Pcm got = graph.sink->Samples();
        const size_t skip = static_cast<size_t>(c.inPointUs * kRate / 1000000);
        const size_t span = static_cast<size_t>(kUs * kRate / 1000000);
        ASSERT_GE(got.size(), 2 * span);
        std::vector<std::pair<size_t, int16_t>> expected;
        for (const auto& [index, value] : clicks) {
            const size_t at = index / 2;
            if (at >= skip && at - skip + c.lag < span)
                expected.emplace_back(2 * (at - skip + c.lag) + index % 2, value);
        }
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(NonZero(Pcm(got.begin(), got.begin() + static_cast<long>(2 * span))), expected);
    }
}

}  // namespace
}  // namespace zerivo::nerbo
