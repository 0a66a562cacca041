// The signal generator against outside references: the chirp against scipy.signal.chirp (one
// and two channels, in blocks of any length), noise levels against their statistics, the sine
// against the ideal sine; the far/near jitter's bound over long runs; limits that refuse a call
// without writing; and block functions that allocate nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "engine/audio/dsp/SignalGenerator.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem::signal_generator_test {
namespace {

// Output buffers are filled with this value before a call, so a sample that still holds it
// afterwards shows that the call wrote nothing there.
constexpr int16_t kUntouched = 0x5A5A;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Starts from a zeroed struct and sets the fields before gr_reset and gr_cfg run. The tests read
// amp and inc as soon as this returns, so a field changed later has no effect on them until gr_cfg
// is called again. The result is a copy, so each test owns its generator state.
generator_memory Generator(int mode, float gain_db, int fs, int channels, float freq = 0.0f,
                           float param = 0.0f, int mult = 0) {
    generator_memory g{};
    g.mode = mode;
    g.gain_db = gain_db;
    g.fs = fs;
    g.channels = channels;
    g.freq = freq;
    g.param = param;
    g.mult = mult;
    gr_reset(&g);
    gr_cfg(&g);
    return g;
}

// Runs the generator over `total` samples in blocks cycling through `blocks`.
std::vector<int16_t> RunBlocks(generator_memory& g, int total, const std::vector<int>& blocks,
                               const std::vector<int16_t>* input = nullptr) {
    // total and the block lengths count values, not frames, so with two channels they have to be
    // even. blocks must be non-empty and hold a positive length: an empty list would divide by
    // zero in the modulo, and a list of zeros would never end the loop.
    std::vector<int16_t> out(static_cast<size_t>(total), kUntouched);
    int done = 0;
    for (size_t b = 0; done < total; ++b) {
        // The last block is cut to what remains. For 100000 values in blocks of 160, 441 and 1,
        // 166 rounds of 602 cover 99932, and the next block of 160 shrinks to 68.
        const int n = std::min(blocks[b % blocks.size()], total - done);
        // The phase or seed carries over in g from block to block, so the joined output is one
        // continuous signal. The input advances in step with the output.
        gr_proc(&g, input ? input->data() + done : nullptr, n, out.data() + done);
        done += n;
    }
    return out;
}

// The vector must not be empty, since 0 / 0 would make the result NaN and every comparison with it
// would fail.
double Rms(const std::vector<int16_t>& v) {
    double sum = 0.0;
    for (int16_t s : v) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(v.size()));
}

// ---------------------------------------------------------------------------------------------
// Noise

TEST(SignalGeneratorNoise, FirstUniformSampleAfterReset) {
    for (int channels : {1, 2}) {
        generator_memory g = Generator(1, 0.0f, 48000, channels);
        int16_t out[2] = {kUntouched, kUntouched};
        gr_proc(&g, nullptr, channels, out);
        // The same seed is expected for one and two channels, which pins down that a stereo frame
        // draws once and not once per channel.
        EXPECT_EQ(g.seed, 506080);
        EXPECT_EQ(out[0], -1138);
        if (channels == 2) {
            EXPECT_EQ(out[1], -1138);
        }
    }
}

TEST(SignalGeneratorNoise, LevelsMatchTheirStatistics) {
    struct Case {
        int mode;
        float gain_db;
        double rms_over_amp;  // near-Gaussian: 1; uniform: 1 / sqrt(3)
        // Upper limit for the largest sample as a multiple of amp. In mode 0 at -10 dB amp is
        // about 3277, so the limit of 6 lies near 19661, well below saturation, and clipping does
        // not distort the measured level.
        double peak_over_amp;
    };
    const Case cases[] = {
        {0, -10.0f, 1.0, 6.0},
        {0, -30.0f, 1.0, 6.0},
        {1, -6.0f, 1.0 / std::sqrt(3.0), 1.0},
        {1, -20.0f, 1.0 / std::sqrt(3.0), 1.0},
        {1, -40.0f, 1.0 / std::sqrt(3.0), 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " at " + std::to_string(c.gain_db) + " dB");
        generator_memory g = Generator(c.mode, c.gain_db, 16000, 1);
        // Mode 0 is scaled 10 dB below the requested gain. A gain of -10 dB becomes -20 dB, so amp
        // should be 0.1 * 32768 = 3276.8, checked to one part in a thousand.
        const double db = c.mode == 0 ? c.gain_db - 10.0 : c.gain_db;
        EXPECT_NEAR(g.amp, std::pow(10.0, db / 20.0) * 32768.0, 1e-3 * g.amp);
        // Uneven blocks, down to a single value, check that the statistics do not depend on how
        // the run is split.
        const std::vector<int16_t> out = RunBlocks(g, 100000, {160, 441, 1});
        const double rms = Rms(out);
        // The ratio is compared in decibels so that one tolerance fits all gains; 0.2 dB is about
        // 2.3 percent of the level.
        EXPECT_NEAR(20.0 * std::log10(rms / (g.amp * c.rms_over_amp)), 0.0, 0.2) << "rms " << rms;
        const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
        EXPECT_LE(std::max(-static_cast<double>(*lo), static_cast<double>(*hi)),
                  c.peak_over_amp * g.amp);
        double mean = 0.0;
        for (int16_t s : out) mean += s;
        // For independent samples the mean of 100000 values scatters by about 0.3 percent of the
        // rms, so 2 percent leaves ample room for chance but still catches a constant offset.
        EXPECT_NEAR(mean / static_cast<double>(out.size()), 0.0, 0.02 * rms);
    }
}

// Two channels take one value per frame: each channel equals the mono sequence.
TEST(SignalGeneratorNoise, StereoFramesShareOneValue) {
    for (int mode : {0, 1}) {
        generator_memory mono = Generator(mode, -12.0f, 16000, 1);
        generator_memory stereo = Generator(mode, -12.0f, 16000, 2);
        const std::vector<int16_t> m = RunBlocks(mono, 1000, {100});
        // Twice the values in twice the block length gives the same 1000 frames, cut at the same
        // frame boundaries as the mono run.
        const std::vector<int16_t> s = RunBlocks(stereo, 2000, {200});
        for (size_t f = 0; f < m.size(); ++f) {
            ASSERT_EQ(s[2 * f], m[f]) << "mode " << mode << " frame " << f;
            ASSERT_EQ(s[2 * f + 1], m[f]) << "mode " << mode << " frame " << f;
        }
    }
}

TEST(SignalGeneratorNoise, FaintNoiseOnASignalMovesItByAtMostTwoAndSaturates) {
    generator_memory g = Generator(1, -85.0f, 16000, 1);
    // 32768 * 10^(-85 / 20) is about 1.84, so uniform noise stays within 1.84 of the input, and a
    // whole-number output can differ from it by at most 2.
    EXPECT_NEAR(g.amp, 1.84, 0.01);
    struct Case {
        int16_t level;
        int lowest;
        int highest;
    };
    // The two full-scale levels test saturation: a sum that wrapped past 32767 would land near
    // -32768 and fail the lower bound, and the other way round at the negative end.
    const Case cases[] = {
        {1000, 998, 1002}, {-1000, -1002, -998}, {32767, 32765, 32767}, {-32768, -32768, -32766}};
    for (const Case& c : cases) {
        const std::vector<int16_t> in(20000, c.level);
        const std::vector<int16_t> out = RunBlocks(g, 20000, {160}, &in);
        const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
        EXPECT_GE(*lo, c.lowest) << c.level;
        EXPECT_LE(*hi, c.highest) << c.level;
        // Different extremes show that the faint noise does reach the output and is not lost when
        // the sum becomes an integer.
        EXPECT_NE(*lo, *hi) << c.level;
    }
    // Loud near-Gaussian noise on a loud signal saturates instead of wrapping.
    generator_memory loud = Generator(0, 0.0f, 16000, 1);
    // Mode 0 at 0 dB has an amp of about 10362, while an input of 30000 leaves only 2767 up to the
    // ceiling, so many sums exceed the range.
    const std::vector<int16_t> in(20000, 30000);
    const std::vector<int16_t> out = RunBlocks(loud, 20000, {160}, &in);
    const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
    EXPECT_EQ(*hi, 32767);
    EXPECT_LT(*lo, 30000);
}

// ---------------------------------------------------------------------------------------------
// Sine

// The phase the sine is taken of: `param` on the first call, then per value the sum with `inc`
// in double precision stored as float, whole turns removed at the end of each call.
std::vector<float> SinePhases(float param, double inc, const std::vector<int>& calls) {
    std::vector<float> phases;
    float phase = param;
    for (int n : calls) {
        for (int i = 0; i < n; ++i) {
            // The step comes before the value is stored, so the first phase is param + inc and not
            // param. Rounding to float after each addition lets the error build up just as in the
            // generator; summing in double throughout would break the exact comparisons in the
            // tests.
            phase = static_cast<float>(static_cast<double>(phase) + inc);
            phases.push_back(phase);
        }
        // Truncation goes toward zero, so the remainder keeps its sign and stays within one turn
        // either way. A phase of -8 is -1.273 turns, of which -0.273 remain, or about -1.717. As
        // this happens once per call, `calls` must match the real block split, counted in frames.
        const double t = phase / kTwoPi;
        phase = static_cast<float>((t - std::trunc(t)) * kTwoPi);
    }
    return phases;
}

TEST(SignalGeneratorSine, FollowsTheSinglePrecisionPhaseAcrossCalls) {
    struct Case {
        float freq;
        int fs;
        float param;
        int channels;
    };
    const Case cases[] = {{1000.0f, 44100, 0.0f, 1},
                          {440.0f, 48000, 1.0f, 2},
                          {3333.0f, 8000, -2.5f, 1},
                          {50.0f, 16000, 6.0f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.freq) + " Hz at " + std::to_string(c.fs));
        generator_memory g = Generator(8, -6.0f, c.fs, c.channels, c.freq, c.param);
        // The step is rounded to single precision.
        EXPECT_EQ(g.inc, static_cast<double>(static_cast<float>(kTwoPi * c.freq / c.fs)));
        std::vector<int16_t> out;
        for (int call = 0; call < 20; ++call) {
            std::vector<int16_t> block(static_cast<size_t>(441 * c.channels));
            gr_proc(&g, nullptr, static_cast<int>(block.size()), block.data());
            // Whole turns have to be gone after each call. A phase left to grow would lose float
            // precision as the run gets longer.
            ASSERT_LT(std::fabs(g.phase), kTwoPi) << "call " << call;
            out.insert(out.end(), block.begin(), block.end());
        }
        const std::vector<float> phases = SinePhases(c.param, g.inc, std::vector<int>(20, 441));
        for (size_t i = 0; i < out.size(); ++i) {
            // Both channels of a frame share one phase: with two channels, samples 4 and 5 both
            // belong to frame 2.
            const size_t frame = i / static_cast<size_t>(c.channels);
            const double value = std::sin(static_cast<double>(phases[frame])) * g.amp;
            // The cast truncates toward zero, so 12.9 becomes 12 and -12.9 becomes -12. A
            // generator that rounded to nearest would fail here.
            ASSERT_EQ(out[i], static_cast<int16_t>(value)) << "sample " << i;
            // And the ideal sine, within what the single-precision phase drifts.
            const double ideal = g.amp * std::sin(c.param + static_cast<double>(frame + 1) * g.inc);
            ASSERT_NEAR(out[i], ideal, 0.05 * g.amp) << "sample " << i;
        }
    }
}

// At -90.309 dB the amplitude is one sample: multiplying is ring modulation, adding nudges.
TEST(SignalGeneratorSine, UnitSineMultipliesOrAddsToTheInput) {
    for (int mult : {1, 0}) {
        generator_memory g = Generator(8, -90.309f, 48000, 1, 700.0f, 0.3f, mult);
        EXPECT_NEAR(g.amp, 1.0, 1e-4);
        std::vector<int16_t> in(4800);
        // Alternating signs exercise truncation in both directions. When 0.9 is added, 20000.9
        // becomes 20000, while -19999.1 becomes -19999.
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i % 2 ? 20000 : -20000);
        const std::vector<int16_t> out = RunBlocks(g, 4800, {480}, &in);
        // Ten calls of 480 repeat the split used by RunBlocks above, so that turns are removed at
        // the same points.
        const std::vector<float> phases = SinePhases(0.3f, g.inc, std::vector<int>(10, 480));
        for (size_t i = 0; i < out.size(); ++i) {
            const double s = std::sin(static_cast<double>(phases[i])) * g.amp;
            const double v = mult ? in[i] * s : in[i] + s;
            ASSERT_EQ(out[i], static_cast<int16_t>(v)) << "mult " << mult << " sample " << i;
        }
    }
}

// Checks the variant that writes 32-bit values around an offset and returns the whole turns it
// removed from the phase. The cases cover several turns, less than one turn, and a negative
// frequency that counts turns downwards.
TEST(SignalGeneratorSine, MonoFloatProcCountsTurnsAndAddsOffset) {
    struct Case {
        float freq;
        int fs;
        float param;
        int n;
        float offset;
    };
    const Case cases[] = {{1000.0f, 48000, 0.1f, 480, 100.5f},
                          {5.0f, 44100, 0.0f, 441, 0.0f},
                          {2.0f, 1000, 0.0f, 2000, -3.0f},
                          {-300.0f, 8000, 0.0f, 800, 0.0f},
                          {12000.0f, 48000, 3.0f, 4, 1000.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.freq) + " Hz, " + std::to_string(c.n) + " values");
        generator_memory g = Generator(8, 0.0f, c.fs, 1, c.freq, c.param);
        g.mode = 9;      // the mode plays no part
        // Set after Generator, because gr_cfg derives amp from the gain and would overwrite it.
        g.amp = 250.0f;  // the echo effect's depth in samples
        std::vector<int32_t> out(static_cast<size_t>(c.n));
        const int turns = gr_sinmono_f_proc(&g, out.data(), c.n, c.offset);
        const std::vector<float> phases = SinePhases(c.param, g.inc, {c.n});
        // SinePhases wraps only after a call, so its last entry still holds all turns of this
        // single call. The first case covers 480 * 1000 / 48000 = 10 turns plus the start of 0.1.
        const double end_phase = phases.back();
        EXPECT_EQ(turns, static_cast<int>(std::trunc(end_phase / kTwoPi)));
        // No phase may get lost: start plus all steps equals the turns returned plus the phase
        // kept. This also holds when the end falls next to a full turn, as with 2 Hz over two
        // seconds, where rounding decides which side the count takes.
        EXPECT_NEAR(c.param + c.n * g.inc, turns * kTwoPi + g.phase, 1e-2);
        EXPECT_LT(std::fabs(g.phase), kTwoPi);
        for (int i = 0; i < c.n; ++i) {
            // The offset is added before truncation. With a sine of 32.6 and an offset of 100.5
            // the result is 133, whereas truncating the two apart would give 132.
            const double v = std::sin(static_cast<double>(phases[static_cast<size_t>(i)])) * 250.0 +
                             static_cast<double>(c.offset);
            ASSERT_EQ(out[static_cast<size_t>(i)], static_cast<int32_t>(v)) << "value " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Chirp against scipy

std::vector<double> ChirpReference(const testkit::TempDir& dir, int fs, float period, float amp,
                                   int frames, int channels) {
    const std::string path = dir.File("chirp.f64");
    char numbers[160];
    // Nine significant digits are enough to restore a float exactly, so the script works with the
    // same period and amplitude as the generator.
    std::snprintf(numbers, sizeof numbers, "%d %.9g %.9g %d %d", fs, static_cast<double>(period),
                  static_cast<double>(amp), frames, channels);
    const std::string command =
        testkit::PythonCommand(testkit::ScientificPython(),
                               "engine/audio/dsp/tests/py/b72_chirp_reference.py") +
        " " + numbers + " " + testkit::ShellQuote(path);
    const testkit::CommandResult result = testkit::RunCommand(command, true);
    // A failed script is reported without ending the function, since ASSERT cannot be used where a
    // value is returned. The caller's size check then stops the test if the reference is too
    // short.
    EXPECT_TRUE(result.ok()) << command << "\n" << result.output;
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(path);
    // The file is read as raw doubles, and bytes beyond the last whole one are dropped by the
    // division. The copy is skipped when empty because data() may then be null.
    std::vector<double> values(bytes.size() / sizeof(double));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    return values;
}

TEST(SignalGeneratorChirp, MatchesScipyWithinOneStepAndOneZeroBetweenSweeps) {
    struct Case {
        int fs;
        float period;
        int channels;
        std::vector<int> blocks;
    };
    // Single-channel cases include blocks of 7 and 1 so that sweeps and separators fall across
    // block borders; two-channel blocks stay even to hold whole frames.
    const Case cases[] = {
        {8000, 0.05f, 1, {80}},     {16000, 0.25f, 1, {160, 7, 1}}, {48000, 0.5f, 1, {480, 441}},
        {44100, 0.1f, 2, {882, 2}}, {48000, 0.5f, 2, {960}},
    };
    testkit::TempDir dir("b72_chirp");
    ASSERT_FALSE(dir.path().empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fs) + " Hz, " + std::to_string(c.period) + " s, " +
                     std::to_string(c.channels) + " channels");
        generator_memory g = Generator(9, -1.0f, c.fs, c.channels, 0.0f, c.period);
        // In chirp mode param is the period in seconds, and inc stays in double, unlike the sine's
        // step.
        EXPECT_EQ(g.inc, std::numbers::pi / 2.0 / static_cast<double>(c.period) / c.fs);
        // Both ends of the sweep count: 0.05 s at 8000 Hz gives k = 0 to 400, or 401 samples. With
        // one separator each, three sweeps take 1206 frames, and half of a fourth brings the total
        // to 1406.
        const int sweep = static_cast<int>(c.period * c.fs) + 1;
        const int frames = 3 * (sweep + 1) + sweep / 2;
        // The input is ignored.
        const std::vector<int16_t> input(static_cast<size_t>(frames * c.channels), 12345);
        const std::vector<int16_t> out = RunBlocks(g, frames * c.channels, c.blocks, &input);
        const std::vector<double> ref =
            ChirpReference(dir, c.fs, c.period, g.amp, frames, c.channels);
        // Must stop the test on a mismatch, because the loop below indexes ref by the positions of
        // out.
        ASSERT_EQ(ref.size(), out.size());
        double worst = 0.0;
        for (size_t i = 0; i < out.size(); ++i) {
            worst = std::max(worst, std::fabs(out[i] - ref[i]));
            // One step of truncation, and 1e-3 for the rounding of the two phase formulas.
            ASSERT_LE(std::fabs(out[i] - ref[i]), 1.001) << "sample " << i << " of " << out.size();
        }
        EXPECT_GT(worst, 0.0);  // a truncated sine, not a copy
        // One sweep of `sweep` samples (k = 0 .. period * fs), one zero, the next from k = 0.
        for (int s = 1; s <= 3; ++s) {
            // Index of the first value in the separator frame. With a sweep of 401, frames 0 to
            // 400 are the sweep, frame 401 is the zero, and frame 402 starts the next sweep, which
            // is zero as well because sin(0) = 0.
            const size_t zero = static_cast<size_t>(s * (sweep + 1) - 1) * c.channels;
            for (int ch = 0; ch < c.channels; ++ch) {
                EXPECT_EQ(out[zero + ch], 0) << "separator " << s;
                EXPECT_EQ(out[zero + c.channels + ch], 0) << "k = 0 after separator " << s;
            }
        }
        // The bounds above compare with a reference built from the same amp; this one shows that
        // the sweep really reaches its full level.
        EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.99 * g.amp);
    }
}

// ---------------------------------------------------------------------------------------------
// Configuration and limits

TEST(SignalGeneratorConfig, ModesWithoutGeneratorChangeNothing) {
    for (int mode : {2, 3, 4, 5, 6, 7, 10, -1}) {
        generator_memory g = Generator(1, -20.0f, 16000, 1);
        const float amp = g.amp;
        g.mode = mode;
        // A marker that gr_cfg must leave alone for these modes; 0.125 is exact in binary, so it
        // can be compared for equality.
        g.inc = 0.125;
        gr_cfg(&g);
        EXPECT_EQ(g.amp, amp);
        EXPECT_EQ(g.inc, 0.125);
        const std::vector<int16_t> in(64, 100);
        std::vector<int16_t> out(64, kUntouched);
        gr_proc(&g, nullptr, 64, out.data());
        // With an input present the output must stay untouched too: an unknown mode does not pass
        // the signal through.
        gr_proc(&g, in.data(), 64, out.data());
        EXPECT_EQ(out, std::vector<int16_t>(64, kUntouched)) << "mode " << mode;
        // The seed as gr_reset leaves it, so neither call drew any noise.
        EXPECT_EQ(g.seed, 13579);
    }
}

TEST(SignalGeneratorConfig, BrokenCallsWriteNothingAndLogOnce) {
    struct Case {
        const char* what;
        generator_memory g;
        bool with_input;
        int n;
    };
    // Takes the generator by value and changes the copy, so the three base configurations stay
    // valid. The change comes after gr_cfg, which means gr_proc itself has to notice the bad
    // field.
    auto with = [](generator_memory g, auto change) {
        change(g);
        return g;
    };
    const generator_memory noise = Generator(1, -20.0f, 16000, 1);
    const generator_memory sine = Generator(8, -20.0f, 16000, 1, 1000.0f);
    const generator_memory sweep = Generator(9, -20.0f, 16000, 1, 0.0f, 0.1f);
    const Case cases[] = {
        {"three channels", with(noise, [](generator_memory& g) { g.channels = 3; }), false, 6},
        {"no channels", with(noise, [](generator_memory& g) { g.channels = 0; }), false, 6},
        {"odd count for two channels", with(sine, [](generator_memory& g) { g.channels = 2; }),
         false, 7},
        {"negative count", noise, false, -2},
        {"zero sample rate", with(sine, [](generator_memory& g) { g.fs = 0; }), false, 6},
        {"zero chirp period", with(sweep, [](generator_memory& g) { g.param = 0.0f; }), false, 6},
        {"NaN chirp period",
         with(sweep,
              [](generator_memory& g) { g.param = std::numeric_limits<float>::quiet_NaN(); }),
         false, 6},
        {"mult 2 with an input", with(sine, [](generator_memory& g) { g.mult = 2; }), true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        generator_memory g = c.g;
        const std::vector<int16_t> in(8, 300);
        std::vector<int16_t> out(8, kUntouched);
        testkit::AemLogCapture log;
        gr_proc(&g, c.with_input ? in.data() : nullptr, c.n, out.data());
        // Compares the bytes from the start of the struct to the end of mult, so a refused call
        // may not alter settings or running state there. Anything placed after mult is outside
        // this check.
        EXPECT_EQ(std::memcmp(&g, &c.g, offsetof(generator_memory, mult) + sizeof g.mult), 0);
        EXPECT_EQ(out, std::vector<int16_t>(8, kUntouched));
        // ASSERT rather than EXPECT, because the next line reads the first entry.
        ASSERT_EQ(log.lines().size(), 1u);
        // rfind with position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(log.lines()[0].rfind("[ZanfoAem]: (gr: ", 0), 0u) << log.lines()[0];
    }
    testkit::AemLogCapture log;
    generator_memory g = noise;
    gr_proc(&g, nullptr, 4, nullptr);
    int32_t values[4];
    EXPECT_EQ(gr_sinmono_f_proc(&g, values, -1, 0.0f), 0);
    // One line for the null output and one for the negative count, so the two refusals are logged
    // separately.
    EXPECT_EQ(log.lines().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Far/near jitter

TEST(SignalGeneratorJitter, LeadNeverReachesTheBound) {
    struct Case {
        int maxcontine;
        int maxdelta;
        int farseed;
        int nearseed;
    };
    const Case cases[] = {{1, 1, 1, 2},         {2, 2, 13579, 2468}, {6, 10, 1, 99999},
                          {10, 10, 7, 7},       {50, 60, 123, 456},  {3, 100, 5, 6},
                          {40, 41, -5, 1 << 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxcontine) + "/" + std::to_string(c.maxdelta));
        fnj_memory j{};
        j.farseed = c.farseed;
        j.nearseed = c.nearseed;
        j.maxcontineframes = c.maxcontine;
        j.maxdeltaframes = c.maxdelta;
        far_near_jitter_init(&j);
        // Run lengths go from 1 to one below maxcontineframes, but at least 1. A bound of 6 allows
        // 1 to 5, while bounds of 1 and 2 both allow only 1.
        const int top = std::max(1, c.maxcontine - 1);
        int64_t fars = 0;
        int64_t nears = 0;
        int widest = 0;
        for (int draw = 0; draw < 100000; ++draw) {
            int farnum = -1;
            int nearnum = -1;
            // The return value is the near count. gtest takes both arguments by reference, so
            // nearnum is read after the call has filled it.
            ASSERT_EQ(far_near_jitter_run(&j, &farnum, &nearnum), nearnum);
            ASSERT_GE(farnum, 1) << "draw " << draw;
            ASSERT_GE(nearnum, 1) << "draw " << draw;
            ASSERT_LE(farnum, top) << "draw " << draw;
            ASSERT_LE(nearnum, top) << "draw " << draw;
            fars += farnum;
            nears += nearnum;
            ASSERT_EQ(j.fartotal, fars);
            ASSERT_EQ(j.neartotal, nears);
            // Measured after each draw, and strictly below the bound: with maxdeltaframes 10 the
            // totals may differ by 9 at most.
            const int lead = std::abs(j.fartotal - j.neartotal);
            ASSERT_LT(lead, c.maxdelta) << "draw " << draw;
            widest = std::max(widest, lead);
        }
        // The schedule does jitter (the bound is met, not avoided by running in lock step);
        // equal seeds draw equal runs and stay level.
        if (c.farseed == c.nearseed) {
            EXPECT_EQ(widest, 0);
        } else if (c.maxcontine > 2) {
            // A single draw can pair the longest run with the shortest, a gap of maxcontine - 2.
            // For 6 and 10 the lead must therefore reach min(9, 4) = 4 at some point. With a bound
            // of 2 both runs are 1 and no lead can arise, so that case is left out.
            EXPECT_GE(widest, std::min(c.maxdelta - 1, c.maxcontine - 2));
        }
        if (c.maxcontine == 1) {
            EXPECT_EQ(j.fartotal, 100000);
        }
    }
}

TEST(SignalGeneratorJitter, BrokenSchedulesAreRefused) {
    struct Case {
        const char* what;
        int maxcontine;
        int maxdelta;
    };
    // A run bound of 11 over a lead bound of 10 is refused, while the equal pair 10 and 10 is
    // accepted in the test above.
    const Case cases[] = {{"run bound above lead bound", 11, 10}, {"zero run bound", 0, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled by position, so it depends on the field order of fnj_memory, with the run and
        // lead bounds last. The other fields are non-zero so that a call that cleared them would
        // show in the memcmp.
        fnj_memory j{5, 3, 1, 2, c.maxcontine, c.maxdelta};
        const fnj_memory before = j;
        // Valid counts start at 1, so -7 cannot be mistaken for a result.
        int farnum = -7;
        int nearnum = -7;
        testkit::AemLogCapture log;
        EXPECT_EQ(far_near_jitter_run(&j, &farnum, &nearnum), 0);
        EXPECT_EQ(std::memcmp(&j, &before, sizeof j), 0);
        EXPECT_EQ(farnum, -7);
        EXPECT_EQ(nearnum, -7);
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

// ---------------------------------------------------------------------------------------------
// Allocation

TEST(SignalGeneratorAllocation, BlockFunctionsAllocateNothing) {
    // Built before the counter starts, so only the block functions are measured and not the setup.
    generator_memory gens[] = {
        Generator(0, -30.0f, 16000, 1),         Generator(1, -30.0f, 16000, 2),
        Generator(8, -6.0f, 48000, 2, 440.0f),  Generator(8, -90.309f, 48000, 1, 50.0f, 0, 1),
        Generator(9, -6.0f, 48000, 1, 0, 0.1f), Generator(9, -6.0f, 48000, 2, 0, 0.1f),
    };
    fnj_memory j{0, 0, 1, 2, 6, 10};
    std::vector<int16_t> in(960, 1000);
    std::vector<int16_t> out(960);
    std::vector<int32_t> values(480);
    int farnum = 0;
    int nearnum = 0;

    // Has to come after the vectors above, whose own allocations would otherwise be counted.
    testkit::AllocationCounter counter;
    for (int round = 0; round < 50; ++round) {
        for (generator_memory& g : gens) {
            // Three forms of call: no input, a separate input, and input and output in the same
            // buffer. 960 values make whole frames for one and two channels alike.
            gr_proc(&g, nullptr, 960, out.data());
            gr_proc(&g, in.data(), 960, out.data());
            gr_proc(&g, out.data(), 960, out.data());
        }
        // gens[2] is the stereo sine; this function writes one value per step whatever the channel
        // count, so 480 values fit the buffer.
        gr_sinmono_f_proc(&gens[2], values.data(), 480, 10.0f);
        far_near_jitter_run(&j, &farnum, &nearnum);
    }
    EXPECT_EQ(counter.Stop(), 0);
}

}  // namespace
}  // namespace zanfo_aem::signal_generator_test
