// The pitch estimator on 8 kHz tones, band-limited pulse trains and synthetic speech (against a
// plain numpy autocorrelation pitch), its level and score gates, the low-pass it filters with,
// the lag search against the plain NCCF kernel, and the limits that must leave the record
// untouched with one log line.

#include "engine/audio/dsp/PitchEstimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/audio/dsp/MathKernels.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem {
namespace pitch_estimation_test {
namespace {

constexpr int kRate = 8000;

// A record as voice processing sets it up: reset, 30 dB and 1.0, configure.
std::unique_ptr<pitch_memory> Estimator(float energy_thr = 30.0f, float score_thr = 1.0f) {
    auto mem = std::make_unique<pitch_memory>();
    pitch_reset(mem.get());
    mem->energy_thr = energy_thr;
    mem->score_thr = score_thr;
    EXPECT_EQ(pitch_cfg(mem.get()), 1);
    return mem;
}

enum class Shape { kHarmonics, kSawtooth, kPulses };

const char* ShapeName(Shape shape) {
    switch (shape) {
        case Shape::kHarmonics:
            return "equal harmonics";
        case Shape::kSawtooth:
            return "sawtooth";
        default:
            return "pulse train";
    }
}

// Every harmonic of f below 4 kHz, normalised to a peak of `peak`: equal sines, sines falling
// as 1/k (sawtooth), or equal cosines, which is the pulse train of exact period 8000 / f
// band-limited to the sample rate (a train of single samples would round its period).
std::vector<int16_t> Periodic(Shape shape, double f, int count, double peak = 12000.0) {
    const int harmonics = static_cast<int>(3999.0 / f);
    std::vector<double> v(count, 0.0);
    double top = 0.0;
    for (int i = 0; i < count; ++i) {
        for (int k = 1; k <= harmonics; ++k) {
            const double phase = 2.0 * M_PI * k * f * i / kRate;
            v[i] += shape == Shape::kPulses     ? std::cos(phase)
                    : shape == Shape::kSawtooth ? std::sin(phase) / k
                                                : std::sin(phase);
        }
        top = std::max(top, std::fabs(v[i]));
    }
    std::vector<int16_t> out(count);
    for (int i = 0; i < count; ++i) out[i] = static_cast<int16_t>(std::lround(v[i] / top * peak));
    return out;
}

std::vector<int16_t> Sines(const std::vector<std::pair<double, double>>& parts, int count) {
    std::vector<int16_t> out(count);
    for (int i = 0; i < count; ++i) {
        double v = 0.0;
        for (const auto& [f, amplitude] : parts)
            v += amplitude * std::sin(2.0 * M_PI * f * i / kRate);
        out[i] = static_cast<int16_t>(std::lround(v));
    }
    return out;
}

// Level in dB of the filtered frame that the last call left in the window.
double WindowLevel(const pitch_memory& mem) {
    double energy = 0.0;
    for (int i = N_FRAMELEN; i < 2 * N_FRAMELEN; ++i) energy += double(mem.win[i]) * mem.win[i];
    return 10.0 * std::log10(energy / N_FRAMELEN);
}

TEST(PitchEstimationTest, TonesAndPulseTrainsGiveTheirPeriodOnEveryVoicedFrame) {
    // 100 and 200 Hz: the shorter-lag rule moves to the next range's edge (79, 39), whose score
    // next to the true period reaches 0.96 of it.
    struct Case {
        double f;
        int lag;
    };
    const Case cases[] = {{70, 114}, {125, 64}, {160, 50}, {250, 32}, {100, 79}, {200, 39}};
    for (Shape shape : {Shape::kHarmonics, Shape::kSawtooth, Shape::kPulses}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ShapeName(shape)) + " at " + std::to_string(c.f) + " Hz");
            const std::vector<int16_t> signal = Periodic(shape, c.f, kRate);
            auto mem = Estimator();
            std::vector<int> lags;
            for (size_t pos = 0; pos + N_FRAMELEN <= signal.size(); pos += N_FRAMELEN)
                lags.push_back(pitch_proc(mem.get(), &signal[pos], N_FRAMELEN));
            // The first frame meets the reset window of zeros; every later one is voiced.
            const std::vector<int> want(lags.size() - 1, c.lag);
            EXPECT_EQ(std::vector<int>(lags.begin() + 1, lags.end()), want);
            EXPECT_GT(mem->nccf, 1.0f);
        }
    }
}

TEST(PitchEstimationTest, ShorterRangeWinsAtNinetySixPercent) {
    // A period of 100 samples: the first range peaks at 100. With a strong second harmonic the
    // score at 50 reaches 0.96 of it and 50 wins; a pure fundamental keeps 100.
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> parts;
        int lag;
    };
    const Case cases[] = {
        {"pure 80 Hz", {{80.0, 8000.0}}, 100},
        {"weak 80 Hz under a strong 160 Hz", {{80.0, 800.0}, {160.0, 8000.0}}, 50},
        // A period of 10 samples: lags 20 and 30 (and every multiple above) score exactly 1;
        // the first of a tie wins.
        {"800 Hz", {{800.0, 10000.0}}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> signal = Sines(c.parts, 10 * N_FRAMELEN);
        auto mem = Estimator();
        int lag = 0;
        for (int pos = 0; pos < 10 * N_FRAMELEN; pos += N_FRAMELEN)
            lag = pitch_proc(mem.get(), &signal[pos], N_FRAMELEN);
        EXPECT_EQ(lag, c.lag);
        const int16_t* current = mem->win + N_FRAMELEN;
        if (c.lag == 50)
            EXPECT_GE(double(NCCF(current, 50, N_FRAMELEN)), 0.96 * NCCF(current, 100, N_FRAMELEN));
    }
}

TEST(PitchEstimationTest, QuietOrDisabledFramesGiveZeroButMoveWindowAndFilters) {
    // Three records see the same frames: one searches everything, one has the 30 dB gate and
    // one is disabled. Their windows stay equal frame by frame, so the gate never skips the
    // filters or the window move, and the gated record answers like the open one when loud.
    std::vector<int16_t> signal;
    for (double amplitude : {3000.0, 40.0, 3000.0}) {
        const std::vector<int16_t> part = Sines({{125.0, amplitude}}, 5 * N_FRAMELEN);
        signal.insert(signal.end(), part.begin(), part.end());
    }
    auto open = Estimator(-1000.0f);
    auto gated = Estimator(30.0f);
    auto disabled = Estimator(30.0f);
    disabled->enable = 0;
    int quiet_frames = 0;
    for (int frame = 0; frame < 15; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const int16_t* in = &signal[frame * N_FRAMELEN];
        const int open_lag = pitch_proc(open.get(), in, N_FRAMELEN);
        const int gated_lag = pitch_proc(gated.get(), in, N_FRAMELEN);
        EXPECT_EQ(pitch_proc(disabled.get(), in, N_FRAMELEN), 0);
        EXPECT_EQ(disabled->nccf, 0.0f);
        EXPECT_EQ(std::memcmp(open->win, gated->win, sizeof open->win), 0);
        EXPECT_EQ(std::memcmp(open->win, disabled->win, sizeof open->win), 0);
        EXPECT_NE(open->nccf, 0.0f) << "the open record searches every frame";
        if (WindowLevel(*open) <= 30.0) {
            ++quiet_frames;
            EXPECT_EQ(gated_lag, 0);
            EXPECT_EQ(gated->nccf, 0.0f);
        } else {
            EXPECT_EQ(gated_lag, open_lag);
            EXPECT_EQ(gated->nccf, open->nccf);
        }
    }
    EXPECT_GE(quiet_frames, 4) << "the quiet part must sit below the gate";

    // A frame of exactly 30 dB (filtered energy 160000, found by search) is not above 30.
    std::mt19937 rng(125080);
    int16_t exact[N_FRAMELEN];
    for (int16_t& v : exact) v = static_cast<int16_t>(static_cast<int>(rng() % 401) - 200);
    for (float threshold : {30.0f, 29.999f}) {
        auto mem = Estimator(threshold);
        EXPECT_EQ(pitch_proc(mem.get(), exact, N_FRAMELEN), 0);
        ASSERT_EQ(WindowLevel(*mem), 30.0);
        EXPECT_EQ(mem->nccf != 0.0f, threshold < 30.0f) << "threshold " << threshold;
    }

    // The gate is a strict "above": just under the frame's level searches, just over does not.
    const std::vector<int16_t> tone = Sines({{125.0, 3000.0}}, 2 * N_FRAMELEN);
    auto probe = Estimator(-1000.0f);
    pitch_proc(probe.get(), tone.data(), N_FRAMELEN);
    pitch_proc(probe.get(), tone.data() + N_FRAMELEN, N_FRAMELEN);
    const double level = WindowLevel(*probe);
    for (double offset : {-0.01, 0.01}) {
        auto mem = Estimator(static_cast<float>(level + offset));
        pitch_proc(mem.get(), tone.data(), N_FRAMELEN);
        const int lag = pitch_proc(mem.get(), tone.data() + N_FRAMELEN, N_FRAMELEN);
        EXPECT_EQ(lag != 0, offset < 0) << "threshold " << level + offset << " dB";
    }
}

TEST(PitchEstimationTest, ScoreGateKeepsTheScoreAndNeedsStrictlyMore) {
    const std::vector<int16_t> tone = Periodic(Shape::kHarmonics, 160.0, 3 * N_FRAMELEN);
    auto probe = Estimator();
    for (int pos = 0; pos < 3 * N_FRAMELEN; pos += N_FRAMELEN)
        pitch_proc(probe.get(), &tone[pos], N_FRAMELEN);
    const float score = probe->nccf;
    struct Case {
        float score_thr;
        int lag;
    };
    const Case cases[] = {{score - 1e-3f, 50}, {score, 0}, {2.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("score_thr " + std::to_string(c.score_thr));
        auto mem = Estimator(30.0f, c.score_thr);
        int lag = -1;
        for (int pos = 0; pos < 3 * N_FRAMELEN; pos += N_FRAMELEN)
            lag = pitch_proc(mem.get(), &tone[pos], N_FRAMELEN);
        EXPECT_EQ(lag, c.lag);
        EXPECT_EQ(mem->nccf, score) << "the score stays whatever the gate decides";
    }

    // Low-passed white noise: loud enough to be searched, never periodic enough for 1.0.
    std::mt19937 rng(73);
    std::normal_distribution<double> noise(0.0, 5000.0);
    auto mem = Estimator();
    for (int frame = 0; frame < 50; ++frame) {
        int16_t in[N_FRAMELEN];
        for (int16_t& v : in) v = static_cast<int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
        EXPECT_EQ(pitch_proc(mem.get(), in, N_FRAMELEN), 0) << "frame " << frame;
        EXPECT_NE(mem->nccf, 0.0f);
        EXPECT_LT(mem->nccf, 1.0f);
    }
}

TEST(PitchEstimationTest, WindowHoldsTheFilteredMeanFreeFrames) {
    // The same chain built from the filter records: mean removal truncated toward zero (the
    // frames' means are fractional), the low-pass, then the moving average.
    auto mem = Estimator();
    auto chain = Estimator();
    std::mt19937 rng(731);
    std::vector<int16_t> previous(N_FRAMELEN, 0);
    for (int frame = 0; frame < 4; ++frame) {
        int16_t in[N_FRAMELEN];
        for (int i = 0; i < N_FRAMELEN; ++i)
            in[i] = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 997 + (i % 7) * 300);
        double mean = 0.0;
        for (int16_t v : in) mean += v;
        mean = static_cast<float>(mean / N_FRAMELEN);
        std::vector<int16_t> want(N_FRAMELEN);
        for (int i = 0; i < N_FRAMELEN; ++i)
            want[i] = static_cast<int16_t>(std::trunc(in[i] - mean));
        ASSERT_EQ(fliter_proc(&chain->lp, want.data(), N_FRAMELEN, want.data()), kFilterOk);
        ASSERT_EQ(fliter_proc(&chain->ma, want.data(), N_FRAMELEN, want.data()), kFilterOk);
        pitch_proc(mem.get(), in, N_FRAMELEN);
        EXPECT_EQ(std::vector<int16_t>(mem->win, mem->win + N_FRAMELEN), previous)
            << "frame " << frame;
        EXPECT_EQ(std::vector<int16_t>(mem->win + N_FRAMELEN, mem->win + 2 * N_FRAMELEN), want)
            << "frame " << frame;
        previous = want;
    }
}

// The choice of the three ranges recomputed with the plain kernel over the record's window.
struct PlainChoice {
    float score;
    int lag;
};
PlainChoice PlainSearch(const pitch_memory& mem) {
    const int16_t* current = mem.win + N_FRAMELEN;
    const int ranges[3][2] = {{80, 147}, {40, 79}, {20, 39}};
    float c[3];
    int tau[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = -1.0f;
        tau[k] = ranges[k][0];
        for (int lag = ranges[k][0]; lag <= ranges[k][1]; ++lag) {
            const float r = NCCF(current, lag, N_FRAMELEN);
            if (r > c[k]) c[k] = r, tau[k] = lag;
        }
    }
    int chosen = 0;
    if (double(c[1]) >= 0.96 * c[0]) chosen = 1;
    if (double(c[2]) >= 0.96 * c[chosen]) chosen = 2;
    return {(c[0] + c[1] + c[2]) / 3.0f + c[chosen], tau[chosen]};
}

TEST(PitchEstimationTest, LagSearchEqualsThePlainKernelBitForBit) {
    // Tones in noise at random levels and thresholds; the search runs eight lags side by side
    // and must give exactly what NCCF gives lag by lag.
    std::mt19937 rng(7301);
    std::uniform_real_distribution<double> f(60.0, 380.0), amplitude(0.0, 12000.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    int voiced = 0;
    for (int run = 0; run < 20; ++run) {
        auto mem =
            Estimator(30.0f, static_cast<float>(std::uniform_real_distribution<>(0.8, 1.6)(rng)));
        const std::vector<int16_t> tone =
            Periodic(Shape::kSawtooth, f(rng), 10 * N_FRAMELEN, amplitude(rng));
        const double sigma = amplitude(rng) / 4.0;
        for (int frame = 0; frame < 10; ++frame) {
            int16_t in[N_FRAMELEN];
            for (int i = 0; i < N_FRAMELEN; ++i)
                in[i] = static_cast<int16_t>(std::clamp(
                    tone[frame * N_FRAMELEN + i] + sigma * noise(rng), -32768.0, 32767.0));
            const int lag = pitch_proc(mem.get(), in, N_FRAMELEN);
            if (mem->nccf == 0.0f) continue;  // below the level gate
            const PlainChoice plain = PlainSearch(*mem);
            ASSERT_EQ(mem->nccf, plain.score) << "run " << run << " frame " << frame;
            ASSERT_EQ(lag, plain.score > mem->score_thr ? plain.lag : 0)
                << "run " << run << " frame " << frame;
            voiced += lag != 0;
        }
    }
    EXPECT_GT(voiced, 20);
}

TEST(PitchEstimationTest, UndefinedCorrelationsNeverWin) {
    // After the reset only the last 20 filtered samples are non-zero (a burst of zero mean at
    // the frame's end), so every earlier segment is silent: each range keeps its -1 and the
    // score is -1 + -1.
    auto mem = Estimator(-1000.0f, -1.5f);
    int16_t in[N_FRAMELEN] = {};
    for (int i = N_FRAMELEN - 20; i < N_FRAMELEN; ++i) in[i] = i < N_FRAMELEN - 10 ? 3000 : -3000;
    EXPECT_EQ(pitch_proc(mem.get(), in, N_FRAMELEN), 0);
    EXPECT_EQ(mem->nccf, -2.0f);
}

TEST(PitchEstimationTest, ResetClearsTheRunningStateOnly) {
    const std::vector<int16_t> speechlike = Periodic(Shape::kSawtooth, 140.0, 6 * N_FRAMELEN);
    auto fresh = Estimator(25.0f, 0.9f);
    auto reused = Estimator(25.0f, 0.9f);
    const std::vector<int16_t> other = Periodic(Shape::kPulses, 90.0, 3 * N_FRAMELEN);
    for (int pos = 0; pos < 3 * N_FRAMELEN; pos += N_FRAMELEN)
        pitch_proc(reused.get(), &other[pos], N_FRAMELEN);
    reused->enable = 0;
    pitch_reset(reused.get());
    EXPECT_EQ(reused->enable, 1);
    EXPECT_EQ(reused->energy_thr, 25.0f);
    EXPECT_EQ(reused->score_thr, 0.9f);
    for (int pos = 0; pos < 6 * N_FRAMELEN; pos += N_FRAMELEN) {
        EXPECT_EQ(pitch_proc(reused.get(), &speechlike[pos], N_FRAMELEN),
                  pitch_proc(fresh.get(), &speechlike[pos], N_FRAMELEN));
        EXPECT_EQ(reused->nccf, fresh->nccf);
        EXPECT_EQ(std::memcmp(reused->win, fresh->win, sizeof fresh->win), 0);
    }
}

TEST(PitchEstimationTest, LowPassHasItsStatedResponse) {
    // Flat within 0.3 dB (0.31 by the coefficients) to 800 Hz, -9.4 dB at 900 Hz, below -50 dB
    // from 1200 Hz on.
    struct Case {
        double f;
        double lo_db;
        double hi_db;
    };
    const Case cases[] = {{100, -0.35, 0.05}, {300, -0.35, 0.05}, {500, -0.35, 0.05},
                          {700, -0.35, 0.05}, {800, -0.35, 0.05}, {900, -9.7, -9.1},
                          {1200, -120, -50},  {1500, -120, -50},  {2500, -120, -50},
                          {3500, -120, -50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.f) + " Hz");
        auto mem = Estimator();
        const int count = 25 * N_FRAMELEN;
        const std::vector<int16_t> in = Sines({{c.f, 20000.0}}, count);
        std::vector<int16_t> out(count);
        for (int pos = 0; pos < count; pos += N_FRAMELEN)
            ASSERT_EQ(fliter_proc(&mem->lp, &in[pos], N_FRAMELEN, &out[pos]), kFilterOk);
        double e_in = 0.0, e_out = 0.0;
        for (int i = count / 2; i < count; ++i)
            e_in += double(in[i]) * in[i], e_out += double(out[i]) * out[i];
        const double gain_db = 10.0 * std::log10(std::max(e_out, 1e-3) / e_in);
        EXPECT_GE(gain_db, c.lo_db);
        EXPECT_LE(gain_db, c.hi_db);
    }
}

TEST(PitchEstimationTest, BrokenLimitsLogOneLineAndWriteNothing) {
    const std::vector<int16_t> tone = Periodic(Shape::kHarmonics, 125.0, N_FRAMELEN + 1);
    struct Case {
        const char* name;
        void (*spoil)(pitch_memory&);
        bool null_record;
        bool null_frame;
        int n;
    };
    const Case cases[] = {
        {"null record", nullptr, true, false, N_FRAMELEN},
        {"null frame", nullptr, false, true, N_FRAMELEN},
        {"159 samples", nullptr, false, false, N_FRAMELEN - 1},
        {"161 samples", nullptr, false, false, N_FRAMELEN + 1},
        {"no samples", nullptr, false, false, 0},
        {"low-pass not configured", [](pitch_memory& m) { m.lp.type = kFilterTypeSections; }, false,
         false, N_FRAMELEN},
        {"low-pass of 601 taps", [](pitch_memory& m) { m.lp.nb = 601; }, false, false, N_FRAMELEN},
        {"moving average of 0", [](pitch_memory& m) { m.ma.nb = 0; }, false, false, N_FRAMELEN},
        {"moving average past its window", [](pitch_memory& m) { m.ma.chan[0].pos = 9; }, false,
         false, N_FRAMELEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mem = Estimator();
        pitch_proc(mem.get(), tone.data(), N_FRAMELEN);
        mem->nccf = 0.5f;
        if (c.spoil) c.spoil(*mem);
        const auto before = std::make_unique<pitch_memory>(*mem);
        testkit::AemLogCapture log;
        EXPECT_EQ(pitch_proc(c.null_record ? nullptr : mem.get(),
                             c.null_frame ? nullptr : tone.data(), c.n),
                  0);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("(estpitch: "), std::string::npos) << log.lines()[0];
        EXPECT_EQ(std::memcmp(before.get(), mem.get(), sizeof(pitch_memory)), 0);
    }
    testkit::AemLogCapture log;
    EXPECT_EQ(pitch_cfg(nullptr), 0);
    pitch_reset(nullptr);
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(PitchEstimationTest, FramesAllocateNothing) {
    const std::vector<int16_t> signal = Periodic(Shape::kPulses, 180.0, 100 * N_FRAMELEN);
    auto mem = Estimator();
    int voiced = 0;
    testkit::AllocationCounter counter;
    for (int pos = 0; pos < 100 * N_FRAMELEN; pos += N_FRAMELEN)
        voiced += pitch_proc(mem.get(), &signal[pos], N_FRAMELEN) != 0;
    EXPECT_EQ(counter.Stop(), 0);
    EXPECT_GE(voiced, 99);
}

// Reads mono 16-bit samples.
std::vector<int16_t> ReadSamples(const std::string& path) {
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

TEST(PitchEstimationTest, SpeechPitchAgreesWithAnAutocorrelationReference) {
    // Synthetic speech at 8 kHz; the reference takes the global maximum of a plain normalised
    // autocorrelation, so it may report a multiple of our period. On frames the reference finds
    // clearly voiced (score >= 0.9, level >= 50 dB) we must find a voice too, at its lag or a
    // whole fraction of it, and our voiced lags must sit in the voice's range.
    struct Case {
        const char* voice;
        int min_lag;  // highest plausible pitch
        int max_lag;  // lowest plausible pitch
    };
    const Case cases[] = {{"slt", 32, 53}, {"rms", 50, 114}};
    const std::string text =
        "The quick brown fox jumps over the lazy dog. We were away a year ago.";
    testkit::TempDir dir("p73_pitch");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voice);
        const std::string raw = dir.File(std::string(c.voice) + ".raw");
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i " + testkit::ShellQuote("flite=text='" + text + "':voice=" + c.voice) +
            " -ar 8000 -ac 1 -f s16le " + testkit::ShellQuote(raw)));
        const std::vector<int16_t> speech = ReadSamples(raw);
        ASSERT_GT(speech.size(), 2u * kRate);
        const auto run = testkit::RunCommand(
            testkit::PythonCommand(testkit::ScientificPython("numpy"),
                                   "engine/audio/dsp/tests/py/p73_pitch_reference.py") +
            " " + testkit::ShellQuote(raw));
        ASSERT_TRUE(run.ok()) << run.output;

        auto mem = Estimator();
        std::istringstream reference(run.output);
        int strong = 0, found = 0, agreeing = 0, ours = 0, in_range = 0;
        for (size_t pos = 0; pos + N_FRAMELEN <= speech.size(); pos += N_FRAMELEN) {
            const int lag = pitch_proc(mem.get(), &speech[pos], N_FRAMELEN);
            int ref_lag = 0;
            double ref_score = 0.0, ref_level = 0.0;
            ASSERT_TRUE(reference >> ref_lag >> ref_score >> ref_level)
                << "frame " << pos / N_FRAMELEN;
            if (lag != 0) {
                ++ours;
                in_range += lag >= c.min_lag && lag <= c.max_lag;
            }
            if (ref_lag == 0 || ref_score < 0.9 || ref_level < 50.0) continue;
            ++strong;
            if (lag == 0) continue;
            ++found;
            bool agrees = false;
            for (int k = 1; k <= 3; ++k)
                agrees |= std::abs(lag * k - ref_lag) <= 2 + 0.03 * ref_lag;
            agreeing += agrees;
        }
        EXPECT_GT(strong, 100);
        EXPECT_GE(found, 0.9 * strong);
        EXPECT_GE(agreeing, 0.9 * found);
        EXPECT_GE(in_range, 0.9 * ours);
    }
}

}  // namespace
}  // namespace pitch_estimation_test
}  // namespace zanfo_aem
