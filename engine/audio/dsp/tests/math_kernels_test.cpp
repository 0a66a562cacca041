// Statistics, correlations, the normalised cross-correlation and the polynomial kernels: known
// answers, double-precision references on random signals, in-place products, and bad arguments.

#include "engine/audio/dsp/MathKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "testing/DspLogCapture.h"

namespace zanfo_aem {
namespace math_kernels_test {
namespace {

using Samples = std::vector<int16_t>;

// A fixed seed makes each signal repeatable from run to run. The default amplitude of 8000 leaves
// headroom in 16 bits, so negating or averaging these samples cannot overflow.
Samples Random(int n, unsigned seed, int amplitude = 8000) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-amplitude, amplitude);
    Samples x(n);
    for (auto& v : x) v = static_cast<int16_t>(dist(rng));
    return x;
}

// The minus is computed in int and then narrowed. -32768 has no 16-bit counterpart and would not
// be negated, so inputs must stay above it, as the ones in these tests do.
Samples Negated(Samples x) {
    for (auto& v : x) v = static_cast<int16_t>(-v);
    return x;
}

// Double-precision statistics for reference.
double Mean(const Samples& x) {
    // Every partial sum is a whole number that a double holds exactly, so only the division
    // rounds. An empty vector would give 0/0, which is NaN.
    double s = 0;
    for (int16_t v : x) s += v;
    return s / x.size();
}
// Population covariance, E[xy] - E[x]E[y], dividing by n and not n - 1. Passing the same signal
// twice gives its variance. y is indexed over x's length, so it must be at least as long.
double Cov(const Samples& x, const Samples& y) {
    double s = 0;
    for (size_t i = 0; i < x.size(); ++i) s += double(x[i]) * y[i];
    return s / x.size() - Mean(x) * Mean(y);
}

TEST(MathKernelsTest, StatisticsMatchDoublePrecision) {
    const Samples small = {1, 2, 3, 4};
    // Worked by hand: 10/4 = 2.5, (1 + 4 + 9 + 16)/4 = 7.5, and 7.5 - 2.5 * 2.5 = 1.25. Dividing
    // by n - 1 would give a variance of about 1.67 instead.
    EXPECT_FLOAT_EQ(EXmath(small.data(), 4), 2.5f);
    EXPECT_FLOAT_EQ(EXYmath(small.data(), small.data(), 4), 7.5f);
    EXPECT_FLOAT_EQ(DXmath(small.data(), 4), 1.25f);

    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Samples x = Random(160, seed);
        Samples y = Random(160, seed + 100);
        // Averaging x into y makes the two correlate at roughly 0.7, so the checks below compare
        // against a value well away from 0 and 1. The sum is formed in int before it is halved.
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<int16_t>((x[i] + y[i]) / 2);
        const int n = 160;
        const double rel = 1e-5;
        EXPECT_NEAR(EXmath(x.data(), n), Mean(x), 1e-3);
        // The tolerance is one ten-thousandth of x's variance. The covariance check uses the same
        // scale because its error comes from subtracting large sums, not from the size of the
        // result.
        EXPECT_NEAR(DXmath(x.data(), n), Cov(x, x), rel * Cov(x, x) * 10);
        EXPECT_NEAR(CXYmath(x.data(), y.data(), n), Cov(x, y), rel * Cov(x, x) * 10);
        const double r = Cov(x, y) / std::sqrt(Cov(x, x) * Cov(y, y));
        EXPECT_NEAR(rXYmath(x.data(), y.data(), n), r, 1e-4);
        // The signed square is r * |r|, which keeps the direction that a plain square loses: r =
        // -0.7 gives -0.49.
        EXPECT_NEAR(rXYrXY_signed(x.data(), y.data(), n), r * std::fabs(r), 1e-4);
        const Samples ny = Negated(y);
        EXPECT_NEAR(rXYrXY_signed(x.data(), ny.data(), n), -r * std::fabs(r), 1e-4);
    }
}

TEST(MathKernelsTest, CorrelationEdges) {
    const Samples x = Random(160, 7);
    const Samples nx = Negated(x);
    const Samples c1(160, 1000), c2(160, -300);
    struct Case {
        const char* name;
        // These are references to the local vectors, which must outlive the table.
        const Samples& a;
        const Samples& b;
        float r;
        float signed_square;
    };
    const Case cases[] = {
        {"itself", x, x, 1.0f, 1.0f},
        {"its negation", x, nx, -1.0f, -1.0f},
        // Zero variance: the guard keeps rXYmath finite; the squared form answers 0.
        {"two constants", c1, c2, 0.0f, 0.0f},
        {"a constant and a signal", c1, x, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float r = rXYmath(c.a.data(), c.b.data(), 160);
        const float r2 = rXYrXY_signed(c.a.data(), c.b.data(), 160);
        EXPECT_TRUE(std::isfinite(r));
        EXPECT_TRUE(std::isfinite(r2));
        EXPECT_NEAR(r, c.r, 1e-5f);
        EXPECT_NEAR(r2, c.signed_square, 1e-5f);
    }
}

TEST(MathKernelsTest, SafetyCheckAndDetection) {
    struct Case {
        const char* name;
        int nonzero;
        int16_t amplitude;
        int safe;
    };
    // The 1000 in the first two names is the amplitude; the block has 160 samples. Those rows are
    // far above the energy limit, so the non-zero count alone decides them. The next two fill the
    // block, so the mean square decides: 20 * 20 = 400 is still refused and 21 * 21 = 441 passes.
    const Case cases[] = {
        {"150 non-zero of 1000", 150, 1000, 0},
        {"151 non-zero of 1000", 151, 1000, 1},
        {"all non-zero, mean square exactly 400", 160, 20, 0},
        {"all non-zero, mean square 441", 160, 21, 1},
        {"silence", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Samples x(160, 0);
        // Alternating signs keep the mean at or near zero: 151 samples of 1000 leave one unpaired,
        // a mean of -6.25.
        for (int i = 0; i < c.nonzero; ++i)
            x[i] = static_cast<int16_t>(i % 2 ? c.amplitude : -c.amplitude);
        EXPECT_EQ(checkrsafe(x.data(), 160), c.safe);
        const Samples nx = Negated(x);
        // A signal against its negation or itself correlates perfectly, so a 0 here can only come
        // from the block failing the safety check.
        EXPECT_EQ(detectxy(x.data(), nx.data(), 160), c.safe ? -1 : 0);
        EXPECT_EQ(detectxy(x.data(), x.data(), 160), c.safe ? 1 : 0);
    }
    const Samples x = Random(160, 11), y = Random(160, 12);
    EXPECT_EQ(detectxy(x.data(), y.data(), 160), 0) << "uncorrelated signals";
}

TEST(MathKernelsTest, NormalisedCrossCorrelation) {
    // 40 samples of history in front of 160: a sine of period 40.
    Samples sine(200);
    for (int i = 0; i < 200; ++i)
        sine[i] = static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * i / 40)));
    // The kernel reads x[i - lag], so the pointer must have at least lag samples in front of it.
    const int16_t* now = sine.data() + 40;
    // A lag of 40 is a whole period and 20 is half a period, which flips the sign. A lag of 10
    // compares sine with cosine, which cancels over the four periods in 160 samples.
    EXPECT_NEAR(NCCF(now, 40, 160), 1.0f, 1e-6f);
    EXPECT_NEAR(NCCF(now, 20, 160), -1.0f, 1e-6f);
    EXPECT_NEAR(NCCF_d(now, 40, 160, 2), 1.0f, 1e-6f);
    EXPECT_NEAR(NCCF(now, 10, 160), 0.0f, 1e-3f);

    const Samples noise = Random(300, 21);
    for (int lag : {1, 37, 140}) {
        for (int step : {1, 3}) {
            SCOPED_TRACE("lag " + std::to_string(lag) + " step " + std::to_string(step));
            // Starting at 140 lets the largest lag reach back to index 0, while the 160 samples
            // end exactly at the vector's 300.
            const int16_t* x = noise.data() + 140;
            double xy = 0, xx = 0, yy = 0;
            // The step thins out the products and both energies alike, but the lag still counts
            // single samples. No mean is subtracted.
            for (int i = 0; i < 160; i += step) {
                xy += double(x[i]) * x[i - lag];
                xx += double(x[i]) * x[i];
                yy += double(x[i - lag]) * x[i - lag];
            }
            const float got = step == 1 ? NCCF(x, lag, 160) : NCCF_d(x, lag, 160, step);
            EXPECT_NEAR(got, xy / std::sqrt(xx * yy), 1e-5);
        }
    }
    const Samples silence(200, 0);
    // Zero energy gives NaN here, unlike the correlations above, so callers have to expect it on
    // silence.
    EXPECT_TRUE(std::isnan(NCCF(silence.data() + 40, 40, 160)));
}

TEST(MathKernelsTest, PolynomialProducts) {
    struct Case {
        const char* name;
        std::vector<float> a, b, want;
    };
    // Coefficients run from the constant term upwards. In the last row, 3, then 6 - 1 = 5, then 3
    // - 2 = 1, then -1.
    const Case cases[] = {
        {"(1 + z)(1 - z)", {1, 1}, {1, -1}, {1, 0, -1}},
        {"constant times cubic", {2}, {1, 2, 3, 4}, {2, 4, 6, 8}},
        {"(1 + 2z + z^2)(3 - z)", {1, 2, 1}, {3, -1}, {3, 5, 1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int na = static_cast<int>(c.a.size()), nb = static_cast<int>(c.b.size());
        // The 99s expose a coefficient that is skipped or added onto old contents.
        std::vector<float> out(na + nb - 1, 99.0f);
        int len = 0;
        Polynomial_MUT(out.data(), &len, c.a.data(), na, c.b.data(), nb);
        EXPECT_EQ(len, na + nb - 1);
        EXPECT_EQ(out, c.want);
        // In place over either input.
        std::vector<float> over_a = c.a;
        // The shared buffer must hold the whole product, while the length passed stays that of the
        // input.
        over_a.resize(na + nb - 1);
        Polynomial_MUT(over_a.data(), &len, over_a.data(), na, c.b.data(), nb);
        EXPECT_EQ(over_a, c.want);
        std::vector<float> over_b = c.b;
        over_b.resize(na + nb - 1);
        Polynomial_MUT(over_b.data(), &len, c.a.data(), na, over_b.data(), nb);
        EXPECT_EQ(over_b, c.want);
    }

    // A filter design's b1 * b1 * b2, multiplied out in place in double precision.
    const double b1[3] = {0.2929, 0.5858, 0.2929}, b2[3] = {1.0, -1.99, 0.9901};
    double b[7];
    int len = 0;
    Polynomial_MUT_d(b, &len, b1, 3, b1, 3);
    // len is passed by value as the input length, 5, before the call overwrites it with 5 + 3 - 1
    // = 7.
    Polynomial_MUT_d(b, &len, b, len, b2, 3);
    ASSERT_EQ(len, 7);
    double want[7] = {};
    double sq[5] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) sq[i + j] += b1[i] * b1[j];
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) want[i + j] += sq[i] * b2[j];
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(b[k], want[k], 1e-15) << k;
}

TEST(MathKernelsTest, RationalFractionSums) {
    struct Case {
        const char* name;
        std::vector<float> p, q, r, s, num, den;
    };
    // The sum is (p * s + r * q) / (q * s), not reduced. The first row gives (1 - z) + (1 + z) =
    // 2, and its zero z coefficient still counts towards the length.
    const Case cases[] = {
        {"1/(1 + z) + 1/(1 - z)", {1}, {1, 1}, {1}, {1, -1}, {2, 0}, {1, 0, -1}},
        {"z/1 + 1/(1 + z): numerators of unequal length",
         {0, 1},
         {1},
         {1},
         {1, 1},
         {1, 1, 1},
         {1, 1}},
        {"(1 + z)/2 + 3/1", {1, 1}, {2}, {3}, {1}, {7, 1}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> num(8, 99.0f), den(8, 99.0f);
        int numlen = 0, denlen = 0;
        Rational_Fraction_ADD(
            num.data(), &numlen, den.data(), &denlen, c.p.data(), static_cast<int>(c.p.size()),
            c.q.data(), static_cast<int>(c.q.size()), c.r.data(), static_cast<int>(c.r.size()),
            c.s.data(), static_cast<int>(c.s.size()));
        ASSERT_EQ(numlen, static_cast<int>(c.num.size()));
        ASSERT_EQ(denlen, static_cast<int>(c.den.size()));
        EXPECT_EQ(std::vector<float>(num.begin(), num.begin() + numlen), c.num);
        EXPECT_EQ(std::vector<float>(den.begin(), den.begin() + denlen), c.den);
    }

    // Summing fractions into the running sum: num over p, den over q.
    std::vector<float> num = {1, 0, 0, 0, 0}, den = {1, 1, 0, 0, 0};
    int numlen = 1, denlen = 2;
    const float one[1] = {1.0f}, minus[2] = {1.0f, -1.0f}, two[2] = {2.0f, 0.0f};
    // Output and input share storage, so the old den is still needed for the new numerator. The
    // values repeat the first row of the table.
    Rational_Fraction_ADD(num.data(), &numlen, den.data(), &denlen, num.data(), numlen, den.data(),
                          denlen, one, 1, minus, 2);
    EXPECT_EQ(numlen, 2);
    EXPECT_EQ(denlen, 3);
    EXPECT_EQ(std::vector<float>(num.begin(), num.begin() + 2), std::vector<float>(two, two + 2));
    EXPECT_EQ(std::vector<float>(den.begin(), den.begin() + 3), (std::vector<float>{1, 0, -1}));
}

TEST(MathKernelsTest, BadArgumentsAnswerZeroAndLog) {
    testkit::AemLogCapture log;
    const Samples x(160, 100);
    EXPECT_EQ(EXmath(nullptr, 160), 0.0f);
    EXPECT_EQ(EXmath(x.data(), 0), 0.0f);
    EXPECT_EQ(rXYmath(x.data(), nullptr, 160), 0.0f);
    EXPECT_EQ(rXYrXY_signed(x.data(), x.data(), -1), 0.0f);
    EXPECT_EQ(checkrsafe(nullptr, 160), 0);
    EXPECT_EQ(NCCF(x.data(), -1, 160), 0.0f);
    // There are 10 samples of history for the lag of 10, so the step of 0 is the only bad
    // argument.
    EXPECT_EQ(NCCF_d(x.data() + 10, 10, 100, 0), 0.0f);
    float out[4] = {7, 7, 7, 7};
    int len = 42;
    const float a[2] = {1, 1};
    Polynomial_MUT(out, &len, a, 0, a, 2);
    // Only q is null; one bad input is enough to leave both outputs and their lengths untouched.
    Rational_Fraction_ADD(out, &len, out, &len, a, 2, nullptr, 1, a, 2, a, 2);
    EXPECT_EQ(len, 42);
    EXPECT_EQ(out[0], 7.0f);
    // Seven calls returning a value and two polynomial calls, with exactly one line each.
    EXPECT_EQ(log.lines().size(), 9u);
    for (const auto& line : log.lines())
        EXPECT_NE(line.find("[ZanfoAem]: (commath: "), std::string::npos);
}

}  // namespace
}  // namespace math_kernels_test
}  // namespace zanfo_aem
