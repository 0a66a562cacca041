/*
 * Attenuates residual echo in overlapped spectral frames and returns each block one call late. A
 * run first collects the echo spectrum, then measures the block's power, updates the noise track,
 * turns band SNRs into gains, spreads these over the bins and overlap-adds the result. The stages
 * share arrays in which bin values come first and their band sums follow. Several stages read
 * values stored by the previous call, so the order of steps within a run matters. Control requests
 * and a replaced residual source take effect at the next run.
 */
#include "engine/audio/processing/aec/SpeexPreprocess.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/AecResidualEcho.h"
#include "engine/audio/processing/aec/SpeexEchoState.h"

namespace zanfo_apm {

namespace speex_preprocess_detail {

constexpr const char* kSource = "preprocess";

// Maps Hz to the Bark scale. The curve is 0 at 0 Hz and rises throughout, so equal Bark steps give
// narrow bands at low frequencies and wide ones at high frequencies.
double Bark(double f) {
    return 13.1 * std::atan(0.00074 * f) + 2.24 * std::atan(1.85e-8 * f * f) + 0.0001 * f;
}

// Band centres sit one step apart, the first at 0 Bark and the last at half the rate, so bands
// must be at least 2. A bin at 2.25 steps gets left 2 and right 3 with weights 0.75 and 0.25.
void BankInit(SpeexPreprocessBank* bank, int32_t bands, int32_t len, int32_t rate) {
    bank->nb_banks = bands;
    bank->len = len;
    bank->bank_left.assign(len, 0);
    bank->bank_right.assign(len, 0);
    bank->filter_left.assign(len, 0.0f);
    bank->filter_right.assign(len, 0.0f);
    const double df = static_cast<double>(rate) / (2.0 * len);
    const double max_bark = Bark(0.5 * rate);
    const double step = max_bark / (bands - 1);
    for (int32_t i = 0; i < len; ++i) {
        const double z = Bark(i * df);
        if (z > max_bark) break;
        int32_t left = static_cast<int32_t>(std::floor(z / step));
        double v;
        // The last centre has no right neighbour; a bin landing there goes wholly to the last
        // band, and left + 1 stays a valid band index.
        if (left > bands - 2) {
            left = bands - 2;
            v = 1.0;
        } else {
            v = (z - left * step) / step;
        }
        bank->bank_left[i] = left;
        bank->bank_right[i] = left + 1;
        bank->filter_left[i] = static_cast<float>(1.0 - v);
        bank->filter_right[i] = static_cast<float>(v);
    }
}

// bands[0..B-1] from bins[0..N-1].
void BinsToBands(const SpeexPreprocessBank& bank, const float* bins, float* bands) {
    // The loop accumulates, so stale sums must go first. The sums are not normalised: a band
    // spanning more bins collects more power.
    std::fill(bands, bands + bank.nb_banks, 0.0f);
    for (int32_t i = 0; i < bank.len; ++i) {
        bands[bank.bank_left[i]] += bank.filter_left[i] * bins[i];
        bands[bank.bank_right[i]] += bank.filter_right[i] * bins[i];
    }
}

// bins[0..N-1] from bands[0..B-1].
void BandsToBins(const SpeexPreprocessBank& bank, const float* bands, float* bins) {
    for (int32_t i = 0; i < bank.len; ++i) {
        // This interpolates and does not invert BinsToBands: if both neighbouring bands hold 0.5,
        // the bin gets 0.5 whatever its weights.
        bins[i] = bank.filter_left[i] * bands[bank.bank_left[i]] +
                  bank.filter_right[i] * bands[bank.bank_right[i]];
    }
}

// Entries are half a unit of theta apart, from 0 to 10. The last one is there for the read of i +
// 1 when i is 19.
constexpr float kHypergeomTable[21] = {0.82157f, 1.02017f, 1.20461f, 1.37534f, 1.53363f, 1.68092f,
                                       1.81865f, 1.94811f, 2.07038f, 2.18638f, 2.29688f, 2.40255f,
                                       2.50391f, 2.60144f, 2.69551f, 2.78647f, 2.87458f, 2.96015f,
                                       3.04333f, 3.12431f, 3.20326f};

// Theta 1.25 doubles to 2.5, halfway between entries 2 and 3: 1.28998 / sqrt(1.2501), about 1.154.
// The small constant under the root keeps the result finite at theta 0.
float HypergeomGain(float theta) {
    const float doubled = 2.0f * theta;
    if (!(doubled >= 0.0f)) return 1.0f;  // negative (or not a number)
    if (doubled >= 20.0f) return 1.0f + 0.1296f / theta;
    const int32_t i = static_cast<int32_t>(doubled);
    const float t = doubled - static_cast<float>(i);
    return ((1.0f - t) * kHypergeomTable[i] + t * kHypergeomTable[i + 1]) /
           std::sqrt(theta + 0.0001f);
}

// The range test must come first, since a size of 0 would never leave the division loop. 480
// divides down to 1 and passes; 448 leaves 7 and is refused.
bool FrameSizeAccepted(int32_t n) {
    if (n < kSpeexPreprocessMinFrame || n > kSpeexPreprocessMaxFrame) return false;
    // The transform of 2N points runs on kissfft's radix-2/3/4/5 stages only: other factors
    // would make it allocate on every call.
    for (int32_t p : {2, 3, 5}) {
        while (n % p == 0) n /= p;
    }
    return n == 1;
}

// The residual of this block is usable when every bin is a number in [0, N * 1e9).
bool ResidualUsable(const float* residual, int32_t n) {
    const float limit = static_cast<float>(n) * 1e9f;
    for (int32_t k = 0; k < n; ++k) {
        // The comparison is negated so that a NaN, which fails both tests, is rejected along with
        // negative and infinite values.
        if (!(residual[k] >= 0.0f && residual[k] < limit)) return false;
    }
    return true;
}

// Marks the bins whose smoothed power stands well above their recent minimum, so that the noise
// track does not climb on them. It needs the current power in ps and the counters already advanced
// by the run.
void UpdateNoiseProb(SpeexPreprocessState* st) {
    const int32_t n = st->ps_size;
    float* S = st->S.data();
    const float* ps = st->ps.data();
    // Inner bins spread the new 0.2 share over three neighbours as 0.05, 0.1 and 0.05; the two end
    // bins lack a neighbour and take it all themselves.
    S[0] = 0.8f * S[0] + 0.2f * ps[0];
    for (int32_t k = 1; k < n - 1; ++k) {
        S[k] = 0.8f * S[k] + 0.05f * ps[k - 1] + 0.1f * ps[k] + 0.05f * ps[k + 1];
    }
    S[n - 1] = 0.8f * S[n - 1] + 0.2f * ps[n - 1];
    if (st->nb_adapt == 1) {
        std::fill(st->Smin.begin(), st->Smin.end(), 0.0f);
        std::fill(st->Stmp.begin(), st->Stmp.end(), 0.0f);
    }
    int32_t window;
    // The minimum window lengthens as the state ages, so early noise estimates settle quickly and
    // later ones are less easily lifted by long speech.
    if (st->nb_adapt < 100) {
        window = 15;
    } else if (st->nb_adapt < 1000) {
        window = 50;
    } else if (st->nb_adapt < 10000) {
        window = 150;
    } else {
        window = 300;
    }
    float* Smin = st->Smin.data();
    float* Stmp = st->Stmp.data();
    // Stmp gathers the minimum since the last restart and then replaces Smin, so an old low value
    // is forgotten after at most two windows. As both start at 0, Smin first becomes a measured
    // minimum at the second restart, on call 32.
    if (st->min_count > window) {
        st->min_count = 0;
        for (int32_t k = 0; k < n; ++k) {
            Smin[k] = std::min(Stmp[k], S[k]);
            Stmp[k] = S[k];
        }
    } else {
        for (int32_t k = 0; k < n; ++k) {
            Smin[k] = std::min(Smin[k], S[k]);
            Stmp[k] = std::min(Stmp[k], S[k]);
        }
    }
    // The threshold is 2.5 times the minimum: with Smin 100, a smoothed power of 300 gives 120 and
    // sets the flag, while 200 gives 80 and clears it.
    for (int32_t k = 0; k < n; ++k) st->update_prob[k] = 0.4f * S[k] > Smin[k] ? 1 : 0;
}

// Runs before the block is overwritten, because the estimator reads the unprocessed samples. The
// noise it is handed is still the estimate of the previous call.
void TakeResidualEcho(SpeexPreprocessState* st, const int16_t* x) {
    const int32_t n = st->ps_size;
    float* echo = st->echo_noise.data();
    if (!st->echo_state) {
        std::fill(st->echo_noise.begin(), st->echo_noise.end(), 0.0f);
        return;
    }
    float* residual = st->residual_echo.data();
    switch (st->nlp_mode) {
        case 0:
        case 3:
        case 5:
            st->residual_source.estimate(st->residual_source.context, st->echo_state, residual, x,
                                         st->noise.data());
            break;
        case 6:
            st->residual_source.get_residual(st->residual_source.context, st->echo_state, residual);
            break;
        default:
            break;  // the residual of the last call stands
    }
    // One bad bin discards the whole block's residual; otherwise a NaN or a huge value could stay
    // in the decaying echo spectrum below.
    if (!ResidualUsable(residual, n)) std::fill(residual, residual + n, 0.0f);
    // Echo rises at once but falls by at most 40 percent per block: after a residual of 1000,
    // silent blocks leave 600, then 360.
    for (int32_t k = 0; k < n; ++k) echo[k] = std::max(0.6f * echo[k], residual[k]);
    BinsToBands(st->bank, echo, echo + n);
}

void CancellerEstimate(void*, SpeexEchoState* echo, float* residual, const int16_t* near,
                       const float* noise) {
    aec_residual_echo_estimate(echo, residual, near, noise);
}

void CancellerResidual(void*, SpeexEchoState* echo, float* residual) {
    speex_echo_get_residual(echo, residual);
}

}  // namespace speex_preprocess_detail

using speex_preprocess_detail::kSource;

SpeexResidualSource speex_residual_source_default() {
    return {nullptr, speex_preprocess_detail::CancellerEstimate,
            speex_preprocess_detail::CancellerResidual};
}

// Sizes every array up front so that a run never has to grow one. Until release, the unique_ptr
// frees the partly built state on each failing path.
SpeexPreprocessState* speex_preprocess_state_init(int32_t frame_size, int32_t sampling_rate) {
    namespace d = speex_preprocess_detail;
    if (!d::FrameSizeAccepted(frame_size) || sampling_rate < kSpeexPreprocessMinRate ||
        sampling_rate > kSpeexPreprocessMaxRate) {
        APM_LOG(kSource, "speex_preprocess_state_init: frame size %d at %d Hz refused\n",
                frame_size, sampling_rate);
        return nullptr;
    }
    try {
        auto st = std::make_unique<SpeexPreprocessState>();
        const int32_t n = frame_size;
        const int32_t b = kSpeexPreprocessBands;
        const size_t nb = static_cast<size_t>(n + b);
        st->frame_size = n;
        st->ps_size = n;
        st->sampling_rate = sampling_rate;
        st->nbands = b;
        d::BankInit(&st->bank, b, n, sampling_rate);
        st->frame.assign(2 * n, 0.0f);
        st->ft.assign(2 * n, 0.0f);
        st->ps.assign(nb, 0.0f);
        st->gain2.assign(nb, 0.0f);
        st->window.assign(2 * n, 0.0f);
        spx_window(st->window.data(), 2 * n);
        st->noise.assign(nb, 1.0f);
        st->old_ps.assign(nb, 1.0f);
        st->gain.assign(nb, 1.0f);
        st->prior.assign(nb, 1.0f);
        st->post.assign(nb, 1.0f);
        st->S.assign(n, 0.0f);
        st->Smin.assign(n, 0.0f);
        st->Stmp.assign(n, 0.0f);
        st->update_prob.assign(n, 1);
        st->zeta.assign(nb, 0.0f);
        st->echo_noise.assign(nb, 0.0f);
        // A residual source writes a fixed number of bins whatever the frame size, so small frames
        // still need the larger buffer: N = 32 alone would give just 56 entries.
        st->residual_echo.assign(std::max<size_t>(nb, kAecResidualEchoBins), 0.0f);
        st->inbuf.assign(n, 0.0f);
        st->outbuf.assign(n, 0.0f);
        // The transform is set up last: SpeexFft has no destructor, so an allocation throwing
        // after this point would leak its set-ups.
        if (spx_fft_init(&st->fft, 2 * n) != 0) {
            APM_LOG(kSource, "speex_preprocess_state_init: no transform of %d points\n", 2 * n);
            return nullptr;
        }
        return st.release();
    } catch (const std::bad_alloc&) {
        APM_LOG(kSource, "speex_preprocess_state_init: out of memory for frame size %d\n",
                frame_size);
        return nullptr;
    }
}

void speex_preprocess_state_destroy(SpeexPreprocessState* st) {
    // The set-ups must be freed while the record still exists; deleting the state releases the
    // vectors but not these.
    if (st) spx_fft_destroy(&st->fft);
    std::unique_ptr<SpeexPreprocessState> owned(st);
}

int32_t speex_preprocess_set_residual_source(SpeexPreprocessState* st,
                                             const SpeexResidualSource* source) {
    if (!st || (source && (!source->estimate || !source->get_residual))) {
        APM_LOG(kSource,
                "speex_preprocess_set_residual_source: null state or incomplete source (state "
                "%p)\n",
                static_cast<void*>(st));
        return -1;
    }
    // The struct is copied, so the caller's may go away, but whatever context points to must stay
    // valid while the source is installed.
    st->residual_source = source ? *source : speex_residual_source_default();
    return 0;
}

int32_t speex_preprocess_run(SpeexPreprocessState* st, int16_t* x) {
    namespace d = speex_preprocess_detail;
    if (!st || !x) {
        APM_LOG(kSource, "speex_preprocess_run: null argument (state %p, block %p)\n",
                static_cast<void*>(st), static_cast<void*>(x));
        return -1;
    }
    const int32_t n = st->ps_size;
    const int32_t b = st->nbands;
    const int32_t nb = n + b;

    // The count starts at 1 on the first run, which the first-call branches test for. The cap lies
    // above the last window threshold of 10000 and prevents overflow.
    st->nb_adapt = std::min(st->nb_adapt + 1, 20000);
    st->min_count += 1;
    // The first noise updates act as a running average: beta is 1, then 0.5, and reaches its floor
    // of 0.03 from call 34 on.
    const float beta = std::max(0.03f, 1.0f / static_cast<float>(st->nb_adapt));

    d::TakeResidualEcho(st, x);

    // Analysis.
    float* frame = st->frame.data();
    float* ft = st->ft.data();
    float* ps = st->ps.data();
    const float* window = st->window.data();
    for (int32_t i = 0; i < n; ++i) {
        // The frame joins the previous block to this one. The raw samples are saved here because x
        // receives the output later in this call.
        frame[i] = st->inbuf[i];
        frame[n + i] = static_cast<float>(x[i]);
        st->inbuf[i] = static_cast<float>(x[i]);
    }
    for (int32_t i = 0; i < 2 * n; ++i) frame[i] *= window[i];
    spx_fft(&st->fft, frame, ft);
    ps[0] = ft[0] * ft[0];
    // Bin k sits at 2k - 1 and 2k in the packed spectrum. The half-rate value at 2N - 1 is left
    // out of the powers.
    for (int32_t k = 1; k < n; ++k) ps[k] = ft[2 * k - 1] * ft[2 * k - 1] + ft[2 * k] * ft[2 * k];
    d::BinsToBands(st->bank, ps, ps + n);

    d::UpdateNoiseProb(st);

    float* noise = st->noise.data();
    for (int32_t k = 0; k < n; ++k) {
        // A flagged bin can still fall towards a lower power but cannot rise, so speech and echo
        // do not lift the noise.
        if (!st->update_prob[k] || noise[k] > ps[k]) {
            noise[k] = std::max(0.0f, beta * ps[k] + (1.0f - beta) * noise[k]);
        }
    }
    d::BinsToBands(st->bank, noise, noise + n);

    float* old_ps = st->old_ps.data();
    // Without this the first prior would be based on the placeholder power of 1 set at init.
    if (st->nb_adapt == 1) std::copy(ps, ps + nb, old_ps);

    // SNRs against the residual echo alone.
    const float* echo = st->echo_noise.data();
    float* prior = st->prior.data();
    float* post = st->post.data();
    for (int32_t k = 0; k < nb; ++k) {
        const float q = echo[k];
        // No echo means no finite SNR, so both take the cap of 100, and the divisions by q below
        // never see zero.
        if (q == 0.0f) {
            post[k] = 100.0f;
            prior[k] = 100.0f;
            continue;
        }
        post[k] = std::min(ps[k] / q - 1.0f, 100.0f);
        // The better the previous clean power exceeds the echo, the more weight the current block
        // gets. With ps 400, q 100 and old_ps 100, post is 3, ratio 0.5, gamma 0.3225 and prior
        // 1.645.
        const float ratio = old_ps[k] / (old_ps[k] + q);
        const float gamma = 0.1f + 0.89f * ratio * ratio;
        prior[k] =
            std::min(gamma * std::max(0.0f, post[k]) + (1.0f - gamma) * old_ps[k] / q, 100.0f);
    }

    float* zeta = st->zeta.data();
    zeta[0] = 0.7f * zeta[0] + 0.3f * prior[0];
    for (int32_t k = 1; k < n - 1; ++k) {
        zeta[k] = 0.7f * zeta[k] + 0.15f * prior[k] + 0.075f * (prior[k - 1] + prior[k + 1]);
    }
    // The last bin joins the bands here because its right neighbour in the array is band 0, not
    // another bin.
    for (int32_t k = n - 1; k < nb; ++k) zeta[k] = 0.7f * zeta[k] + 0.3f * prior[k];
    float zeta_sum = 0.0f;
    for (int32_t k = n; k < nb; ++k) zeta_sum += zeta[k];
    const float zeta_mean = zeta_sum / static_cast<float>(b);
    // The probability runs from 0.1 towards 0.999; a mean of 0.15 gives 0.1 + 0.899 / 2, about
    // 0.55. The test avoids dividing by zero.
    st->speech_prob = zeta_mean > 0.0f ? 0.1f + 0.899f / (1.0f + 0.15f / zeta_mean) : 0.1f;

    float* gain = st->gain.data();
    float* gain2 = st->gain2.data();
    // Gains are computed for the bands alone. The example above goes on with rho 0.622 and theta
    // 2.49, giving a gain near 0.66 and a squared gain near 0.44.
    for (int32_t k = n; k < nb; ++k) {
        const float rho = prior[k] / (prior[k] + 1.0f);
        const float theta = rho * (1.0f + post[k]);
        gain[k] = std::min(1.0f, rho * d::HypergeomGain(theta));
        // Stores the power left after suppression for the next call's prior; in the example 20 +
        // 0.8 * 0.44 * 400, about 160.
        old_ps[k] = 0.2f * old_ps[k] + 0.8f * gain[k] * gain[k] * ps[k];
        gain2[k] = gain[k] * gain[k];
    }
    // Source and destination share one array but do not overlap: bands are read from N upwards,
    // bins written below N.
    d::BandsToBins(st->bank, gain2 + n, gain2);

    // Synthesis.
    ft[0] *= gain2[0];
    for (int32_t k = 1; k < n; ++k) {
        ft[2 * k - 1] *= gain2[k];
        ft[2 * k] *= gain2[k];
    }
    // The half-rate value has no power bin or gain of its own and borrows the gain of the top bin.
    ft[2 * n - 1] *= gain2[n - 1];
    spx_ifft(&st->fft, ft, frame);
    // The window is applied a second time, so its squares sum to 1 over the two overlapping halves
    // and unity gains restore the input.
    for (int32_t i = 0; i < 2 * n; ++i) frame[i] *= window[i];
    for (int32_t i = 0; i < n; ++i) {
        const float v = st->outbuf[i] + frame[i];
        // Clamping precedes the cast because converting an out-of-range float is undefined. A NaN
        // passes both comparisons, hence the separate test; the cast then truncates towards zero.
        float limited = v > 32767.0f ? 32767.0f : (v < -32767.0f ? -32767.0f : v);
        if (std::isnan(limited)) limited = 0.0f;
        x[i] = static_cast<int16_t>(limited);
        // The second half waits here for the next call to add its first half.
        st->outbuf[i] = frame[n + i];
    }
    return 1;
}

int32_t speex_preprocess_ctl(SpeexPreprocessState* st, int32_t request, void* ptr) {
    // Only the attach request gives a null pointer a meaning, so it alone gets past this check.
    if (!st || (!ptr && request != kPreprocessSetEchoState)) {
        APM_LOG(kSource,
                "speex_preprocess_ctl: request %d with null argument (state %p, value %p)\n",
                request, static_cast<void*>(st), ptr);
        return -1;
    }
    switch (request) {
        case kPreprocessGetDenoise:
            *static_cast<int32_t*>(ptr) = st->denoise_enabled;
            return 0;
        case kPreprocessGetVad:
            *static_cast<int32_t*>(ptr) = st->vad_enabled;
            return 0;
        case kPreprocessGetDereverb:
            *static_cast<int32_t*>(ptr) = st->dereverb_enabled;
            return 0;
        case kPreprocessGetProbStart:
            *static_cast<int32_t*>(ptr) =
                static_cast<int32_t>(std::lround(100.0f * st->speech_prob_start));
            return 0;
        case kPreprocessGetProbContinue:
            *static_cast<int32_t*>(ptr) =
                static_cast<int32_t>(std::lround(100.0f * st->speech_prob_continue));
            return 0;
        case kPreprocessSetEchoState:
            // The canceller works on one fixed frame size, so the check guards attaching only;
            // detaching is possible at any size.
            if (ptr && st->frame_size != kAecResidualEchoFrame) {
                APM_LOG(
                    kSource,
                    "speex_preprocess_ctl: a canceller needs frame size %d, this state has %d\n",
                    kAecResidualEchoFrame, st->frame_size);
                return -1;
            }
            st->echo_state = static_cast<SpeexEchoState*>(ptr);
            return 0;
        case kPreprocessGetEchoState:
            *static_cast<SpeexEchoState**>(ptr) = st->echo_state;
            return 0;
        case kPreprocessGetProb:
            *static_cast<int32_t*>(ptr) =
                static_cast<int32_t>(std::lround(100.0f * st->speech_prob));
            return 0;
        // Hands out the live array, not a copy: its contents change with each run and the pointer
        // dies with the state.
        case kPreprocessGetGains:
            *static_cast<float**>(ptr) = st->gain2.data();
            return 0;
        case kPreprocessSetNlpMode: {
            const int32_t mode = *static_cast<const int32_t*>(ptr);
            if (mode < 0 || mode > 6) {
                APM_LOG(kSource, "speex_preprocess_ctl: NLP mode %d outside 0..6\n", mode);
                return -1;
            }
            // Switching to 1, 2 or 4 stops the fetching of new residuals, and the last one keeps
            // feeding the echo spectrum.
            st->nlp_mode = mode;
            return 0;
        }
        default:
            APM_LOG(kSource, "speex_preprocess_ctl: request %d not answered\n", request);
            return -1;
    }
}

}  // namespace zanfo_apm
