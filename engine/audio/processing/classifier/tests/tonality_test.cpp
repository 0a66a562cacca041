// The classifier without outside material: record cadence per rate and frame, the summary's
// threshold and hold, invalid records left out of the mean, refusals, the summary-only path,
// full-scale input, the activations and the 2:1 decimator.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/audio/processing/classifier/Tonality.h"
#include "engine/audio/processing/classifier/TonalityNetwork.h"
#include "testing/DspLogCapture.h"

namespace zanfo_apm::tonality_test {
namespace {

// Pairs tonality_init with tonality_free, so a test that leaves through a failed ASSERT still
// frees its state. The constructor uses EXPECT because ASSERT returns from the function, which a
// constructor does not allow.
struct Owned {
    std::unique_ptr<TonalityState> st = std::make_unique<TonalityState>();
    explicit Owned(int32_t speech = 0, int32_t rate = 16000) {
        EXPECT_EQ(tonality_init(st.get(), rate, speech), 0);
    }
    ~Owned() { tonality_free(st.get()); }
};

std::vector<int16_t> Tone(size_t n, int32_t rate, double hz, double amplitude) {
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i) {
        x[i] = static_cast<int16_t>(amplitude *
                                    std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    }
    return x;
}

TEST(Tonality, WritesRecordsAtTheCadenceOfRateAndFrame) {
    struct Case {
        int32_t rate;
        int32_t frame;
        std::vector<int> record_calls;  // 1-based calls that write a record, within 12 calls
    };
    // In each case a record takes 320 input samples: two frames of 160, four of 80 or one of 320.
    // The 12 calls therefore write 6, 3 and 12 records.
    const Case cases[] = {
        {16000, 160, {2, 4, 6, 8, 10, 12}},
        {8000, 80, {4, 8, 12}},
        {16000, 320, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const auto& c : cases) {
        Owned music;
        const auto x = Tone(static_cast<size_t>(c.frame) * 12, c.rate, 440.0, 8000.0);
        std::vector<int> calls;
        TonalityResult result{};
        for (int call = 1; call <= 12; ++call) {
            const int32_t before = music.st->count;
            ASSERT_EQ(tonality_analyze(music.st.get(), x.data() + (call - 1) * c.frame, c.frame,
                                       c.frame, c.rate, &result),
                      0);
            if (music.st->count != before) calls.push_back(call);
        }
        EXPECT_EQ(calls, c.record_calls) << c.rate << " Hz, frame " << c.frame;
        // writePos starts at 0 and wraps at kTonalityHistory, so it equals the number of records
        // only until the first wrap.
        EXPECT_EQ(music.st->writePos, static_cast<int32_t>(c.record_calls.size()));
    }
}

// A state whose last `probs.size()` records (oldest first) hold the given music probabilities;
// a negative value makes an invalid record holding the stale probability 1.
void Fill(TonalityState* st, const std::vector<float>& probs) {
    // Writes at writePos and advances it with count, so a second Fill continues after the first
    // and pushes the older records back in the window.
    for (const float p : probs) {
        TonalityInfo& rec = st->info[st->writePos];
        rec.valid = p >= 0.0f;
        rec.musicProb = p >= 0.0f ? p : 1.0f;
        rec.speechProb = p >= 0.0f ? p : 1.0f;
        st->writePos = (st->writePos + 1) % kTonalityHistory;
        ++st->count;
    }
}

TEST(TonalitySummary, ThresholdAndMeanOverValidRecords) {
    struct Case {
        const char* name;
        std::vector<float> probs;
        int32_t music_now;
        float result_prob;
    };
    const std::vector<float> exact(25, 0.65f);
    // Counting the stale probabilities would give (20 * 1 + 5 * 0.2) / 25 = 0.84 and call it
    // music; the valid records alone give 0.2.
    std::vector<float> stale(20, -1.0f);
    stale.insert(stale.end(), 5, 0.2f);
    // The newest records are invalid here, so the reported probability has to come from further
    // back, the last valid 0.9.
    std::vector<float> stale_last(5, 0.9f);
    stale_last.insert(stale_last.end(), 3, -1.0f);
    // The decision and the reported probability differ: for 0.9 and 0.8 the mean of 0.85 decides
    // music, while the result carries the latest value, 0.8. A mean of exactly 0.65 is not music.
    const Case cases[] = {
        {"no records", {}, 0, -7.0f},
        {"exactly 0.65", exact, 0, 0.65f},
        {"just above", std::vector<float>(25, 0.66f), 1, 0.66f},
        {"few records", {0.9f, 0.8f}, 1, 0.8f},
        {"older records beyond 25 ignored",
         [] {
             std::vector<float> v(30, 0.0f);
             v.insert(v.begin(), 10, 1.0f);
             return v;
         }(),
         0, 0.0f},
        {"stale invalid records left out", stale, 0, 0.2f},
        {"latest valid record reported", stale_last, 1, 0.9f},
        {"only invalid records", std::vector<float>(10, -1.0f), 0, -7.0f},
    };
    for (const auto& c : cases) {
        Owned music;
        Fill(music.st.get(), c.probs);
        // -7 is no possible probability or flag, so a field that the summary leaves alone shows
        // up: without a valid record musicProb keeps -7 while both flags are written as 0.
        TonalityResult result{-7.0f, -7.0f, -7, -7};
        ASSERT_EQ(tonality_summary(music.st.get(), &result), 0) << c.name;
        EXPECT_EQ(result.musicNow, c.music_now) << c.name;
        EXPECT_EQ(result.musicFlag, c.music_now) << c.name;
        EXPECT_FLOAT_EQ(result.musicProb, c.result_prob) << c.name;
        EXPECT_EQ(result.speechProb, -7.0f) << c.name;  // the music network leaves it alone
    }
}

TEST(TonalitySummary, FlagHoldsFor298SummariesAfterTheLastMusicCall) {
    Owned music;
    Fill(music.st.get(), std::vector<float>(25, 0.9f));
    TonalityResult result{};
    ASSERT_EQ(tonality_summary(music.st.get(), &result), 0);
    ASSERT_EQ(result.musicFlag, 1);
    // 25 zeros fill the whole window, so musicNow drops at once and only the hold keeps musicFlag
    // up.
    Fill(music.st.get(), std::vector<float>(25, 0.0f));
    // The hold counts summaries, not records: nothing new is written here, and each call uses up
    // one step.
    for (int call = 1; call <= 298; ++call) {
        ASSERT_EQ(tonality_summary(music.st.get(), &result), 0);
        ASSERT_EQ(result.musicFlag, 1) << call;
        ASSERT_EQ(result.musicNow, 0);
    }
    for (int call = 299; call <= 302; ++call) {
        ASSERT_EQ(tonality_summary(music.st.get(), &result), 0);
        EXPECT_EQ(result.musicFlag, 0) << call;
    }
}

// Forty frames of 160 give 20 records, so speechProb must have left its -7 by the end, whereas
// musicProb keeps it through every call.
TEST(TonalitySummary, SpeechNetworkNeverDecidesMusicAndWritesOnlySpeechProb) {
    Owned speech(1);
    const auto x = Tone(160 * 40, 16000, 440.0, 8000.0);
    TonalityResult result{-7.0f, -7.0f, -7, -7};
    for (int call = 0; call < 40; ++call) {
        ASSERT_EQ(
            tonality_analyze(speech.st.get(), x.data() + call * 160, 160, 160, 16000, &result), 0);
        EXPECT_EQ(result.musicFlag, 0);
        EXPECT_EQ(result.musicNow, 0);
        EXPECT_EQ(result.musicProb, -7.0f);
    }
    EXPECT_GE(result.speechProb, 0.0f);
    EXPECT_LE(result.speechProb, 1.0f);
    // A hold left by earlier music runs out.
    speech.st->musicHold = 3;
    // A hold of 3 gives two flagged summaries; the flag falls on the third and stays down.
    for (const int32_t flag : {1, 1, 0, 0}) {
        ASSERT_EQ(tonality_summary(speech.st.get(), &result), 0);
        EXPECT_EQ(result.musicFlag, flag);
    }
}

TEST(Tonality, RefusesBadCallsWithALogLineAndNoChange) {
    Owned music;
    const auto x = Tone(960, 16000, 300.0, 5000.0);
    TonalityResult result{};
    // One accepted frame first, so the state compared below holds real input rather than zeros.
    ASSERT_EQ(tonality_analyze(music.st.get(), x.data(), 160, 160, 16000, &result), 0);
    struct Case {
        const char* name;
        int32_t size;
        int32_t frame;
        int32_t rate;
    };
    const Case cases[] = {
        {"rate 0", 160, 160, 0},         {"rate 7999", 160, 160, 7999},
        {"rate 48001", 160, 160, 48001}, {"rate -16000", 160, 160, -16000},
        {"size 0", 0, 160, 16000},       {"frame -160", 160, -160, 16000},
    };
    // A byte copy for comparison only. It shares any pointers the state holds, so it must not go
    // to tonality_free.
    auto before = std::make_unique<TonalityState>();
    std::memcpy(before.get(), music.st.get(), sizeof(TonalityState));
    for (const auto& c : cases) {
        testkit::ApmLogCapture log;
        EXPECT_EQ(tonality_analyze(music.st.get(), x.data(), c.size, c.frame, c.rate, &result), -1)
            << c.name;
        EXPECT_EQ(log.lines().size(), 1u) << c.name;
        EXPECT_EQ(std::memcmp(before.get(), music.st.get(), sizeof(TonalityState)), 0) << c.name;
    }
    // Six refusals are expected to log: the null state in init, analyze, run and summary, and the
    // null result in analyze and summary. tonality_free(nullptr) adds no line.
    testkit::ApmLogCapture log;
    EXPECT_EQ(tonality_init(nullptr, 16000, 0), -1);
    EXPECT_EQ(tonality_analyze(nullptr, x.data(), 160, 160, 16000, &result), -1);
    EXPECT_EQ(tonality_analyze(music.st.get(), x.data(), 160, 160, 16000, nullptr), -1);
    EXPECT_EQ(tonality_run(nullptr, x.data(), 160, 160, 16000), -1);
    EXPECT_EQ(tonality_summary(nullptr, &result), -1);
    EXPECT_EQ(tonality_summary(music.st.get(), nullptr), -1);
    tonality_free(nullptr);
    EXPECT_EQ(log.lines().size(), 6u) << log.Joined();
    EXPECT_EQ(std::memcmp(before.get(), music.st.get(), sizeof(TonalityState)), 0);

    // After free: refused, and freeing again is harmless.
    tonality_free(music.st.get());
    EXPECT_EQ(tonality_analyze(music.st.get(), x.data(), 160, 160, 16000, &result), -1);
    tonality_free(music.st.get());
}

// Without PCM no record is written, and the summary still reads the ones already there, so count
// stays at 25 while the flag and probability are reported.
TEST(Tonality, NullPcmRunsTheSummaryAlone) {
    Owned music;
    Fill(music.st.get(), std::vector<float>(25, 0.9f));
    const int32_t count = music.st->count;
    TonalityResult result{};
    ASSERT_EQ(tonality_analyze(music.st.get(), nullptr, 160, 160, 16000, &result), 0);
    EXPECT_EQ(music.st->count, count);
    EXPECT_EQ(result.musicFlag, 1);
    EXPECT_FLOAT_EQ(result.musicProb, 0.9f);
}

TEST(Tonality, FullScaleInputGivesFiniteProbabilities) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<int16_t> noise(16000 * 4), square(16000 * 4), clipped(16000 * 4);
    for (size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<int16_t>(sample(random));
        // Four samples low, four high: a 2 kHz square wave at 16 kHz.
        square[i] = (i / 4) % 2 ? 32767 : -32768;
        clipped[i] = random() % 2 ? 32767 : -32768;
    }
    for (const auto* x : {&noise, &square, &clipped}) {
        for (const int32_t speech : {0, 1}) {
            Owned st(speech);
            TonalityResult result{};
            for (size_t at = 0; at + 160 <= x->size(); at += 160) {
                ASSERT_EQ(tonality_analyze(st.st.get(), x->data() + at, 160, 160, 16000, &result),
                          0);
                ASSERT_TRUE(std::isfinite(result.musicProb) && std::isfinite(result.speechProb));
                ASSERT_TRUE(result.musicFlag == 0 || result.musicFlag == 1);
            }
            for (const auto& rec : st.st->info) {
                EXPECT_TRUE(std::isfinite(rec.musicProb) && rec.musicProb >= 0.0f &&
                            rec.musicProb <= 1.0f);
                EXPECT_TRUE(std::isfinite(rec.speechProb) && rec.speechProb >= 0.0f &&
                            rec.speechProb <= 1.0f);
            }
            for (const float f : st.st->analysis.features) EXPECT_TRUE(std::isfinite(f));
        }
    }
}

TEST(TonalityNetwork, ActivationsFollowTanhAndSaturate) {
    for (double x = -9.0; x <= 9.0; x += 0.0137) {
        const float t = tonality_tanh(static_cast<float>(x));
        EXPECT_NEAR(t, std::tanh(x), 2e-4) << x;
        EXPECT_NEAR(tonality_sigmoid(static_cast<float>(x)), 1.0 / (1.0 + std::exp(-x)), 2e-4) << x;
    }
    // NaN maps to 1 like a large positive input, so it is not carried on as NaN into the next
    // layer.
    EXPECT_EQ(tonality_tanh(NAN), 1.0f);
    EXPECT_EQ(tonality_tanh(8.0f), 1.0f);
    EXPECT_EQ(tonality_tanh(-8.0f), -1.0f);
    EXPECT_EQ(tonality_sigmoid(0.0f), 0.5f);
}

TEST(TonalityNetwork, GruGatesComeInUpdateResetCandidateOrder) {
    // Two states, one input of 0: the update biases keep state 0 and let state 1 follow its
    // candidate; the candidate biases are 127, and state 1's candidate also sees its own state
    // through its reset gate (bias -128).
    constexpr int N = 2;
    // Three groups of N: update, reset, candidate. Weights and biases count in 1/128, so 127 is
    // 0.992 and -128 is -1.
    int8_t bias[3 * N] = {127, -128, 0, -128, 127, 127};
    int8_t input[3 * N] = {};
    int8_t recurrent[N * 3 * N] = {};
    // One row of 3 * N per source state, with the same three groups as columns: index 1 * 6 + 4 +
    // 1 = 11 joins state 1 to its own candidate.
    recurrent[1 * 3 * N + 2 * N + 1] = 127;  // h1 feeds its own candidate through r1
    TonalityGruLayer layer{bias, input, recurrent, 1, N};
    float state[N] = {0.5f, 0.5f};
    const float in[1] = {0.0f};
    tonality_gru_layer(&layer, state, in);
    // The update gate is the share of the old state that is kept: z0 is about 0.73, so state 0
    // ends near 0.73 * 0.5 + 0.27 * 0.76 = 0.57; z1 is about 0.27, so state 1 moves to about 0.73.
    const float z0 = tonality_sigmoid(127.0f / 128.0f);
    const float z1 = tonality_sigmoid(-1.0f);
    const float r1 = tonality_sigmoid(-1.0f);
    EXPECT_NEAR(state[0], z0 * 0.5f + (1 - z0) * tonality_tanh(127.0f / 128.0f), 1e-6f);
    EXPECT_NEAR(state[1],
                z1 * 0.5f + (1 - z1) * tonality_tanh((127.0f + 127.0f * r1 * 0.5f) / 128.0f),
                1e-6f);
}

TEST(TonalityDown2, PassesLowAndMeasuresHighFrequencies) {
    std::vector<float> dc(2000, 1.0f), nyquist(2000), out(1000);
    // Alternating signs put the whole signal at half the sampling rate, the highest frequency it
    // can hold.
    for (size_t i = 0; i < nyquist.size(); ++i) nyquist[i] = i % 2 ? -1.0f : 1.0f;
    float state[3] = {};
    const float dc_energy = tonality_down2(state, dc.data(), out.data(), 1000);
    // The last output is taken so that the filter's start from zero state has died away.
    EXPECT_NEAR(out[999], 1.0f, 1e-4f);
    float state2[3] = {};
    const float high_energy = tonality_down2(state2, nyquist.data(), out.data(), 1000);
    EXPECT_NEAR(out[999], 0.0f, 1e-4f);
    // The return value measures what the low band loses: near nothing for a constant, apart from
    // the start, and large for the alternating signal.
    EXPECT_LT(dc_energy, 10.0f);
    EXPECT_GT(high_energy, 1000.0f);
}

}  // namespace
}  // namespace zanfo_apm::tonality_test
