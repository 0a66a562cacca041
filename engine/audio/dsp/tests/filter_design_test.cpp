// Filter design against outside references: the bilinear transform against
// scipy.signal.bilinear, the Chebyshev II lowpass against scipy.signal.cheby2 (passband within
// 0.05 dB, stopband at least 89.5 dB down), the A-weighting filter against the analog curve of
// IEC 61672; the documented coefficient cases and the fatal reports.

#include "engine/audio/dsp/FilterDesign.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/audio/dsp/tests/support/LargeAllocationsFail.h"
#include "testing/TestKit.h"

namespace zanfo_apm::filter_design_test {
namespace {

// Checks designed coefficients by their values and by the frequency response they produce. Where
// scipy is the reference, a test formats its inputs as text, a Python script prints rows of
// numbers, and those rows are compared with the output of the C++ routine. Poly evaluates a
// polynomial on the unit circle and SectionsDb multiplies such ratios into a gain, so one
// evaluator judges both the tested sections and the reference ones. Frequencies passed to them are
// fractions of the sampling rate, with 0.5 as Nyquist. The remaining cases use closed-form values,
// sentinel-filled buffers and child processes that are expected to die.
constexpr double kPi = 3.14159265358979323846;

// Runs d73_design_ref.py with `args`; each output line as numbers.
std::vector<std::vector<double>> DesignReference(const std::string& args) {
    // The script path is shell-quoted, but `args` is appended as it is, so callers must pass text
    // that the shell splits into the intended words.
    const std::string script =
        testkit::SourceDir() + "/engine/audio/dsp/tests/py/d73_design_ref.py";
    const auto run = testkit::RunCommand(testkit::ScientificPython() + " " +
                                         testkit::ShellQuote(script) + " " + args);
    // A non-fatal check, because gtest's ASSERT macros need a function returning void. After a
    // failure the output is still parsed, so callers must assert the row counts before indexing
    // the result.
    EXPECT_TRUE(run.ok()) << run.output;
    std::vector<std::vector<double>> rows;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream values(line);
        rows.emplace_back();
        // Extraction stops at the first token that is not a number, so a line of plain text gives
        // an empty or short row instead of an error here.
        for (double v; values >> v;) rows.back().push_back(v);
    }
    return rows;
}

// sum c[k] z^-k at z = e^{j 2 pi f}.
template <typename T>
std::complex<double> Poly(const T* c, int count, double f) {
    std::complex<double> sum = 0.0;
    // Horner's scheme from the highest coefficient down: each step multiplies by z^-1 and adds the
    // next c[k]. For three coefficients this gives c[0] + z^-1 (c[1] + z^-1 c[2]) without
    // computing powers.
    for (int k = count - 1; k >= 0; --k) sum = sum * std::polar(1.0, -2 * kPi * f) + double(c[k]);
    return sum;
}

// |H(f)| in dB of `sections` second-order sections stored three coefficients each.
template <typename T>
double SectionsDb(const T* b, const T* a, int sections, double f) {
    std::complex<double> h = 1.0;
    for (int k = 0; k < sections; ++k) h *= Poly(b + 3 * k, 3, f) / Poly(a + 3 * k, 3, f);
    // The tiny addend keeps log10 finite at an exact zero of the response: the result bottoms out
    // at -6000 dB instead of minus infinity.
    return 20 * std::log10(std::abs(h) + 1e-300);
}

// Joins values with commas and no spaces, so that a whole coefficient list stays one shell word:
// {1, 0.5} becomes "1,0.5". Seventeen significant digits let the script read back exactly the same
// doubles.
std::string Csv(const std::vector<double>& values) {
    std::string text;
    char number[40];
    for (double v : values) {
        std::snprintf(number, sizeof number, "%s%.17g", text.empty() ? "" : ",", v);
        text += number;
    }
    return text;
}

using dsp_test_support::LargeAllocationsFail;

// Coefficients of num and den ascend in powers of s, those of b and a in powers of z^-1. All four
// lists have degree + 1 entries.
struct BilinearCase {
    const char* name;
    std::vector<double> num, den, b, a;
};

TEST(Bilinear, DocumentedCasesInBothPrecisions) {
    // The expected values follow from s = (1 - z^-1) / (1 + z^-1) and division by the sum of den,
    // which makes a[0] 1. For {2, 0} over {3, 1}: the numerator is 2 (1 + z^-1), the denominator 3
    // (1 + z^-1) + (1 - z^-1) = 4 + 2 z^-1, and dividing both by 4 gives {0.5, 0.5} and {1, 0.5}.
    const BilinearCase cases[] = {
        {"first-order lowpass", {1, 0}, {1, 1}, {0.5, 0.5}, {1, 0}},
        {"first-order highpass", {0, 1}, {1, 1}, {0.5, -0.5}, {1, 0}},
        {"constant over constant", {1, 0, 0}, {1, 0, 0}, {1, 2, 1}, {1, 2, 1}},
        {"s^2 over s^2", {0, 0, 1}, {0, 0, 1}, {1, -2, 1}, {1, -2, 1}},
        {"scaled by the sum of den", {2, 0}, {3, 1}, {0.5, 0.5}, {1, 0.5}},
        {"degree 0", {3}, {2}, {1.5}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The routines take the degree, not the count, so each buffer needs n + 1 entries; degree
        // 0 still has one.
        const int n = static_cast<int>(c.num.size()) - 1;
        std::vector<float> numf(c.num.begin(), c.num.end()), denf(c.den.begin(), c.den.end());
        std::vector<float> bf(n + 1), af(n + 1);
        std::vector<double> bd(n + 1), ad(n + 1);
        bilinear(numf.data(), denf.data(), bf.data(), af.data(), n);
        bilinear_d(c.num.data(), c.den.data(), bd.data(), ad.data(), n);
        for (int k = 0; k <= n; ++k) {
            // Exact comparison is possible because every expected coefficient here is a small
            // multiple of 0.5, which both float and double hold without rounding.
            EXPECT_EQ(bf[k], static_cast<float>(c.b[k])) << "b[" << k << "]";
            EXPECT_EQ(af[k], static_cast<float>(c.a[k])) << "a[" << k << "]";
            EXPECT_EQ(bd[k], c.b[k]) << "b[" << k << "]";
            EXPECT_EQ(ad[k], c.a[k]) << "a[" << k << "]";
        }
    }
}

// Random analog filters of degree 1 to 6 (positive denominators, so a[0] stays away from 0).
TEST(Bilinear, MatchesScipyUpToDegreeSix) {
    // The fixed seed makes each run draw the same sequence, so a failing degree can be reproduced.
    std::mt19937 rng(73);
    std::uniform_real_distribution<float> numerator(-2.0f, 2.0f), denominator(0.25f, 2.0f);
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE("degree " + std::to_string(n));
        std::vector<float> numf(n + 1), denf(n + 1);
        for (auto& v : numf) v = numerator(rng);
        for (auto& v : denf) v = denominator(rng);
        // The doubles are widened from the floats rather than drawn separately. Both precisions
        // and scipy then design from identical numbers, and input rounding does not count as an
        // error of the transform.
        const std::vector<double> num(numf.begin(), numf.end()), den(denf.begin(), denf.end());
        const auto ref = DesignReference("bilinear " + Csv(num) + " " + Csv(den));
        ASSERT_EQ(ref.size(), 2u);
        ASSERT_EQ(ref[0].size(), size_t(n + 1));
        ASSERT_EQ(ref[1].size(), size_t(n + 1));
        std::vector<float> bf(n + 1), af(n + 1);
        std::vector<double> bd(n + 1), ad(n + 1);
        bilinear(numf.data(), denf.data(), bf.data(), af.data(), n);
        bilinear_d(num.data(), den.data(), bd.data(), ad.data(), n);
        // Tolerances are relative to the largest reference coefficient of the filter. A single
        // coefficient may nearly cancel to zero, where an error relative to itself would be
        // meaningless.
        double scale = 0;
        for (int k = 0; k <= n; ++k)
            scale = std::max({scale, std::fabs(ref[0][k]), std::fabs(ref[1][k])});
        for (int k = 0; k <= n; ++k) {
            EXPECT_NEAR(bd[k], ref[0][k], 1e-12 * scale) << "b[" << k << "]";
            EXPECT_NEAR(ad[k], ref[1][k], 1e-12 * scale) << "a[" << k << "]";
            EXPECT_NEAR(bf[k], ref[0][k], 2e-6 * scale) << "b[" << k << "]";
            EXPECT_NEAR(af[k], ref[1][k], 2e-6 * scale) << "a[" << k << "]";
        }
    }
}

// `fstop` is the stopband edge as a fraction of the sampling rate.
struct Cheby2Case {
    int order;
    double fstop;
};

// The resamplers' designs: the response of the float sections (evaluated in double) against
// scipy's over the reference's -3 dB passband and the whole stopband.
TEST(Cheby2Lowpass, MatchesScipyPassbandAndStopband) {
    const Cheby2Case cases[] = {
        {12, 1.0 / 6}, {12, 1.0 / 12}, {8, 1.0 / 4}, {20, 1.0 / 6}, {12, 1.0 / 320}};
    for (const auto& c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order) + ", fstop " + std::to_string(c.fstop));
        const int sections = c.order / 2;
        std::vector<float> b(3 * sections), a(3 * sections);
        // The edge is rounded to float once, and that rounded value also goes to the reference
        // below. With 1/6 in double there, the two designs would have slightly different edges.
        const float fstop = static_cast<float>(c.fstop);
        cheby2_lowpass(c.order, b.data(), a.data(), 0.93f * fstop, fstop, 90.0f);
        char args[64];
        std::snprintf(args, sizeof args, "cheby2 %d %.17g", c.order, double(fstop));
        const auto sos = DesignReference(args);
        ASSERT_EQ(sos.size(), size_t(sections));
        std::vector<double> rb, ra;
        for (const auto& row : sos) {
            ASSERT_EQ(row.size(), 6u);
            // A reference row holds b0 b1 b2 a0 a1 a2. It is split into the layout of three
            // coefficients per section that SectionsDb reads. Only the product over all sections
            // is compared, so the order of the sections and the spread of gain among them do not
            // matter.
            rb.insert(rb.end(), row.begin(), row.begin() + 3);
            ra.insert(ra.end(), row.begin() + 3, row.end());
        }
        double worst_pass = 0, passband_end = 0;
        for (int i = 0; i <= 4000; ++i) {
            const double f = fstop * i / 4000.0;
            const double ref = SectionsDb(rb.data(), ra.data(), sections, f);
            // The passband is taken from the reference, not from the tested filter, so a tested
            // filter that rolls off too early shows up as a deviation instead of shortening the
            // scan.
            if (ref < -3) break;
            passband_end = f;
            worst_pass =
                std::max(worst_pass, std::fabs(SectionsDb(b.data(), a.data(), sections, f) - ref));
        }
        // Guards against an empty comparison: had the scan ended at its first steps, worst_pass
        // would be near 0 and the next check would pass without proving anything.
        EXPECT_GT(passband_end, 0.5 * fstop);
        EXPECT_LE(worst_pass, 0.05) << "passband deviation in dB";
        double loudest_stop = -400;
        for (int i = 0; i <= 20000; ++i) {
            // The grid includes both ends: i = 0 is the stopband edge itself and i = 20000 is
            // Nyquist. The limit below leaves 0.5 dB for float coefficients, as the design asks
            // for 90 dB.
            const double f = fstop + (0.5 - fstop) * i / 20000.0;
            loudest_stop = std::max(loudest_stop, SectionsDb(b.data(), a.data(), sections, f));
        }
        EXPECT_LE(loudest_stop, -89.5) << "stopband gain in dB";
    }
}

// Each section: unity gain at 0 Hz and a zero pair on the unit circle at or above fstop; the
// passband edge cancels out of the design.
TEST(Cheby2Lowpass, SectionsHaveUnityDcGainAndZerosAboveTheStopbandEdge) {
    const float fstop = 1.0f / 6;
    float b[18], a[18], b_other[18], a_other[18];
    cheby2_lowpass(12, b, a, 0.93f * fstop, fstop, 90.0f);
    // Same design with only the passband edge moved; the coefficients must agree with the first
    // set.
    cheby2_lowpass(12, b_other, a_other, 0.5f * fstop, fstop, 90.0f);
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE("section " + std::to_string(k));
        const float* bs = b + 3 * k;
        EXPECT_EQ(a[3 * k], 1.0f);
        EXPECT_NEAR(std::abs(Poly(bs, 3, 0.0) / Poly(a + 3 * k, 3, 0.0)), 1.0, 1e-5);
        EXPECT_NEAR(bs[2] / bs[0], 1.0, 1e-5);  // symmetric: |zero| = 1
        // A conjugate zero pair on the unit circle gives b0 (1 - 2 cos(angle) z^-1 + z^-2), so
        // cos(angle) = -b1 / (2 b0). With fstop = 1/6 the angle must be at least pi/3, about
        // 1.047. Real zeros off the circle would make acos return NaN, which also fails the
        // comparison.
        const double zero_angle = std::acos(-bs[1] / (2.0 * bs[0]));
        EXPECT_GE(zero_angle, 2 * kPi * fstop * (1 - 1e-5));
        for (int j = 0; j < 3; ++j) {
            // The b tolerance scales with the section's leading coefficient, while a is normalised
            // to a leading 1 and can use a fixed one.
            EXPECT_NEAR(b[3 * k + j], b_other[3 * k + j], 1e-5 * std::fabs(b[3 * k]) + 1e-9);
            EXPECT_NEAR(a[3 * k + j], a_other[3 * k + j], 1e-5);
        }
    }
}

TEST(Cheby2Lowpass, WritesOnlyOrderHalfSections) {
    // A sentinel that no coefficient is expected to equal, so a changed entry means it was
    // written.
    constexpr float kUntouched = 12345.0f;
    for (int order : {-4, 0, 1, 2, 5}) {
        SCOPED_TRACE("order " + std::to_string(order));
        std::vector<float> b(12, kUntouched), a(12, kUntouched);
        cheby2_lowpass(order, b.data(), a.data(), 0.93f / 8, 1.0f / 8, 90.0f);
        // An odd order is rounded down to whole sections: order 5 writes two sections, 6 values,
        // and the other 6 entries must keep the sentinel. Orders below 2 write nothing.
        const int written = order >= 2 ? 3 * (order / 2) : 0;
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(b[i] != kUntouched, i < written) << "b[" << i << "]";
            EXPECT_EQ(a[i] != kUntouched, i < written) << "a[" << i << "]";
        }
    }
}

// The analog A-weighting curve of IEC 61672 in dB.
double AnalogAWeightingDb(double f) {
    const double f2 = f * f;
    const double ra = 12194.0 * 12194.0 * f2 * f2 /
                      ((f2 + 20.6 * 20.6) * std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) *
                       (f2 + 12194.0 * 12194.0));
    // The 2 dB offset brings the curve to about 0 dB at 1 kHz, the reference frequency of
    // A-weighting.
    return 20 * std::log10(ra) + 2.0;
}

struct AWeightCase {
    double rate;
    double top_hz;
    double tolerance_db;
};

// 1/24-octave steps from 20 Hz: within 0.1 dB to 1 kHz at every rate, within 1 dB to 10 kHz
// where the rate allows.
TEST(AWeighting, FollowsTheAnalogCurve) {
    const AWeightCase cases[] = {{16000, 1000, 0.1},
                                 {44100, 1000, 0.1},
                                 {48000, 1000, 0.1},
                                 {44100, 10000, 1.0},
                                 {48000, 10000, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate) + " to " + std::to_string(c.top_hz));
        double b[7], a[7];
        int32_t nb = 0, na = 0;
        aweight_design(b, a, &nb, &na, c.rate);
        ASSERT_EQ(nb, 7);
        ASSERT_EQ(na, 7);
        EXPECT_EQ(a[0], 1.0);
        double worst = 0, worst_hz = 0;
        for (double f = 20; f <= c.top_hz * 1.0001; f *= std::pow(2.0, 1.0 / 24)) {
            // Poly expects cycles per sample, hence the division by the rate. Numerator and
            // denominator each have 7 coefficients, as asserted above.
            const double h = std::abs(Poly(b, 7, f / c.rate) / Poly(a, 7, f / c.rate));
            const double error = std::fabs(20 * std::log10(h) - AnalogAWeightingDb(f));
            if (error > worst) {
                worst = error;
                worst_hz = f;
            }
        }
        EXPECT_LE(worst, c.tolerance_db) << "at " << worst_hz << " Hz";
    }
}

// The upper double pole comes from min(fs / 2 - 20, 12194) Hz, prewarped: the denominator
// vanishes at z = (1 - w4) / (1 + w4).
TEST(AWeighting, UpperPoleStaysBelowNyquist) {
    const struct {
        double rate;
        double pole_hz;
    } cases[] = {{48000, 12194}, {44100, 12194}, {16000, 7980}, {8000, 3980}};
    for (const auto& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate));
        double b[7], a[7];
        int32_t nb = 0, na = 0;
        aweight_design(b, a, &nb, &na, c.rate);
        // Prewarping maps the analog frequency to the tangent that the bilinear transform needs.
        // At 48000 Hz w4 is about 1.026 and z about -0.0127; at 16000 Hz w4 is about 255 and z
        // about -0.992, just inside the unit circle.
        const double w4 = std::tan(kPi * c.pole_hz / c.rate);
        const double z = (1 - w4) / (1 + w4);
        double value = 0, slope = 0, scale = 0;  // a(z) as a polynomial in z^-1, and d/d(z^-1)
        for (int k = 6; k >= 0; --k) {
            // The slope must be updated before the value, because the derivative recurrence uses
            // the value of the previous step. Swapping the two lines would give a wrong
            // derivative.
            slope = slope / z + value;
            value = value / z + a[k];
            // Sums the magnitudes of the terms. With z near 0 the powers of 1/z become huge,
            // around 1e11 for the sixth at 48000 Hz, so the residuals only mean something relative
            // to this sum.
            scale = scale / std::fabs(z) + std::fabs(a[k]);
        }
        EXPECT_NEAR(value / scale, 0.0, 1e-9);
        EXPECT_NEAR(slope / scale, 0.0, 1e-6);  // a double root
        EXPECT_LT(std::fabs(z), 1.0);
    }
}

TEST(FilterDesignDeathTest, BrokenArgumentsAndFailedAllocationsStopWithTheReport) {
    // In this style gtest starts the test binary again for each death check instead of only
    // forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const float num[2] = {1, 0}, den[2] = {1, 1};
    float b[2], a[2];
    EXPECT_DEATH(bilinear(num, den, b, a, -1),
                 "^\n\n#\n# Fatal error in FDA, line [0-9]+\n# last system error:    \n"
                 "# Check failed: n >= 0 \\(-1 vs\\. 0\\)\n# \n#\n$");
    EXPECT_DEATH(bilinear(num, den, nullptr, a, 1),
                 "# Fatal error in FDA, line [0-9]+\n.*\n# Check failed: num && den && b && a "
                 "\\(0 vs\\. 1\\)");
    // A 30001 x 30001 work matrix (7.2 GB) cannot be had; nothing of b or a is written first.
    const double numd[2] = {1, 0}, dend[2] = {1, 1};
    double bd[2], ad[2];
    LargeAllocationsFail fail;
    EXPECT_DEATH(
        {
            LargeAllocationsFail::CapAddressSpace();
            bilinear_d(numd, dend, bd, ad, 30000);
        },
        "\n\n#\n# Fatal error in FDA, line [0-9]+\n# last system error:    \n"
        "# Check failed: work matrix allocated \\(0 vs\\. 1\\)\n# bilinear of degree 30000\n#\n$");
}

}  // namespace
}  // namespace zanfo_apm::filter_design_test
