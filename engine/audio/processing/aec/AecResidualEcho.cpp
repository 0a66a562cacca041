/*
 * Estimates per bin how much echo power is left in the linear canceller's output. Each block
 * builds a reference from the echo estimate and the far signal, compares its spectrum with near
 * and output, and turns coherence and return loss into a limit L; LimitResidual converts L into
 * residual power, which later steps raise or replace. Nearly all records live in the estimator
 * state and move by one smoothing step per call, so the estimate has to run once per block and in
 * step order. The far activity must be tracked before the reference is chosen, and the decaying
 * maximum follows the double-talk decision.
 */
#include "engine/audio/processing/aec/AecResidualEcho.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/SpeexEchoState.h"

namespace zanfo_apm {

namespace aec_residual_echo_detail {

constexpr const char* kSource = "mdf";
constexpr int32_t kN = kSpeexEchoFrame;
constexpr int32_t kW = kSpeexEchoWindow;
constexpr int32_t kBins = kSpeexEchoBins;
constexpr float kSmooth = 0.9f;
constexpr float kBeta = 1.0f - 0.9f;  // 0.100000024 in single precision
constexpr float kFarActiveDb = -28.0f;
constexpr int32_t kFarOnsetBlocks = 9;
constexpr float kBurstThreshold = 200.0f;
// The hold is reloaded with this value by each loud block and runs down by one per block in
// ReferenceBlock.
constexpr int32_t kBurstHoldBlocks = 62;
constexpr int32_t kForcedLimitBlocks = 250;
constexpr int32_t kNearCountMax = 20;
// 2^30 is 32768 squared, so a power of one full-scale 16-bit sample squared comes out as 0 dB.
constexpr float kInvFullScalePower = 1.0f / 1073741824.0f;  // 2^-30

// Real and imaginary part of bin k of a packed spectrum of W points.
inline float Re(const float* X, int32_t k) {
    // Bin 0 and bin N have one real value each, at the two ends of the array; between them bin k
    // takes slots 2k - 1 and 2k, so bin 3 is X[5] and X[6].
    if (k == 0) return X[0];
    if (k == kN) return X[kW - 1];
    return X[2 * k - 1];
}
inline float Im(const float* X, int32_t k) {
    return (k == 0 || k == kN) ? 0.0f : X[2 * k];
}

// |sum a b| / sqrt(sum a^2 * sum b^2) over n samples; an energy of 0 counts as 1.
float Correlation(const float* a, const float* b, int32_t n) {
    // The sums run in double because W products of 16-bit sized samples outgrow the precision of a
    // float. If one input is silent the cross sum is 0 too, so the result is 0 and not NaN.
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    if (aa == 0.0) aa = 1.0;
    if (bb == 0.0) bb = 1.0;
    return static_cast<float>(std::fabs(ab) / std::sqrt(aa * bb));
}

// Low 16 bits of v truncated toward zero; out-of-range values wrap as a 32-bit integer would.
inline int16_t Low16(float v) {
    // The limits are the largest floats inside the 32-bit range; converting a float beyond it
    // would be undefined. The narrowing then keeps the low bits: 40000 becomes 40000 - 65536 =
    // -25536.
    const float limited = std::clamp(v, -2147483520.0f, 2147483520.0f);
    return static_cast<int16_t>(static_cast<int32_t>(limited));
}

// The canceller's window times `in`, transformed; `power` gets bins 0..N.
void WindowedSpectrum(SpeexEchoState* st, const float* in, float* spectrum, float* power) {
    for (int32_t i = 0; i < kW; ++i) spectrum[i] = st->window[i] * in[i];
    // The transform runs in place, with spectrum as both input and output.
    spx_fft(&st->fft, spectrum, spectrum);
    spx_fft_power(spectrum, kW, power);
}

// Smooths a power spectrum and a cross spectrum conj(A) B into the estimator's records and
// returns the mean coherence |cross|^2 / (power A * power B + 1e-10); per bin into `coherence`.
float SmoothCoherence(const float* A, const float* B, const float* powerA, const float* powerB,
                      float* psdA, float* psdB, float* crossRe, float* crossIm, float* coherence) {
    // The smoothing is what makes the measure meaningful: in a single block |conj(A) B|^2 equals
    // the product of the powers and the ratio is 1 for any pair. It falls below 1 as the phase
    // between A and B varies from block to block.
    float sum = 0.0f;
    for (int32_t k = 0; k < kBins; ++k) {
        const float ar = Re(A, k), ai = Im(A, k), br = Re(B, k), bi = Im(B, k);
        psdA[k] = kSmooth * psdA[k] + kBeta * powerA[k];
        psdB[k] = kSmooth * psdB[k] + kBeta * powerB[k];
        crossRe[k] = kSmooth * crossRe[k] + kBeta * (ar * br + ai * bi);
        crossIm[k] = kSmooth * crossIm[k] + kBeta * (ar * bi - ai * br);
        const float c2 = crossRe[k] * crossRe[k] + crossIm[k] * crossIm[k];
        coherence[k] = c2 / (psdA[k] * psdB[k] + 1e-10f);
        sum += coherence[k];
    }
    return sum / static_cast<float>(kBins);
}

inline float PowerDb(float power) {
    // The added 1e-10 puts the bottom at -100 dB, so a power of 0 gives a finite level.
    return 10.0f * std::log10(power * kInvFullScalePower + 1e-10f);
}

// The noise floor from its accumulator, kept within -40..-30 dB.
inline float FloorDb(float accumulator) {
    return std::clamp(PowerDb(accumulator), -40.0f, -30.0f);
}

// residual[k] = min(L[k], PO[k] / (PC[k] + 1e-10)) * PC[k].
void LimitResidual(const float* L, const float* PO, const float* PC, float* residual) {
    // The quotient caps the result at the output power. With PO = 8 and PC = 4, L = 1.5 gives 6,
    // while L = 5 is cut to 2 and gives 8.
    for (int32_t k = 0; k < kBins; ++k) {
        residual[k] = std::min(L[k], PO[k] / (PC[k] + 1e-10f)) * PC[k];
    }
}

// Steps 1-2: far activity from the far envelope and the level VAD of far plus echo; the
// canceller's far-burst hold. Returns the far level Lx and sets *vad.
float TrackFarActivity(SpeexEchoState* st, int32_t* vad) {
    SpeexResidualEstimatorState& est = st->estimator;
    int16_t a16[kN];
    int16_t b16[kN];
    for (int32_t i = 0; i < kN; ++i) {
        a16[i] = Low16(st->far_history[kN + i]);
        const int16_t b = Low16(st->far_history[kN + i] + st->echo_rounded[kN + i]);
        // Keeps the range symmetric, so that the negative of each sample also fits in 16 bits.
        b16[i] = b == -32768 ? static_cast<int16_t>(-32767) : b;
    }
    const float lx = envelopeagvdb_proc(&st->envelope, a16, kN);
    est.far_active = lx > kFarActiveDb ? 1 : 0;
    // The onset counter is loaded when the far end goes from inactive to active, and drops by one
    // in the blocks after it. It stays above 0 for nine blocks, the onset included, and step 10
    // uses a fixed limit during them.
    if (est.far_active_prev || lx <= kFarActiveDb) {
        est.far_active_prev = est.far_active;
        if (est.far_onset_count > 0) est.far_onset_count -= 1;
    } else {
        est.far_active_prev = 1;
        est.far_onset_count = kFarOnsetBlocks;
    }
    *vad = levelvad_proc(&st->vad, b16, kN);

    float a = 0.0f;
    for (int32_t i = 0; i < kN; ++i) {
        a += std::max(std::fabs(st->echo_rounded[i]), std::fabs(st->x[i]));
    }
    a /= static_cast<float>(kN);
    // Rises fast and falls slowly: from 100, a block mean of 300 gives 10 + 270 = 280, past the
    // threshold at once. Silence then takes it through 252, 226.8 and 204.1 to 183.7, below the
    // threshold in the fourth block.
    st->burst_level =
        a > st->burst_level ? 0.1f * st->burst_level + 0.9f * a : 0.9f * st->burst_level + 0.1f * a;
    // Each loud block spends one unit of the budget; at 0 the expiry flag is set and no new hold
    // can start.
    if (st->burst_level > kBurstThreshold && st->burst_budget > 0) {
        st->burst_hold = kBurstHoldBlocks;
        st->burst_budget -= 1;
        if (st->burst_budget == 0) st->burst_expired = 1;
    }
    return lx;
}

// Step 3: the reference block s (W samples).
void ReferenceBlock(SpeexEchoState* st, float* s) {
    const float* yr = st->echo_rounded;
    const float* p = st->x;
    const float* x = st->far_history;
    bool select;
    // The hold counts down here, after TrackFarActivity may have reloaded it in the same block. It
    // also counts down in mode 0, although that mode replaces the reference below.
    if (st->burst_hold > 0) {
        st->burst_hold -= 1;
        select = true;
    } else {
        select = st->adapted == 0;
    }
    // An exhausted budget falls back to the echo estimate even while a hold is running or the
    // filter has not adapted.
    if (!select || st->burst_budget < 1) {
        std::copy(yr, yr + kW, s);
    } else if (st->adapted == 0) {
        for (int32_t i = 0; i < kW; ++i) {
            // Takes whichever of the three samples has the largest magnitude, sign included: p =
            // -5, yr = 3 and x = 4 give -5.
            const float t = std::fabs(p[i]) < std::fabs(yr[i]) ? yr[i] : p[i];
            s[i] = std::fabs(x[i]) < std::fabs(t) ? t : x[i];
        }
    } else {
        for (int32_t i = 0; i < kW; ++i) s[i] = 0.1f * p[i] + 0.9f * yr[i];
    }
    if (st->nlp_mode == 0) {
        for (int32_t i = 0; i < kW; ++i) s[i] = 0.01f * yr[i];
    }
}

// The per-block spectra and powers of steps 6-7.
struct Spectra {
    // S is the reference, G its absolute history, O the canceller's output and D the near input.
    // Step 9 may raise PS, and the later steps work with the raised values.
    float S[kW], G[kW], O[kW], D[kW];
    float PS[kBins], PG[kBins], PO[kBins], PD[kBins];
    float cDS[kBins], cOS[kBins];
};

// Step 25-26: the near-end counter. Returns the near flag.
bool UpdateNearEnd(SpeexResidualEstimatorState& est, float dN, float cyd, float cyo, float mOS,
                   float q, bool floor_updated) {
    int32_t& n = est.near_count;
    bool skip_flag = false;
    // With the echo estimate hardly correlated with near or output, the counter just runs down and
    // the floor is left alone.
    if (cyo <= 0.1f && cyd <= 0.2f) {
        if (n > 0) n -= 1;
        return false;
    }
    if (dN - est.noise_floor_db >= 0.0f) {
        // A remainder at or above the floor counts double: from 0 the counter goes 2, 4, 6, so the
        // near flag comes in the third such block.
        n = std::min(n + 2, kNearCountMax);
    } else if (dN > -30.0f || est.noise_floor_db - dN <= 9.0f) {
        n = std::min(n + 1, kNearCountMax);
    } else if (dN <= -40.0f) {
        if (n == 0) {
            skip_flag = true;
        } else if (dN <= -60.0f || (mOS >= 0.1f && cyo >= 0.15f) || q >= 1.0f) {
            // Steps down by 2 without going below 0; n = 0 was dealt with above.
            n = n == 1 ? 0 : n - 2;
        } else {
            n = std::min(n + 1, kNearCountMax);
        }
    } else if (q >= 1.0f) {
        if (n > 0) {
            n -= 1;
        } else {
            skip_flag = true;
        }
    } else {
        n = std::min(n + 1, kNearCountMax);
    }
    // Here the counter is 0 and there is no evidence for near speech, so the floor is not lowered
    // either.
    if (skip_flag) return false;
    if (!floor_updated && n >= 1) {
        // Halving lowers the floor by about 3 dB, down to the -40 dB limit. It is skipped when
        // step 19 has just set the floor in this block.
        est.floor_accumulator *= 0.5f;
        est.noise_floor_db = FloorDb(est.floor_accumulator);
    }
    return n > 4;
}

}  // namespace aec_residual_echo_detail

void aec_residual_echo_estimate(SpeexEchoState* st, float* residual, const int16_t* /*near*/,
                                const float* noise) {
    using namespace aec_residual_echo_detail;
    if (!st || !residual) {
        APM_LOG(kSource, "aec_residual_echo_estimate: null state or output\n");
        return;
    }
    SpeexResidualEstimatorState& est = st->estimator;
    const float* yr = st->echo_rounded;
    const float* d = st->near_history;
    const float* o = st->out_history;
    const bool adapted = st->adapted != 0;
    const float leak = st->leak_estimate;
    const float K = std::min(16.0f, st->spec_pey / 16384.0f);
    const int32_t rate = st->sampling_rate;

    // 1-2. Far activity and the far-burst hold.
    int32_t vad = 0;
    // Comes first because it sets the burst hold that ReferenceBlock consumes and the onset
    // counter that step 10 reads.
    const float lx = TrackFarActivity(st, &vad);

    // 3-4. Reference block and its absolute history.
    float s[kW];
    ReferenceBlock(st, s);
    // The older half makes way before the new one is written; H thus always spans W samples of the
    // absolute reference.
    std::copy(est.H + kN, est.H + kW, est.H);
    for (int32_t i = 0; i < kN; ++i) est.H[kN + i] = std::fabs(s[kN + i]);

    // 5. Correlations of the echo estimate with near and output.
    est.cyd = kSmooth * est.cyd + kBeta * Correlation(yr, d, kW);
    est.cyo = kSmooth * est.cyo + kBeta * Correlation(yr, o, kW);
    const float cyd = est.cyd;
    const float cyo = est.cyo;

    // 6-7. Spectra, smoothed spectra and coherences.
    Spectra sp;
    WindowedSpectrum(st, s, sp.S, sp.PS);
    WindowedSpectrum(st, est.H, sp.G, sp.PG);
    WindowedSpectrum(st, o, sp.O, sp.PO);
    WindowedSpectrum(st, d, sp.D, sp.PD);
    float psd_ref_unused[kBins];
    // Both coherences smooth the same reference power. The first works on this copy so that
    // est.psd_ref advances once; two steps would give the new block a weight of 1 - 0.81 = 0.19
    // instead of 0.1.
    std::copy(est.psd_ref, est.psd_ref + kBins, psd_ref_unused);
    const float mDS = SmoothCoherence(sp.D, sp.S, sp.PD, sp.PS, est.psd_near, psd_ref_unused,
                                      est.cross_near_ref_re, est.cross_near_ref_im, sp.cDS);
    const float mOS = SmoothCoherence(sp.O, sp.S, sp.PO, sp.PS, est.psd_out, est.psd_ref,
                                      est.cross_out_ref_re, est.cross_out_ref_im, sp.cOS);

    // The return-loss band lo..hi (2..8 at 16 kHz).
    const int32_t lo = static_cast<int32_t>(100.0f * kW / static_cast<float>(rate) + 0.5f);
    const int32_t hi = static_cast<int32_t>(500.0f * kW / static_cast<float>(rate) + 0.5f);
    float band_out = 0.0f;
    for (int32_t k = lo; k <= hi; ++k) band_out += sp.PO[k];
    // Written as a negation so that NaN also ends here. Past this point band_out is positive and
    // can be divided by.
    if (!(band_out > 0.0f)) {
        // Digital silence at the canceller's output: nothing to measure the return loss against
        // and no echo left in it.
        std::fill(residual, residual + kBins, 0.0f);
        for (float& v : est.residual_max) v *= 0.6f;
        return;
    }

    // 8. Return loss of the linear stage in this block.
    float ed = 0.0f, eo = 0.0f;
    for (int32_t i = 0; i < kN; ++i) {
        ed += d[kN + i] * d[kN + i];
        eo += o[kN + i] * o[kN + i];
    }
    // Energy of near over output in dB: 1e6 against 1e4 gives 20. It is negative when the output
    // is the louder one, and capped at 30 for a nearly silent output.
    const float loss_db =
        std::min(30.0f, 10.0f * std::log10(ed + 1e-10f) - 10.0f * std::log10(eo + 1e-10f));

    // 9. Where the output exceeds the near input, the reference is raised.
    if (cyd > 0.1f && mOS > 0.1f && (K > 1.0f || loss_db < 0.0f)) {
        // Runs before the band sum and the copy PC below, so both contain the raised reference.
        for (int32_t k = 8; k < kBins; ++k) {
            const float r = sp.PO[k] / (sp.PD[k] + 1e-10f);
            if (r > 1.0f) sp.PS[k] = std::max(sp.PS[k], r * sp.PG[k]) * mOS * 10.0f;
        }
    }

    // 10. The limit m.
    float band_ref = 0.0f;
    for (int32_t k = lo; k <= hi; ++k) band_ref += sp.PS[k];
    const float q = band_ref / band_out;
    // The loss as an amplitude factor: 20 dB gives 10.
    const float g20 = std::pow(10.0f, loss_db / 20.0f);
    // With K = 2, q = 0.5 and a loss of 20 dB the limit is 2 * 0.5 / 10 = 0.1; with q = 5 the
    // second form applies and gives min(1, 0.5) = 0.5.
    float m =
        (q <= 1.0f || K <= 1.0f) ? K * q / (g20 + 1e-10f) : std::min(1.0f, q / (g20 + 1e-10f));
    if (est.far_onset_count == 0) {
        // Ties the limit to the coherence: with mOS = 0.2 it stays within 0.2..20.
        m = std::min(std::max(m, mOS), 100.0f * mOS);
    } else {
        m = 120.0f;
    }
    if (!adapted) m = std::max(m, 1000.0f * cyd);

    // 11-12. Low-band return loss.
    float PC[kBins];
    std::copy(sp.PS, sp.PS + kBins, PC);
    float sum_po = 0.0f, sum_ratio = 0.0f, nu = 0.0f;
    for (int32_t k = lo; k < hi; ++k) {
        const float g = std::min(m, sp.PO[k] / (sp.PS[k] + 1e-10f));
        // Tracks the output power that the reference, scaled by at most m, cannot explain. With PO
        // = 10, PS = 4 and m = 2 the rest is 2; with m = 3 the gain stops at 2.5 and nothing is
        // left.
        est.low_a[k] = kSmooth * est.low_a[k] + kBeta * (sp.PO[k] - g * PC[k]);
        est.low_b[k] = kSmooth * est.low_b[k] + kBeta * sp.PO[k];
        sum_po += sp.PO[k];
        sum_ratio += est.low_a[k] / (est.low_b[k] + 1e-10f) * sp.PO[k];
        // Without a noise spectrum nu stays 0, and the comparison in step 13 then just asks for a2
        // > 0.
        if (noise) nu += noise[k];
    }
    est.a1 = kSmooth * est.a1 + kBeta * sum_po;
    est.a2 = kSmooth * est.a2 + kBeta * sum_ratio;
    // The unexplained share of the band, weighted by power: near 0 when the reference accounts for
    // the output, near 1 when it does not.
    const float rho1 = est.a2 / (est.a1 + 1e-10f);

    // 13. The factor f.
    const float z = std::pow(10.0f, (-15.0f * std::log10(std::max(rho1, 1e-10f)) - 9.0f) / 10.0f);
    float f = z > 120.0f ? 120.0f : std::max(z, cyo);
    if (rho1 > 0.1f && est.a2 > 43.0f * nu) f = std::min(f, 4.0f);
    // Before the filter has adapted, active far blocks get a strong factor of at least 150, for at
    // most 250 blocks because the counter is not reset here.
    if (!adapted && est.forced_limit_count < kForcedLimitBlocks && lx > -60.0f && vad != 0) {
        f = std::max(1000.0f * cyd, 150.0f);
        est.forced_limit_count += 1;
    }

    // 14. First estimate.
    float L[kBins];
    for (int32_t k = 0; k < kBins; ++k) L[k] = std::max(sp.cOS[k], 0.1f) * f * 10.0f;
    LimitResidual(L, sp.PO, PC, residual);
    // Saved now because the following steps overwrite residual; steps 25-27 may return to it.
    std::copy(residual, residual + kBins, est.last_estimate);

    // 15. Coherence of the cleaned output with the reference.
    const float w2 = std::max(1.0f, 0.25f * std::max(K, leak));
    float clean[kW];
    for (int32_t k = 0; k < kBins; ++k) {
        // Share of the output power the estimate leaves: PO = 10 and a residual of 4 give 0.6. An
        // empty bin gets 0 instead of a division by zero.
        const float c =
            sp.PO[k] > 0.0f ? std::max(0.0f, (sp.PO[k] - residual[k]) / sp.PO[k]) : 0.0f;
        if (k == 0) {
            clean[0] = c * sp.O[0];
        } else if (k == kN) {
            clean[kW - 1] = c * sp.O[kW - 1];
        } else {
            clean[2 * k - 1] = c * sp.O[2 * k - 1];
            clean[2 * k] = c * sp.O[2 * k];
        }
    }
    float clean_power[kBins];
    spx_fft_power(clean, kW, clean_power);
    float clean_coherence[kBins];
    // Uses its own record of the reference power, and runs even when mOS is too low for the result
    // to be applied, so the records stay current.
    SmoothCoherence(clean, sp.S, clean_power, sp.PS, est.psd_clean, est.psd_clean_ref,
                    est.cross_clean_ref_re, est.cross_clean_ref_im, clean_coherence);
    if (mOS > 0.1f) {
        for (int32_t k = 0; k < kBins; ++k) {
            // The factor is at least 0.1 * 10 * 1 = 1, so this step can raise L but not lower it.
            L[k] = std::max(0.1f, clean_coherence[k]) * 10.0f * w2 * L[k];
        }
        LimitResidual(L, sp.PO, PC, residual);
    }

    // 16. Zero crossings of the output.
    int32_t crossings = 0;
    // Zero counts as positive, so a silent stretch adds no crossings.
    for (int32_t i = 0; i < kW - 1; ++i) crossings += (o[i] >= 0.0f) != (o[i + 1] >= 0.0f);
    const float zc = static_cast<float>(crossings) / static_cast<float>(kW);

    // 17. Spread towards the upper bins.
    const float h2 = std::min(std::max(st->spec_pey / 16384.0f, static_cast<float>(hi)), 4.0f * hi);
    const int32_t split = static_cast<int32_t>(h2);
    float sl = 0.0f, sh = 0.0f;
    for (int32_t k = lo; k < kBins; ++k) {
        const float left = std::max(0.0f, sp.PO[k] - residual[k]);
        if (k <= split) {
            sl += left;
        } else {
            sh += left;
        }
    }
    // Compares what remains above and below the split; the added 1 avoids a division by zero. Only
    // a ratio above 1 raises L.
    const float t = std::min(1000.0f, sh / (sl + 1.0f));
    if (t > 1.0f && (!adapted || mOS > 0.05f)) {
        for (float& v : L) v *= t;
        LimitResidual(L, sp.PO, PC, residual);
    }

    // 18. Full-band return loss.
    float sum_full = 0.0f, sum_full_ratio = 0.0f, sO = 0.0f, sR = 0.0f;
    for (int32_t k = 1; k < kBins; ++k) {
        est.full_c[k] = kSmooth * est.full_c[k] + kBeta * (sp.PO[k] - residual[k]);
        est.full_f[k] = kSmooth * est.full_f[k] + kBeta * sp.PO[k];
        sum_full += sp.PO[k];
        sum_full_ratio += est.full_c[k] / (est.full_f[k] + 1e-10f) * sp.PO[k];
        sO += sp.PO[k];
        sR += std::max(0.0f, sp.PO[k] - residual[k]);
    }
    est.c1 = kSmooth * est.c1 + kBeta * sum_full;
    est.c2 = kSmooth * est.c2 + kBeta * sum_full_ratio;
    // The counterpart of rho1 over all bins but 0, measured with the residual as it stands after
    // step 17.
    const float rho2 = est.c2 / (est.c1 + 1e-10f);

    // 19. Noise floor.
    bool floor_updated = false;
    if ((cyd < 0.1f || rho2 > 0.99f) && zc < 0.2f &&
        (sO > 1073741.0f || (sO > 10737.0f && zc < 0.1f && q < 1.0f))) {
        est.floor_accumulator = (est.floor_accumulator + sO) * 0.5f;
        est.noise_floor_db = FloorDb(est.floor_accumulator);
        floor_updated = true;
    }

    // 20. Double talk.
    const float dR = PowerDb(sR);
    const float dO = PowerDb(sO);
    bool double_talk = false;
    if (dR > -80.0f && q > 0.0f) {
        // How far the estimate lowers the output: a gap of 3 dB means about half of the power is
        // taken away.
        const float gap = dO - dR;
        if (rho2 < 0.1f ||
            (dR < -40.0f && ((gap < 3.0f && rho2 < 0.25f) || (gap < 1.5f && rho2 < 0.5f))) ||
            (dR < -50.0f && gap < 1.0f && rho2 < 0.7f)) {
            est.double_talk_count += 1;
            double_talk = true;
        } else if (est.double_talk_count > 0) {
            // After double talk has been seen, weaker evidence extends it for as many blocks as
            // were counted; without that evidence the count is dropped at once.
            if ((dR < -50.0f && rho2 < 0.7f) ||
                (dR < -30.0f && gap < 6.0f && rho2 < 0.5f && rho1 > rho2)) {
                est.double_talk_count -= 1;
                double_talk = true;
            } else {
                est.double_talk_count = 0;
            }
        }
    }

    // 21. Mode 3 clears double talk that the return loss does not confirm for three blocks.
    if (st->nlp_mode == 3) {
        const bool confirmed =
            cyd >= 0.9f ||
            ((rho1 <= 0.1f || rho1 <= est.prev_rho1) && (rho2 <= 0.1f || rho2 <= est.prev_rho2)) ||
            (est.prev_mos <= mOS && est.prev_mds <= mDS);
        if (confirmed) {
            est.mode3_count = 0;
        } else {
            est.mode3_count += 1;
            // The count restarts at each confirmed block, so three unconfirmed blocks in a row are
            // needed.
            if (est.mode3_count >= 3) {
                est.double_talk_count = 0;
                double_talk = false;
            }
        }
    }
    // Stored after the comparison above, which needs the values of the block before.
    est.prev_rho1 = rho1;
    est.prev_mos = mOS;
    est.prev_rho2 = rho2;
    est.prev_mds = mDS;

    // 22-23. Whole output when echo dominates or in double talk; the decaying maximum.
    if (cyd >= 0.98f || double_talk) std::copy(sp.PO, sp.PO + kBins, residual);
    for (int32_t k = 0; k < kBins; ++k) {
        // Follows the replacement by the whole output, so that peak is held too. It then fades by
        // 0.6 per block: 100, 60, 36.
        est.residual_max[k] = std::max(0.6f * est.residual_max[k], residual[k]);
    }

    // 24. What the maximum leaves below and above 1 kHz.
    const int32_t k3 = (kW * 1000) / rate;
    float e1 = 0.0f, e2 = 0.0f, e3 = 0.0f;
    for (int32_t k = 1; k < kBins; ++k) {
        // Measured against the held maximum rather than this block's residual, so echo tails do
        // not pass for near speech.
        const float left = std::max(0.0f, sp.PO[k] - est.residual_max[k]);
        e3 += left;
        if (k < lo) continue;
        if (k <= k3) {
            e1 += left;
        } else {
            e2 += left;
        }
    }
    const float dN = PowerDb(e3);

    // 25-27. Near-end speech keeps the first estimate; a bright remainder lowers the count.
    est.near_flag = UpdateNearEnd(est, dN, cyd, cyo, mOS, q, floor_updated) ? 1 : 0;
    if (e2 / (e1 + 1.0f) <= 2.0f) {
        // Also overrides the whole-output residual of step 22, while residual_max keeps the larger
        // value.
        if (est.near_flag) std::copy(est.last_estimate, est.last_estimate + kBins, residual);
    } else if (est.near_count > 0) {
        // Takes effect from the next block on, since near_flag is already set: a count of 7
        // becomes 2, and 4 or less becomes 0.
        est.near_count = est.near_count > 4 ? est.near_count - 5 : 0;
    }
}

}  // namespace zanfo_apm
