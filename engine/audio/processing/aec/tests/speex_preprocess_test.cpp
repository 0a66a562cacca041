// The speex path's preprocessor: its limits and requests, the gain it applies without residual
// echo, the suppression of the bins an attached canceller reports residual echo in, the guard on
// unusable residual spectra, and what it hands the residual-echo estimator. The residual spectra
// come from the fake source of tests/support (FakeCanceller.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/processing/aec/AecResidualEcho.h"
#include "engine/audio/processing/aec/SpeexPreprocess.h"
#include "engine/audio/processing/aec/tests/support/FakeCanceller.h"
#include "testing/DspLogCapture.h"

namespace speex_preprocess_test {

using zanfo_apm::SpeexPreprocessPtr;
// Only a 128-sample state can take a canceller, so tests that attach one use this size. It is also
// the count of frequency bins, spaced fs / 256 apart.
constexpr int kN = 128;
constexpr int kB = zanfo_apm::kSpeexPreprocessBands;
// Every gain when there is no residual echo: post = prior = 100, so rho = 100/101, theta = 100
// and H = 1 + 0.1296/100.
const double kNoEchoGain = std::pow(100.0 / 101.0 * (1.0 + 0.1296 / 100.0), 2.0);

// Holds the raw state in an owning pointer, so a refused size or rate shows up as null and an
// accepted state is released at the end of the caller's scope.
SpeexPreprocessPtr Make(int n = kN, int rate = 16000) {
    return SpeexPreprocessPtr(zanfo_apm::speex_preprocess_state_init(n, rate));
}

// The array belongs to the state, so the pointer must not be used after st is gone. The tests read
// kN bin entries followed by kB more. EXPECT is used because gtest's ASSERT macros cannot appear
// in a function that returns a value.
const float* Gains(zanfo_apm::SpeexPreprocessState* st) {
    float* g = nullptr;
    EXPECT_EQ(zanfo_apm::speex_preprocess_ctl(st, zanfo_apm::kPreprocessGetGains, &g), 0);
    return g;
}

// The request takes a pointer to the value, so the address of the by-value parameter is passed; it
// lives until the call returns.
int SetMode(zanfo_apm::SpeexPreprocessState* st, int32_t mode) {
    return zanfo_apm::speex_preprocess_ctl(st, zanfo_apm::kPreprocessSetNlpMode, &mode);
}

// The clamp must come before the cast, since converting an out-of-range double to int16_t is
// undefined. The cast then truncates toward zero. The same seed repeats the same samples, which
// lets one test feed identical noise to two states.
std::vector<int16_t> Noise(size_t n, double sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> dist(0.0, sigma);
    std::vector<int16_t> out(n);
    for (auto& v : out) v = static_cast<int16_t>(std::clamp(dist(rng), -32768.0, 32767.0));
    return out;
}

// Sum of sines at the given bin centres (62.5 Hz apart at 16 kHz), each of amplitude `amp`.
std::vector<int16_t> Tones(size_t n, const std::vector<int>& bins, double amp) {
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        double v = 0;
        // Bin b completes b cycles in 2 * kN = 256 samples, so bin 30 is 30 * 62.5 = 1875 Hz.
        // Nothing is clamped here: callers must keep amp times the number of tones within 32767,
        // as with three tones of 5000, which peak at 15000 or less.
        for (int b : bins) v += amp * std::sin(M_PI * b * static_cast<double>(i) / kN);
        out[i] = static_cast<int16_t>(std::lround(v));
    }
    return out;
}

// Runs every block of `in` in place; false when a call does not return 1.
bool RunAll(zanfo_apm::SpeexPreprocessState* st, std::vector<int16_t>& in) {
    // A tail shorter than kN is left as it was. The input is overwritten, so a caller that
    // compares against it must keep a copy.
    for (size_t i = 0; i + kN <= in.size(); i += kN) {
        if (zanfo_apm::speex_preprocess_run(st, in.data() + i) != 1) return false;
    }
    return true;
}

// Magnitude of the DFT of x[from, from + len) at bin b of a kN-bin grid (frequency b * fs / 2kN).
double ToneLevel(const std::vector<int16_t>& x, size_t from, size_t len, int b) {
    // Correlates x with a complex exponential. Over a multiple of 256 samples a sine of amplitude
    // A at bin b gives A / 2, for example 1500 for 3000, while tones at other whole bins between 0
    // and kN cancel out.
    std::complex<double> acc = 0;
    for (size_t i = 0; i < len; ++i) {
        acc += static_cast<double>(x[from + i]) *
               std::polar(1.0, -M_PI * b * static_cast<double>(i) / kN);
    }
    return std::abs(acc) / static_cast<double>(len);
}

std::vector<float> Spectrum(float value) {
    return std::vector<float>(zanfo_apm::kAecResidualEchoBins, value);
}

TEST(SpeexPreprocessLimits, FrameSizesAndRatesOutsideTheLimitsAreRefusedWithALogLine) {
    struct Case {
        int n, rate;
        bool accepted;
    };
    // The accepted rows reach 32 and 1024 samples and 8000 and 48000 Hz. 127 and 896 lie between
    // those sizes and are still refused, so the rule on sizes is more than a range.
    const Case cases[] = {
        {128, 16000, true}, {160, 16000, true},  {64, 8000, true},    {256, 48000, true},
        {32, 16000, true},  {1024, 32000, true}, {0, 16000, false},   {-128, 16000, false},
        {31, 16000, false}, {127, 16000, false}, {896, 16000, false}, {2048, 16000, false},
        {128, 7999, false}, {128, 48001, false}, {128, 0, false},     {128, -16000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.n << " rate " << c.rate);
        // Opened before Make so that it catches the line logged during creation, and opened anew
        // for each case so that the line counts do not add up.
        testkit::ApmLogCapture log;
        SpeexPreprocessPtr st = Make(c.n, c.rate);
        EXPECT_EQ(st != nullptr, c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(log.lines().empty()) << log.Joined();
            // The cast to size_t stays in the accepted branch: a negative frame size would turn
            // into an enormous length.
            std::vector<int16_t> block = Noise(static_cast<size_t>(c.n) * 3, 3000, 1);
            for (int i = 0; i < 3; ++i) {
                // Creation alone is not enough for an accepted case; three consecutive blocks at
                // its own frame size must run as well.
                EXPECT_EQ(zanfo_apm::speex_preprocess_run(st.get(), block.data() + i * c.n), 1);
            }
        } else {
            ASSERT_EQ(log.lines().size(), 1u) << log.Joined();
            EXPECT_TRUE(log.Contains("frame size " + std::to_string(c.n) + " at " +
                                     std::to_string(c.rate) + " Hz refused"))
                << log.Joined();
        }
    }
}

TEST(SpeexPreprocessLimits, NullStateOrBlockIsRefusedAndTheBlockIsUntouched) {
    SpeexPreprocessPtr st = Make();
    // A constant pattern makes a write to the block visible, whichever sample it hits.
    std::vector<int16_t> block(kN, 1234);
    testkit::ApmLogCapture log;
    EXPECT_EQ(zanfo_apm::speex_preprocess_run(nullptr, block.data()), -1);
    EXPECT_EQ(zanfo_apm::speex_preprocess_run(st.get(), nullptr), -1);
    EXPECT_EQ(log.Count("speex_preprocess_run: null argument"), 2u) << log.Joined();
    EXPECT_EQ(block, std::vector<int16_t>(kN, 1234));
    int32_t value = 0;
    EXPECT_EQ(zanfo_apm::speex_preprocess_ctl(nullptr, zanfo_apm::kPreprocessGetDenoise, &value),
              -1);
    EXPECT_EQ(zanfo_apm::speex_preprocess_ctl(st.get(), zanfo_apm::kPreprocessGetDenoise, nullptr),
              -1);
    EXPECT_EQ(zanfo_apm::speex_preprocess_ctl(st.get(), zanfo_apm::kPreprocessSetNlpMode, nullptr),
              -1);
    // The three are the getter without a state, the getter without a target and the setter without
    // a value. Attaching a canceller differs: there a null argument is valid and detaches.
    EXPECT_EQ(log.Count("with null argument"), 3u) << log.Joined();
    // There is nothing to check afterwards; the test passes this step if destroying null simply
    // returns.
    zanfo_apm::speex_preprocess_state_destroy(nullptr);
}

TEST(SpeexPreprocessRequests, GettersReportTheStateAndUnansweredRequestsAreRefused) {
    struct Case {
        int32_t request;
        int result;
        int32_t value;  // what the getter writes
    };
    // Each refused row expects -7, the value the target holds before the call, which proves that a
    // refused request writes nothing.
    const Case cases[] = {
        {zanfo_apm::kPreprocessGetDenoise, 0, 1},
        {zanfo_apm::kPreprocessGetVad, 0, 0},
        {zanfo_apm::kPreprocessGetDereverb, 0, 0},
        {zanfo_apm::kPreprocessGetProbStart, 0, 35},
        {zanfo_apm::kPreprocessGetProbContinue, 0, 20},
        {zanfo_apm::kPreprocessGetProb, 0, 0},
        // Published switches and settings this preprocessor does not offer, and numbers outside.
        {0, -1, -7},
        {2, -1, -7},
        {4, -1, -7},
        {8, -1, -7},
        {14, -1, -7},
        {18, -1, -7},
        {26, -1, -7},
        {39, -1, -7},
        {47, -1, -7},
        {50, -1, -7},
        {-1, -1, -7},
        {1000, -1, -7},
    };
    // No block is run on this state, so the getters report its initial values. The probability in
    // particular is 0 here, but at least 10 once blocks have run.
    SpeexPreprocessPtr st = Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "request " << c.request);
        testkit::ApmLogCapture log;
        // Differs from all the values the getters are expected to write, so a getter that returns
        // 0 without writing is caught too.
        int32_t value = -7;
        EXPECT_EQ(zanfo_apm::speex_preprocess_ctl(st.get(), c.request, &value), c.result);
        EXPECT_EQ(value, c.value);
        if (c.result == 0) {
            EXPECT_TRUE(log.lines().empty()) << log.Joined();
        } else {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_TRUE(log.Contains("request " + std::to_string(c.request) + " not answered"))
                << log.Joined();
        }
    }
}

TEST(SpeexPreprocessRequests, TheNlpModeChoosesTheResidualSourceAndOutOfRangeModesChangeNothing) {
    struct Case {
        std::vector<int32_t> modes;  // set in turn before the blocks
        int estimates, residuals;    // calls over 5 blocks
        size_t log_lines;
    };
    // With no mode set, or with 0, 3 or 5, the estimator is called once per block; 6 asks the
    // canceller for its residual instead; 1, 2 and 4 call neither. In {6, 7} the 7 is refused with
    // one log line and 6 stays in force, giving 0 estimates and 5 residuals. In {6, 5} the later
    // valid mode wins.
    const Case cases[] = {
        {{}, 5, 0, 0},     {{0}, 5, 0, 0},     {{3}, 5, 0, 0},      {{5}, 5, 0, 0},
        {{6}, 0, 5, 0},    {{1}, 0, 0, 0},     {{2}, 0, 0, 0},      {{4}, 0, 0, 0},
        {{6, 7}, 0, 5, 1}, {{6, -1}, 0, 5, 1}, {{1, 100}, 0, 0, 1}, {{6, 5}, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "modes " << testing::PrintToString(c.modes));
        SpeexPreprocessPtr st = Make();
        aec_test::FakeCanceller fake;
        ASSERT_EQ(fake.Attach(st.get()), 0);
        // Starts after creation and attachment, so that only lines caused by setting modes are
        // counted.
        testkit::ApmLogCapture log;
        for (int32_t mode : c.modes) {
            EXPECT_EQ(SetMode(st.get(), mode), mode >= 0 && mode <= 6 ? 0 : -1);
        }
        EXPECT_EQ(log.lines().size(), c.log_lines) << log.Joined();
        if (c.log_lines) EXPECT_TRUE(log.Contains("outside 0..6")) << log.Joined();
        // Exactly five blocks, so one call per block gives the 5 in the table.
        std::vector<int16_t> x = Noise(5 * kN, 1000, 2);
        ASSERT_TRUE(RunAll(st.get(), x));
        EXPECT_EQ(fake.estimate_calls, c.estimates);
        EXPECT_EQ(fake.residual_calls, c.residuals);
    }
}

TEST(SpeexPreprocessRequests, AttachingDetachingAndTheGainAddress) {
    SpeexPreprocessPtr st = Make();
    aec_test::FakeCanceller fake;
    // Starts as a non-null handle, so the null check below passes only if the getter really writes
    // null.
    zanfo_apm::SpeexEchoState* got = fake.handle();
    using zanfo_apm::kPreprocessGetEchoState;
    using zanfo_apm::kPreprocessSetEchoState;
    ASSERT_EQ(zanfo_apm::speex_preprocess_ctl(st.get(), kPreprocessGetEchoState, &got), 0);
    EXPECT_EQ(got, nullptr);
    // The setter takes the handle itself, whereas the getter takes the address of a handle to fill
    // in.
    ASSERT_EQ(zanfo_apm::speex_preprocess_ctl(st.get(), kPreprocessSetEchoState, fake.handle()), 0);
    ASSERT_EQ(zanfo_apm::speex_preprocess_ctl(st.get(), kPreprocessGetEchoState, &got), 0);
    EXPECT_EQ(got, fake.handle());
    ASSERT_EQ(zanfo_apm::speex_preprocess_ctl(st.get(), kPreprocessSetEchoState, nullptr), 0);
    ASSERT_EQ(zanfo_apm::speex_preprocess_ctl(st.get(), kPreprocessGetEchoState, &got), 0);
    EXPECT_EQ(got, nullptr);

    // The canceller's residual comes in 128-sample blocks: other frame sizes cannot take one.
    SpeexPreprocessPtr other = Make(160);
    testkit::ApmLogCapture log;
    EXPECT_EQ(zanfo_apm::speex_preprocess_ctl(other.get(), kPreprocessSetEchoState, fake.handle()),
              -1);
    EXPECT_TRUE(log.Contains("a canceller needs frame size 128, this state has 160"))
        << log.Joined();
    ASSERT_EQ(zanfo_apm::speex_preprocess_ctl(other.get(), kPreprocessGetEchoState, &got), 0);
    EXPECT_EQ(got, nullptr);

    // Request 48 gives the address of the gains the last block used; it stays put.
    const float* gains = Gains(st.get());
    std::vector<int16_t> x = Noise(kN, 1000, 3);
    ASSERT_EQ(zanfo_apm::speex_preprocess_run(st.get(), x.data()), 1);
    EXPECT_EQ(Gains(st.get()), gains);
    // The canceller was detached above, so the very first block already gets the gain without
    // echo.
    EXPECT_NEAR(gains[0], kNoEchoGain, 1e-5);
}

TEST(SpeexPreprocessGains, WithoutResidualEchoTheOutputIsThePreviousBlockScaledByTheNoEchoGain) {
    struct Case {
        const char* name;
        std::vector<int16_t> input;
        bool attach_silent_canceller;
    };
    std::vector<int16_t> square(40 * kN);
    // Sixteen samples low and sixteen high give a 500 Hz square wave at 16 kHz that touches both
    // ends of the int16_t range.
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 16) % 2 ? 32767 : -32768;
    const Case cases[] = {
        {"white noise", Noise(40 * kN, 4000, 4), false},
        {"tones", Tones(40 * kN, {7, 33, 101}, 5000), false},
        {"full-scale square", square, false},
        {"white noise, canceller reporting zeros", Noise(40 * kN, 4000, 5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpeexPreprocessPtr st = Make();
        aec_test::FakeCanceller fake;
        if (c.attach_silent_canceller) {
            fake.Report(Spectrum(0.0f));
            ASSERT_EQ(fake.Attach(st.get()), 0);
        }
        // RunAll works in place, and the original input is needed below to compute the expected
        // samples.
        std::vector<int16_t> out = c.input;
        ASSERT_TRUE(RunAll(st.get(), out));
        const float* g = Gains(st.get());
        for (int k = 0; k < kN + kB; ++k) ASSERT_NEAR(g[k], kNoEchoGain, 2e-6) << "entry " << k;
        // The output lags the input by one block, so the first block has nothing to deliver yet
        // and must be silent.
        for (int i = 0; i < kN; ++i) ASSERT_EQ(out[i], 0) << "sample " << i;
        int worst = 0;
        for (size_t i = kN; i < out.size(); ++i) {
            // The gain is about 0.98284, so an input of 1000 gives 982.84, truncated to 982. At
            // full scale, -32768 gives -32205, which is inside the limits.
            const int expected = static_cast<int>(
                std::clamp(std::trunc(kNoEchoGain * c.input[i - kN]), -32767.0, 32767.0));
            worst = std::max(worst, std::abs(out[i] - expected));
        }
        // One step of difference is allowed because a tiny rounding error next to a whole number
        // changes the truncated result.
        EXPECT_LE(worst, 1);
    }
}

TEST(SpeexPreprocessGains, BinsWithReportedResidualEchoAreSuppressedAndTheOthersKept) {
    // Tones at bins 10, 30 and 90; the canceller reports residual echo in bins 24..36 only.
    struct Case {
        float residual;    // power in bins 24..36
        double max_db_30;  // level change of the tone at bin 30 after 1 s
    };
    // Less reported power must suppress less strongly: the tone has to fall by more than 30 dB for
    // 1e8, but only by more than 6 dB for 1e6.
    const Case cases[] = {{1e8f, -30.0}, {1e6f, -6.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "residual " << c.residual);
        SpeexPreprocessPtr st = Make();
        aec_test::FakeCanceller fake;
        std::vector<float> spectrum = Spectrum(0.0f);
        // Covers six bins on either side of the tone, because windowing a frame spreads a tone
        // into its neighbours. Bins 10 and 90 are far enough away to stay unaffected.
        for (int k = 24; k <= 36; ++k) spectrum[k] = c.residual;
        fake.Report(spectrum);
        ASSERT_EQ(fake.Attach(st.get()), 0);
        const size_t blocks = 125;
        std::vector<int16_t> in = Tones(blocks * kN, {10, 30, 90}, 3000);
        std::vector<int16_t> out = in;
        ASSERT_TRUE(RunAll(st.get(), out));
        // Measures blocks 105 to 120 of 125, after the gains have had time to settle. The 16
        // blocks are 2048 samples, a multiple of 256, so the three tones do not leak into each
        // other's level.
        const size_t from = (blocks - 20) * kN;
        auto change_db = [&](int b) {
            // The input window starts one block earlier to line up with the delayed output. The
            // factor of one half in ToneLevel cancels in the ratio.
            return 20 * std::log10(ToneLevel(out, from, 16 * kN, b) /
                                   ToneLevel(in, from - kN, 16 * kN, b));
        };
        // About -0.15 dB, the small loss that the untouched tones show as well.
        const double no_echo_db = 20 * std::log10(kNoEchoGain);
        EXPECT_NEAR(change_db(10), no_echo_db, 0.05);
        EXPECT_NEAR(change_db(90), no_echo_db, 0.05);
        EXPECT_LT(change_db(30), c.max_db_30);
        const float* g = Gains(st.get());
        EXPECT_LT(g[30], g[10]);
        EXPECT_NEAR(g[10], kNoEchoGain, 1e-5);
    }
}

// One bad bin discards the whole spectrum for that block, not just the bin itself.
TEST(SpeexPreprocessGains, UnusableResidualSpectraCountAsNoResidualEcho) {
    struct Case {
        int bin;
        float value;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Covers NaN, both infinities, negative values and values that are too large, at the first and
    // last bins and in between. 128e9 is refused here, while the extreme-input test reports
    // 127.9e9 as its largest residual.
    const Case cases[] = {{0, nan},    {0, -1.0f}, {0, 128e9f},  {0, inf}, {77, nan},
                          {77, -5.0f}, {77, inf},  {127, 2e12f}, {5, -inf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bin " << c.bin << " value " << c.value);
        SpeexPreprocessPtr st = Make();
        aec_test::FakeCanceller fake;
        // If only the bad bin were ignored, the 1e6 in the other bins would lower their gains and
        // the check over all entries would fail.
        std::vector<float> spectrum = Spectrum(1e6f);  // usable everywhere else
        spectrum[c.bin] = c.value;
        fake.Report(spectrum);
        ASSERT_EQ(fake.Attach(st.get()), 0);
        std::vector<int16_t> x = Noise(10 * kN, 3000, 6);
        ASSERT_TRUE(RunAll(st.get(), x));
        const float* g = Gains(st.get());
        for (int k = 0; k < kN + kB; ++k) ASSERT_NEAR(g[k], kNoEchoGain, 2e-6) << "entry " << k;
    }
    // The same spectrum without the bad bin does suppress.
    SpeexPreprocessPtr st = Make();
    aec_test::FakeCanceller fake;
    fake.Report(Spectrum(1e6f));
    ASSERT_EQ(fake.Attach(st.get()), 0);
    std::vector<int16_t> x = Noise(10 * kN, 3000, 6);
    ASSERT_TRUE(RunAll(st.get(), x));
    // The control case: the same noise and level without a bad bin bring the gain below 0.5, so
    // the near-unity gains above come from the guard and not from a residual too weak to matter.
    EXPECT_LT(Gains(st.get())[77], 0.5f);
}

TEST(SpeexPreprocessGains, ExtremeInputsGiveFiniteGainsAndSamplesWithinPlusMinus32767) {
    struct Case {
        const char* name;
        int16_t level;   // constant input (0 for silence)
        float residual;  // reported in every bin; -1: no canceller
    };
    const Case cases[] = {
        {"silence", 0, -1.0f},
        {"silence, tiny residual", 0, 1e-30f},
        {"silence, large residual", 0, 1e11f},
        {"full scale negative", -32768, -1.0f},
        {"full scale negative, tiny residual", -32768, 1e-30f},
        {"full scale negative, largest residual", -32768, 127.9e9f},
        {"full scale positive, denormal residual", 32767, 1e-42f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpeexPreprocessPtr st = Make();
        aec_test::FakeCanceller fake;
        // Zero would be a valid report, so a negative value marks the cases without a canceller.
        if (c.residual >= 0) {
            fake.Report(Spectrum(c.residual));
            ASSERT_EQ(fake.Attach(st.get()), 0);
        }
        std::vector<int16_t> x(60 * kN, c.level);
        // Alternate full-scale blocks with silent ones so that the smoothers swing both ways.
        for (size_t i = 20 * kN; i < 30 * kN; ++i) x[i] = 0;
        ASSERT_TRUE(RunAll(st.get(), x));
        // Only the lower limit needs a check, as int16_t cannot exceed 32767. An input of -32768
        // must not come out as -32768.
        for (int16_t v : x) ASSERT_GE(v, -32767);
        if (c.level == 0) {
            for (int16_t v : x) ASSERT_EQ(v, 0);
        }
        const float* g = Gains(st.get());
        for (int k = 0; k < kN + kB; ++k) {
            ASSERT_TRUE(std::isfinite(g[k])) << "entry " << k;
            ASSERT_GE(g[k], 0.0f);
            ASSERT_LE(g[k], 1.0f);
        }
        // Starts outside the accepted range of 10 to 100, so a getter that writes nothing fails
        // the check.
        int32_t prob = -1;
        ASSERT_EQ(zanfo_apm::speex_preprocess_ctl(st.get(), zanfo_apm::kPreprocessGetProb, &prob),
                  0);
        EXPECT_GE(prob, 10);
        EXPECT_LE(prob, 100);
    }
}

TEST(SpeexPreprocessEstimatorInput, TheEstimatorGetsTheBlockAndANoiseEstimateNearTheTruePower) {
    // White noise of deviation sigma: |packed transform / 2N|^2 of a windowed frame has the
    // mean sigma^2 * sum(w^2) / (2N)^2 = sigma^2 / (4N) in every bin.
    struct Case {
        double sigma;
    };
    const Case cases[] = {{300.0}, {3000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma);
        SpeexPreprocessPtr st = Make();
        aec_test::FakeCanceller fake;
        // No mode is set: the default already calls the estimator on every block.
        ASSERT_EQ(fake.Attach(st.get()), 0);
        std::vector<int16_t> x = Noise(500 * kN, c.sigma, 7);
        // Written out instead of using RunAll because the pointer has to be checked after each
        // block. The estimator must be given the caller's own buffer, so addresses are compared
        // and not samples.
        for (size_t i = 0; i + kN <= x.size(); i += kN) {
            ASSERT_EQ(zanfo_apm::speex_preprocess_run(st.get(), x.data() + i), 1);
            ASSERT_EQ(fake.last_near, x.data() + i);
        }
        ASSERT_EQ(fake.last_noise.size(), static_cast<size_t>(zanfo_apm::kAecResidualEchoBins));
        // For sigma 300 this is 90000 / 512, about 176; for 3000 it is a hundred times that. The
        // two cases show that the estimate scales with the input power.
        const double expected = c.sigma * c.sigma / (4.0 * kN);
        std::vector<double> ratios;
        // Leaves out four bins at each end, where the spectrum of a real signal behaves
        // differently, and keeps 120 ratios.
        for (int k = 4; k < kN - 4; ++k) ratios.push_back(fake.last_noise[k] / expected);
        std::sort(ratios.begin(), ratios.end());
        // The median keeps a few stray bins from deciding the result, since the noise estimate of
        // a single bin fluctuates.
        const double median = ratios[ratios.size() / 2];
        EXPECT_GT(median, 0.4);
        EXPECT_LT(median, 1.2);
    }
}

}  // namespace speex_preprocess_test
