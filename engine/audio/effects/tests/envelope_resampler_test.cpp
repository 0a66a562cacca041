// The cubic envelope resampler: against Keys' kernel (a = -0.75) written in its textbook form in
// double precision, identity at ratio 1, its two-sample history, table rebuilds, the room of 1024
// outputs, and refusals that change nothing.

#include "engine/audio/effects/EnvelopeResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "testing/DspLogCapture.h"

namespace zanfo_aem {
namespace envelope_resampler_test {
namespace {

// Checks ai_mono_pcm_resample, which turns n floats into about n / ratio of them, against a slow
// model and against itself. Keys gives one weight and Reference sums four of them around an
// output's position, so a call can be predicted from its inputs and two samples of history. State
// passes between calls inside the object Make returns, so the order and lengths of calls matter as
// much as the samples. Two states fed in parallel show whether a rebuild or a refused call left
// anything behind.
double Keys(double x) {
    const double a = -0.75;
    x = std::fabs(x);
    if (x <= 1) return (a + 2) * x * x * x - (a + 3) * x * x + 1;
    if (x < 2) return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
    return 0;
}

// Output i of one call: the kernel around p = (i + 0.5) ratio - 0.5 over history h[0] = x[-2],
// h[1] = x[-1], the inputs, and zeros past them.
double Reference(const std::vector<float>& x, const float history[2], double ratio, int i) {
    // Centres of outputs map onto centres of inputs. For i = 0 and ratio 0.5, p = -0.25 and the
    // taps are -2 to 1; p stays above -0.5 for a positive ratio, so nothing before x[-2] is
    // needed.
    const double p = (i + 0.5) * ratio - 0.5;
    // floor and not a plain cast, which would turn -0.25 into 0 and move the four taps one place
    // to the right.
    const int j = static_cast<int>(std::floor(p));
    double sum = 0;
    for (int m = j - 1; m <= j + 2; ++m) {
        double v = 0;
        if (m == -2 || m == -1) v = history[m + 2];
        // Taps past the end keep v = 0: with 300 inputs at ratio 0.5, output 599 sits at p =
        // 299.25 and its taps 300 and 301 add nothing.
        if (m >= 0 && m < static_cast<int>(x.size())) v = x[m];
        sum += v * Keys(p - m);
    }
    return sum;
}

PcmResamplePtr Make() {
    return PcmResamplePtr(ai_mono_pcm_resample_create());
}

TEST(EnvelopeResamplerTest, FollowsKeysKernelOverTwoCalls) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-100.0f, 100.0f);
    for (const float ratio : {1.0f / 1.2f, 1.2f, 0.5f, 2.0f, 1.0f / 3.0f, 0.9f, 1.0f / 1.7f}) {
        SCOPED_TRACE(ratio);
        PcmResamplePtr state = Make();
        float history[2] = {0.0f, 0.0f};
        for (const int n : {300, 300, 211}) {
            std::vector<float> x(n);
            for (float& v : x) v = uniform(random);
            std::vector<float> out(kPcmResampleMaxOutputs);
            int count = -1;
            ASSERT_EQ(ai_mono_pcm_resample(out.data(), &count, x.data(), n, state.get(), ratio), 0);
            // The expected count divides in float, since a double quotient could fall on the other
            // side of a whole number and truncate differently. The largest here is about 900,
            // below the room for outputs.
            ASSERT_EQ(count, static_cast<int>(static_cast<float>(n) / ratio));
            for (int i = 0; i < count; ++i) {
                // Four weights rounded to 1/8192 each.
                ASSERT_NEAR(out[i], Reference(x, history, ratio, i), 4 * 100.0 / 8192) << i;
            }
            // Has to follow the comparison above, which still needs the history from before this
            // call.
            history[0] = x[n - 2];
            history[1] = x[n - 1];
        }
    }
}

// At ratio 1 p is a whole number, where the kernel weighs 1 at distance 0 and 0 at distances 1 and
// 2, so the outputs can be compared without a tolerance.
TEST(EnvelopeResamplerTest, RatioOneIsTheIdentityAndASmoothCurveStaysSmooth) {
    PcmResamplePtr state = Make();
    std::vector<float> x(1025), out(1025);
    for (int i = 0; i < 1025; ++i) x[i] = static_cast<float>(std::exp(std::sin(i * 0.013)) * 1e4);
    int count = 0;
    ASSERT_EQ(ai_mono_pcm_resample(out.data(), &count, x.data(), 1024, state.get(), 1.0f), 0);
    ASSERT_EQ(count, 1024);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[i], x[i]) << i;

    // A sine of 20 samples a period stretched by 1.2 lands on the stretched sine within 1.5 %.
    PcmResamplePtr stretch = Make();
    std::vector<float> sine(800);
    for (int i = 0; i < 800; ++i) sine[i] = static_cast<float>(std::sin(2 * M_PI * i / 20.0));
    ASSERT_EQ(
        ai_mono_pcm_resample(out.data(), &count, sine.data(), 800, stretch.get(), 1.0f / 1.2f), 0);
    ASSERT_EQ(count, 960);
    // The ends are left out because taps there can fall outside the input: output 0 sits at p =
    // -0.083 and reaches x[-2], output 959 at p = 799.083 and reaches x[801].
    for (int i = 4; i < count - 4; ++i) {
        const double p = (i + 0.5) / 1.2 - 0.5;
        ASSERT_NEAR(out[i], std::sin(2 * M_PI * p / 20.0), 0.015) << i;
    }
}

// The last two inputs of one call stand before the next call's: a constant stays constant from
// the second call on, and a table rebuilt for a new n or ratio gives what a state that always
// had them gives.
TEST(EnvelopeResamplerTest, HistoryAndRebuiltTables) {
    const std::vector<float> level(200, 50.0f);
    std::vector<float> out(kPcmResampleMaxOutputs);
    int count = 0;
    PcmResamplePtr state = Make();
    ASSERT_EQ(ai_mono_pcm_resample(out.data(), &count, level.data(), 200, state.get(), 0.5f), 0);
    // At p = -0.25 the two taps inside the input weigh 0.8789 and -0.1055, so out[0] is about 50 *
    // 0.773 = 38.7.
    EXPECT_LT(out[0], 45.0f);  // x[-2] = x[-1] = 0 at the start
    ASSERT_EQ(ai_mono_pcm_resample(out.data(), &count, level.data(), 200, state.get(), 0.5f), 0);
    // The last outputs lean on zeros past the input and are skipped. Elsewhere the exact weights
    // sum to 1, and the tolerance lets the rounded ones be off by 2/8192 in total.
    for (int i = 0; i < count - 4; ++i) EXPECT_NEAR(out[i], 50.0f, 50.0f * 2 / 8192) << i;

    std::vector<float> a(300), b(300);
    for (int i = 0; i < 300; ++i) {
        a[i] = static_cast<float>(std::cos(i * 0.1) * 30);
        b[i] = static_cast<float>(std::sin(i * 0.07) * 40);
    }
    struct Change {
        int n1;
        float r1;
        int n2;
        float r2;
    };
    for (const Change c : {Change{300, 0.5f, 300, 2.0f}, Change{300, 0.8f, 250, 0.8f},
                           Change{120, 1.3f, 300, 0.7f}}) {
        SCOPED_TRACE(testing::Message() << c.n1 << "/" << c.r1 << " -> " << c.n2 << "/" << c.r2);
        // steady runs its first call at the final ratio r2, changed at r1. Their histories then
        // agree, so a later difference would come from what changed kept of its r1 table.
        PcmResamplePtr changed = Make(), steady = Make();
        std::vector<float> got(kPcmResampleMaxOutputs), want(kPcmResampleMaxOutputs);
        int got_count = 0, want_count = 0;
        // Both states end the first call with the same two samples: a[n1 - 2], a[n1 - 1].
        ai_mono_pcm_resample(got.data(), &got_count, a.data(), c.n1, changed.get(), c.r1);
        ai_mono_pcm_resample(want.data(), &want_count, a.data(), c.n1, steady.get(), c.r2);
        ai_mono_pcm_resample(got.data(), &got_count, b.data(), c.n2, changed.get(), c.r2);
        ai_mono_pcm_resample(want.data(), &want_count, b.data(), c.n2, steady.get(), c.r2);
        ASSERT_EQ(got_count, want_count);
        EXPECT_EQ(got_count, static_cast<int>(c.n2 / c.r2));
        // Cut to the count before comparing: in the first case the earlier call left 600 outputs
        // in got and 150 in want, and the second call overwrites just the first 150 of each.
        got.resize(got_count);
        want.resize(want_count);
        EXPECT_EQ(got, want);
    }
}

TEST(EnvelopeResamplerTest, OutputsStopAtTheRoomOf1024) {
    struct Case {
        int n;
        float ratio;
    };
    std::vector<float> x(kPcmResampleMaxInputs, 1.0f);
    // 8192 and just over 1025 outputs exceed the room, 2048 / 2 fills it exactly, and 1 / 1e-30 is
    // too large for an int, so the limit has to apply before the quotient is converted.
    for (const Case c :
         {Case{2048, 0.25f}, Case{1025, 0.99999994f}, Case{1, 1e-30f}, Case{2048, 2.0f}}) {
        SCOPED_TRACE(testing::Message() << c.n << " by " << c.ratio);
        PcmResamplePtr state = Make();
        std::vector<float> out(kPcmResampleMaxOutputs);  // exactly the room: ASan sees overruns
        int count = 0;
        ASSERT_EQ(ai_mono_pcm_resample(out.data(), &count, x.data(), c.n, state.get(), c.ratio), 0);
        EXPECT_EQ(count,
                  std::min<double>(kPcmResampleMaxOutputs, std::trunc(c.n / double(c.ratio))));
    }
}

TEST(EnvelopeResamplerTest, RefusalsChangeNothing) {
    std::vector<float> x(300), out(kPcmResampleMaxOutputs);
    for (int i = 0; i < 300; ++i) x[i] = static_cast<float>(i % 17);
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        int n;
        float ratio;
        bool null_out, null_count, null_in, null_state;
    };
    const Case cases[] = {
        {"n -1", -1, 0.5f, false, false, false, false},
        {"n 2049", 2049, 0.5f, false, false, false, false},
        {"ratio 0", 300, 0.0f, false, false, false, false},
        {"ratio -1", 300, -1.0f, false, false, false, false},
        {"ratio NaN", 300, kNan, false, false, false, false},
        {"ratio inf", 300, kInf, false, false, false, false},
        {"null out", 300, 0.5f, true, false, false, false},
        {"null count", 300, 0.5f, false, true, false, false},
        {"null in", 300, 0.5f, false, false, true, false},
        {"null state", 300, 0.5f, false, false, false, true},
    };
    // Long enough that the n 2049 case points at real memory for its full length.
    std::vector<float> big(2049, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // twin gets the same calls except the refused one. Had a refusal stored big's samples,
        // state would enter the final call with history 1, 1 instead of x[298] = 9 and x[299] =
        // 10, and got would differ from want.
        PcmResamplePtr state = Make(), twin = Make();
        int count = 0, twin_count = 0;
        ai_mono_pcm_resample(out.data(), &count, x.data(), 300, state.get(), 0.8f);
        ai_mono_pcm_resample(out.data(), &twin_count, x.data(), 300, twin.get(), 0.8f);
        {
            testkit::AemLogCapture log;
            int refused_count = 77;
            EXPECT_EQ(ai_mono_pcm_resample(c.null_out ? nullptr : out.data(),
                                           c.null_count ? nullptr : &refused_count,
                                           c.null_in ? nullptr : big.data(), c.n,
                                           c.null_state ? nullptr : state.get(), c.ratio),
                      -1);
            EXPECT_EQ(refused_count, 77);
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_NE(log.lines()[0].find("(voicechanger: "), std::string::npos);
        }
        std::vector<float> got(kPcmResampleMaxOutputs), want(kPcmResampleMaxOutputs);
        ai_mono_pcm_resample(got.data(), &count, x.data(), 300, state.get(), 0.8f);
        ai_mono_pcm_resample(want.data(), &twin_count, x.data(), 300, twin.get(), 0.8f);
        EXPECT_EQ(got, want);
    }

    // free takes the address of the pointer and nulls it, so the same variable can be passed
    // again; a null address is accepted as well.
    ai_mono_pcm_resample_memory* raw = ai_mono_pcm_resample_create();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->built, 0);
    ai_mono_pcm_resample_free(&raw);
    EXPECT_EQ(raw, nullptr);
    ai_mono_pcm_resample_free(&raw);
    ai_mono_pcm_resample_free(nullptr);
}

}  // namespace
}  // namespace envelope_resampler_test
}  // namespace zanfo_aem
