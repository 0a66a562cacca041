/*
 * Computes signal statistics and polynomial products behind argument checks. The public functions
 * validate their input and hand over to kernels in commath_detail, which assume valid pointers and
 * lengths. Variance and covariance are built from Mean and MeanProduct, and correlation from those
 * two, so each layer scans the samples again. Nothing is kept between calls.
 */
#include "engine/audio/dsp/MathKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace commath_detail {
namespace {

constexpr const char* kSource = "commath";
// The single-precision 1e-10 widened to double.
constexpr double kCorrelationGuard = static_cast<double>(1e-10f);

// Functions of one signal pass x twice.
bool ValidSignal(const char* name, const int16_t* x, const int16_t* y, int n) {
    if (x && y && n >= 1) return true;
    AEM_LOG(kSource, "%s: bad arguments n=%d\n", name, n);
    return false;
}

float SumProducts(const int16_t* x, const int16_t* y, int n) {
    float sum = 0.0f;
    // One product is at most 2^30 and fits int32_t, but two of that size would overflow an integer
    // sum. The float sum cannot wrap; it rounds once it needs more than 24 bits.
    for (int i = 0; i < n; ++i) sum += static_cast<float>(int32_t{x[i]} * int32_t{y[i]});
    return sum;
}

float Mean(const int16_t* x, int n) {
    // Up to 512 samples every partial sum is an integer below 2^24, which float holds exactly,
    // so the integer sum is the float one.
    if (n <= 512) {
        int32_t whole = 0;
        for (int i = 0; i < n; ++i) whole += x[i];
        return static_cast<float>(whole) / static_cast<float>(n);
    }
    // Longer blocks can have partial sums beyond 2^24, where float additions round, so the result
    // depends on adding in this order.
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += static_cast<float>(x[i]);
    return sum / static_cast<float>(n);
}

float MeanProduct(const int16_t* x, const int16_t* y, int n) {
    return SumProducts(x, y, n) / static_cast<float>(n);
}

float Variance(const int16_t* x, int n) {
    const float m = Mean(x, n);
    // Mean square minus squared mean: the samples 1 and 3 give 5 - 4 = 1. Both terms are rounded,
    // so a nearly constant signal can come out slightly off its true variance, even below 0.
    return MeanProduct(x, x, n) - m * m;
}

float Covariance(const int16_t* x, const int16_t* y, int n) {
    // For x = 1, 3 and y = 2, 4 the mean product is 7 and the means are 2 and 3, which gives 7 - 6
    // = 1.
    return MeanProduct(x, y, n) - Mean(x, n) * Mean(y, n);
}

float Correlation(const int16_t* x, const int16_t* y, int n) {
    const double c = Covariance(x, y, n);
    const double dd = static_cast<double>(Variance(x, n)) * static_cast<double>(Variance(y, n));
    // With two all-zero signals this is 0 / 1e-10 = 0 instead of 0 / 0.
    return static_cast<float>(c / (std::sqrt(dd) + kCorrelationGuard));
}

int Safe(const int16_t* x, int n) {
    int nonzero = 0;
    for (int i = 0; i < n; ++i) nonzero += x[i] != 0;
    // Blocks shorter than 151 samples can never pass. The energy limit of 400 corresponds to an
    // RMS value of 20, and the sum is skipped when the count already fails.
    return nonzero >= 151 && SumProducts(x, x, n) / static_cast<float>(n) > 400.0f ? 1 : 0;
}

float Nccf(const int16_t* x, int lag, int n, int step) {
    float xy = 0.0f;
    float xx = 0.0f;
    float yy = 0.0f;
    // The lowest index read is x[-lag]. With n = 5 and step 2 the loop visits i = 0, 2 and 4, and
    // all three sums use the same positions, which keeps the ratio normalised.
    for (int i = 0; i < n; i += step) {
        const int32_t a = x[i];
        const int32_t b = x[i - lag];
        xy += static_cast<float>(a * b);
        xx += static_cast<float>(a * a);
        yy += static_cast<float>(b * b);
    }
    const double den = std::sqrt(static_cast<double>(xx) * static_cast<double>(yy));
    // The exact comparison is enough: the sums hold squares of integers, so each is either 0 or at
    // least 1. NaN fails ordered comparisons, so a caller searching for a maximum must allow for
    // it.
    if (den == 0.0) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(static_cast<double>(xy) / den);
}

// out[k] for k from the highest power down, so that out may be a or b: out[k] reads only
// coefficients at indices <= k.
template <typename T>
void Multiply(T* out, const T* a, int na, const T* b, int nb) {
    for (int k = na + nb - 2; k >= 0; --k) {
        T sum = 0;
        // The bounds keep i inside a and k - i inside b. For a = 1, 2 and b = 3, 4 the results are
        // out[2] = 8, out[1] = 4 + 6 = 10 and out[0] = 3. Each sum is complete before out[k] is
        // written, so an overwritten coefficient is not needed again.
        for (int i = std::max(0, k - nb + 1); i <= std::min(k, na - 1); ++i) sum += a[i] * b[k - i];
        out[k] = sum;
    }
}

template <typename T>
bool ValidPolynomials(const char* name, const T* out, const int* outlen, const T* a, int na,
                      const T* b, int nb) {
    if (out && outlen && a && b && na >= 1 && nb >= 1) return true;
    AEM_LOG(kSource, "%s: bad arguments na=%d nb=%d\n", name, na, nb);
    return false;
}

}  // namespace
}  // namespace commath_detail

float EXmath(const int16_t* x, int n) {
    return commath_detail::ValidSignal("EXmath", x, x, n) ? commath_detail::Mean(x, n) : 0.0f;
}

float EXYmath(const int16_t* x, const int16_t* y, int n) {
    return commath_detail::ValidSignal("EXYmath", x, y, n) ? commath_detail::MeanProduct(x, y, n)
                                                           : 0.0f;
}

float DXmath(const int16_t* x, int n) {
    return commath_detail::ValidSignal("DXmath", x, x, n) ? commath_detail::Variance(x, n) : 0.0f;
}

float CXYmath(const int16_t* x, const int16_t* y, int n) {
    return commath_detail::ValidSignal("CXYmath", x, y, n) ? commath_detail::Covariance(x, y, n)
                                                           : 0.0f;
}

float rXYmath(const int16_t* x, const int16_t* y, int n) {
    return commath_detail::ValidSignal("rXYmath", x, y, n) ? commath_detail::Correlation(x, y, n)
                                                           : 0.0f;
}

float rXYrXY_signed(const int16_t* x, const int16_t* y, int n) {
    if (!commath_detail::ValidSignal("rXYrXY_signed", x, y, n)) return 0.0f;
    const float dx = commath_detail::Variance(x, n);
    const float dy = commath_detail::Variance(y, n);
    // Rounding can leave a variance at 0 or below, and the negated tests also catch NaN, so the
    // division below has a positive divisor in each factor.
    if (!(dx > 0.0f) || !(dy > 0.0f)) return 0.0f;
    const float c = commath_detail::Covariance(x, y, n);
    // Rounding can lift the ratio of nearly constant signals past 1.
    return std::clamp(c * std::fabs(c) / (dx * dy), -1.0f, 1.0f);
}

int checkrsafe(const int16_t* x, int n) {
    return commath_detail::ValidSignal("checkrsafe", x, x, n) ? commath_detail::Safe(x, n) : 0;
}

int detectxy(const int16_t* x, const int16_t* y, int n) {
    if (!commath_detail::ValidSignal("detectxy", x, y, n) || commath_detail::Safe(x, n) != 1)
        return 0;
    // Only x has to pass the level check. An all-zero y gives a correlation of 0 and so the result
    // 0.
    const float r = commath_detail::Correlation(x, y, n);
    if (r < -0.8f) return -1;
    return r > 0.7f ? 1 : 0;
}

float NCCF(const int16_t* x, int lag, int n) {
    // Refused arguments give 0 while a silent segment gives NaN, so the two cases stay
    // distinguishable. ValidSignal logs its own failures; only the lag needs a line here.
    if (!commath_detail::ValidSignal("NCCF", x, x, n) || lag < 0) {
        if (lag < 0) AEM_LOG(commath_detail::kSource, "NCCF: negative lag %d\n", lag);
        return 0.0f;
    }
    return commath_detail::Nccf(x, lag, n, 1);
}

float NCCF_d(const int16_t* x, int lag, int n, int step) {
    // A step of 0 would never end the loop, and a negative one would walk backwards out of the
    // signal.
    if (!commath_detail::ValidSignal("NCCF_d", x, x, n) || lag < 0 || step < 1) {
        if (lag < 0 || step < 1)
            AEM_LOG(commath_detail::kSource, "NCCF_d: lag=%d step=%d\n", lag, step);
        return 0.0f;
    }
    return commath_detail::Nccf(x, lag, n, step);
}

void Polynomial_MUT(float out[], int* outlen, const float a[], int na, const float b[], int nb) {
    // On refusal *outlen keeps its old value. Otherwise out needs room for na + nb - 1
    // coefficients, which can be more than either input has.
    if (!commath_detail::ValidPolynomials("Polynomial_MUT", out, outlen, a, na, b, nb)) return;
    commath_detail::Multiply(out, a, na, b, nb);
    *outlen = na + nb - 1;
}

void Polynomial_MUT_d(double out[], int* outlen, const double a[], int na, const double b[],
                      int nb) {
    if (!commath_detail::ValidPolynomials("Polynomial_MUT_d", out, outlen, a, na, b, nb)) return;
    commath_detail::Multiply(out, a, na, b, nb);
    *outlen = na + nb - 1;
}

void Rational_Fraction_ADD(float num[], int* numlen, float den[], int* denlen, const float p[],
                           int np, const float q[], int nq, const float r[], int nr,
                           const float s[], int ns) {
    if (!num || !numlen || !den || !denlen || !p || !q || !r || !s || np < 1 || nq < 1 || nr < 1 ||
        ns < 1) {
        AEM_LOG(commath_detail::kSource,
                "Rational_Fraction_ADD: bad arguments np=%d nq=%d nr=%d ns=%d\n", np, nq, nr, ns);
        return;
    }
    const int first = np + ns - 1;   // length of p * s
    const int second = nq + nr - 1;  // length of q * r
    // For 1 / (1 + 2z) + 3 / (1 + 4z) both products have length 2: p * s = 1, 4 and q * r = 3, 6.
    // Their sum is num = 4, 10, and den becomes 1, 6, 8.
    const int total = std::max(first, second);
    // Highest power first: num[k] reads p and r only at indices <= k.
    for (int k = total - 1; k >= 0; --k) {
        float ps = 0.0f;
        if (k < first)
            for (int i = std::max(0, k - ns + 1); i <= std::min(k, np - 1); ++i)
                ps += p[i] * s[k - i];
        float qr = 0.0f;
        if (k < second)
            for (int i = std::max(0, k - nr + 1); i <= std::min(k, nq - 1); ++i)
                qr += q[i] * r[k - i];
        num[k] = (0.0f + ps) + qr;
    }
    // The denominator comes last because the loop above still needs q and s, which den may
    // overwrite. For the same reason num must not share storage with q or s: they are read again
    // here, while p and r are finished.
    commath_detail::Multiply(den, q, nq, s, ns);
    *numlen = total;
    *denlen = nq + ns - 1;
}

}  // namespace zanfo_aem
