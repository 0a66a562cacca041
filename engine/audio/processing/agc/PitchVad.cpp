// The four-band voice activity measure. Fixed-point helpers mirror the codec's: a count of leading
// zeros, the approximate log2 and square root, the sigmoid by three tables, and the 32x16 products
// keeping the upper 32 bits.
#include "engine/audio/processing/agc/PitchVad.h"

#include <algorithm>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {
namespace pitch_vad_detail {

// Rates how much a frame resembles speech by splitting it into four bands and comparing their
// energies with slowly tracked noise levels. pitch_vad_proc runs the split, the energies,
// UpdateNoiseLevels and then the scores for activity, tilt and band quality, in an order where
// later steps use earlier results. Filter states, noise levels and the frame counter persist in
// the record, so a record serves one stream. pitch_vad_init must run first, with framelen and
// fs_kHz already filled in, as it keeps those two and resets the rest.
constexpr const char* kVadLogSource = "zanfo_agc";

constexpr int32_t kNoiseLevelSmoothQ16 = 1024;
constexpr int32_t kNoiseLevelsBias = 50;
constexpr int32_t kNegativeOffsetQ5 = 128;
constexpr int32_t kSnrFactorQ16 = 45000;
constexpr int32_t kSnrSmoothQ18 = 4096;
constexpr int32_t kTiltWeights[kPitchVadBands] = {30000, 6000, -12000, -12000};

// The two all-pass coefficients of the two-band analysis filter, Q15.
constexpr int32_t kAnaCoef20 = 10788;
// 41246 does not fit a signed 16-bit factor, so it is stored less 65536 and Smlawb adds y back:
// the effective coefficient is 1 - 24290 / 65536 = 0.629.
constexpr int32_t kAnaCoef21 = -24290;

constexpr int32_t kSigmSlopeQ10[6] = {237, 153, 73, 30, 12, 7};
constexpr int32_t kSigmPosQ15[6] = {16384, 23955, 28861, 31213, 32178, 32548};
constexpr int32_t kSigmNegQ15[6] = {16384, 8812, 3906, 1554, 589, 219};

// The largest frame: 20 ms at 16 kHz.
constexpr int kMaxFrame = 320;

int32_t Clz32(int32_t v) {
    return v == 0 ? 32 : __builtin_clz(static_cast<uint32_t>(v));
}

// (a * low 16 bits of b as signed) >> 16.
int32_t Smulwb(int32_t a, int32_t b) {
    return static_cast<int32_t>((int64_t{a} * static_cast<int16_t>(b)) >> 16);
}
int32_t Smlawb(int32_t acc, int32_t a, int32_t b) {
    return static_cast<int32_t>(int64_t{acc} + Smulwb(a, b));
}
int32_t Smulww(int32_t a, int32_t b) {
    return static_cast<int32_t>((int64_t{a} * b) >> 16);
}
int32_t Smulbb(int32_t a, int32_t b) {
    return int32_t{static_cast<int16_t>(a)} * static_cast<int16_t>(b);
}
int32_t AddPosSat32(int32_t a, int32_t b) {
    const int64_t s = int64_t{a} + b;
    return s > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s);
}
int32_t RshiftRound(int32_t a, int shift) {
    return shift == 1 ? (a >> 1) + (a & 1) : ((a >> (shift - 1)) + 1) >> 1;
}
int16_t Sat16(int32_t v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

uint32_t Ror32(uint32_t x, int rot) {
    if (rot == 0) return x;
    if (rot < 0) {
        const int m = -rot;
        return (x << m) | (x >> (32 - m));
    }
    return (x << (32 - rot)) | (x >> rot);
}

void ClzFrac(int32_t in, int32_t* lz, int32_t* frac_q7) {
    *lz = Clz32(in);
    *frac_q7 = static_cast<int32_t>(Ror32(static_cast<uint32_t>(in), 24 - *lz) & 0x7F);
}

// Approximate 128 * log2(in).
int32_t Lin2Log(int32_t in) {
    int32_t lz, frac;
    ClzFrac(in, &lz, &frac);
    // frac holds the 7 bits after the leading one, and the product term bends the line towards the
    // logarithm. 384 has 23 leading zeros and frac 64: 64 + 11 + 8 * 128 = 1099, against a true
    // 1098.9.
    return Smlawb(frac, frac * (128 - frac), 179) + (31 - lz) * 128;
}

int32_t SqrtApprox(int32_t x) {
    if (x <= 0) return 0;
    int32_t lz, frac;
    ClzFrac(x, &lz, &frac);
    // An odd number of leading zeros means an even power of two, with an exact root; the other
    // start is about sqrt(2) larger. 16384 has 17, giving 32768 >> 8 = 128.
    int32_t y = (lz & 1) ? 32768 : 46214;
    y >>= lz >> 1;
    return Smlawb(y, y, Smulbb(213, frac));
}

// Linear pieces one unit (32) wide, flat from 6 units on. Input 48, or 1.5, gives 23955 + 153 * 16
// = 26403, about 0.81 in Q15.
int32_t SigmQ15(int32_t in_q5) {
    if (in_q5 < 0) {
        in_q5 = -in_q5;
        if (in_q5 >= 6 * 32) return 0;
        const int ind = in_q5 >> 5;
        return kSigmNegQ15[ind] - kSigmSlopeQ10[ind] * (in_q5 & 0x1F);
    }
    if (in_q5 >= 6 * 32) return 32767;
    const int ind = in_q5 >> 5;
    return kSigmPosQ15[ind] + kSigmSlopeQ10[ind] * (in_q5 & 0x1F);
}

// Two-band split of n samples into n/2 low and n/2 high (first-order all-pass pair, Q10 state).
void AnaFiltBank1(const int16_t* in, int32_t* s, int16_t* outl, int16_t* outh, int n) {
    // Samples 2k and 2k + 1 are read before k is written, so outl may be the input buffer, as
    // pitch_vad_proc relies on.
    for (int k = 0; k < n / 2; ++k) {
        int32_t in32 = int32_t{in[2 * k]} * 1024;
        int32_t y = in32 - s[0];
        int32_t x = Smlawb(y, y, kAnaCoef21);
        const int32_t out1 = s[0] + x;
        s[0] = in32 + x;

        in32 = int32_t{in[2 * k + 1]} * 1024;
        y = in32 - s[1];
        x = Smulwb(y, kAnaCoef20);
        const int32_t out2 = s[1] + x;
        s[1] = in32 + x;

        outl[k] = Sat16(RshiftRound(out2 + out1, 11));
        outh[k] = Sat16(RshiftRound(out2 - out1, 11));
    }
}

void UpdateNoiseLevels(const int32_t nrg_in[kPitchVadBands], PitchVad* vad) {
    int32_t min_coef = 0;
    // Speeds up the first frames: the minimum rate falls from 32767 at counter 15 to 520 at 999,
    // then to 0.
    if (vad->counter < 1000) {
        min_coef = 32767 / ((vad->counter >> 4) + 1);
        ++vad->counter;
    }
    for (int k = 0; k < kPitchVadBands; ++k) {
        int32_t nl = vad->nl[k];
        const int32_t nrg = AddPosSat32(nrg_in[k], vad->noiselevelbias[k]);
        const int32_t inv_nrg = INT32_MAX / std::max(nrg, 1);
        int32_t coef;
        // Loud frames move the estimate at an eighth of the rate of quiet ones. In between the
        // rate is about 1024 * nl / nrg, so 512 at twice the level, and meets both ends without a
        // jump.
        if (int64_t{nrg} > int64_t{nl} * 8) {
            coef = kNoiseLevelSmoothQ16 >> 3;
        } else if (nrg < nl) {
            coef = kNoiseLevelSmoothQ16;
        } else {
            coef = Smulwb(Smulww(inv_nrg, nl), kNoiseLevelSmoothQ16 << 1);
        }
        coef = std::max(coef, min_coef);
        // Averaging the inverse gives low energies the most weight.
        vad->inv_nl[k] = Smlawb(vad->inv_nl[k], inv_nrg - vad->inv_nl[k], coef);
        nl = INT32_MAX / std::max(vad->inv_nl[k], 1);
        vad->nl[k] = std::min(nl, 0x00FFFFFF);
    }
}

bool FrameLengthFits(const PitchVad& vad) {
    return (vad.fs_kHz == 8 || vad.fs_kHz == 12 || vad.fs_kHz == 16) &&
           (vad.framelen == 10 * vad.fs_kHz || vad.framelen == 20 * vad.fs_kHz);
}

}  // namespace pitch_vad_detail

using namespace pitch_vad_detail;

int32_t pitch_vad_init(PitchVad* vad) {
    if (vad == nullptr) {
        APM_LOG(kVadLogSource, "pitch_vad_init: null record\n");
        return -1;
    }
    const int32_t framelen = vad->framelen;
    const int32_t fs = vad->fs_kHz;
    std::memset(vad, 0, sizeof(*vad));
    vad->framelen = framelen;
    vad->fs_kHz = fs;
    for (int b = 0; b < kPitchVadBands; ++b) {
        vad->noiselevelbias[b] = std::max(kNoiseLevelsBias / (b + 1), 1);
        vad->nl[b] = 100 * vad->noiselevelbias[b];
        vad->inv_nl[b] = INT32_MAX / vad->nl[b];
        vad->nrgratiosmth_q8[b] = 100 * 256;
    }
    vad->counter = 15;
    return 0;
}

int32_t pitch_vad_proc(PitchVad* vad, const int16_t* frame) {
    if (vad == nullptr || frame == nullptr || !FrameLengthFits(*vad)) {
        APM_LOG(kVadLogSource,
                "pitch_vad_proc: refused (record %p, frame %p, %d samples at %d kHz)\n",
                static_cast<void*>(vad), static_cast<const void*>(frame), vad ? vad->framelen : 0,
                vad ? vad->fs_kHz : 0);
        return -1;
    }
    const int len = vad->framelen;
    const int dec1 = len >> 1;
    const int dec2 = len >> 2;
    int dec = len >> 3;
    // [0-1 kHz | scratch | 1-2 kHz | 2-4 kHz | 4-8 kHz]
    int offset[kPitchVadBands];
    // The layout takes 5/4 of the frame, 400 samples for the longest one, which is exactly the
    // size of x. With 160 samples the bands start at 0, 60, 80 and 120.
    offset[0] = 0;
    offset[1] = dec + dec2;
    offset[2] = offset[1] + dec;
    offset[3] = offset[2] + dec2;
    int16_t x[kMaxFrame + kMaxFrame / 4];
    AnaFiltBank1(frame, vad->anastate, x, &x[offset[3]], len);
    AnaFiltBank1(x, vad->anastate1, x, &x[offset[2]], dec1);
    AnaFiltBank1(x, vad->anastate2, x, &x[offset[1]], dec2);

    // Differentiator on the lowest band.
    x[dec - 1] = static_cast<int16_t>(x[dec - 1] >> 1);
    const int16_t hp_next = x[dec - 1];
    for (int i = dec - 1; i > 0; --i) {
        x[i - 1] = static_cast<int16_t>(x[i - 1] >> 1);
        x[i] = static_cast<int16_t>(x[i] - x[i - 1]);
    }
    x[0] = static_cast<int16_t>(x[0] - vad->hpstate);
    vad->hpstate = hp_next;

    int32_t xnrg[kPitchVadBands];
    for (int b = 0; b < kPitchVadBands; ++b) {
        dec = len >> std::min(kPitchVadBands - b, kPitchVadBands - 1);
        const int sub = dec >> 2;
        int at = 0;
        // Starts from the previous frame's last subframe, which counted half there and counts in
        // full here.
        xnrg[b] = vad->xnrgsubfr[b];
        int32_t sum = 0;
        for (int s = 0; s < 4; ++s) {
            sum = 0;
            for (int i = 0; i < sub; ++i) {
                // The shift bounds v * v by 2^24, so a sum over at most 40 samples fits 32 bits.
                const int32_t v = x[offset[b] + i + at] >> 3;
                sum += v * v;
            }
            // The last subframe is look-ahead and counts half.
            xnrg[b] = AddPosSat32(xnrg[b], s < 3 ? sum : sum >> 1);
            at += sub;
        }
        vad->xnrgsubfr[b] = sum;
    }

    UpdateNoiseLevels(xnrg, vad);

    int32_t sumsq = 0;
    int32_t tilt = 0;
    int32_t ratio_q8[kPitchVadBands];
    for (int b = 0; b < kPitchVadBands; ++b) {
        int32_t speech = xnrg[b] - vad->nl[b];
        if (speech > 0) {
            if ((xnrg[b] & 0xFF800000) == 0) {
                ratio_q8[b] = (xnrg[b] << 8) / (vad->nl[b] + 1);
            } else {
                ratio_q8[b] = xnrg[b] / ((vad->nl[b] >> 8) + 1);
            }
            int32_t snr_q7 = Lin2Log(ratio_q8[b]) - 8 * 128;
            sumsq += Smulbb(snr_q7, snr_q7);
            // Weak excess counts less, in the tilt alone: the weight is about sqrt(speech) / 1024,
            // one half at 2^18.
            if (speech < (1 << 20)) snr_q7 = Smulwb(SqrtApprox(speech) << 6, snr_q7);
            tilt = Smlawb(tilt, kTiltWeights[b], snr_q7);
        } else {
            ratio_q8[b] = 256;
        }
    }
    sumsq /= kPitchVadBands;
    // A doubling of energy is about 3 dB. A ratio near 4 in all bands gives a root of 256, times 3
    // is 768, or 6 dB in Q7.
    const int32_t snr_db_q7 = static_cast<int16_t>(3 * SqrtApprox(sumsq));
    int32_t sa_q15 = SigmQ15(Smulwb(kSnrFactorQ16, snr_db_q7) - kNegativeOffsetQ5);
    vad->tilt_q15 = (SigmQ15(tilt) - 16384) * 2;

    int32_t speech_nrg = 0;
    for (int b = 0; b < kPitchVadBands; ++b) speech_nrg += (b + 1) * ((xnrg[b] - vad->nl[b]) >> 4);
    if (len == 20 * vad->fs_kHz) speech_nrg >>= 1;
    // Little energy above the noise reduces the activity: 4096 leaves (32768 + 16384) / 65536 =
    // 0.75 of it, and none leaves half.
    if (speech_nrg <= 0) {
        sa_q15 >>= 1;
    } else if (speech_nrg < 16384) {
        speech_nrg = SqrtApprox(speech_nrg << 16);
        sa_q15 = Smulwb(32768 + speech_nrg, sa_q15);
    }
    vad->activity_q8 = std::min(sa_q15 >> 7, 255);

    // The rate follows the squared activity, so the ratios hardly move in pauses; full activity in
    // a 10 ms frame gives 511 / 65536.
    int32_t smooth_q16 = Smulwb(kSnrSmoothQ18, Smulwb(sa_q15, sa_q15));
    if (len == 10 * vad->fs_kHz) smooth_q16 >>= 1;
    for (int b = 0; b < kPitchVadBands; ++b) {
        vad->nrgratiosmth_q8[b] =
            Smlawb(vad->nrgratiosmth_q8[b], ratio_q8[b] - vad->nrgratiosmth_q8[b], smooth_q16);
        const int32_t snr_q7 = 3 * (Lin2Log(vad->nrgratiosmth_q8[b]) - 8 * 128);
        // Centred at 16 dB, with one sigmoid unit per 4 dB.
        vad->band_quality_q15[b] = SigmQ15((snr_q7 - 16 * 128) >> 4);
    }
    return 0;
}

}  // namespace zanfo_apm
