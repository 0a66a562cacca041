// Every sound of an edit is heard: eight stereo sources at rates from 8 to 96 kHz through the
// user-driven conference (mode 1, as the audio process plugin makes it) against ffmpeg's sum of
// the same sources converted by soxr (`aresample=resampler=soxr`, `amix=normalize=0`). The mix
// has the reference's level, lines up with it (every port 11 samples late, whatever its rate) and
// matches it sample by sample; limited to the three loudest, as a live call is, it falls short.
// Through the audio process plugin (the editor's and the recorder's mixing path) five files of
// different rates mix to the sum of their single runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio/AudioConference.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/audio/tests/support/ConferenceHarness.h"
#include "engine/audio/tests/support/ProcessGraph.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using audiotest::Feed;
using audiotest::Pcm;

constexpr int kEditRates[8] = {8000, 11025, 16000, 22050, 32000, 48000, 88200, 96000};
constexpr int kEditSteps = 200;  // 2 s
constexpr int kPortDelay = 11;   // a decoder port's delay

struct EditMix {
    Pcm got;
    Pcm ref;
};

// The sources (lavfi, one per rate, made stereo) mixed by the conference with `limit` and by
// ffmpeg.
EditMix MixSources(const std::vector<std::string>& sources, uint32_t limit) {
    std::vector<std::string> inputs;
    std::vector<audiotest::PcmOutput> outputs;
    std::string graph;
    std::string mixInputs;
    for (size_t i = 0; i < sources.size(); ++i) {
        // A source is a generator and a gain: "sine=f=220,volume=0.8".
        const size_t comma = sources[i].find(',');
        inputs.push_back("-f lavfi -i " +
                         testkit::ShellQuote(sources[i].substr(0, comma) +
                                             ":d=2:r=" + std::to_string(kEditRates[i]) +
                                             sources[i].substr(comma)));
        outputs.push_back({i, "", kEditRates[i], 2});
        graph += "[" + std::to_string(i) + ":a]aresample=44100:resampler=soxr[a" +
                 std::to_string(i) + "];";
        mixInputs += "[a" + std::to_string(i) + "]";
    }
    const std::vector<Pcm> pcms = audiotest::FfmpegPcms(inputs, outputs);
    EditMix mix;
    testkit::TempDir dir("edit_mix");
    const std::string refPath = dir.File("ref.raw");
    std::string args;
    for (const std::string& input : inputs) args += input + " ";
    args += "-filter_complex " +
            testkit::ShellQuote(graph + mixInputs + "amix=inputs=8:normalize=0[out]") +
            " -map '[out]' -ar 44100 -ac 2 -f s16le -c:a pcm_s16le " + testkit::ShellQuote(refPath);
    if (!testkit::Ffmpeg(args)) return mix;
    mix.ref = audiotest::FfmpegPcm("-f s16le -ar 44100 -ac 2 -i " + testkit::ShellQuote(refPath),
                                   "", 44100, 2);

    audiotest::ConferenceHarness h;
    EXPECT_EQ(AudioConfMixLimit(h.conf()), 0u);  // mode 1 mixes every decoder
    EXPECT_EQ(AudioConfSetMixLimit(h.conf(), limit), 0);
    std::vector<Feed> feeds;
    for (size_t i = 0; i < pcms.size(); ++i) {
        EXPECT_FALSE(pcms[i].empty());
        feeds.push_back({h.AddDecoder(kEditRates[i], 2), pcms[i], kEditRates[i], 2});
    }
    const uint32_t out = h.AddEncoder(44100, 2);
    // As the audio process plugin drives it: a step is mixed once every port holds 10 ms (a
    // converter's first record gives less than 10 ms, its input not all there yet).
    for (int step = 0; step < kEditSteps; ++step) {
        for (const Feed& feed : feeds)
            EXPECT_EQ(h.PutRecord(feed, step, static_cast<uint32_t>(10 * (step + 1))), 0);
        if (AudioConfPrepare(h.conf())) EXPECT_EQ(AudioConfHeartbeat(h.conf()), 0);
    }
    mix.got = h.Output(out);
    return mix;
}

TEST(AudioEditMixTest, EightSourcesOfAnyRateAreAllHeard) {
    struct Case {
        const char* name;
        bool tones;
        std::vector<std::string> sources;
    } cases[] = {
        {"tones",
         true,
         {"sine=f=220,volume=0.8", "sine=f=330,volume=0.72", "sine=f=550,volume=0.64",
          "sine=f=770,volume=0.56", "sine=f=1100,volume=0.48", "sine=f=1650,volume=0.4",
          "sine=f=2500,volume=0.32", "sine=f=3300,volume=0.24"}},
        {"pink noise",
         false,
         {"anoisesrc=c=pink:a=0.12:seed=1,volume=1", "anoisesrc=c=pink:a=0.11:seed=2,volume=1",
          "anoisesrc=c=pink:a=0.1:seed=3,volume=1", "anoisesrc=c=pink:a=0.09:seed=4,volume=1",
          "anoisesrc=c=pink:a=0.08:seed=5,volume=1", "anoisesrc=c=pink:a=0.07:seed=6,volume=1",
          "anoisesrc=c=pink:a=0.06:seed=7,volume=1", "anoisesrc=c=pink:a=0.05:seed=8,volume=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EditMix all = MixSources(c.sources, 0);
        ASSERT_GE(all.got.size(), static_cast<size_t>(kEditSteps - 2) * 882);
        ASSERT_GE(all.ref.size(), all.got.size());
        const Pcm got = audiotest::Channel(all.got, 2, 0);
        const Pcm ref = audiotest::Channel(all.ref, 2, 0);
        const size_t from = 8820;
        const size_t to = got.size() - 4410;
        // Every port delays by its 11-sample tail, so the mix is 11 samples behind, whole.
        const double shift = audiotest::FindShift(got, ref, from, to, 40);
        EXPECT_NEAR(shift, -kPortDelay, 0.5);
        const double level = audiotest::RmsDb(got, from, to) -
                             audiotest::RmsDb(ref, from - kPortDelay, to - kPortDelay);
        EXPECT_NEAR(level, 0.0, 0.3);
        // Sample by sample within every source's passband (below 0.9 of the lowest Nyquist,
        // where soxr is flat); tones lie there whole.
        const Pcm aligned(got.begin() + kPortDelay, got.end());
        const double snr = audiotest::BandSnrDb(aligned, ref, from, 65536, 44100, 3600.0);
        EXPECT_GE(snr, 40.0);
        if (c.tones) EXPECT_GE(audiotest::SnrDb(got, ref, -kPortDelay, from, to), 40.0);
        // The three loudest alone leave out what the others add.
        const EditMix loudest = MixSources(c.sources, 3);
        const Pcm three = audiotest::Channel(loudest.got, 2, 0);
        const double short3 = audiotest::RmsDb(three, from, to) -
                              audiotest::RmsDb(ref, from - kPortDelay, to - kPortDelay);
        EXPECT_LT(short3, -1.0);
        std::printf("%s: all %+.2f dB (SNR %.1f dB, shift %.2f), three loudest %+.2f dB\n", c.name,
                    level, snr, shift, short3);
    }
}

// The mix of `tracks` through the audio process plugin, as the sink received it.
Pcm PluginMix(const std::vector<FileStreamTrack>& tracks, int64_t us) {
    audiotest::ProcessGraph graph;
    EXPECT_EQ(graph.Start(tracks), 0);
    EXPECT_EQ(graph.Play(), 0);
    graph.WaitFor(us);
    return graph.sink->Samples();
}

TEST(AudioEditMixTest, PluginMixesEveryStream) {
    testkit::TempDir dir;
    constexpr int kFiles = 5;
    const int rates[kFiles] = {8000, 22050, 44100, 48000, 96000};
    const int hz[kFiles] = {300, 500, 700, 900, 1100};
    std::vector<std::string> makes;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(dir.File("s" + std::to_string(i) + ".wav"));
        makes.push_back("-f lavfi -i \"aevalsrc=0.15*sin(2*PI*" + std::to_string(hz[i]) +
                        "*t):s=" + std::to_string(rates[i]) + ":d=1.5\" -c:a pcm_s16le " +
                        testkit::ShellQuote(paths.back()));
    }
    ASSERT_TRUE(testkit::FfmpegAll(makes));
    constexpr int64_t kUs = 1500000;
    std::vector<FileStreamTrack> tracks;
    std::vector<Pcm> singles;
    for (int i = 0; i < kFiles; ++i) {
        tracks.push_back(audiotest::PlainTrack(paths[static_cast<size_t>(i)], i + 1, 0, kUs));
        singles.push_back(PluginMix({tracks.back()}, kUs));
    }
    const Pcm all = PluginMix(tracks, kUs);
    const auto span = static_cast<size_t>(2 * audiotest::kRate * kUs / audiotest::kSec);
    ASSERT_GE(all.size(), span);
    int worst = 0;
    for (size_t k = 0; k < span; ++k) {
        int sum = 0;
        for (const Pcm& single : singles) sum += k < single.size() ? single[k] : 1 << 20;
        worst = std::max(worst, std::abs(all[k] - sum));
    }
    EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace zerivo::nerbo
