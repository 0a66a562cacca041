// The ten-band biquad equaliser: the voice preset's ten bands against the same chain in sox
// (tones 300 Hz .. 8 kHz within 0.3 dB, 40 .. 100 Hz and 12 kHz at least 45 dB down), flat until
// set, the bands each rate has, refused settings that leave a band as it was, a wrong block
// length copied through with the history untouched, clamping, and no allocation per block.

#include "engine/audio/effects/BandEqualiser.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/effects/tests/support/EffectLanesSetting.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem {
namespace band_equaliser_test {
namespace {

// Amplitude of the sine of `freq` in y[from ..] by a least-squares sine/cosine fit.
double FitAmplitude(const std::vector<int16_t>& y, size_t from, double freq, int fs) {
    // Sums for the normal equations of y = a cos + b sin. Solving for both parts makes the result
    // independent of the tone's phase, so the filter's delay does not matter, and the span need
    // not hold whole cycles.
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    for (size_t i = from; i < y.size(); ++i) {
        const double c = std::cos(2 * M_PI * freq * i / fs), s = std::sin(2 * M_PI * freq * i / fs);
        cc += c * c, ss += s * s, cs += c * s, yc += y[i] * c, ys += y[i] * s;
    }
    // Cramer's rule on the two equations. A frequency of 0 would make each sine term, and so det,
    // zero.
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    return std::hypot(a, b);
}

// Starts at phase 0 and truncates towards zero, so an amplitude of 32767 still fits in int16_t; a
// larger one would not.
std::vector<int16_t> Tone(double freq, double amp, int fs, int count) {
    std::vector<int16_t> x(count);
    for (int i = 0; i < count; ++i)
        x[i] = static_cast<int16_t>(std::trunc(amp * std::sin(2 * M_PI * freq * i / fs)));
    return x;
}

// Runs x through the equaliser in 10 ms blocks.
std::vector<int16_t> Filter(effects_eq2_memory* e, const std::vector<int16_t>& x) {
    // The record must have been created: a sample rate of 0 would give n = 0 and a loop that does
    // not advance.
    const int n = e->samplerate / 100;
    std::vector<int16_t> y(x.size());
    // Samples after the last whole block are not filtered and stay 0 in y, so callers pass whole
    // blocks, such as 4410 samples at 44100 Hz for ten of 441.
    for (size_t at = 0; at + n <= x.size(); at += n) {
        int count = -1;
        EXPECT_EQ(EffectsEQ2Process(e, x.data() + at, n, y.data() + at, &count), 0);
        EXPECT_EQ(count, n);
    }
    return y;
}

// One band's setting in both notations: type, gain_db and q go to the equaliser, while sox_width
// is the same width with sox's unit letter, s for slope and q for Q.
struct Band {
    int type;
    float gain_db;
    float q;
    // For a shelf, 1/Q squared is (A + 1/A)(1/S - 1) + 2 with A = 10^(gain/40). At -20 dB and
    // slope 2 that is about 3.48 * -0.5 + 2 = 0.26, a Q near 1.96.
    const char* sox_width;
};

// The voice preset's bands, lowest first.
const Band kPresetBands[kEq2Bands] = {
    {kBiquadLowShelf, -20, 1, "1s"},      {kBiquadPeaking, -20, 1, "1q"},
    {kBiquadPeaking, -20, 1, "1q"},       {kBiquadLowShelf, -20, 1, "1s"},
    {kBiquadLowShelf, -10, 1, "1s"},      {kBiquadPeaking, 6, 1, "1q"},
    {kBiquadPeaking, 6, 1, "1q"},         {kBiquadHighShelf, -30, 1, "1s"},
    {kBiquadHighShelf, -20, 2, "1.957q"},  // sox takes slopes up to 1: slope 2 as its Q
    {kBiquadHighShelf, -10, 1, "1s"},
};
// Only the sox side is given these frequencies; the equaliser is told the band number alone. Both
// lists must therefore stay in the same order.
const int kCentres[kEq2Bands] = {30, 60, 125, 250, 500, 1000, 2000, 3999, 7999, 15999};

// Peaking bands go through the setter without a type and shelves through the one with it, so the
// preset uses both. A failed ASSERT leaves only this helper, and the calling test goes on.
void ApplyPreset(effects_eq2_memory* e) {
    for (int b = 0; b < kEq2Bands; ++b) {
        const Band& band = kPresetBands[b];
        if (band.type == kBiquadPeaking)
            ASSERT_EQ(EffectsEQ2SetBandGain(e, b, band.gain_db, band.q), 0) << b;
        else
            ASSERT_EQ(EffectsEQ2SetBandGain2(e, b, band.type, band.gain_db, band.q), 0) << b;
    }
}

TEST(BandEqualiserTest, PresetBandsFollowSoxAndStopTheLowsAndHighs) {
    ASSERT_FALSE(testkit::ScientificPython("numpy").empty()) << "no python3 with numpy";
    constexpr int kRate = 44100;
    constexpr double kAmp = 12000;
    const std::vector<double> passband = {300,  400,  500,  700,  1000, 1500,
                                          2000, 3000, 4000, 6000, 8000};
    // These tones are not sent to sox; they are held only to the -45 dB limit.
    const std::vector<double> stopband = {40, 60, 80, 100, 12000};

    std::string bands = "[";
    for (int b = 0; b < kEq2Bands; ++b) {
        // sox gets each gain 0.01 dB higher, -19.99 for -20. The refusal test shows the same
        // offset in the equaliser, where a gain of -0.01 counts as 0 dB.
        bands += std::string(b ? ", " : "") + "{\"type\": " + std::to_string(kPresetBands[b].type) +
                 ", \"f0\": " + std::to_string(kCentres[b]) +
                 ", \"gain_db\": " + std::to_string(kPresetBands[b].gain_db + 0.01) +
                 ", \"width\": \"" + kPresetBands[b].sox_width + "\"}";
    }
    bands += "]";
    testkit::TempDir dir("e74_eq2");
    ASSERT_TRUE(testkit::WriteFileText(dir.File("bands.json"), bands));
    // The script's arguments are positional: rate, amplitude, result file, band file, then the
    // frequencies. The amplitude is written out here and must be changed together with kAmp.
    std::string command = testkit::PythonCommand(testkit::ScientificPython("numpy"),
                                                 "engine/audio/effects/tests/py/e74_eq2_sox.py") +
                          " " + std::to_string(kRate) + " 12000 " + dir.File("out.json") + " " +
                          dir.File("bands.json");
    for (double f : passband) command += " " + std::to_string(f);
    const auto run = testkit::RunCommand(command, true);
    ASSERT_TRUE(run.ok()) << run.output;
    rapidjson::Document sox;
    sox.Parse(testkit::ReadFileText(dir.File("out.json")).c_str());
    ASSERT_TRUE(sox.IsObject() && sox.HasMember("gain_db"));
    // The loop below pairs results with frequencies by index, so a short list has to stop the test
    // here.
    ASSERT_EQ(sox["gain_db"].Size(), passband.size());

    // Each tone gets a new equaliser, so no filter state passes from one frequency to the next.
    // One second is filtered and only the second half, from sample 22050, is fitted, which leaves
    // out the start-up. Fitting the input in the same way cancels what Tone's truncation does to
    // the amplitude.
    auto ours = [&](double freq) {
        auto e = std::make_unique<effects_eq2_memory>();
        EXPECT_EQ(EffectsEQ2Create(e.get(), kRate), 0);
        ApplyPreset(e.get());
        const std::vector<int16_t> x = Tone(freq, kAmp, kRate, kRate);
        const std::vector<int16_t> y = Filter(e.get(), x);
        return 20 * std::log10(FitAmplitude(y, kRate / 2, freq, kRate) /
                               FitAmplitude(x, kRate / 2, freq, kRate));
    };
    // weakest keeps the highest stop-band gain, the least damping found; -1000 lies below what the
    // tones can measure, so the first one replaces it.
    double worst = 0, weakest = -1000;
    for (size_t i = 0; i < passband.size(); ++i) {
        const double reference = sox["gain_db"][static_cast<rapidjson::SizeType>(i)].GetDouble();
        const double gain = ours(passband[i]);
        EXPECT_NEAR(gain, reference, 0.3) << passband[i] << " Hz";
        worst = std::max(worst, std::abs(gain - reference));
    }
    for (double f : stopband) {
        const double gain = ours(f);
        EXPECT_LE(gain, -45.0) << f << " Hz";
        weakest = std::max(weakest, gain);
    }
    std::printf("against sox: worst %.3f dB; stop bands at most %.1f dB\n", worst, weakest);
}

TEST(BandEqualiserTest, FreshBandsAreFlatWithATenMillisecondDelay) {
    for (const int rate : {8000, 16000, 32000, 44100, 48000}) {
        SCOPED_TRACE(rate);
        auto e = std::make_unique<effects_eq2_memory>();
        ASSERT_EQ(EffectsEQ2Create(e.get(), rate), 0);
        const int n = rate / 100;
        const double freq = 1000.0;
        const std::vector<int16_t> x = Tone(freq, 10000, rate, rate / 2);
        const std::vector<int16_t> y = Filter(e.get(), x);
        EXPECT_NEAR(20 * std::log10(FitAmplitude(y, rate / 4, freq, rate) /
                                    FitAmplitude(x, rate / 4, freq, rate)),
                    0.0, 0.05);
        // The output block is the previous input block.
        int worst = 0;
        // The first four blocks are skipped as start-up. At 8000 Hz, n is 80, so the comparison
        // begins with y[320] against x[240].
        for (size_t t = 4 * n; t < y.size(); ++t)
            worst = std::max(worst, std::abs(y[t] - x[t - n]));
        EXPECT_LE(worst, 12);
    }
}

TEST(BandEqualiserTest, EachRateHasItsBandsAndOthersAreRefused) {
    struct Case {
        int rate;
        int result;
        int bands;
    };
    // The counts agree with the centres that lie below half the rate: 8000 Hz has room up to 3999,
    // eight bands; 16000 Hz up to 7999, nine; 32000 Hz up to 15999, all ten.
    const Case cases[] = {{8000, 0, 8},   {16000, 0, 9},  {32000, 0, 10}, {44100, 0, 10},
                          {48000, 0, 10}, {11025, -2, 0}, {22050, -2, 0}, {24000, -2, 0},
                          {96000, -2, 0}, {0, -2, 0},     {-8000, -2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        testkit::AemLogCapture log;
        auto e = std::make_unique<effects_eq2_memory>();
        EXPECT_EQ(EffectsEQ2Create(e.get(), c.rate), c.result);
        // Counted before the settings below, so the count covers creation alone: silent on
        // success, one line on refusal.
        EXPECT_EQ(log.lines().size(), c.result == 0 ? 0u : 1u);
        int present = 0;
        for (const BiquadPtr& band : e->band) present += band != nullptr;
        EXPECT_EQ(present, c.bands);
        if (c.result != 0) {
            // A refused rate leaves the record as uncreated, with sample rate 0 and no bands.
            EXPECT_EQ(e->samplerate, 0);
            continue;
        }
        // Settings of absent bands are accepted and change nothing.
        for (int b = c.bands; b < kEq2Bands; ++b) {
            EXPECT_EQ(EffectsEQ2SetBandGain2(e.get(), b, kBiquadHighShelf, -10, 1), 0);
            EXPECT_EQ(e->band[b], nullptr);
        }
    }
    testkit::AemLogCapture log;
    // A null record gives -1, which a caller can tell from the -2 of an unsupported rate.
    EXPECT_EQ(EffectsEQ2Create(nullptr, 44100), -1);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(BandEqualiserTest, RefusedSettingsLeaveTheBandAsItWas) {
    struct Case {
        const char* name;
        int band;
        int type;
        float gain_db;
        float q;
    };
    // Apart from the cases about the band number, the type and the slope, band 5 is used with one
    // value spoiled. In the slope case the shelf formula gives about 3.48 * (1/10 - 1) + 2 =
    // -1.13, which has no real root.
    const Case cases[] = {
        {"NaN gain", 5, kBiquadPeaking, NAN, 1},
        {"infinite gain", 5, kBiquadPeaking, INFINITY, 1},
        {"NaN q", 5, kBiquadPeaking, 6, NAN},
        {"infinite q", 5, kBiquadPeaking, 6, INFINITY},
        {"q 0", 5, kBiquadPeaking, 6, 0},
        {"negative q", 5, kBiquadPeaking, 6, -1},
        {"band -1", -1, kBiquadPeaking, 6, 1},
        {"band 10", 10, kBiquadPeaking, 6, 1},
        {"low-pass type", 5, kBiquadLowPass, 6, 1},
        {"type 7", 5, 7, 6, 1},
        {"slope without a real design", 8, kBiquadHighShelf, -20, 10},
        {"gain that makes 0 dB", 5, kBiquadPeaking, -0.01f, 1},
    };
    auto e = std::make_unique<effects_eq2_memory>();
    ASSERT_EQ(EffectsEQ2Create(e.get(), 44100), 0);
    ApplyPreset(e.get());
    // Some state in the filters, which a refusal must keep as well.
    Filter(e.get(), Tone(700, 9000, 44100, 4410));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies the filters themselves, not the pointers, so a change in place shows. All ten
        // must exist, which 44100 Hz provides.
        std::vector<biquad_memory> before;
        for (const BiquadPtr& band : e->band) before.push_back(*band);
        testkit::AemLogCapture log;
        EXPECT_EQ(EffectsEQ2SetBandGain2(e.get(), c.band, c.type, c.gain_db, c.q), -1);
        // At least one line is asked for, not exactly one as in the other tests.
        EXPECT_FALSE(log.lines().empty());
        for (int b = 0; b < kEq2Bands; ++b)
            EXPECT_EQ(std::memcmp(&before[b], e->band[b].get(), sizeof(biquad_memory)), 0) << b;
    }
    testkit::AemLogCapture log;
    effects_eq2_memory* none = nullptr;
    EXPECT_EQ(EffectsEQ2SetBandGain(none, 0, 3, 1), -1);
    // Zeroed but not passed to Create: the setter must refuse it, unlike a band that is merely
    // absent at a created rate.
    auto uncreated = std::make_unique<effects_eq2_memory>();
    EXPECT_EQ(EffectsEQ2SetBandGain(uncreated.get(), 0, 3, 1), -1);
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(BandEqualiserTest, WrongBlockLengthIsCopiedAndTheHistoryKept) {
    auto e = std::make_unique<effects_eq2_memory>();
    ASSERT_EQ(EffectsEQ2Create(e.get(), 44100), 0);
    ApplyPreset(e.get());
    Filter(e.get(), Tone(1000, 9000, 44100, 4410));
    std::mt19937 random(3);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    // The right length is 441; these are none, one, one short, one over, two blocks at once and a
    // far longer one.
    for (const int n : {0, 1, 440, 442, 882, 4096}) {
        SCOPED_TRACE(n);
        // The output is filled with 77 so that a missing copy cannot pass unseen.
        std::vector<int16_t> in(n), out(n, 77);
        for (int16_t& v : in) v = static_cast<int16_t>(sample(random));
        int16_t hist[2 * kEq2MaxBlock];
        float tail[kEq2MaxBlock];
        // The saved arrays have the sizes of the record's own fields, and the comparisons below
        // cover them whole.
        std::memcpy(hist, e->hist, sizeof hist);
        std::memcpy(tail, e->tail, sizeof tail);
        const biquad_memory band0 = *e->band[0];
        testkit::AemLogCapture log;
        int count = -1;
        EXPECT_EQ(EffectsEQ2Process(e.get(), in.data(), n, out.data(), &count), -1);
        EXPECT_EQ(count, n);
        EXPECT_EQ(out, in);
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(std::memcmp(hist, e->hist, sizeof hist), 0);
        EXPECT_EQ(std::memcmp(tail, e->tail, sizeof tail), 0);
        EXPECT_EQ(std::memcmp(&band0, e->band[0].get(), sizeof band0), 0);
    }
    // In place, and on a record never created.
    std::vector<int16_t> block(441, 1234);
    auto uncreated = std::make_unique<effects_eq2_memory>();
    testkit::AemLogCapture log;
    int count = -1;
    EXPECT_EQ(EffectsEQ2Process(uncreated.get(), block.data(), 441, block.data(), &count), -1);
    EXPECT_EQ(count, 441);
    EXPECT_EQ(block, std::vector<int16_t>(441, 1234));
    // Null input gives a count of 0, whereas a wrong length gives the full count because the
    // samples are still passed on. count holds 441 from the call before, so the 0 must have been
    // written.
    EXPECT_EQ(EffectsEQ2Process(e.get(), nullptr, 441, block.data(), &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(EffectsEQ2Process(e.get(), block.data(), -1, block.data(), &count), -1);
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST(BandEqualiserTest, BoostedFullScaleIsClampedAndInPlaceMatches) {
    auto e = std::make_unique<effects_eq2_memory>();
    auto twin = std::make_unique<effects_eq2_memory>();
    // Both records get the same settings, so the only difference between the runs is whether input
    // and output share a buffer.
    for (auto* eq : {e.get(), twin.get()}) {
        ASSERT_EQ(EffectsEQ2Create(eq, 48000), 0);
        for (int b = 0; b < kEq2Bands; ++b) ASSERT_EQ(EffectsEQ2SetBandGain(eq, b, 12, 1), 0);
    }
    const std::vector<int16_t> x = Tone(1000, 32767, 48000, 9600);
    const std::vector<int16_t> y = Filter(e.get(), x);
    std::vector<int16_t> z = x;
    // The output written over each input block belongs to the block before it, because of the 10
    // ms delay, so the equaliser must take in the samples before it writes.
    for (size_t at = 0; at < z.size(); at += 480) {
        int count = 0;
        ASSERT_EQ(EffectsEQ2Process(twin.get(), z.data() + at, 480, z.data() + at, &count), 0);
    }
    EXPECT_EQ(y, z);
    int16_t low = 0, high = 0;
    for (int16_t v : y) low = std::min(low, v), high = std::max(high, v);
    // Equality on both sides proves that the clamp was reached, and that the range is symmetric:
    // -32768 does not come out.
    EXPECT_EQ(high, 32767);
    EXPECT_EQ(low, -32767);
}

// The vector paths of the windows and the overlap-add give the scalar paths' samples bit for bit,
// for blocks of whole vectors (480) and with remainders (80, 160, 441), with the preset's bands
// and with every band boosted 12 dB (clamped at full scale).
TEST(BandEqualiserTest, VectorPathsGiveTheScalarSamples) {
    for (const int rate : {8000, 16000, 44100, 48000}) {
        for (const bool boosted : {false, true}) {
            SCOPED_TRACE(testing::Message() << rate << (boosted ? " Hz, boosted" : " Hz, preset"));
            std::vector<int16_t> x = Tone(440, 30000, rate, rate / 2);
            // Seeded by the rate and drawn outside the loop over the paths, so both paths filter
            // the same samples. The tone and noise can add up to 33000, hence the clamp.
            std::mt19937 random(rate);
            std::uniform_int_distribution<int> noise(-3000, 3000);
            for (int16_t& v : x)
                v = static_cast<int16_t>(std::clamp(v + noise(random), -32768, 32767));
            std::vector<int16_t> y[2];
            for (const bool lanes : {true, false}) {
                // Made before the equaliser and kept for the whole pass, so creation, band
                // settings and filtering run under one choice.
                effects_testsupport::EffectLanesSetting setting(lanes);
                auto e = std::make_unique<effects_eq2_memory>();
                ASSERT_EQ(EffectsEQ2Create(e.get(), rate), 0);
                if (boosted) {
                    for (int b = 0; b < kEq2Bands; ++b)
                        ASSERT_EQ(EffectsEQ2SetBandGain(e.get(), b, 12, 1), 0);
                } else {
                    ApplyPreset(e.get());
                }
                // The bool is the index: y[1] holds the vector path's samples and y[0] the scalar
                // path's.
                y[lanes] = Filter(e.get(), x);
            }
            EXPECT_EQ(y[0], y[1]);
            // Shows that the boosted input reached the clamp; without that, the equality above
            // would say nothing about it.
            if (boosted) EXPECT_EQ(*std::max_element(y[1].begin(), y[1].end()), 32767);
        }
    }
}

TEST(BandEqualiserTest, BlocksAllocateNothingAndTheRecordIsSmall) {
    EXPECT_LE(sizeof(effects_eq2_memory), 256u * 1024u);
    auto e = std::make_unique<effects_eq2_memory>();
    ASSERT_EQ(EffectsEQ2Create(e.get(), 48000), 0);
    ApplyPreset(e.get());
    std::vector<int16_t> block = Tone(440, 8000, 48000, 480), out(480);
    // Starts after the equaliser and both buffers exist, so only the fifty Process calls are
    // counted.
    testkit::AllocationCounter counter;
    for (int i = 0; i < 50; ++i) {
        int count = 0;
        EffectsEQ2Process(e.get(), block.data(), 480, out.data(), &count);
    }
    EXPECT_EQ(counter.Stop(), 0);
    EffectsEQ2Free(e.get());
    // Free lets go of the bands but not of the record, which the unique_ptr still owns.
    EXPECT_EQ(e->band[0], nullptr);
    EffectsEQ2Free(nullptr);
}

}  // namespace
}  // namespace band_equaliser_test
}  // namespace zanfo_aem
