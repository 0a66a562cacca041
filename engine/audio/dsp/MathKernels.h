#pragma once
// Small numeric kernels over 16-bit signals and polynomials: means, variance, covariance and
// correlation, the signal-safety check, the normalised cross-correlation of the pitch search, and
// polynomial products and rational-fraction sums for filter design. Sample products are formed
// as 32-bit integers and summed in single precision unless a function says otherwise.
// Bad arguments (null pointers, lengths below 1) log one line (source "commath") and give 0 (the
// polynomial functions then write nothing). No state, no allocation; any thread.

#include <cstdint>

namespace zanfo_aem {

// Statistics; n >= 1.
float EXmath(const int16_t* x, int n);                     // mean
float EXYmath(const int16_t* x, const int16_t* y, int n);  // mean of x[i] * y[i]
float DXmath(const int16_t* x, int n);                     // variance about the mean
float CXYmath(const int16_t* x, const int16_t* y, int n);  // covariance
// CXY / (sqrt(DX * DY) + 1e-10), root and division in double: finite for silent inputs.
float rXYmath(const int16_t* x, const int16_t* y, int n);
// c * |c| / (DX * DY), c = CXY: the squared correlation with the sign of c, within [-1, 1];
// 0 when either variance is not positive.
float rXYrXY_signed(const int16_t* x, const int16_t* y, int n);
// 1 when at least 151 samples are non-zero and the mean square exceeds 400, else 0.
int checkrsafe(const int16_t* x, int n);
// 0 unless checkrsafe(x); then -1 for rXYmath < -0.8, 1 for rXYmath > 0.7, else 0.
int detectxy(const int16_t* x, const int16_t* y, int n);

// sum x[i] x[i - lag] / sqrt(sum x[i]^2 * sum x[i - lag]^2) over i = 0 .. n - 1 (every step-th i
// for NCCF_d). x[i - lag] reaches before x: the caller provides lag samples of history in front.
// Sums in single precision, root and division in double. An all-zero segment gives NaN.
float NCCF(const int16_t* x, int lag, int n);
float NCCF_d(const int16_t* x, int lag, int n, int step);

// out[k] = sum a[i] b[k - i], k = 0 .. na + nb - 2; *outlen = na + nb - 1. Coefficients lowest
// power first. out may be a or b (the products run from the highest power down).
void Polynomial_MUT(float out[], int* outlen, const float a[], int na, const float b[], int nb);
void Polynomial_MUT_d(double out[], int* outlen, const double a[], int na, const double b[],
                      int nb);
// num / den = p / q + r / s: den = q * s, num = p * s + q * r (zero-padded to the longer
// product), *numlen = max(np + ns, nq + nr) - 1, *denlen = nq + ns - 1. num may be p or r, den
// may be any input.
void Rational_Fraction_ADD(float num[], int* numlen, float den[], int* denlen, const float p[],
                           int np, const float q[], int nq, const float r[], int nr,
                           const float s[], int ns);

}  // namespace zanfo_aem
