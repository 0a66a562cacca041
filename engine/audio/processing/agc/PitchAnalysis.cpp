// Pitch analysis: history, whitening and the three-stage lag search. The search follows the
// floating-point pitch analysis of the speech codec of RFC 6716, for 10 ms frames (two 5 ms
// subframes); the halvings to 8 and 4 kHz stay in floating point.
#include "engine/audio/processing/agc/PitchAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {
namespace pitch_analysis_detail {

// Keeps a running history of 160-sample frames, removes its short-term spectrum and searches what
// is left for the lag at which it best repeats. pitch_analysis_proc drives the path:
// pitch_vad_proc runs first because its activity and tilt set a search threshold, then come the
// history shift, Whiten and the core search, whose lag feeds a hysteresis over the mode flag. The
// record carries lag, correlation and voicing into the next frame, so frames must arrive in order,
// after pitch_analysis_init. Within the search, coarse stages pass a few candidate lags on to
// finer ones.
constexpr const char* kPitchLogSource = "zanfo_agc";

constexpr int kSubframes = 2;
constexpr int kSubfrMs = 5;
constexpr int kLtpMemMs = 20;
constexpr int kMinLagMs = 2;
constexpr int kMaxLagMs = 18;
constexpr int kMaxLag = kMaxLagMs * 16;
// At most 8 candidates leave stage 1 and each widens to three neighbouring lags, so 24 entries are
// enough; more candidates need a larger array.
constexpr int kDSearchLength = 24;
constexpr int kStage3Lags = 5;
constexpr int kStage2Cbks = 3;
constexpr int kStage3Cbks = 12;
constexpr int kScratchSize = 22;
constexpr float kShortLagBias = 0.2f;
constexpr float kPrevLagBias = 0.2f;
constexpr float kFlatContourBias = 0.05f;

// Contour codebooks and lag ranges for 10 ms frames, per subframe.
constexpr int8_t kCbLagsStage2[kSubframes][kStage2Cbks] = {{0, 1, 0}, {0, 0, 1}};
// A column is one contour, the offset of each subframe from the common lag. Column 3 turns a lag
// of 100 into 99 then 101; column 0 keeps it flat.
constexpr int8_t kCbLagsStage3[kSubframes][kStage3Cbks] = {
    {0, 0, 1, -1, 1, -1, 2, -2, 2, -2, 3, -3}, {0, 1, 0, 1, -1, 2, -1, 2, -2, 3, -2, 3}};
// The offsets a subframe needs: its codebook row plus the 0 to 4 steps of the lag loop. The first
// row spans -3 to 3, hence -3 to 7.
constexpr int8_t kLagRangeStage3[kSubframes][2] = {{-3, 7}, {-2, 7}};
// The range checks of both searches read the first subframe's row of the 20 ms codebooks.
constexpr int8_t kCbLagsStage2Row0[kStage2Cbks] = {0, 2, -1};
constexpr int8_t kCbLagsStage3Row0[kStage3Cbks] = {0, 0, 1, -1, 0, 1, -1, 0, -1, 1, -2, 2};

constexpr int kFrameLength = (kLtpMemMs + kSubframes * kSubfrMs) * 16;  // 480
constexpr int kFrameLength8 = kFrameLength / 2;
constexpr int kFrameLength4 = kFrameLength / 4;

// The whitening span: 320 samples of memory, the 160-sample frame and 32 of look-ahead.
constexpr int kSpanStart = 160;
constexpr int kSpanLength = 512;
// The window covers 448 to 671, 32 samples more on either side than the analysed frame at 480 to
// 639, so the tapers stay outside that frame.
constexpr int kWindowStart = 448;
constexpr int kWindowLength = 224;
constexpr int kTaperLength = 32;
constexpr int kLpcOrder = 10;

double Energy(const float* x, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += double{x[i]} * x[i];
    return s;
}

double InnerProduct(const float* a, const float* b, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += double{a[i]} * b[i];
    return s;
}

// xcorr[i] = sum_j x[j] * y[i + j].
void PitchXcorr(const float* x, const float* y, float* xcorr, int len, int count) {
    for (int i = 0; i < count; ++i) xcorr[i] = static_cast<float>(InnerProduct(x, y + i, len));
}

float Log2f(float x) {
    return 3.32192809488736f * std::log10(x);
}

// Halves the rate of n samples with two first-order all-pass sections, state starting at zero.
void Down2(const float* in, float* out, int n) {
    // Even and odd samples pass through separate all-pass sections and are averaged. A constant
    // input comes out unchanged once the states settle.
    double s0 = 0.0;
    double s1 = 0.0;
    for (int k = 0; k < n / 2; ++k) {
        const double a = in[2 * k] / 32768.0;
        const double b = in[2 * k + 1] / 32768.0;
        double y = a - s0;
        double x = y + (-0.39256287) * y;
        double o = s0 + x;
        s0 = a + x;
        y = b - s1;
        x = 0.15063477 * y;
        o += s1 + x;
        s1 = b + x;
        out[k] = static_cast<float>(o * 32768.0 * 0.5);
    }
}

// The first K entries of a sorted decreasingly, with their original indices.
void InsertionSortDecreasing(float* a, int* idx, int L, int K) {
    // Strict comparisons keep the lower index first among equal values. Needs 1 <= K <= L.
    for (int i = 0; i < K; ++i) idx[i] = i;
    for (int i = 1; i < K; ++i) {
        const float v = a[i];
        int j = i - 1;
        for (; j >= 0 && v > a[j]; --j) {
            a[j + 1] = a[j];
            idx[j + 1] = idx[j];
        }
        a[j + 1] = v;
        idx[j + 1] = i;
    }
    // The tail is compared with the smallest kept value, which drops out when beaten; entries past
    // K are never rewritten.
    for (int i = K; i < L; ++i) {
        const float v = a[i];
        if (v > a[K - 1]) {
            int j = K - 2;
            for (; j >= 0 && v > a[j]; --j) {
                a[j + 1] = a[j];
                idx[j + 1] = idx[j];
            }
            a[j + 1] = v;
            idx[j + 1] = i;
        }
    }
}

using Stage3Array = float[kSubframes][kStage3Cbks][kStage3Lags];

// Fills out[k][i][j] with the correlation of subframe k at lag start_lag + contour offset + j.
// Each distinct lag is computed once and copied to the contours that share it, at most 11 inner
// products per subframe.
void CalcCorrStage3(Stage3Array& out, const float* frame, int start_lag, int sf_length) {
    const float* target = frame + sf_length * 4;
    for (int k = 0; k < kSubframes; ++k) {
        const int lo = kLagRangeStage3[k][0];
        const int hi = kLagRangeStage3[k][1];
        float xcorr[kScratchSize];
        float scratch[kScratchSize];
        PitchXcorr(target, target - start_lag - hi, xcorr, sf_length, hi - lo + 1);
        int n = 0;
        // PitchXcorr starts at the longest lag, so the order is reversed here: scratch[0] belongs
        // to lag start_lag + lo.
        for (int j = lo; j <= hi; ++j) scratch[n++] = xcorr[hi - j];
        for (int i = 0; i < kStage3Cbks; ++i) {
            const int idx = kCbLagsStage3[k][i] - lo;
            for (int j = 0; j < kStage3Lags; ++j) out[k][i][j] = scratch[idx + j];
        }
        target += sf_length;
    }
}

void CalcEnergyStage3(Stage3Array& out, const float* frame, int start_lag, int sf_length) {
    const float* target = frame + sf_length * 4;
    for (int k = 0; k < kSubframes; ++k) {
        const int lo = kLagRangeStage3[k][0];
        const int hi = kLagRangeStage3[k][1];
        const float* basis = target - (start_lag + lo);
        double energy = Energy(basis, sf_length) + 1e-3;
        float scratch[kScratchSize];
        scratch[0] = static_cast<float>(energy);
        // One lag further back drops the segment's last sample and takes in one before its start,
        // sparing a full sum. With 80 samples, step 1 removes basis[79] and adds basis[-1].
        for (int i = 1; i < hi - lo + 1; ++i) {
            energy -= double{basis[sf_length - i]} * basis[sf_length - i];
            energy += double{basis[-i]} * basis[-i];
            scratch[i] = static_cast<float>(energy);
        }
        for (int i = 0; i < kStage3Cbks; ++i) {
            const int idx = kCbLagsStage3[k][i] - lo;
            for (int j = 0; j < kStage3Lags; ++j) out[k][i][j] = scratch[idx + j];
        }
        target += sf_length;
    }
}

int32_t Unvoiced(int32_t* lags, int16_t* lagIndex, int32_t* contour, float* corr) {
    std::fill(lags, lags + 4, 0);
    *corr = 0.0f;
    *lagIndex = 0;
    *contour = 0;
    return 1;
}

// The sine taper of the codec: rising (win_type 1) or falling (2), length a multiple of 4.
void ApplySineWindow(float* out, const float* in, int win_type, int length) {
    // The sine comes from a recursion: next = 2cos(freq) * current - previous, with 2cos(freq)
    // approximated by 2 - freq * freq. Length 32 gives freq 0.0952, so a rising taper starts with
    // weights 0.0476 and 0.0952.
    const float freq = 3.14159265358979f / static_cast<float>(length + 1);
    const float c = 2.0f - freq * freq;
    float s0 = 0.0f;
    float s1 = freq;
    if (win_type == 2) {
        s0 = 1.0f;
        s1 = 0.5f * c;
    }
    for (int k = 0; k < length; k += 4) {
        out[k] = in[k] * 0.5f * (s0 + s1);
        out[k + 1] = in[k + 1] * s1;
        s0 = c * s1 - s0;
        out[k + 2] = in[k + 2] * 0.5f * (s1 + s0);
        out[k + 3] = in[k + 3] * s0;
        s1 = c * s0 - s1;
    }
}

// The whitened (LPC residual) span of the history copy into r[0..511].
void Whiten(const float* copy, float* r) {
    const float* s = copy + kSpanStart;
    float win[kWindowLength];
    const float* w = copy + kWindowStart;
    ApplySineWindow(win, w, 1, kTaperLength);
    std::memcpy(win + kTaperLength, w + kTaperLength,
                sizeof(float) * (kWindowLength - 2 * kTaperLength));
    const int tail = kWindowLength - kTaperLength;
    ApplySineWindow(win + tail, w + tail, 2, kTaperLength);

    float autocorr[kLpcOrder + 1];
    for (int k = 0; k <= kLpcOrder; ++k) {
        autocorr[k] = static_cast<float>(InnerProduct(win, win + k, kWindowLength - k));
    }
    // Raises the zero-lag term by 0.1 percent plus 1 to keep the recursion well conditioned.
    // Silence leaves 1 against zeros, so all coefficients become 0.
    autocorr[0] += autocorr[0] * 1e-3f + 1.0f;

    // Schur recursion to reflection coefficients.
    double c[kLpcOrder + 1][2];
    for (int k = 0; k <= kLpcOrder; ++k) c[k][0] = c[k][1] = autocorr[k];
    float rc[kLpcOrder];
    // c[0][1] is the prediction error energy left after k steps, the divisor for the next
    // coefficient.
    for (int k = 0; k < kLpcOrder; ++k) {
        const double rtmp = -c[k + 1][0] / std::max(c[0][1], 1e-9);
        rc[k] = static_cast<float>(rtmp);
        for (int n = 0; n < kLpcOrder - k; ++n) {
            const double c1 = c[n + k + 1][0];
            const double c2 = c[n][1];
            c[n + k + 1][0] = c1 + c2 * rtmp;
            c[n][1] = c2 + c1 * rtmp;
        }
    }
    // Reflection to prediction coefficients, then bandwidth expansion by 0.99.
    float a[kLpcOrder] = {};
    for (int k = 0; k < kLpcOrder; ++k) {
        const float rck = rc[k];
        // Mirrored pairs are updated from saved copies, since each needs the other's old value.
        // For odd k the middle coefficient pairs with itself and is written twice with the same
        // result.
        for (int n = 0; n < (k + 1) >> 1; ++n) {
            const float t1 = a[n];
            const float t2 = a[k - n - 1];
            a[n] = t1 + t2 * rck;
            a[k - n - 1] = t2 + t1 * rck;
        }
        a[k] = -rck;
    }
    float chirp = 0.99f;
    for (int i = 0; i < kLpcOrder; ++i) {
        a[i] *= chirp;
        chirp *= 0.99f;
    }
    // The predictor looks ten samples back, so the first ten outputs are 0 and filtering starts at
    // the eleventh.
    std::fill(r, r + kLpcOrder, 0.0f);
    for (int i = kLpcOrder; i < kSpanLength; ++i) {
        float pred = 0.0f;
        for (int j = 0; j < kLpcOrder; ++j) pred += a[j] * s[i - j - 1];
        r[i] = s[i] - pred;
    }
}

}  // namespace pitch_analysis_detail

using namespace pitch_analysis_detail;

// Reads 480 samples, 320 of them memory. corr is input as well as output: stage 2 uses the
// previous frame's correlation before overwriting it. A voiced result writes lags[0] and lags[1]
// and leaves the other two alone.
int32_t ZanfoApm_silk_pitch_analysis_core_FLP(const float* frame, int32_t* lags, int16_t* lagIndex,
                                              int32_t* contour, float* corr, int32_t prev_lag,
                                              float search_thres1, float search_thres2,
                                              int32_t Fs_kHz, int32_t complexity,
                                              int32_t nb_subfr) {
    if (frame == nullptr || lags == nullptr || lagIndex == nullptr || contour == nullptr ||
        corr == nullptr) {
        APM_LOG(kPitchLogSource, "pitch core: null pointer\n");
        return 1;
    }
    // The range tests are negated so that a NaN threshold is refused as well.
    if (Fs_kHz != 16 || nb_subfr != kSubframes || complexity < 0 || complexity > 2 ||
        !(search_thres1 >= 0.0f && search_thres1 <= 1.0f) ||
        !(search_thres2 >= 0.0f && search_thres2 <= 1.0f)) {
        APM_LOG(kPitchLogSource, "pitch core: unsupported (%d kHz, %d subframes, complexity %d)\n",
                Fs_kHz, nb_subfr, complexity);
        return Unvoiced(lags, lagIndex, contour, corr);
    }
    constexpr int sf_length = kSubfrMs * 16;
    constexpr int sf_length_8 = kSubfrMs * 8;
    constexpr int min_lag = kMinLagMs * 16;
    constexpr int min_lag_8 = kMinLagMs * 8;
    constexpr int min_lag_4 = kMinLagMs * 4;
    constexpr int max_lag = kMaxLagMs * 16 - 1;
    constexpr int max_lag_8 = kMaxLagMs * 8 - 1;
    constexpr int max_lag_4 = kMaxLagMs * 4;

    float frame8[kFrameLength8];
    float frame4[kFrameLength4];
    Down2(frame, frame8, kFrameLength);
    Down2(frame8, frame4, kFrameLength8);
    // Adds the preceding sample as a light low-pass. Running from the end keeps frame4[i - 1]
    // unfiltered when it is read. Samples 2.9 then 3.7 give trunc(3 + 2.9) = 5.
    for (int i = kFrameLength4 - 1; i > 0; --i) {
        const float v = std::clamp(std::trunc(frame4[i]) + frame4[i - 1], -32768.0f, 32767.0f);
        frame4[i] = std::trunc(v);
    }

    // Stage 1 at 4 kHz: normalised correlation over the lag range, biased to short lags.
    float C[kSubframes][(kMaxLag >> 1) + 5] = {};
    {
        const float* target = &frame4[sf_length_8 * 2];
        const float* basis = target - min_lag_4;
        float xcorr[max_lag_4 - min_lag_4 + 1];
        PitchXcorr(target, target - max_lag_4, xcorr, sf_length_8, max_lag_4 - min_lag_4 + 1);
        double cross = xcorr[max_lag_4 - min_lag_4];
        // 2 * cross over the summed energies cannot exceed 1. The added 160000 pulls weak signals
        // down: two identical segments of energy 160000 score 320000 / 480000 = 0.67.
        double normalizer =
            Energy(target, sf_length_8) + Energy(basis, sf_length_8) + sf_length_8 * 4000.0;
        C[0][min_lag_4] += static_cast<float>(2 * cross / normalizer);
        // xcorr runs from lag 72 down to 8, hence the mirrored index. The normaliser slides with
        // basis, gaining its new first sample and losing the one that left.
        for (int d = min_lag_4 + 1; d <= max_lag_4; ++d) {
            --basis;
            cross = xcorr[max_lag_4 - d];
            normalizer +=
                double{basis[0]} * basis[0] - double{basis[sf_length_8]} * basis[sf_length_8];
            C[0][d] += static_cast<float>(2 * cross / normalizer);
        }
    }
    // Takes off 0.2 percent at lag 8 and 1.8 percent at lag 72, enough to favour the shorter of
    // two nearly equal peaks.
    for (int i = max_lag_4; i >= min_lag_4; --i)
        C[0][i] -= C[0][i] * static_cast<float>(i) / 4096.0f;

    int length_d_srch = 4 + 2 * complexity;
    int d_srch[kDSearchLength];
    // Sorts the scores in place, so C[0] is now ordered by rank and the lags live in d_srch.
    InsertionSortDecreasing(&C[0][min_lag_4], d_srch, max_lag_4 - min_lag_4 + 1, length_d_srch);
    const float cmax = C[0][min_lag_4];
    if (!(cmax >= 0.2f)) return Unvoiced(lags, lagIndex, contour, corr);

    // Scores fall with rank, so the first one at or below the threshold ends the list. Survivors
    // become 8 kHz lags: index 12 is lag 20 at 4 kHz, so 40 here.
    const float threshold = search_thres1 * cmax;
    for (int i = 0; i < length_d_srch; ++i) {
        if (C[0][min_lag_4 + i] > threshold) {
            d_srch[i] = (d_srch[i] + min_lag_4) * 2;
        } else {
            length_d_srch = i;
            break;
        }
    }

    int16_t d_comp[(kMaxLag >> 1) + 5];
    // Clearing starts 5 below the shortest lag because the widening passes read up to three
    // entries under it.
    for (int i = min_lag_8 - 5; i < max_lag_8 + 5; ++i) d_comp[i] = 0;
    for (int i = 0; i < length_d_srch; ++i) d_comp[d_srch[i]] = 1;
    // Spreads each mark up by two; going downwards reads entries not yet widened. Candidate 40
    // marks 40 to 42, which the shifted read below turns into search lags 39 to 41.
    for (int i = max_lag_8 + 3; i >= min_lag_8; --i) {
        d_comp[i] = static_cast<int16_t>(d_comp[i] + d_comp[i - 1] + d_comp[i - 2]);
    }
    length_d_srch = 0;
    for (int i = min_lag_8; i < max_lag_8 + 1; ++i) {
        if (d_comp[i + 1] > 0) d_srch[length_d_srch++] = i;
    }
    // A second spread by three marks 40 to 45 in that example, stored as lags 38 to 43. This
    // covers the search lags plus the contour offsets of 0 and 1, so stage 2 has a computed score
    // for them.
    for (int i = max_lag_8 + 3; i >= min_lag_8; --i) {
        d_comp[i] = static_cast<int16_t>(d_comp[i] + d_comp[i - 1] + d_comp[i - 2] + d_comp[i - 3]);
    }
    int length_d_comp = 0;
    for (int i = min_lag_8; i < max_lag_8 + 4; ++i) {
        // The list is packed into the same array; the write position stays at least 16 behind the
        // read position, so no unread mark is lost.
        if (d_comp[i] > 0) d_comp[length_d_comp++] = static_cast<int16_t>(i - 2);
    }

    // Stage 2 at 8 kHz around the candidates, with the contour codebook.
    std::memset(C, 0, sizeof(C));
    {
        const float* target = &frame8[kLtpMemMs * 8];
        for (int k = 0; k < kSubframes; ++k) {
            const double energy_target = Energy(target, sf_length_8) + 1.0;
            for (int j = 0; j < length_d_comp; ++j) {
                const int d = d_comp[j];
                const float* basis = target - d;
                const double cross = InnerProduct(basis, target, sf_length_8);
                if (cross > 0.0) {
                    const double energy = Energy(basis, sf_length_8);
                    C[k][d] = static_cast<float>(2 * cross / (energy + energy_target));
                } else {
                    C[k][d] = 0.0f;
                }
            }
            target += sf_length_8;
        }
    }

    float ccmax = 0.0f;
    float ccmax_b = -1000.0f;
    int cbimax = 0;
    int lag = -1;
    float prev_lag_log2 = 0.0f;
    if (prev_lag > 0) {
        prev_lag >>= 1;
        prev_lag_log2 = prev_lag > 0 ? Log2f(static_cast<float>(prev_lag)) : 0.0f;
    }
    for (int k = 0; k < length_d_srch; ++k) {
        const int d = d_srch[k];
        float cc[kStage2Cbks];
        // A contour's score sums both subframes and can reach 2, which is why the threshold and
        // biases below are scaled by kSubframes.
        for (int j = 0; j < kStage2Cbks; ++j) {
            cc[j] = 0.0f;
            for (int i = 0; i < kSubframes; ++i) cc[j] += C[i][d + kCbLagsStage2[i][j]];
        }
        float ccmax_new = -1000.0f;
        int cbimax_new = 0;
        for (int i = 0; i < kStage2Cbks; ++i) {
            if (cc[i] > ccmax_new) {
                ccmax_new = cc[i];
                cbimax_new = i;
            }
        }
        const float lag_log2 = Log2f(static_cast<float>(d));
        // An octave costs 0.4: lag 80 must beat lag 40 by more than that in summed correlation.
        float ccmax_new_b = ccmax_new - kShortLagBias * kSubframes * lag_log2;
        // The squared distance in octaves saturates, so a jump from the previous lag costs less
        // than 0.4 * corr. One octave gives delta 1 and costs 0.267 * corr.
        if (prev_lag > 0) {
            float delta = lag_log2 - prev_lag_log2;
            delta *= delta;
            ccmax_new_b -= kPrevLagBias * kSubframes * (*corr) * delta / (delta + 0.5f);
        }
        // Candidates are ranked by the biased score, but voicing is tested on the unbiased one.
        if (ccmax_new_b > ccmax_b && ccmax_new > kSubframes * search_thres2 &&
            kCbLagsStage2Row0[cbimax_new] <= min_lag_8) {
            ccmax_b = ccmax_new_b;
            ccmax = ccmax_new;
            lag = d;
            cbimax = cbimax_new;
        }
    }
    if (lag == -1) return Unvoiced(lags, lagIndex, contour, corr);
    *corr = ccmax / kSubframes;

    // Stage 3 at 16 kHz around twice the stage-2 lag, with the finer contour codebook.
    lag = std::clamp(lag * 2, min_lag, max_lag);
    // At most 5 lags, matching kStage3Lags; fewer remain at the ends of the range, as at lag 32,
    // where 32 to 34 are tried.
    const int start_lag = std::max(lag - 2, min_lag);
    const int end_lag = std::min(lag + 2, max_lag);
    int lag_new = lag;
    cbimax = 0;
    ccmax = -1000.0f;
    float cross3[kSubframes][kStage3Cbks][kStage3Lags];
    float energy3[kSubframes][kStage3Cbks][kStage3Lags];
    CalcCorrStage3(cross3, frame, start_lag, sf_length);
    CalcEnergyStage3(energy3, frame, start_lag, sf_length);
    // Lower contour indices win near-ties. At lag 32, index 11 loses 0.05 / 32 * 11, about 1.7
    // percent.
    const float contour_bias = kFlatContourBias / static_cast<float>(lag);
    const double energy_target = Energy(&frame[kLtpMemMs * 16], kSubframes * sf_length) + 1.0;
    int lag_counter = 0;
    for (int d = start_lag; d <= end_lag; ++d) {
        for (int j = 0; j < kStage3Cbks; ++j) {
            double cross = 0.0;
            double energy = energy_target;
            for (int k = 0; k < kSubframes; ++k) {
                cross += cross3[k][j][lag_counter];
                energy += energy3[k][j][lag_counter];
            }
            // A score of 0 still beats the initial -1000, so a lag is picked even when nothing
            // correlates; the frame stays voiced and corr keeps its stage 2 value.
            float ccmax_new = 0.0f;
            if (cross > 0.0) {
                ccmax_new = static_cast<float>(2 * cross / energy);
                ccmax_new *= 1.0f - contour_bias * static_cast<float>(j);
            }
            if (ccmax_new > ccmax && d + kCbLagsStage3Row0[j] <= max_lag) {
                ccmax = ccmax_new;
                lag_new = d;
                cbimax = j;
            }
        }
        ++lag_counter;
    }
    for (int k = 0; k < kSubframes; ++k) {
        lags[k] = std::clamp(lag_new + kCbLagsStage3[k][cbimax], min_lag, kMaxLagMs * 16);
    }
    *lagIndex = static_cast<int16_t>(lag_new - min_lag);
    *contour = cbimax;
    return 0;
}

int32_t pitch_analysis_init(PitchAnalysis* pa) {
    if (pa == nullptr) {
        APM_LOG(kPitchLogSource, "pitch_analysis_init: null record\n");
        return -1;
    }
    // The flag is read before anything is cleared, so a new record must come in with it at 0.
    if (pa->initialized != 0) return 0;
    std::memset(pa, 0, sizeof(*pa));
    pa->initialized = 1;
    pa->Fs_kHz = 16;
    pa->unvoiced = 1;
    // Set before pitch_vad_init, which clears its record but carries these two across.
    pa->vad.framelen = kPitchFrame;
    pa->vad.fs_kHz = 16;
    pitch_vad_init(&pa->vad);
    return 0;
}

int32_t pitch_analysis_proc(const int16_t* frame, float* lag_ms, PitchAnalysis* pa) {
    if (frame == nullptr || lag_ms == nullptr || pa == nullptr || pa->initialized == 0) {
        APM_LOG(kPitchLogSource, "pitch_analysis_proc: refused (frame %p, lag %p, record %p%s)\n",
                static_cast<const void*>(frame), static_cast<void*>(lag_ms), static_cast<void*>(pa),
                pa != nullptr && pa->initialized == 0 ? ", not initialised" : "");
        return -1;
    }
    if (pa->vad.framelen != kPitchFrame || pa->vad.fs_kHz != 16) {
        APM_LOG(kPitchLogSource,
                "pitch_analysis_proc: frames of %d samples at %d kHz, not 160 at 16\n",
                pa->vad.framelen, pa->vad.fs_kHz);
        return -1;
    }
    if (pitch_vad_proc(&pa->vad, frame) != 0) return -1;

    // Activity, positive tilt and a voiced predecessor lower the threshold. Activity 255, tilt 0
    // and a voiced previous frame give 0.596 - 0.0996 - 0.15 = 0.346.
    float t = 0.596f - 0.1f * static_cast<float>(pa->vad.activity_q8) / 256.0f -
              0.15f * static_cast<float>(1 - pa->unvoiced) -
              0.1f * static_cast<float>(pa->vad.tilt_q15) / 32768.0f;
    t = std::clamp(t, 0.0f, 1.0f);

    // Shift the history by one frame; the newest frame lands at 560..719.
    float copy[kPitchHistory];
    // The last 160 of these values are the old zero tail, overwritten next. The analysed frame
    // sits at 480 to 639, so the result trails the newest sample by 80 samples, 5 ms.
    std::memcpy(copy, pa->history + kPitchFrame, sizeof(float) * 720);
    for (int i = 0; i < kPitchFrame; ++i) copy[560 + i] = frame[i];
    std::fill(copy + 720, copy + kPitchHistory, 0.0f);
    std::memcpy(pa->history, copy, sizeof(copy));

    float residual[kSpanLength];
    Whiten(copy, residual);

    // The previous lag is the last subframe's lag of the previous frame, 0 after an unvoiced one.
    const int32_t prev_lag = pa->unvoiced != 0 ? 0 : pa->lags[kSubframes - 1];
    int16_t lag_index = 0;
    pa->unvoiced = ZanfoApm_silk_pitch_analysis_core_FLP(residual, pa->lags, &lag_index,
                                                         &pa->contour, &pa->corr, prev_lag,
                                                         48497.0f / 65536.0f, t, 16, 2, kSubframes);
    *lag_ms = static_cast<float>(pa->lags[0]) * 0.0625f;

    // 60 samples are 3.75 ms, a pitch of about 267 Hz or lower. Unvoiced frames have lag 0 and do
    // not count.
    const int32_t low = std::abs(pa->lags[0]) >= 60;
    if (pa->voicedmode == 0) {
        if (!low) {
            pa->modecount = 0;
            return 0;
        }
        // The fifth low frame turns the mode on. Other frames leave the count alone, so the five
        // need not be consecutive.
        if (pa->lowpitchcount++ >= 4) {
            pa->voicedmode = 1;
            pa->modecount = 0;
            return 1;
        }
        return 0;
    }
    // The mode holds for 50 frames and the next one decides whether it stays, without counting its
    // own pitch. The first period starts with the 5 triggering frames counted, so 26 more reach
    // 31; later periods start from 0.
    if (pa->modecount++ > 49) {
        pa->voicedmode = pa->lowpitchcount >= 31 ? 1 : 0;
        pa->modecount = 0;
        pa->lowpitchcount = 0;
        return pa->voicedmode;
    }
    if (low) ++pa->lowpitchcount;
    return 1;
}

}  // namespace zanfo_apm
