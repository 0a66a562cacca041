// The FFT equaliser: unit gains give the input back at the stated delay for several block lengths
// (+-1), frames against the same overlap-add in numpy float64 (+-1, gains above 1 saturating, not
// wrapping), tones at the band centres getting their band's gain (+-0.1 dB), the gain curve's
// values at centres, ends and midpoints, refusals that change nothing, and no allocation per block.

#include "engine/audio/effects/FftEqualiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem {
namespace fft_equaliser_test {
namespace {

// Feeds noise and tones through eq_proc and judges the output against the input, a numpy reference
// or a fitted sine amplitude. Make runs eq_init and, when gains are given, eq_set_gains; Equalise
// then sends a signal through in equal blocks, with the record buffering between calls. Because of
// that buffering the output lags by Delay(n), and comparisons have to shift by it before looking
// at values. The gain curve and the refusals are checked on the record's own fields instead.
double FitAmplitude(const std::vector<int16_t>& y, size_t from, size_t to, double freq, int fs) {
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    for (size_t i = from; i < to; ++i) {
        const double c = std::cos(2 * M_PI * freq * i / fs), s = std::sin(2 * M_PI * freq * i / fs);
        cc += c * c, ss += s * s, cs += c * s, yc += y[i] * c, ys += y[i] * s;
    }
    // Least squares for a cos + b sin: the two normal equations are solved by Cramer's rule.
    // Keeping the cross term cs means the window need not hold whole periods, and hypot makes the
    // result independent of phase. The frequency must not be 0 or fs / 2, where det vanishes.
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    return std::hypot(a, b);
}

// amplitude must not exceed 32767, or the cast to int16_t would change the value.
std::vector<int16_t> Noise(size_t count, int amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-amplitude, amplitude);
    std::vector<int16_t> x(count);
    for (int16_t& v : x) v = static_cast<int16_t>(sample(random));
    return x;
}

std::vector<int16_t> Tone(double freq, double amp, int fs, size_t count) {
    std::vector<int16_t> x(count);
    for (size_t i = 0; i < count; ++i)
        x[i] = static_cast<int16_t>(std::trunc(amp * std::sin(2 * M_PI * freq * i / fs)));
    return x;
}

std::vector<int16_t> Equalise(eq_memory* e, const std::vector<int16_t>& x, int n) {
    std::vector<int16_t> y(x.size());
    // Just whole blocks are run. Samples after the last one stay 0 in y, so callers whose length
    // is not a multiple of n must stop at size / n * n.
    for (size_t at = 0; at + n <= x.size(); at += n) {
        int count = -1;
        EXPECT_EQ(eq_proc(e, x.data() + at, n, y.data() + at, &count), 0);
        EXPECT_EQ(count, n);
    }
    return y;
}

// The steady delay for a block length n: output waits until a hop and the block are buffered.
int Delay(int n) {
    // The hop is rounded up to whole blocks and one more hop is added. With a hop of 1024, n = 441
    // gives 3 * 441 + 1024 = 2347, n = 1024 gives 2048 and n = 1023 gives 2046 + 1024 = 3070.
    return (kEqHop + n - 1) / n * n + kEqHop;
}

// Empty gains leave the curve that eq_init sets. A list that is given must hold kEqBands values,
// as eq_set_gains receives a bare pointer.
std::unique_ptr<eq_memory> Make(int rate, const std::vector<float>& gains = {}) {
    auto e = std::make_unique<eq_memory>();
    EXPECT_EQ(eq_init(e.get(), rate, kEqBands), 0);
    if (!gains.empty()) {
        EXPECT_EQ(eq_set_gains(e.get(), gains.data()), 0);
    }
    return e;
}

// Neighbouring bands differ, so a curve shifted by one band would not pass. No gain is above 1.
const std::vector<float> kGains = {0.9f, 0.5f, 1.0f, 0.25f, 0.8f, 0.4f, 1.0f, 0.3f, 0.7f, 0.6f};

TEST(FftEqualiserTest, UnitGainsReturnTheInputDelayedForEveryBlockLength) {
    // 256 and 1024 divide the hop and the others do not, so the buffers are filled both in step
    // with the hops and out of step with them.
    for (const int n : {441, 480, 160, 256, 1000, 1023, 1024}) {
        SCOPED_TRACE(n);
        // With false the gains come from eq_init alone, which shows that its default is unity.
        for (const bool explicit_gains : {false, true}) {
            auto e = Make(
                44100, explicit_gains ? std::vector<float>(kEqBands, 1.0f) : std::vector<float>{});
            const std::vector<int16_t> x = Noise(static_cast<size_t>(n) * 120, 32000, n);
            const std::vector<int16_t> y = Equalise(e.get(), x, n);
            const int delay = Delay(n);
            int before = 0, worst = 0;
            for (int t = 0; t < delay; ++t) before = std::max(before, std::abs(int{y[t]}));
            for (size_t t = delay; t < y.size(); ++t)
                worst = std::max(worst, std::abs(y[t] - x[t - delay]));
            // Samples ahead of the delay must be exactly 0; the tolerance of 1 covers rounding of
            // the delayed signal and nothing else.
            EXPECT_EQ(before, 0);
            EXPECT_LE(worst, 1);
        }
    }
}

TEST(FftEqualiserTest, FramesMatchTheOverlapAddInNumpy) {
    ASSERT_FALSE(testkit::ScientificPython("numpy").empty()) << "no python3 with numpy";
    // Gains above 1 push the loud stretch past full scale, where the output must saturate.
    const std::vector<float> gains = {2.0f, 0.5f, 1.5f, 0.1f, 3.0f, 1.0f, 0.25f, 2.5f, 0.7f, 1.2f};
    for (const int rate : {16000, 44100, 48000}) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> x = Noise(kEqHop * 40, 3000, rate);
        // Samples reach at most 3000 * 10 = 30000, so the input still fits int16_t, while gains of
        // 2 to 3 carry the output past full scale.
        for (size_t i = kEqHop * 20; i < kEqHop * 24; ++i) x[i] = static_cast<int16_t>(x[i] * 10);
        testkit::TempDir dir("e74_fft_eq");
        std::string gains_json = "[";
        for (int j = 0; j < kEqBands; ++j)
            gains_json += (j ? ", " : "") + std::to_string(double(gains[j]));
        gains_json += "]";
        ASSERT_TRUE(testkit::WriteFileText(dir.File("gains.json"), gains_json));
        ASSERT_TRUE(testkit::WriteFileBytes(dir.File("in.raw"), x.data(), x.size() * 2));
        const auto run = testkit::RunCommand(
            testkit::PythonCommand(testkit::ScientificPython("numpy"),
                                   "engine/audio/effects/tests/py/e74_fft_eq_ref.py") +
                " " + std::to_string(rate) + " " + dir.File("gains.json") + " " +
                dir.File("in.raw") + " " + dir.File("out.raw"),
            true);
        ASSERT_TRUE(run.ok()) << run.output;
        const std::vector<uint8_t> bytes = testkit::ReadFileBytes(dir.File("out.raw"));
        // Checked before the memcpy below, which fills ref with exactly this many bytes.
        ASSERT_EQ(bytes.size(), x.size() * 2);
        std::vector<int16_t> ref(x.size());
        std::memcpy(ref.data(), bytes.data(), bytes.size());

        for (const int n : {441, 1024}) {
            SCOPED_TRACE(n);
            auto e = Make(rate, gains);
            const std::vector<int16_t> y = Equalise(e.get(), x, n);
            // Reference hop k holds input hop k - 1.
            const int shift = Delay(n) - kEqHop;
            // For n = 441 the 40960 samples hold 92 whole blocks, so the comparison ends at 40572.
            const size_t end = y.size() / n * n;
            int worst = 0, saturated = 0;
            size_t worst_at = 0;
            for (size_t t = shift; t < end; ++t) {
                const int diff = std::abs(y[t] - ref[t - shift]);
                if (diff > worst) worst = diff, worst_at = t;
                saturated += y[t] == 32767 || y[t] == -32768;
            }
            EXPECT_LE(worst, 1) << "at " << worst_at;
            // Proves that the loud stretch did reach the limits; without this a signal that stayed
            // quiet would pass and leave saturation untested.
            EXPECT_GT(saturated, 0);
        }
    }
}

TEST(FftEqualiserTest, TonesAtBandCentresGetTheirBandsGain) {
    constexpr int kRate = 44100;
    const double centres[kEqBands] = {30, 60, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    // The bins are 21.5 Hz apart: a tone takes the curve averaged over a few bins around it, so
    // steps of 12 dB between neighbours hold from 500 Hz up, steps of 1 dB from 125 Hz up (30
    // and 60 Hz are one and three bins from DC).
    struct Case {
        const char* name;
        std::vector<float> gains;
        int first_band;
    };
    const Case cases[] = {
        {"steep", kGains, 4},
        {"gentle", {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f}, 2},
        {"one band cut", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 1.0f, 0.5f, 1.0f, 0.5f}, 0},
    };
    const int delay = Delay(441);
    for (const Case& c : cases) {
        for (int j = c.first_band; j < kEqBands; ++j) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(centres[j]));
            // A new record for each tone, so nothing of the previous one remains in the buffers.
            auto e = Make(kRate, c.gains);
            const std::vector<int16_t> x = Tone(centres[j], 20000, kRate, kRate);
            const std::vector<int16_t> y = Equalise(e.get(), x, 441);
            const size_t end = y.size() / 441 * 441;
            // Both fits cover the same stretch of signal, the output's window being moved by the
            // delay. The first quarter of a second is left out so that the onset of the tone does
            // not enter the fit.
            const double in = FitAmplitude(x, kRate / 4, end - delay, centres[j], kRate);
            const double out = FitAmplitude(y, kRate / 4 + delay, end, centres[j], kRate);
            // Compared in dB, so the allowance is relative: 0.1 dB is about 1.2 % of the amplitude
            // whether the gain is 1 or 0.25.
            EXPECT_NEAR(20 * std::log10(out / in), 20 * std::log10(c.gains[j]), 0.1);
        }
    }
}

TEST(FftEqualiserTest, GainCurveHoldsCentresEndsAndCrossfades) {
    // At 20480 Hz the bins are 10 Hz apart: every centre but 125 Hz falls on a bin.
    auto e = Make(20480, kGains);
    // Bin 3 is 30 Hz and bin 800 is 8000 Hz. Band 2 is missing because 125 Hz would be bin 12.5,
    // and band 9 because 16000 Hz lies above the Nyquist frequency of 10240 Hz; the last band is
    // checked at 44100 Hz below.
    const int on_bin[] = {3, 6, 25, 50, 100, 200, 400, 800};
    const int band_of[] = {0, 1, 3, 4, 5, 6, 7, 8};
    for (size_t i = 0; i < std::size(on_bin); ++i) {
        const int k = on_bin[i];
        // The curve is laid out like a packed real spectrum: index 0 is DC, 2k - 1 and 2k belong
        // to bin k, and the last index is Nyquist. Both entries of a bin must agree, or its phase
        // would turn along with its level.
        EXPECT_EQ(e->gains[2 * k - 1], kGains[band_of[i]]) << k;
        EXPECT_EQ(e->gains[2 * k], kGains[band_of[i]]) << k;
    }
    // Midway between two centres each side weighs one half.
    EXPECT_NEAR(e->gains[2 * 75 - 1], (kGains[4] + kGains[5]) / 2, 1e-6);
    // Bin 600 is 6000 Hz, halfway from 4000 to 8000, so the expected gain is (0.3 + 0.7) / 2 =
    // 0.5.
    EXPECT_NEAR(e->gains[2 * 600 - 1], (kGains[7] + kGains[8]) / 2, 1e-6);
    EXPECT_EQ(e->gains[0], kGains[0]);
    EXPECT_EQ(e->gains[1], kGains[0]);  // 10 Hz
    // At 44100 Hz everything from 16 kHz up, Nyquist included, takes the last band's gain.
    e = Make(44100, kGains);
    // Bin 744 is the first at or above 16 kHz: 744 * 44100 / 2048 is about 16021 Hz, while bin 743
    // is just under 16000.
    for (int k = 744; k < kEqFftSize / 2; ++k) EXPECT_EQ(e->gains[2 * k], kGains[9]) << k;
    EXPECT_EQ(e->gains[kEqFftSize - 1], kGains[9]);
}

TEST(FftEqualiserTest, GainsAboveOneSaturateInsteadOfWrapping) {
    auto e = Make(44100, std::vector<float>(kEqBands, 4.0f));
    const std::vector<int16_t> x = Tone(440, 30000, 44100, 44100 / 2);
    const std::vector<int16_t> y = Equalise(e.get(), x, 441);
    const int delay = Delay(441);
    int16_t low = 0, high = 0;
    int flipped = 0;
    for (size_t t = delay; t < y.size(); ++t) {
        low = std::min(low, y[t]), high = std::max(high, y[t]);
        const int before = x[t - delay];
        // An output that wrapped would change sign: 4 * 10000 = 40000 would become -25536. Inputs
        // within 2000 of zero are not judged, since close to a crossing a small error could flip
        // the sign without any wrapping.
        flipped += (before > 2000 && y[t] < 0) || (before < -2000 && y[t] > 0);
    }
    EXPECT_EQ(high, 32767);
    EXPECT_EQ(low, -32768);
    EXPECT_EQ(flipped, 0);
}

TEST(FftEqualiserTest, RefusalsLogAndChangeNothing) {
    {
        testkit::AemLogCapture log;
        EXPECT_EQ(eq_init(nullptr, 44100, kEqBands), -1);
        for (const auto& [rate, bands] :
             {std::pair{0, 10}, {7999, 10}, {192001, 10}, {44100, 9}, {44100, 0}, {-44100, 10}}) {
            auto e = std::make_unique<eq_memory>();
            EXPECT_EQ(eq_init(e.get(), rate, bands), -2) << rate << " " << bands;
            // A refused init must leave the record as it was, with no transform and no bands.
            EXPECT_FALSE(e->fft);
            EXPECT_EQ(e->nbands, 0);
        }
        // One line for the null record and one for each of the six pairs.
        EXPECT_EQ(log.lines().size(), 7u);
    }
    auto e = Make(44100, kGains);
    Equalise(e.get(), Noise(441 * 5, 10000, 1), 441);
    // Gathers the gains, the frame, the overlap tail and a byte from each ring's fill into one
    // vector, so a single comparison covers the state that carries over between blocks. It reads e
    // anew at each call.
    const auto snapshot = [&] {
        std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(e->gains),
                                   reinterpret_cast<const uint8_t*>(e->gains + kEqFftSize));
        const auto* frame = reinterpret_cast<const uint8_t*>(e->frame);
        const auto* tail = reinterpret_cast<const uint8_t*>(e->tail);
        bytes.insert(bytes.end(), frame, frame + sizeof e->frame);
        bytes.insert(bytes.end(), tail, tail + sizeof e->tail);
        bytes.push_back(static_cast<uint8_t>(zanfo_apm::RingBuffer_AvailableRead(e->inring.get())));
        bytes.push_back(
            static_cast<uint8_t>(zanfo_apm::RingBuffer_AvailableRead(e->outring.get())));
        return bytes;
    };
    const std::vector<uint8_t> before = snapshot();
    std::vector<float> bad = kGains;
    // Both buffers are longer than the 1025 samples of the oversized case, and the 9s in out
    // reveal any write by a refused call.
    std::vector<int16_t> in(2048, 5), out(2048, 9);
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
    };
    const Case cases[] = {
        {"NaN gain",
         [&] {
             // bad is shared by the first two cases; the second overwrites the same entry, so each
             // call meets one bad gain. Bad values give -2, bad arguments -1.
             bad[3] = NAN;
             return eq_set_gains(e.get(), bad.data());
         },
         -2},
        {"infinite gain",
         [&] {
             bad[3] = -INFINITY;
             return eq_set_gains(e.get(), bad.data());
         },
         -2},
        {"null gains", [&] { return eq_set_gains(e.get(), nullptr); }, -1},
        {"null record", [&] { return eq_set_gains(nullptr, kGains.data()); }, -1},
        {"block over a hop", [&] { return eq_proc(e.get(), in.data(), 1025, out.data(), nullptr); },
         -1},
        {"negative block", [&] { return eq_proc(e.get(), in.data(), -1, out.data(), nullptr); },
         -1},
        {"null input", [&] { return eq_proc(e.get(), nullptr, 441, out.data(), nullptr); }, -1},
        {"null output", [&] { return eq_proc(e.get(), in.data(), 441, nullptr, nullptr); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::AemLogCapture log;
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(out, std::vector<int16_t>(2048, 9));
    }
    testkit::AemLogCapture log;
    auto fresh = std::make_unique<eq_memory>();
    int count = -1;
    // A record that never went through eq_init is refused, and here the count is set to 0 rather
    // than left at -1.
    EXPECT_EQ(eq_proc(fresh.get(), in.data(), 441, out.data(), &count), -1);
    EXPECT_EQ(count, 0);
    // After eq_free the record is back to being refused, like one never initialised. A null record
    // is accepted by eq_free.
    eq_free(e.get());
    EXPECT_EQ(eq_proc(e.get(), in.data(), 441, out.data(), &count), -1);
    eq_free(nullptr);
}

TEST(FftEqualiserTest, BlocksAllocateNothingAndTheRecordIsSmall) {
    EXPECT_LE(sizeof(eq_memory), 256u * 1024u);
    auto e = Make(44100, kGains);
    const std::vector<int16_t> x = Noise(441, 10000, 9);
    std::vector<int16_t> y(441);
    // Counting starts after the record and both vectors exist, so their allocations are not
    // included.
    testkit::AllocationCounter counter;
    // 40 blocks are 17640 samples, about 17 hops, so the count covers calls that merely buffer as
    // well as calls that complete a hop.
    for (int i = 0; i < 40; ++i) {
        int count = 0;
        eq_proc(e.get(), x.data(), 441, y.data(), &count);
    }
    EXPECT_EQ(counter.Stop(), 0);
}

}  // namespace
}  // namespace fft_equaliser_test
}  // namespace zanfo_aem
