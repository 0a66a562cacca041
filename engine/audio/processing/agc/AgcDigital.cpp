// The gain table, the energy detector and the per-frame compressor. Intermediate products that
// can leave 32 bits are carried in 64 bits; where the 32-bit steps fit, the results are the same.
#include "engine/audio/processing/agc/AgcDigital.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/FixedPoint.h"
#include "engine/audio/dsp/SignalRoutines.h"
#include "engine/audio/processing/agc/AgcGainRamp.h"

namespace zanfo_apm {
namespace agc_digital_detail {

constexpr const char* kDigitalLogSource = "zanfo_agc";

// Entry x = 256 * log2(1 + e^x), rounded (Q8).
constexpr uint16_t kGenFuncTable[128] = {
    256,   485,   786,   1126,  1484,  1849,  2217,  2586,  2955,  3324,  3693,  4063,  4432,
    4801,  5171,  5540,  5909,  6279,  6648,  7017,  7387,  7756,  8125,  8495,  8864,  9233,
    9603,  9972,  10341, 10711, 11080, 11449, 11819, 12188, 12557, 12927, 13296, 13665, 14035,
    14404, 14773, 15143, 15512, 15881, 16251, 16620, 16989, 17359, 17728, 18097, 18466, 18836,
    19205, 19574, 19944, 20313, 20682, 21052, 21421, 21790, 22160, 22529, 22898, 23268, 23637,
    24006, 24376, 24745, 25114, 25484, 25853, 26222, 26592, 26961, 27330, 27700, 28069, 28438,
    28808, 29177, 29546, 29916, 30285, 30654, 31024, 31393, 31762, 32132, 32501, 32870, 33240,
    33609, 33978, 34348, 34717, 35086, 35456, 35825, 36194, 36564, 36933, 37302, 37672, 38041,
    38410, 38780, 39149, 39518, 39888, 40257, 40626, 40996, 41365, 41734, 42104, 42473, 42842,
    43212, 43581, 43950, 44320, 44689, 45058, 45428, 45797, 46166, 46536, 46905,
};

constexpr int32_t kLog10 = 54426;    // log2(10), Q14
constexpr int32_t kLog10_2 = 49321;  // 10 log10(2), Q14
constexpr int32_t kLogE_1 = 23637;   // log2(e), Q14
constexpr int32_t kLinApprox = 22817;

// Leading zeros of an unsigned value; 32 for 0.
inline int LeadingZeros(uint32_t v) {
    return v == 0 ? 32 : __builtin_clz(v);
}

// Redundant sign bits of a signed value (0 for 0).
inline int NormW32(int32_t v) {
    if (v == 0) return 0;
    const uint32_t u = v < 0 ? ~static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    return LeadingZeros(u) - 1;
}

inline int32_t SaturateToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

inline int16_t SaturateToInt16(int64_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Shift left by a positive count, right by a negative one.
inline int64_t ShiftW(int64_t v, int shift) {
    return shift >= 0 ? v * (int64_t{1} << shift) : v >> -shift;
}

// c + the upper 32 bits of a * b, b split into 16-bit halves.
inline int32_t ScaleDiff32(int32_t a, int32_t b, int32_t c) {
    const int64_t r = int64_t{c} + int64_t{b >> 16} * a + ((int64_t{b & 0xFFFF} * a) >> 16);
    return SaturateToInt32(r);
}

// a * b >> 13 with b split at 13 bits.
inline int64_t Mul32Split13(int64_t a, int64_t b) {
    return (b >> 13) * a + (((b & 0x1FFF) * a) >> 13);
}

// The Q14 value log2(1 + 2^(in * log2(e))) for the table's input scale, in Q14.
uint32_t LogApprox(int32_t inlvl) {
    const uint32_t absin =
        inlvl < 0 ? 0u - static_cast<uint32_t>(inlvl) : static_cast<uint32_t>(inlvl);
    const uint32_t intpart = std::min<uint32_t>(absin >> 14, 126);
    const uint32_t fracpart = absin & 0x3FFF;
    const uint32_t step = kGenFuncTable[intpart + 1] - kGenFuncTable[intpart];
    uint32_t q22 = step * fracpart + (static_cast<uint32_t>(kGenFuncTable[intpart]) << 14);
    if (inlvl >= 0) return q22 >> 8;
    // log2(1 + 2^-x) = log2(1 + 2^x) - x
    const int zeros = LeadingZeros(absin);
    int zerosscale = 0;
    uint64_t x22;
    if (zeros < 15) {
        x22 = uint64_t{absin >> (15 - zeros)} * kLogE_1;
        if (zeros < 9) {
            zerosscale = 9 - zeros;
            q22 >>= zerosscale;
        } else {
            x22 >>= zeros - 9;
        }
    } else {
        x22 = (uint64_t{absin} * kLogE_1) >> 6;
    }
    if (x22 >= q22) return 0;
    return static_cast<uint32_t>((q22 - x22) >> (8 - zerosscale));
}

// The largest square of x[0 .. n), n a multiple of 8: the square of the larger of the maximum
// and the negated minimum.
inline int32_t PeakSquare(const int16_t* x, int n) {
    int32_t high = 0;
    int32_t low = 0;
#if defined(__SSE2__)
    __m128i hi = _mm_setzero_si128();
    __m128i lo = _mm_setzero_si128();
    for (int i = 0; i < n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        hi = _mm_max_epi16(hi, v);
        lo = _mm_min_epi16(lo, v);
    }
    // Fold the eight lanes: shifts by 8, 4 and 2 bytes.
    hi = _mm_max_epi16(hi, _mm_srli_si128(hi, 8));
    lo = _mm_min_epi16(lo, _mm_srli_si128(lo, 8));
    hi = _mm_max_epi16(hi, _mm_srli_si128(hi, 4));
    lo = _mm_min_epi16(lo, _mm_srli_si128(lo, 4));
    hi = _mm_max_epi16(hi, _mm_srli_si128(hi, 2));
    lo = _mm_min_epi16(lo, _mm_srli_si128(lo, 2));
    high = static_cast<int16_t>(_mm_cvtsi128_si32(hi));
    low = static_cast<int16_t>(_mm_cvtsi128_si32(lo));
#else
    for (int i = 0; i < n; ++i) {
        high = std::max<int32_t>(high, x[i]);
        low = std::min<int32_t>(low, x[i]);
    }
#endif
    const int32_t m = std::max(high, -low);
    return m * m;
}

// sqrt(var << 12 - mean^2), Q10, held to 16 bits.
int16_t StdQ10(int32_t var, int16_t mean) {
    const int64_t v = int64_t{var} * 4096 - int32_t{mean} * mean;
    return static_cast<int16_t>(std::min(spl_sqrt(SaturateToInt32(v)), 32767));
}

}  // namespace agc_digital_detail

using namespace agc_digital_detail;

int32_t Agc_CalculateGainTable(int32_t* gaintable, int16_t compressionGaindB,
                               int16_t targetLevelDbfs, uint8_t limiterEnable,
                               int16_t analogTarget) {
    if (gaintable == nullptr) {
        APM_LOG(kDigitalLogSource, "Agc_CalculateGainTable: null table\n");
        return -1;
    }
    const int16_t base = static_cast<int16_t>(analogTarget - targetLevelDbfs);
    const int16_t compressed = static_cast<int16_t>(
        spl_div_w32w16_resw16((int32_t{compressionGaindB} - analogTarget) * 2 + 1, 3) + base);
    const int32_t gmax = std::max(base, compressed);
    const int32_t gdiff = spl_div_w32w16_resw16(int32_t{compressionGaindB} * 2 + 1, 3);
    if (gdiff < 0 || gdiff > 127) return -1;
    const int32_t limidx = 2 + spl_div_w32w16_resw16(int32_t{analogTarget} * 8192, kLog10_2 / 2);
    const int32_t limlvl = targetLevelDbfs;
    const int32_t cmax = kGenFuncTable[gdiff];
    const int32_t den = 20 * cmax;

    int32_t table[32];
    for (int i = 0; i < 32; ++i) {
        const int32_t inlvl = gdiff * 16384 - spl_div_w32w16(2 * (i - 1) * kLog10_2 + 1, 3);
        const uint32_t logap = LogApprox(inlvl);
        int64_t num = int64_t{gmax} * cmax * 64 - int64_t{logap} * gdiff;
        int zeros;
        if (num > (den >> 8) || -num > (den >> 8)) {
            zeros = NormW32(SaturateToInt32(num));
        } else {
            zeros = NormW32(den) + 8;
        }
        num *= int64_t{1} << zeros;
        const int64_t dens = ShiftW(den, zeros - 9);
        int64_t y = dens != 0 ? num / dens : 0;
        y = y >= 0 ? (y + 1) >> 1 : -((-y + 1) >> 1);
        if (limiterEnable != 0 && i < limidx) {
            y = spl_div_w32w16((i - 1) * kLog10_2 - limlvl * 16384 + 10, 20);
        }
        int64_t t = y > 39000 ? (((y >> 1) * kLog10 + 4096) >> 13) : ((y * kLog10 + 8192) >> 14);
        t += 16 << 14;
        if (t <= 0) {
            table[i] = 0;
            continue;
        }
        const int64_t p = t >> 14;
        const int64_t f = t & 0x3FFF;
        const int64_t fl = f >= 8192 ? 16384 - (((16384 - f) * (2 * 16384 - kLinApprox)) >> 13)
                                     : (f * (kLinApprox - 16384)) >> 13;
        if (p >= 31) {
            table[i] = INT32_MAX;
        } else {
            table[i] = SaturateToInt32((int64_t{1} << p) + ShiftW(fl, static_cast<int>(p) - 14));
        }
    }
    std::memcpy(gaintable, table, sizeof(table));
    return 0;
}

void Agc_InitVad(AgcVad* vad) {
    std::memset(vad, 0, sizeof(*vad));
    vad->counter = 3;
    vad->meanlong = 15 * 1024;
    vad->varlong = 500 * 256;
    vad->meanshort = 15 * 1024;
    vad->varshort = 500 * 256;
}

int32_t Agc_InitDigital(DigitalAgc* agc) {
    if (agc == nullptr) {
        APM_LOG(kDigitalLogSource, "Agc_InitDigital: null record\n");
        return -1;
    }
    std::memset(agc, 0, sizeof(*agc));
    agc->slowenv = 134217728;
    agc->gain = 65536;
    Agc_InitVad(&agc->nearvad);
    Agc_InitVad(&agc->farvad);
    return 0;
}

int16_t Agc_ProcessVad(AgcVad* vad, const int16_t* in, int32_t n) {
    if (vad == nullptr || in == nullptr || (n != 80 && n != 160)) {
        APM_LOG(kDigitalLogSource, "Agc_ProcessVad: refused (record %p, input %p, %d samples)\n",
                static_cast<void*>(vad), static_cast<const void*>(in), n);
        return 0;
    }
    // Ten 1 ms sub frames at 8 kHz (pairs averaged at 16 kHz), halved to 4 kHz in one run: the
    // halving filter carries its state from sub frame to sub frame either way.
    int16_t pairs[80];
    const int16_t* at8k = in;
    if (n == 160) {
        for (int k = 0; k < 80; ++k)
            pairs[k] = static_cast<int16_t>((int32_t{in[2 * k]} + in[2 * k + 1]) >> 1);
        at8k = pairs;
    }
    int16_t at4k[40];
    DownsampleBy2(at8k, 80, at4k, vad->downstate);
    uint32_t nrg = 0;
    int16_t hp = vad->hpstate;
    for (int k = 0; k < 40; ++k) {
        const int32_t out = at4k[k] + hp;
        hp = static_cast<int16_t>(((600 * out) >> 10) - at4k[k]);
        nrg += static_cast<uint32_t>((int64_t{out} * out) >> 6);
    }
    vad->hpstate = hp;

    const int zeros = LeadingZeros(nrg);
    // Q10. Silence (32 zeros) would give -34816, which the 16-bit means cannot hold: floored.
    const int32_t db = std::max((15 - zeros) * 2048, -32768);
    if (vad->counter < 250) ++vad->counter;

    vad->meanshort = static_cast<int16_t>((15 * vad->meanshort + db) >> 4);
    vad->varshort = (15 * vad->varshort + ((db * db) >> 12)) / 16;
    vad->stdshort = StdQ10(vad->varshort, vad->meanshort);

    const int16_t next = static_cast<int16_t>(std::min(vad->counter + 1, 32767));
    vad->meanlong = spl_div_w32w16_resw16(vad->meanlong * vad->counter + db, next);
    vad->varlong = spl_div_w32w16(((db * db) >> 12) + vad->varlong * vad->counter, next);
    vad->stdlong = StdQ10(vad->varlong, vad->meanlong);

    // The level's deviation in standard deviations, kept whole (a 16-bit deviation would turn a
    // large fall into a rise); no deviation over no spread counts as none.
    const int32_t deviation = 3 * 4096 * (db - vad->meanlong);
    int32_t r = 0;
    if (vad->stdlong != 0) {
        r = spl_div_w32w16(deviation, vad->stdlong);
    } else if (deviation != 0) {
        r = deviation > 0 ? INT32_MAX : INT32_MIN;
    }
    const int64_t lr = ((int64_t{vad->logratio} * 53248 >> 10) + r) >> 6;
    vad->logratio = static_cast<int16_t>(std::clamp<int64_t>(lr, -2048, 2048));
    return vad->logratio;
}

int32_t Agc_AddFarendToDigital(DigitalAgc* agc, const int16_t* far, int32_t n) {
    if (agc == nullptr || far == nullptr || (n != 80 && n != 160)) {
        APM_LOG(kDigitalLogSource,
                "Agc_AddFarendToDigital: refused (record %p, input %p, %d samples)\n",
                static_cast<void*>(agc), static_cast<const void*>(far), n);
        return -1;
    }
    Agc_ProcessVad(&agc->farvad, far, n);
    return 0;
}

int32_t Agc_ProcessDigital(DigitalAgc* agc, const int16_t* const* inbands, int32_t nbands,
                           int16_t* const* outbands, int32_t samplerate, int16_t /*lowlevel*/) {
    int L = 0;
    if (samplerate == 8000) {
        L = 8;
    } else if (samplerate == 16000 || samplerate == 32000 || samplerate == 48000) {
        L = 16;
    }
    bool pointers = agc != nullptr && inbands != nullptr && outbands != nullptr;
    for (int32_t b = 0; pointers && b < nbands && b < 3; ++b) {
        pointers = inbands[b] != nullptr && outbands[b] != nullptr;
    }
    if (L == 0 || nbands < 1 || nbands > 3 || !pointers) {
        APM_LOG(kDigitalLogSource, "Agc_ProcessDigital: refused (rate %d, %d bands, pointers %s)\n",
                samplerate, nbands, pointers ? "set" : "missing");
        return -1;
    }
    const int n = 10 * L;
    for (int32_t b = 0; b < nbands; ++b) {
        if (inbands[b] != outbands[b]) std::memmove(outbands[b], inbands[b], sizeof(int16_t) * n);
    }

    int32_t lr = Agc_ProcessVad(&agc->nearvad, outbands[0], n);
    if (agc->farvad.counter > 10) lr = (3 * lr - agc->farvad.logratio) >> 2;
    int32_t decay;
    if (lr > 1024) {
        decay = -65;
    } else if (lr < 0) {
        decay = 0;
    } else {
        decay = -(lr * 65) >> 10;
    }

    int32_t env[10];
    for (int k = 0; k < 10; ++k) env[k] = PeakSquare(outbands[0] + k * L, L);

    const int32_t* table = agc->gaintable;
    int64_t gains[11];
    gains[0] = agc->gain;
    int z = 0;
    int32_t frac = 0;
    for (int k = 0; k < 10; ++k) {
        agc->fastenv = ScaleDiff32(-1000, agc->fastenv, agc->fastenv);
        if (env[k] > agc->fastenv) agc->fastenv = env[k];
        if (env[k] > agc->slowenv) {
            agc->slowenv = ScaleDiff32(500, env[k] - agc->slowenv, agc->slowenv);
        } else {
            agc->slowenv = ScaleDiff32(decay, agc->slowenv, agc->slowenv);
        }
        const int32_t level = std::max(agc->fastenv, agc->slowenv);
        z = level <= 0 ? 31 : LeadingZeros(static_cast<uint32_t>(level));
        frac = static_cast<int32_t>(((static_cast<uint32_t>(level) << z) & 0x7FFFFFFF) >> 19);
        const int zi = std::clamp(z, 1, 31);
        gains[k + 1] = table[zi] + ((int64_t{table[zi - 1]} - table[zi]) * frac >> 12);
    }

    // Gate: hold the gain down while the fast envelope sits near the level without speech.
    const int32_t zl = (z << 9) - (frac >> 3);
    const int zfast = agc->fastenv <= 0 ? 31 : LeadingZeros(static_cast<uint32_t>(agc->fastenv));
    const uint32_t fastnorm =
        (static_cast<uint32_t>(std::max(agc->fastenv, 0)) << zfast) & 0x7FFFFFFF;
    const int32_t zf = (zfast << 9) - static_cast<int32_t>(fastnorm >> 22);
    int32_t gate = 1000 + zf - zl - agc->nearvad.stdshort;
    if (gate < 0) {
        agc->gateprev = 0;
    } else {
        gate = (7 * agc->gateprev + gate) >> 3;
        agc->gateprev = static_cast<int16_t>(gate);
    }
    if (gate > 0) {
        const int64_t adj = gate < 2500 ? (2500 - gate) >> 5 : 0;
        for (int k = 0; k < 10; ++k) {
            const int64_t diff = gains[k + 1] - table[0];
            const int64_t scaled =
                diff > 8388608 ? (diff >> 8) * (178 + adj) : (diff * (178 + adj)) >> 8;
            gains[k + 1] = table[0] + scaled;
        }
    }

    // Overload: about -0.1 dB a step until the predicted peak fits 16 bits.
    for (int k = 0; k < 10; ++k) {
        int64_t& g = gains[k + 1];
        g = std::clamp<int64_t>(g, 0, INT32_MAX);
        // The square of the gain is taken with s bits dropped: more than 10 for gains whose
        // square would not fit. Once the gain has fallen to where 10 bits suffice, the finer
        // scale is used, so that a full-scale envelope cannot hold the loop at a gain of zero.
        int s = g > 47453132 ? 16 - NormW32(static_cast<int32_t>(g)) : 10;
        for (;;) {
            if (s != 10 && g <= 47453132) s = 10;
            const int64_t g1 = (g >> s) + 1;
            if (Mul32Split13((env[k] >> 12) + 1, g1 * g1) <= ShiftW(32767, 2 * (11 - s))) break;
            g = g > 8388607 ? (g / 256) * 253 : (g * 253) / 256;
        }
    }
    for (int k = 1; k < 10; ++k) gains[k] = std::min(gains[k], gains[k + 1]);
    agc->gain = static_cast<int32_t>(gains[10]);

    // Application: gains interpolated per sample, every band saturated. The first millisecond
    // decides saturation on the rounded gain.
    const int64_t stepscale = L == 8 ? 2 : 1;
    for (int32_t b = 0; b < nbands; ++b) {
        int16_t* out = outbands[b];
        for (int k = 0; k < 10; ++k) {
            int64_t g = gains[k] * 16;
            const int64_t step = (gains[k + 1] - gains[k]) * stepscale;
            int16_t* o = out + k * L;
            if (k == 0) {
                for (int i = 0; i < L; ++i, g += step) {
                    const int64_t x = o[i];
                    const int64_t p = x * ((g + 127) >> 7);
                    o[i] = p > 268435455    ? int16_t{32767}
                           : p < -268435456 ? int16_t{-32768}
                                            : SaturateToInt16((x * (g >> 4)) >> 16);
                }
                continue;
            }
            AgcGainRamp(o, L, g, step, true);
        }
    }
    return 0;
}

}  // namespace zanfo_apm
