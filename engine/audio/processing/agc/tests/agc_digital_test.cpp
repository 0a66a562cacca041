// The digital compressor: the gain table's shape for the documented configurations and its
// refusals; the compressor never wraps a sample (full-scale squares, loud speech, every band of a
// three-band frame) and stays free of undefined behaviour over extreme tables (this build runs
// under UBSan); the slow envelope holds through silence; bad input is refused with a log line.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/audio/processing/agc/AgcDigital.h"
#include "engine/audio/processing/agc/tests/support/AgcTestSignals.h"
#include "testing/TestKit.h"

namespace zanfo_apm::agc_digital_test {
namespace {

double Db(int32_t q16) {
    return 20.0 * std::log10(q16 / 65536.0);
}

struct Table {
    int32_t g[32];
};

Table MakeTable(int16_t gain, int16_t target, uint8_t limiter) {
    Table t{};
    EXPECT_EQ(Agc_CalculateGainTable(t.g, gain, target, limiter, gain), 0);
    return t;
}

// Non-decreasing up to the last bits of the logarithm's approximation (about 0.001 dB).
void ExpectRising(const Table& t) {
    for (int i = 1; i < 32; ++i) EXPECT_GE(t.g[i], t.g[i - 1] - t.g[i - 1] / 4096) << i;
}

TEST(AgcGainTable, TargetThreeGainNineRunsFromMinusSixToPlusSixDecibels) {
    const Table t = MakeTable(9, 3, 1);
    // Below the limiter index (4) the limiter line, 10 log10(2) (i - 1) - 3 dB, through the
    // piecewise-linear power of two (within 0.15 dB).
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(Db(t.g[i]), 3.0103 * (i - 1) - 3.0, 0.15) << i;
    EXPECT_NEAR(Db(t.g[0]), -6.0, 0.05);
    EXPECT_NEAR(Db(t.g[2]), 0.0, 0.05);
    EXPECT_LT(Db(t.g[4]), 3.0103 * 3 - 3.0 - 0.3);  // the compressor curve takes over at 4
    for (int i = 6; i < 32; ++i) EXPECT_NEAR(Db(t.g[i]), 6.0, 0.05) << i;  // gmax 6 dB
    ExpectRising(t);
}

TEST(AgcGainTable, TargetNineGainNineIsUnityFromIndexNine) {
    const Table t = MakeTable(9, 9, 1);
    EXPECT_NEAR(Db(t.g[0]), -12.0, 0.05);
    EXPECT_LT(t.g[7], 65536 - 8);
    EXPECT_EQ(t.g[9], 65536);
    for (int i = 9; i < 32; ++i) EXPECT_NEAR(t.g[i], 65536, 6) << i;  // gmax 0
    ExpectRising(t);
}

TEST(AgcGainTable, GainDifferenceOutsideTheTableIsRefusedAndLeavesItAlone) {
    struct Case {
        int16_t gain;
        int32_t result;
    };
    const Case cases[] = {{-2, -1}, {-1, 0}, {0, 0}, {191, 0}, {192, -1}, {32767, -1}};
    for (const Case& c : cases) {
        int32_t table[32];
        std::fill(table, table + 32, 12345);
        EXPECT_EQ(Agc_CalculateGainTable(table, c.gain, 3, 1, c.gain), c.result) << c.gain;
        if (c.result != 0) {
            for (int32_t v : table) EXPECT_EQ(v, 12345) << c.gain;
        }
    }
    agc_test_support::LogCapture log;
    EXPECT_EQ(Agc_CalculateGainTable(nullptr, 9, 3, 1, 9), -1);
    EXPECT_EQ(log.Take().size(), 1u);
}

// Runs frames of every band through a compressor with the given table; returns the outputs.
struct Outputs {
    std::vector<std::vector<int16_t>> out;
};

Outputs Compress(const Table& table, const std::vector<std::vector<int16_t>>& bands, int32_t rate) {
    DigitalAgc agc;
    EXPECT_EQ(Agc_InitDigital(&agc), 0);
    std::memcpy(agc.gaintable, table.g, sizeof(table.g));
    const int n = rate == 8000 ? 80 : 160;
    Outputs run;
    run.out.assign(bands.size(), std::vector<int16_t>(bands[0].size()));
    for (size_t at = 0; at + n <= bands[0].size(); at += n) {
        const int16_t* in[3] = {};
        int16_t* out[3] = {};
        for (size_t b = 0; b < bands.size(); ++b) {
            in[b] = bands[b].data() + at;
            out[b] = run.out[b].data() + at;
        }
        EXPECT_EQ(Agc_ProcessDigital(&agc, in, static_cast<int32_t>(bands.size()), out, rate, 0),
                  0);
    }
    return run;
}

// Samples whose output has the opposite sign of the input.
int Wraps(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
    int wraps = 0;
    for (size_t i = 0; i < in.size(); ++i) wraps += (int32_t{in[i]} * out[i] < 0);
    return wraps;
}

std::vector<int16_t> Square(int samples, int period, int16_t high, int16_t low) {
    std::vector<int16_t> x(samples);
    for (int i = 0; i < samples; ++i) x[i] = (i % period) < period / 2 ? high : low;
    return x;
}

std::vector<int16_t> Scaled(std::vector<int16_t> x, double peak_dbfs) {
    int peak = 1;
    for (int16_t v : x) peak = std::max(peak, std::abs(int{v}));
    const double scale = 32768.0 * std::pow(10.0, peak_dbfs / 20.0) / peak;
    for (int16_t& v : x)
        v = static_cast<int16_t>(std::clamp(std::lround(v * scale), -32768L, 32767L));
    return x;
}

struct TableCase {
    int16_t gain;
    int16_t target;
    uint8_t limiter;
};
constexpr TableCase kTables[] = {{9, 3, 1}, {30, 3, 1}, {40, 0, 0}, {66, 31, 0}};

TEST(AgcCompressor, FullScaleSquareNeverWraps) {
    const auto square = Square(16000 * 2, 16, 32767, -32768);
    for (const TableCase& c : kTables) {
        const Outputs run = Compress(MakeTable(c.gain, c.target, c.limiter), {square}, 16000);
        EXPECT_EQ(Wraps(square, run.out[0]), 0) << c.gain << "/" << c.target;
    }
}

TEST(AgcCompressor, LoudSpeechNeverWraps) {
    testkit::TempDir dir("zanfo_agc_digital");
    const auto speech = agc_test_support::MakeSpeech("awb", 2, 0.5, dir.File("speech.wav"));
    ASSERT_GT(speech.size(), 16000u);
    const auto loud = Scaled(speech, -3.0);
    for (const TableCase& c : kTables) {
        const Outputs run = Compress(MakeTable(c.gain, c.target, c.limiter), {loud}, 16000);
        EXPECT_EQ(Wraps(loud, run.out[0]), 0) << c.gain << "/" << c.target;
    }
}

TEST(AgcCompressor, UpperBandsSaturateUnderBandZerosGain) {
    // A quiet low band earns a high gain, which the full-scale upper bands must not wrap under.
    const int samples = 16000;
    const auto quiet = Square(samples, 32, 300, -300);
    const auto full = Square(samples, 8, 32767, -32768);
    const Outputs run = Compress(MakeTable(30, 3, 1), {quiet, full, full}, 48000);
    EXPECT_EQ(Wraps(quiet, run.out[0]), 0);
    EXPECT_EQ(Wraps(full, run.out[1]), 0);
    EXPECT_EQ(Wraps(full, run.out[2]), 0);
    int saturated = 0;
    for (int16_t v : run.out[1]) saturated += (v == 32767 || v == -32768);
    EXPECT_GT(saturated, samples / 2);
}

TEST(AgcCompressor, ExtremeTablesAndRatesStayDefined) {
    // Tables up to the largest gain difference, on noise, squares and silence at every rate;
    // UBSan stops the test at the first overflow or bad shift.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<int16_t> noise(8000);
    for (int16_t& v : noise) v = static_cast<int16_t>(sample(rng));
    std::vector<int16_t> signal = noise;
    const auto square = Square(8000, 20, 32767, -32768);
    signal.insert(signal.end(), square.begin(), square.end());
    signal.insert(signal.end(), 8000, 0);
    signal.insert(signal.end(), noise.begin(), noise.end());
    for (int16_t gain : {0, 50, 90, 120, 150, 191}) {
        for (int16_t target : {0, 15, 31}) {
            for (uint8_t limiter : {0, 1}) {
                const Table t = MakeTable(gain, target, limiter);
                for (int32_t rate : {8000, 16000, 48000}) {
                    const int bands = rate == 48000 ? 3 : 1;
                    const Outputs run =
                        Compress(t, std::vector<std::vector<int16_t>>(bands, signal), rate);
                    for (int b = 0; b < bands; ++b) EXPECT_EQ(Wraps(signal, run.out[b]), 0) << gain;
                }
            }
        }
    }
}

TEST(AgcCompressor, OverloadStepsEndForHugeGainsOnFullScale) {
    // Gains whose square needs more than 10 dropped bits, on a full-scale envelope: the steps
    // must reach a gain that fits instead of holding at zero.
    Table huge{};
    for (int32_t& g : huge.g) g = 1 << 30;
    const auto square = Square(1600, 16, 32767, -32768);
    const Outputs run = Compress(huge, {square}, 16000);
    EXPECT_EQ(Wraps(square, run.out[0]), 0);
    int nonzero = 0;
    for (int16_t v : run.out[0]) nonzero += v != 0;
    EXPECT_GT(nonzero, 1500);
}

TEST(AgcCompressor, SlowEnvelopeHoldsThroughLongSilence) {
    // The envelope falls only while the detector calls speech; ten seconds of digital silence
    // (whose level deviation becomes exactly zero) must never read as speech.
    DigitalAgc agc;
    Agc_InitDigital(&agc);
    const Table t = MakeTable(9, 3, 1);
    std::memcpy(agc.gaintable, t.g, sizeof(t.g));
    const auto tone = Square(160 * 100, 16, 8000, -8000);
    std::vector<int16_t> out(160);
    for (size_t at = 0; at < tone.size(); at += 160) {
        const int16_t* in[1] = {tone.data() + at};
        int16_t* o[1] = {out.data()};
        Agc_ProcessDigital(&agc, in, 1, o, 16000, 0);
    }
    const std::vector<int16_t> silence(160, 0);
    int held = 0;
    for (int f = 0; f < 1000; ++f) {
        const int32_t before = agc.slowenv;
        const int16_t* in[1] = {silence.data()};
        int16_t* o[1] = {out.data()};
        Agc_ProcessDigital(&agc, in, 1, o, 16000, 0);
        EXPECT_LE(agc.nearvad.logratio, f < 10 ? 2048 : 0) << f;
        EXPECT_GE(agc.nearvad.stdshort, 0) << f;
        if (f > 200) EXPECT_LT(agc.nearvad.meanshort, -30000) << f;  // the level of silence
        if (agc.nearvad.logratio <= 0) {
            EXPECT_EQ(agc.slowenv, before) << f;
            ++held;
        }
    }
    EXPECT_GT(held, 980);
}

TEST(AgcCompressor, RefusesBadInputWithOneLogLine) {
    DigitalAgc agc;
    Agc_InitDigital(&agc);
    const DigitalAgc before = agc;
    std::vector<int16_t> frame(160, 1000);
    const int16_t* in[3] = {frame.data(), frame.data(), frame.data()};
    int16_t* out[3] = {frame.data(), frame.data(), frame.data()};
    const int16_t* nullin[1] = {nullptr};
    struct Case {
        const char* what;
        DigitalAgc* agc;
        const int16_t* const* in;
        int32_t bands;
        int32_t rate;
    };
    const Case cases[] = {
        {"44.1 kHz", &agc, in, 1, 44100},      {"no bands", &agc, in, 0, 16000},
        {"four bands", &agc, in, 4, 48000},    {"null record", nullptr, in, 1, 16000},
        {"null band", &agc, nullin, 1, 16000},
    };
    agc_test_support::LogCapture log;
    for (const Case& c : cases) {
        EXPECT_EQ(Agc_ProcessDigital(c.agc, c.in, c.bands, out, c.rate, 0), -1) << c.what;
        EXPECT_EQ(log.Take().size(), 1u) << c.what;
    }
    EXPECT_EQ(std::memcmp(&before, &agc, sizeof(agc)), 0);
    EXPECT_EQ(Agc_AddFarendToDigital(&agc, frame.data(), 120), -1);
    EXPECT_EQ(Agc_AddFarendToDigital(nullptr, frame.data(), 160), -1);
    EXPECT_EQ(Agc_ProcessVad(&agc.nearvad, frame.data(), 100), 0);
    EXPECT_EQ(Agc_InitDigital(nullptr), -1);
    EXPECT_EQ(log.Take().size(), 4u);
    EXPECT_EQ(std::memcmp(&before, &agc, sizeof(agc)), 0);
    EXPECT_EQ(Agc_AddFarendToDigital(&agc, frame.data(), 80), 0);
    EXPECT_EQ(Agc_AddFarendToDigital(&agc, frame.data(), 160), 0);
    EXPECT_EQ(agc.farvad.counter, 5);
}

}  // namespace
}  // namespace zanfo_apm::agc_digital_test
