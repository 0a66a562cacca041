/*
 * Computes digital filter coefficients from analog prototypes. cheby2_lowpass and aweight_design
 * map their corner frequencies through tan(pi f / fs), build second-order polynomials in s and
 * pass them to the bilinear transform, which returns coefficients in powers of z^-1 with a[0] = 1.
 * The tangent step is required, because the transform substitutes s = (1 - z^-1) / (1 + z^-1)
 * without a sample-rate factor. The low-pass stays a list of sections, while the weighting filter
 * is multiplied out into one direct form.
 */
#include "engine/audio/dsp/FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>

#include "engine/audio/dsp/MathKernels.h"
#include "engine/audio/dsp/RunTimeChecks.h"

namespace zanfo_apm {

namespace fda_detail {
namespace {

constexpr const char* kFdaSource = "FDA";
constexpr double kPi = 3.14159265358979323846;

// Row i of the (n + 1) x (n + 1) matrix holds the coefficients of (1 - z^-1)^i (1 + z^-1)^(n - i),
// so b[k] = sum num[i] M[i][k].
template <typename T>
void Bilinear(const T* num, const T* den, T* b, T* a, int32_t n) {
    // Must come before `dim` is used: n = -1 would make it 0 and the size test would divide by
    // zero.
    APM_CHECK_OP(kFdaSource, __LINE__, "n >= 0", n, >=, 0);
    APM_CHECK_OP(kFdaSource, __LINE__, "num && den && b && a", num && den && b && a, ==, true);
    const size_t dim = static_cast<size_t>(n) + 1;
    // Non-throwing, so that a failure reaches the fatal report.
    std::unique_ptr<T[]> matrix;
    if (dim <= std::numeric_limits<size_t>::max() / sizeof(T) / dim)
        matrix.reset(new (std::nothrow) T[dim * dim]);
    APM_CHECK_OP(kFdaSource, __LINE__, "work matrix allocated", matrix != nullptr, ==, true)
        << "bilinear of degree " << n;
    T* m = matrix.get();
    // Binomial coefficients C(n, j) as a running product.
    T binomial = 1;
    m[0] = 1;
    for (size_t j = 1; j < dim; ++j) {
        // Multiplying before dividing keeps each step a whole number; n = 2 gives 1, 2, 1.
        binomial = binomial * static_cast<T>(dim - j) / static_cast<T>(j);
        m[j] = binomial;
    }
    for (size_t i = 1; i < dim; ++i) {
        T* row = m + i * dim;
        const T* above = row - dim;
        row[0] = 1;
        // Going down a row swaps one factor (1 + z^-1) for (1 - z^-1), hence row[j] + row[j - 1] =
        // above[j] - above[j - 1]. For n = 2 the rows are {1, 2, 1}, {1, 0, -1}, {1, -2, 1}.
        for (size_t j = 1; j < dim; ++j) row[j] = above[j] - row[j - 1] - above[j - 1];
    }
    for (size_t k = 0; k < dim; ++k) {
        T bk = 0;
        T ak = 0;
        for (size_t i = 0; i < dim; ++i) {
            bk += num[i] * m[i * dim + k];
            ak += den[i] * m[i * dim + k];
        }
        b[k] = bk;
        a[k] = ak;
    }
    // Saved first because the loop overwrites a[0]. Column 0 of the matrix is all ones, so this is
    // the sum of den and must not be zero.
    const T scale = a[0];
    for (size_t k = 0; k < dim; ++k) {
        b[k] /= scale;
        a[k] /= scale;
    }
    a[0] = 1;
}

}  // namespace
}  // namespace fda_detail

void bilinear(const float* num, const float* den, float* b, float* a, int32_t n) {
    fda_detail::Bilinear(num, den, b, a, n);
}

void bilinear_d(const double* num, const double* den, double* b, double* a, int32_t n) {
    fda_detail::Bilinear(num, den, b, a, n);
}

void cheby2_lowpass(int32_t order, float* b, float* a, float fpass, float fstop, float atten) {
    if (order < 2) return;
    APM_CHECK_OP(fda_detail::kFdaSource, __LINE__, "b && a", b && a, ==, true);
    const int32_t n = order;
    // fstop and fpass are fractions of the sample rate and must lie below 0.5, where the tangent
    // has its pole.
    const double ws = std::tan(fda_detail::kPi * fstop);
    const double wp = std::tan(fda_detail::kPi * fpass);
    // 40 dB gives g = 100. A positive atten makes g and alpha exceed 1, so `shrink` is negative
    // and the poles fall in the left half-plane.
    const float g = std::pow(10.0f, atten / 20.0f);
    const double gd = g;
    const float alpha = static_cast<float>(std::pow(std::sqrt(gd * gd - 1.0) + gd, 1.0 / n));
    const float wpf = static_cast<float>(wp);
    const float r = static_cast<float>(ws) / wpf;
    const double shrink = (1.0 / alpha - alpha) / 2.0;  // -sinh of the type I parameter
    const double grow = (1.0 / alpha + alpha) / 2.0;    // its cosh
    for (int32_t k = 1; k <= n / 2; ++k) {
        const float theta = static_cast<float>((2 * k - 1) * fda_detail::kPi / (2 * n));
        const float sigma = static_cast<float>(shrink * std::sin(theta));
        const float omega = static_cast<float>(grow * std::cos(theta));
        const float mag2 = sigma * sigma + omega * omega;
        const float re = r * sigma / mag2;
        const float im = -r * omega / mag2;
        const float pole2 = re * re + im * im;
        const float zero = r / std::cos(theta);
        const float zero2 = zero * zero;
        // P (s^2 + Z) / (Z (s^2 - 2 Re s + P)), ascending powers, then s -> s / wp.
        float num[3] = {pole2 * zero2, 0.0f, pole2};
        float den[3] = {pole2 * zero2, -2.0f * re * zero2, zero2};
        num[1] /= wpf;
        den[1] /= wpf;
        num[2] /= wpf * wpf;
        den[2] /= wpf * wpf;
        // Section k fills three places from 3 (k - 1), the layout filterNOrNsSec reads for order
        // 2. The constant terms of num and den are equal, so each section has unit gain at DC.
        bilinear(num, den, b + 3 * (k - 1), a + 3 * (k - 1), 2);
    }
}

void aweight_design(double* b, double* a, int32_t* nb, int32_t* na, double samplerate) {
    APM_CHECK_OP(fda_detail::kFdaSource, __LINE__, "b && a && nb && na", b && a && nb && na, ==,
                 true);
    const double fs = samplerate;
    const double w1 = std::tan(64.71680866394975 / fs);   // pi x 20.6 Hz
    const double w2 = std::tan(338.34952879162074 / fs);  // pi x 107.7 Hz
    const double w3 = std::tan(2318.181219083908 / fs);   // pi x 737.9 Hz
    // The cap keeps the angle below pi / 2: at fs = 48000 the corner is 12194 Hz, at 16000 it is
    // 7980 Hz.
    const double w4 = std::tan(fda_detail::kPi * std::min(fs / 2 - 20, 12194.0) / fs);
    // w4 s / ((s + w1)(s + w4)) and s^2 / ((s + w2)(s + w3)).
    const double num1[3] = {0.0, w4, 0.0};
    const double den1[3] = {w1 * w4, w1 + w4, 1.0};
    const double num2[3] = {0.0, 0.0, 1.0};
    const double den2[3] = {w2 * w3, w2 + w3, 1.0};
    double b1[3], a1[3], b2[3], a2[3];
    bilinear_d(num1, den1, b1, a1, 2);
    bilinear_d(num2, den2, b2, a2, 2);
    double square[5];
    int len = 0;
    // Squaring the first section doubles its poles: 3 by 3 coefficients make 5, and 5 by 3 make 7,
    // so b and a need room for 7 values.
    zanfo_aem::Polynomial_MUT_d(square, &len, b1, 3, b1, 3);
    zanfo_aem::Polynomial_MUT_d(b, &len, square, 5, b2, 3);
    zanfo_aem::Polynomial_MUT_d(square, &len, a1, 3, a1, 3);
    zanfo_aem::Polynomial_MUT_d(a, &len, square, 5, a2, 3);
    for (int i = 0; i < 7; ++i) b[i] *= 1.258925437927246;  // +2 dB: about 0 dB at 1 kHz
    *nb = 7;
    *na = 7;
}

}  // namespace zanfo_apm
