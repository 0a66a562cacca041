/*
 * Runs an adaptive filter in the frequency domain that predicts the echo of the far signal in the
 * near signal and subtracts it, one block of 128 samples per call. Creation allocates the state,
 * sets the starting values and prepares the transforms. Each block then filters the stored far
 * spectra, forms the error and the output, judges divergence, and derives the step weights. The
 * error spectrum and weights stay in the state and drive the filter update at the start of the
 * next block, so calls must follow the order of the audio. A long divergence clears the adaptive
 * part through the reset.
 */
#include "engine/audio/processing/aec/SpeexEchoState.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/MdfKernels.h"

namespace zanfo_apm {

namespace speex_echo_detail {

constexpr const char* kSource = "mdf";
constexpr int32_t kN = kSpeexEchoFrame;
constexpr int32_t kW = kSpeexEchoWindow;

// Rounds to the nearest 16-bit value; NaN gives 0.
inline int16_t Round16(float t) {
    // The two range tests come first so that the cast sees only values that fit. NaN fails both
    // comparisons and is caught by the third. Halves round upward: 2.5 gives 3 and -2.5 gives -2.
    if (t < -32767.5f) return -32768;
    if (t > 32766.5f) return 32767;
    if (!(t == t)) return 0;
    return static_cast<int16_t>(std::floor(t + 0.5f));
}

// Derives the smoothing constants from the block duration. At 16000 Hz with 128 samples,
// spec_average is 0.008, beta0 0.016 and beta_max 0.004. frame_size must be set first.
void SetRate(SpeexEchoState* st, int32_t rate) {
    st->sampling_rate = rate;
    const float n = static_cast<float>(st->frame_size);
    st->spec_average = n / static_cast<float>(rate);
    st->beta0 = 2.0f * n / static_cast<float>(rate);
    st->beta_max = n / (2.0f * static_cast<float>(rate));
}

// Packed power spectrum accumulated into `acc` (N + 1 bins).
void AddPower(const float* packed, float* acc) {
    // Packed layout: bin 0 is the real value at index 0, bin k the pair at 2k-1 and 2k, and bin
    // 128 the real value at index 255. The sums add to acc, so the caller clears it first.
    acc[0] += packed[0] * packed[0];
    for (int32_t k = 1; k < kN; ++k) {
        acc[k] += packed[2 * k - 1] * packed[2 * k - 1] + packed[2 * k] * packed[2 * k];
    }
    acc[kN] += packed[kW - 1] * packed[kW - 1];
}

float* Slot(float* spectra, int32_t j) {
    return spectra + static_cast<int64_t>(j) * kW;
}

// Keeps the first N taps of filter slot j: the circular-convolution constraint.
void ConstrainSlot(SpeexEchoState* st, int32_t j) {
    // Zeroing the second half of the impulse response makes the last N samples of the circular
    // convolution equal a linear one. Overwrites st->work.
    float* slot = Slot(st->W, j);
    rdft_inverse(&st->rdft, slot, st->work);
    std::fill(st->work + kN, st->work + kW, 0.0f);
    rdft_forward(&st->rdft, st->work, slot);
}

}  // namespace speex_echo_detail

SpeexEchoState* speex_echo_state_init_mc(int32_t frame_size, int32_t filter_length,
                                         int32_t microphones, int32_t loudspeakers) {
    using namespace speex_echo_detail;
    // Rounds up in 64 bits so that a filter_length near the int32 limit cannot overflow: 5376
    // gives 42 partitions, 5377 gives 43 and is refused.
    const int64_t partitions =
        frame_size > 0 ? (static_cast<int64_t>(filter_length) + frame_size - 1) / frame_size : 0;
    if (frame_size != kSpeexEchoFrame || partitions < 2 || partitions > kSpeexEchoMaxPartitions ||
        microphones != 1 || loudspeakers != 1) {
        APM_LOG(kSource,
                "speex_echo_state_init_mc: frame %d, filter length %d, %d microphone(s), %d "
                "loudspeaker(s) not supported\n",
                frame_size, filter_length, microphones, loudspeakers);
        return nullptr;
    }
    // The parentheses value-initialise the struct, so the filter, spectra, histories and counters
    // start at zero; only the nonzero values are set below.
    std::unique_ptr<SpeexEchoState> st(new (std::nothrow) SpeexEchoState());
    if (!st) {
        APM_LOG(kSource, "speex_echo_state_init_mc: no memory for the state\n");
        return nullptr;
    }
    st->frame_size = kN;
    st->window_size = kW;
    st->M = static_cast<int32_t>(partitions);
    st->microphones = 1;
    st->loudspeakers = 1;
    SetRate(st.get(), 16000);
    std::fill(st->power_1, st->power_1 + kSpeexEchoBins, 1.0f);
    std::fill(st->prop, st->prop + kSpeexEchoMaxPartitions, 0.9f);
    st->spec_pey = 1.0f;
    st->spec_pyy = 1.0f;
    st->preemph = 0.9f;
    spx_window(st->window, kW);
    // A failed spx_fft_init has already released its own plans, so dropping the struct is enough
    // here. The failure path of the second table must destroy them explicitly, because this
    // unique_ptr has the default deleter.
    if (spx_fft_init(&st->fft, kW) != 0) return nullptr;
    rdft_table_init(&st->rdft, kW);
    if (st->rdft.n != kW) {
        spx_fft_destroy(&st->fft);
        return nullptr;
    }
    st->burst_budget = kSpeexEchoBurstBudget;
    st->delay_index = -1;
    st->envelope.channel = 1;
    // Copied from sampling_rate, so SetRate has to run earlier.
    st->envelope.samplerate = st->sampling_rate;
    st->envelope.releasems = 100.0f;
    envelope_cfg(&st->envelope);
    st->vad.channel = 1;
    st->vad.samplerate = st->sampling_rate;
    levelvad_cfg(&st->vad);
    levelvad_reset(&st->vad);
    if (mdf_kernels().simd == 1) ZanfoApm_LogPrint("", "[MDF] use sse2 \n");
    return st.release();
}

void speex_echo_state_reset(SpeexEchoState* st) {
    if (!st) {
        APM_LOG(speex_echo_detail::kSource, "speex_echo_state_reset: null state\n");
        return;
    }
    // reset_flag and reset_count are left alone; speex_echo_cancellation updates them after this
    // call. M and the modes also keep their values.
    st->cancel_count = 0;
    st->divergence_count = 0;
    std::fill(std::begin(st->W), std::end(st->W), 0.0f);
    std::fill(std::begin(st->X), std::end(st->X), 0.0f);
    std::fill(std::begin(st->E), std::end(st->E), 0.0f);
    std::fill(std::begin(st->x), std::end(st->x), 0.0f);
    st->mem_far = st->mem_near = st->mem_out = st->mem_echo = 0.0f;
    std::fill(std::begin(st->power), std::end(st->power), 0.0f);
    std::fill(std::begin(st->Eh), std::end(st->Eh), 0.0f);
    std::fill(std::begin(st->Yh), std::end(st->Yh), 0.0f);
    std::fill(std::begin(st->power_1), std::end(st->power_1), 1.0f);
    st->adapted = 0;
    st->sum_adapt = 0.0f;
    st->spec_pey = 1.0f;
    st->spec_pyy = 1.0f;
    st->leak_estimate = 1.0f;
    st->burst_budget = kSpeexEchoBurstBudget;
    speex_residual_estimator_clear(&st->estimator);
}

void speex_echo_state_destroy(SpeexEchoState* st) {
    if (!st) return;
    spx_fft_destroy(&st->fft);
    // The struct is deleted at the end of the scope, after the plans, whose pointers it holds, are
    // freed.
    std::unique_ptr<SpeexEchoState> owned(st);
}

int32_t speex_echo_cancellation(SpeexEchoState* st, const int16_t* near, const int16_t* far,
                                int16_t* out, int32_t* delay_index) {
    using namespace speex_echo_detail;
    if (!st || !near || !far || !out) {
        APM_LOG(kSource, "speex_echo_cancellation: null state or block\n");
        return -1;
    }
    const MdfKernels& kernels = mdf_kernels();
    const int32_t M = st->M;
    int32_t index = 0;

    // Raw histories, then pre-emphasis (no DC notch).
    std::copy(st->near_history + kN, st->near_history + 2 * kN, st->near_history);
    std::copy(st->far_history + kN, st->far_history + 2 * kN, st->far_history);
    std::copy(st->x + kN, st->x + kW, st->x);
    for (int32_t i = 0; i < kN; ++i) {
        // Both inputs are fully read in this loop before out is written, which is what lets out
        // alias near. The memories hold the last raw sample across blocks: a steady 1000 gives
        // 1000 - 0.9 * 1000 = 100.
        const float n = static_cast<float>(near[i]);
        const float f = static_cast<float>(far[i]);
        st->near_history[kN + i] = n;
        st->far_history[kN + i] = f;
        st->input[i] = n - st->preemph * st->mem_near;
        st->mem_near = n;
        st->x[kN + i] = f - st->preemph * st->mem_far;
        st->mem_far = f;
    }
    st->cancel_count += 1;

    // Far spectra: newest in slot 0.
    for (int32_t j = M; j > 0; --j) std::copy_n(Slot(st->X, j - 1), kW, Slot(st->X, j));
    // The shift above runs from the oldest slot down so that no spectrum is overwritten before it
    // is copied. It fills slots 1..M, which is why X holds one slot more than the filter.
    rdft_forward(&st->rdft, st->x, st->X);

    // Adapt with the previous block's error spectrum, then constrain two slots.
    index = kernels.proportionate_weights(st->W, kW, M, st->prop);
    // E belongs to the previous block, when the far spectrum for filter slot j was still in slot
    // j; the shift has since moved it to j + 1.
    for (int32_t j = M - 1; j >= 0; --j) {
        kernels.weighted_gradient(st->power_1, st->prop[j], Slot(st->X, j + 1), st->E, st->PHI, kW);
        float* slot = Slot(st->W, j);
        for (int32_t i = 0; i < kW; ++i) slot[i] += st->PHI[i];
    }
    ConstrainSlot(st, 0);
    // Slot 0 is constrained every block and the others in turn. With M = 42, block 1 takes slot 2
    // and block 41 takes slot 1, so 41 blocks cover slots 1..41. M = 1 would divide by zero.
    ConstrainSlot(st, st->cancel_count % (M - 1) + 1);

    std::fill(std::begin(st->Rf), std::end(st->Rf), 0.0f);
    std::fill(std::begin(st->Yf), std::end(st->Yf), 0.0f);
    std::fill(std::begin(st->Xf), std::end(st->Xf), 0.0f);

    // Echo estimate and its histories.
    kernels.echo_spectrum(st->X, st->W, st->Y, kW, M);
    // Only the second half of y is a valid echo estimate; the first half holds circular
    // wraparound.
    rdft_inverse(&st->rdft, st->Y, st->y);
    std::copy(st->echo_rounded + kN, st->echo_rounded + 2 * kN, st->echo_rounded);
    std::copy(st->echo_history + kN, st->echo_history + 2 * kN, st->echo_history);
    for (int32_t i = 0; i < kN; ++i) {
        float v = st->y[kN + i];
        // Clamping starts only after a run of bad blocks, and writes back to y so that the error
        // and spectra use the same value. NaN passes both comparisons and is left to the energy
        // test below.
        if (st->divergence_count >= 101) {
            if (v > 32767.0f) v = 32767.0f;
            if (v < -32767.0f) v = -32767.0f;
            st->y[kN + i] = v;
        }
        st->mem_echo = v + st->preemph * st->mem_echo;
        st->echo_rounded[kN + i] = static_cast<float>(Round16(st->mem_echo));
        st->echo_history[kN + i] = v;
    }

    // Error and output.
    float See = 0.0f;
    for (int32_t i = 0; i < kN; ++i) {
        st->e[i] = st->input[i] - st->y[kN + i];
        See += st->e[i] * st->e[i];
    }
    std::copy(st->out_history + kN, st->out_history + 2 * kN, st->out_history);
    for (int32_t i = 0; i < kN; ++i) {
        // mem_out keeps the unrounded value, so rounding and saturation of the output do not feed
        // back into the de-emphasis.
        const float t = st->e[i] + st->preemph * st->mem_out;
        out[i] = Round16(t);
        st->mem_out = t;
        st->out_history[kN + i] = static_cast<float>(out[i]);
        // The error moves to the second half behind N zeros, the alignment in which y holds its
        // valid samples.
        st->e[kN + i] = st->e[i];
        st->e[i] = 0.0f;
    }
    float Sey = 0.0f, Syy = 0.0f, Sdd = 0.0f;
    for (int32_t i = 0; i < kN; ++i) {
        Sey += st->e[kN + i] * st->y[kN + i];
        Syy += st->y[kN + i] * st->y[kN + i];
        Sdd += st->input[i] * st->input[i];
    }
    rdft_forward(&st->rdft, st->e, st->E);
    // Y is replaced by the spectrum of the valid half alone, so Yf and Rf compare like with like.
    std::fill(st->y, st->y + kN, 0.0f);
    rdft_forward(&st->rdft, st->y, st->Y);
    AddPower(st->E, st->Rf);
    AddPower(st->Y, st->Yf);

    // Divergence.
    const float limit = static_cast<float>(kW) * 1e9f;
    // NaN fails every comparison, so it makes the block invalid just as an energy past the limit
    // does.
    const bool valid = See >= 0.0f && See < limit && Syy >= 0.0f && Syy < limit;
    if (!valid) {
        // Invalid energies: silence out, and keep no void echo estimate for the core.
        st->divergence_count += 50;
        for (int32_t i = 0; i < kN; ++i) {
            out[i] = 0;
            st->out_history[kN + i] = 0.0f;
            st->echo_history[kN + i] = 0.0f;
            st->echo_rounded[kN + i] = 0.0f;
        }
    } else if (See > Sdd + static_cast<float>(kW) * 10000.0f) {
        // The margin is 256 * 10000 = 2560000, which keeps small errors in near silence from
        // counting.
        st->divergence_count += 1;
    } else {
        // One good block clears the count, so a reset needs an unbroken run: 2000 blocks of excess
        // error, or 40 invalid ones at 50 each.
        st->divergence_count = 0;
    }
    st->reset_flag = 0;
    if (st->divergence_count >= 2000) {
        speex_echo_state_reset(st);
        st->reset_flag = 1;
        st->reset_count += 1;
        APM_LOG(kSource,
                "[MDF] adaptive filter diverged, state cleared: reset number %d, partition "
                "index %d\n",
                st->reset_count, st->delay_index);
        // Leaves before the step weights are computed, so the values just set by the reset stand
        // for the next block. st->delay_index keeps its earlier record.
        if (delay_index) *delay_index = index;
        return 0;
    }

    // Far power and the leak estimate.
    See = std::max(See, static_cast<float>(kW) * 100.0f);
    float Sxx = 0.0f;
    for (int32_t i = 0; i < kN; ++i) Sxx += st->x[kN + i] * st->x[kN + i];
    AddPower(st->X, st->Xf);
    // Smoothing slows as M grows. With M = 42, s is about 0.0083, and the added 1 settles at 1 / s
    // = 120 above the mean far power, so the divisor of the step stays positive.
    const float s = 0.35f / static_cast<float>(M);
    for (int32_t k = 0; k <= kN; ++k)
        st->power[k] = (1.0f - s) * st->power[k] + s * st->Xf[k] + 1.0f;

    // The leak estimate learns from valid blocks only: the spectra of a block with invalid
    // energies (not a number, or past the limit) would leave its smoothers undefined until the
    // reset, and with them the residual built on it. Such a block keeps the last estimate.
    if (valid) {
        float Pey = 1.0f, Pyy = 1.0f;
        const float a = st->spec_average;
        for (int32_t k = kN; k >= 0; --k) {
            // Deviations are taken before the smoothers absorb this block; afterwards they would
            // shrink by 1 - a.
            const float dE = st->Rf[k] - st->Eh[k];
            const float dY = st->Yf[k] - st->Yh[k];
            Pey += dE * dY;
            Pyy += dY * dY;
            st->Eh[k] = (1.0f - a) * st->Eh[k] + a * st->Rf[k];
            st->Yh[k] = (1.0f - a) * st->Yh[k] + a * st->Yf[k];
        }
        Pyy = std::sqrt(Pyy);
        // Pyy is already a square root here. Dividing the smoothed values again below gives
        // covariance over variance: error power that moves by a quarter of the echo power's
        // movement tends to a leak of 0.25.
        Pey = Pey / Pyy;

        // At 16 kHz alpha reaches its ceiling of 0.004 once Syy is a quarter of See; with no echo
        // it is 0 and the estimate stands still.
        const float alpha = std::min(st->beta0 * Syy, st->beta_max * See) / See;
        st->spec_pey = (1.0f - alpha) * st->spec_pey + alpha * Pey;
        st->spec_pyy = (1.0f - alpha) * st->spec_pyy + alpha * Pyy;
        // The order matters: spec_pyy is raised to at least 1 before it bounds spec_pey, which
        // holds the leak within 0.005..1.
        if (st->spec_pyy < 1.0f) st->spec_pyy = 1.0f;
        if (st->spec_pey < 0.005f * st->spec_pyy) st->spec_pey = 0.005f * st->spec_pyy;
        if (st->spec_pey > st->spec_pyy) st->spec_pey = st->spec_pyy;
        st->leak_estimate = st->spec_pey / st->spec_pyy;
    }
    const float leak = st->leak_estimate;

    float RER = (0.0001f * Sxx + 3.0f * leak * Syy) / See;
    // The squared normalised correlation of error and echo is a lower bound for the ratio; the 1
    // avoids a division by zero.
    RER = std::max(RER, Sey * Sey / (1.0f + See * Syy));
    RER = std::min(RER, 0.3f);

    // A block adds at most 0.25 to sum_adapt, so M = 42 takes at least 169 blocks. The last test
    // needs a leak above 0.03 and some echo energy. Only a reset clears the flag.
    if (!st->adapted && st->sum_adapt > static_cast<float>(M) && leak * Syy > 0.03f * Syy) {
        st->adapted = 1;
    }

    // Step weights per bin.
    if (st->adapted) {
        for (int32_t k = 0; k <= kN; ++k) {
            const float ek = st->Rf[k] + 1.0f;
            // The cap bounds the step: at most 0.7 * 0.3 + 0.3 * 0.3 = 0.3 over power + 10. The
            // looser cap before adaptation allows 0.44.
            const float r = std::min(leak * st->Yf[k], 0.3f * ek);
            st->power_1[k] = (0.7f * r + 0.3f * RER * ek) / ((st->power[k] + 10.0f) * ek);
        }
    } else {
        float rate = 0.0f;
        // A far block with energy of 256000 or less adds nothing to the adaptation sum.
        if (Sxx > static_cast<float>(kW) * 1000.0f) rate = std::min(0.25f * Sxx, 0.25f * See) / See;
        st->sum_adapt += rate;
        for (int32_t k = 0; k <= kN; ++k) {
            const float ek = st->Rf[k] + 1.0f;
            const float r = std::min(2.0f * leak * st->Yf[k], 0.5f * ek);
            st->power_1[k] = (0.7f * r + 0.3f * RER * ek) / ((st->power[k] + 10.0f) * ek);
        }
        // Until adapted, the index is taken again from the filter updated in this block;
        // afterwards it is the one measured before the update.
        index = kernels.proportionate_weights(st->W, kW, M, st->prop);
    }
    st->delay_index = index;
    if (delay_index) *delay_index = index;
    return 0;
}

}  // namespace zanfo_apm
