/*
 * Wraps a real FFT whose tables live in a caller-owned record, and unpacks its output into a power
 * or a two-sided complex spectrum. opt_rfftcfg has to run first; opt_rfft then transforms a buffer
 * in place, and either reader takes that packed buffer. The readers use no configuration, so the
 * caller must pass them a bin count or length that matches the transform.
 */
#include "engine/audio/dsp/DftSpectra.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/RealFft.h"
#include "engine/audio/dsp/RunTimeChecks.h"

namespace zanfo_apm {

namespace dfts_detail {

constexpr const char* kSource = "DFTs";
constexpr int32_t kMinN = 8;

// The lower bound is needed besides the power-of-two test, since 0 & -1 is 0 and would pass it.
// For 12, 12 & 11 is 8 and the last check fails.
void CheckLength(int line, int32_t n) {
    APM_CHECK_OP(kSource, line, "n >= 8", n, >=, kMinN);
    APM_CHECK_OP(kSource, line, "n <= 512", n, <=, kRfftMaxN);
    APM_CHECK_OP(kSource, line, "(n & (n - 1)) == 0", n & (n - 1), ==, 0);
}

}  // namespace dfts_detail

int32_t opt_rfftcfg(RFFTCFG* cfg, int32_t n) {
    if (!cfg) {
        APM_LOG(dfts_detail::kSource, "opt_rfftcfg: no record\n");
        return 0;
    }
    dfts_detail::CheckLength(__LINE__, n);
    // One transform of zeros with an empty work area builds both tables.
    size_t ip[64] = {};
    float zeros[kRfftMaxN] = {};
    rdft(static_cast<size_t>(n), 1, zeros, ip, cfg->w);
    for (size_t i = 0; i < 64; ++i) cfg->ip[i] = static_cast<int32_t>(ip[i]);
    cfg->n = n;
    return 0;
}

int32_t opt_rfft(RFFTCFG* cfg, float* a, int32_t n) {
    if (!cfg || !a) {
        APM_LOG(dfts_detail::kSource, "opt_rfft: bad arguments cfg=%p a=%p\n",
                static_cast<void*>(cfg), static_cast<void*>(a));
        return -1;
    }
    // A mismatch returns before the fatal checks. A zeroed record called with n = 0 gets past this
    // line and is stopped by CheckLength.
    if (n != cfg->n) return -1;
    dfts_detail::CheckLength(__LINE__, n);
    // Tables of another size would be rebuilt or read past their end.
    APM_CHECK_OP(dfts_detail::kSource, __LINE__, "ip[0] == n / 4", cfg->ip[0], ==, n / 4);
    APM_CHECK_OP(dfts_detail::kSource, __LINE__, "ip[1] == n / 4", cfg->ip[1], ==, n / 4);
    size_t ip[2] = {static_cast<size_t>(cfg->ip[0]), static_cast<size_t>(cfg->ip[1])};
    rdft(static_cast<size_t>(n), 1, a, ip, cfg->w);
    return 0;
}

// For n = 8 pass nbins = 5: bins 0 and 4 come from a[0] and a[1], bins 1 to 3 from the pairs in
// a[2] to a[7]. p must not overlap a, because p[nbins - 1] is written before the loop has read the
// pairs.
void opt_powspec(const float* a, float* p, int32_t nbins) {
    if (!a || !p) {
        APM_LOG(dfts_detail::kSource, "opt_powspec: bad arguments a=%p p=%p\n",
                static_cast<const void*>(a), static_cast<void*>(p));
        return;
    }
    APM_CHECK_OP(dfts_detail::kSource, __LINE__, "nbins >= 2", nbins, >=, 2);
    p[0] = a[0] * a[0];
    p[nbins - 1] = a[1] * a[1];
    for (int32_t k = 1; k < nbins - 1; ++k)
        p[k] = a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1];
}

void opt_rfft2complex(float* re, float* im, const float* a, int32_t n) {
    if (!re || !im || !a) {
        APM_LOG(dfts_detail::kSource, "opt_rfft2complex: bad arguments re=%p im=%p a=%p\n",
                static_cast<void*>(re), static_cast<void*>(im), static_cast<const void*>(a));
        return;
    }
    APM_CHECK_OP(dfts_detail::kSource, __LINE__, "n >= 2", n, >=, 2);
    APM_CHECK_OP(dfts_detail::kSource, __LINE__, "n % 2 == 0", n % 2, ==, 0);
    const int32_t half = n / 2;
    re[0] = a[0];
    im[0] = 0.0f;
    re[half] = a[1];
    im[half] = 0.0f;
    // Negating the sine sum turns it into the e^(-j) convention. re and im must not overlap a,
    // which is still being read here.
    for (int32_t k = 1; k < half; ++k) {
        re[k] = a[2 * k];
        im[k] = -a[2 * k + 1];
    }
    // The upper half mirrors bins filled by the loop above, so it has to come second: with n = 8,
    // bins 5, 6 and 7 are the conjugates of 3, 2 and 1.
    for (int32_t k = half + 1; k < n; ++k) {
        re[k] = re[n - k];
        im[k] = -im[n - k];
    }
}

}  // namespace zanfo_apm
