/*
 * Splits 16-bit audio into a low and a high band and merges them again. Both directions scale the
 * samples up by 1024, run two branches through apm_allpass_qmf, then round and clamp to 16 bits.
 * Analysis gives the odd samples kSetA and the even ones kSetB; synthesis swaps the sets, so each
 * branch passes through both. The caller keeps separate states for each direction.
 */
#include "engine/audio/dsp/TwoBandQmf.h"

#include <algorithm>
#include <limits>

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {
namespace two_band_qmf_detail {

constexpr const char* kSource = "qmf";
constexpr uint16_t kSetA[3] = {6418, 36982, 57261};
constexpr uint16_t kSetB[3] = {21333, 49062, 63010};

int32_t SubSat(int32_t a, int32_t b) {
    const int64_t d = int64_t{a} - b;
    return static_cast<int32_t>(std::clamp<int64_t>(d, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// (d >> 16) * a + (((d & 0xFFFF) * a) >> 16), wrapping in 32 bits.
int32_t Scale(uint16_t a, int32_t d) {
    // The product is built from two halves to stay within 32 bits; the low one fits even at 65535
    // * 65535. With d = 163840 and a = 6418, high is 12836 and low is 3209, together 16045.
    const uint32_t low = ((static_cast<uint32_t>(d) & 0xFFFFu) * a) >> 16;
    const uint32_t high = static_cast<uint32_t>(d >> 16) * a;
    return static_cast<int32_t>(high + low);
}

int32_t Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Needs n of at least 1 and separate arrays, because x[j - 1] is read after y[j - 1] is written. s
// carries the last input and output into the next call.
void Section(const int32_t* x, size_t n, uint16_t a, int32_t* s, int32_t* y) {
    y[0] = Add(s[0], Scale(a, SubSat(x[0], s[1])));
    for (size_t j = 1; j < n; ++j) y[j] = Add(x[j - 1], Scale(a, SubSat(x[j], y[j - 1])));
    s[0] = x[n - 1];
    s[1] = y[n - 1];
}

int16_t Sat16(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

bool Usable(const char* call, size_t n, const void* a, const void* b, const void* c, const void* d,
            const void* e) {
    if (!a || !b || !c || !d || !e || n > kQmfMaxBand) {
        APM_LOG(kSource, "%s: refused, %zu samples per band\n", call, n);
        return false;
    }
    return true;
}

}  // namespace two_band_qmf_detail

void apm_allpass_qmf(int32_t* data, size_t n, int32_t* out, const uint16_t* coefficients,
                     int32_t* state) {
    using namespace two_band_qmf_detail;
    if (n == 0) return;
    Section(data, n, coefficients[0], state, out);
    Section(out, n, coefficients[1], state + 2, data);
    Section(data, n, coefficients[2], state + 4, out);
}

void apm_qmf_analysis(const int16_t* in, size_t in_len, int16_t* low, int16_t* high,
                      int32_t* state1, int32_t* state2) {
    using namespace two_band_qmf_detail;
    const size_t n = in_len / 2;
    if (!Usable("apm_qmf_analysis", n, in, low, high, state1, state2)) return;
    int32_t odd[kQmfMaxBand], even[kQmfMaxBand], f1[kQmfMaxBand], f2[kQmfMaxBand];
    for (size_t i = 0; i < n; ++i) {
        odd[i] = int32_t{in[2 * i + 1]} * 1024;
        even[i] = int32_t{in[2 * i]} * 1024;
    }
    apm_allpass_qmf(odd, n, f1, kSetA, state1);
    apm_allpass_qmf(even, n, f2, kSetB, state2);
    for (size_t i = 0; i < n; ++i) {
        // The shift removes the factor 1024 and halves the sum: two branches at 1024000 give low =
        // 1000 and high = 0.
        low[i] = Sat16(static_cast<int32_t>((int64_t{f1[i]} + f2[i] + 1024) >> 11));
        high[i] = Sat16(static_cast<int32_t>((int64_t{f1[i]} - f2[i] + 1024) >> 11));
    }
}

void apm_qmf_synthesis(const int16_t* low, const int16_t* high, size_t band_len, int16_t* out,
                       int32_t* state1, int32_t* state2) {
    using namespace two_band_qmf_detail;
    if (!Usable("apm_qmf_synthesis", band_len, low, high, out, state1, state2)) return;
    int32_t u[kQmfMaxBand], v[kQmfMaxBand], fu[kQmfMaxBand], fv[kQmfMaxBand];
    for (size_t i = 0; i < band_len; ++i) {
        // The bands hold half the sum and half the difference of the analysis branches, so this
        // addition gives back the odd branch and the subtraction the even one, apart from rounding
        // and clamping.
        u[i] = (int32_t{low[i]} + high[i]) * 1024;
        v[i] = (int32_t{low[i]} - high[i]) * 1024;
    }
    apm_allpass_qmf(u, band_len, fu, kSetB, state1);
    apm_allpass_qmf(v, band_len, fv, kSetA, state2);
    for (size_t i = 0; i < band_len; ++i) {
        out[2 * i] = Sat16(static_cast<int32_t>((int64_t{fv[i]} + 512) >> 10));
        out[2 * i + 1] = Sat16(static_cast<int32_t>((int64_t{fu[i]} + 512) >> 10));
    }
}

}  // namespace zanfo_apm
