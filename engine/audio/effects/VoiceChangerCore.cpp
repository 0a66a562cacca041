#include "engine/audio/effects/VoiceChangerCore.h"

#include <kiss_fftr.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace voicechanger_detail {

constexpr const char* kSource = "voicechanger";
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr int kMaxFrame = 2048;
constexpr int kMaxCoefs = 80;

// What a record at the largest frame holds besides the kissfft configurations, whose size
// VoiceChangerFootprint measures (about 42 KB at N = 2048; 64 KB allowed here).
constexpr size_t kLargestFootprint =
    sizeof(voicechanger_memory) + kMaxFrame * sizeof(float) +
    2 * static_cast<size_t>(kMaxFrame / 2 + 1) * kMaxCoefs * sizeof(float) +
    sizeof(ai_mono_pcm_resample_memory) + sizeof(rfft_context) +
    (kMaxFrame / 2 + 1) * sizeof(kiss_fft_cpx) + 64 * 1024;
static_assert(kLargestFootprint <= 1100000, "the voice changer record must stay under 1.1 MB");
static_assert(2 * (kMaxFrame / 2 + 1) <= kVoiceChangerArray,
              "complex arrays must hold N/2 + 1 bins");

struct RateRow {
    int rate;
    int framelen;
    int ncep;
};
constexpr RateRow kRates[] = {
    {8000, 1024, 40}, {16000, 1024, 40}, {32000, 1024, 40}, {44100, 2048, 80}, {48000, 2048, 80},
};

const RateRow* FindRate(int rate) {
    for (const RateRow& row : kRates)
        if (row.rate == rate) return &row;
    return nullptr;
}

bool NullRecord(const voicechanger_memory* vc) {
    if (vc) return false;
    AEM_LOG(kSource, "[audio]::voice changer handle is null.\n");
    return true;
}

// d wrapped to [-pi, pi] by an even multiple of pi.
double WrapPhase(double d) {
    long q = static_cast<long>(d / kPi);
    if (q >= 0) {
        q += q & 1;
    } else {
        q -= q & 1;
    }
    return d - kPi * static_cast<double>(q);
}

// x minus the nearest multiple of 2 pi.
double WrapTwoPi(double x) {
    return x - kTwoPi * std::nearbyint(x * (1.0 / kTwoPi));
}

int16_t ToS16(float v) {
    if (v > 32767.0f) return 32767;
    if (v < -32767.0f) return -32767;
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(v);
}

size_t KissBytes(int n) {
    size_t bytes = 0;
    kiss_fftr_alloc(n, 0, nullptr, &bytes);
    return bytes;
}

// One hop: H samples from in, H samples to out (in may equal out).
void ProcessHop(voicechanger_memory* vc, const int16_t* in, int16_t* out) {
    const int N = vc->framelen;
    const int H = vc->hop;
    const int O = vc->overlap;
    const int half = vc->half;
    const int K = half + 1;
    const float* window = vc->window.get();

    // 1. Slide the frame.
    std::memcpy(vc->frame, vc->prevframe + H, static_cast<size_t>(O) * sizeof(float));
    for (int i = 0; i < H; ++i) vc->frame[O + i] = static_cast<float>(in[i]);
    std::memcpy(vc->prevframe, vc->frame, static_cast<size_t>(N) * sizeof(float));

    // 2. Window and transform.
    for (int i = 0; i < N; ++i) vc->work[i] = vc->frame[i] * window[i];
    rfft_forward(vc->fft.get(), vc->work, vc->spec);
    const float* spec = vc->spec;

    // 3. Magnitudes and their logarithms.
    vc->mag[0] = std::fabs(spec[0]);
    vc->mag[half] = std::fabs(spec[N - 1]);
    for (int k = 1; k < half; ++k) {
        const float re = spec[2 * k - 1], im = spec[2 * k];
        vc->mag[k] = std::sqrt(re * re + im * im);
    }
    for (int k = 0; k <= half; ++k) vc->logmag[k] = std::log(vc->mag[k] + 0.001f);

    // 4. Envelope by cepstral smoothing.
    dct(&vc->dctctx, vc->cep, vc->logmag);
    idct(&vc->dctctx, vc->logenv, vc->cep);
    for (int k = 0; k <= half; ++k) vc->env[k] = std::exp(vc->logenv[k]);

    // 5. The envelope stretched by the timbre factor.
    const bool stretch = vc->timbre != 1.0f;
    if (stretch) {
        const int L = vc->timbre < 1.0f
                          ? K
                          : static_cast<int>(std::floor(static_cast<float>(K) / vc->timbre));
        std::memcpy(vc->envt, vc->env, static_cast<size_t>(K) * sizeof(float));
        int written = 0;
        ai_mono_pcm_resample(vc->envt, &written, vc->env, L, vc->resampler.get(),
                             1.0f / vc->timbre);
    }

    // 6. Excitation.
    float* exc = vc->exc;
    exc[0] = spec[0] / (vc->env[0] + 1e-6f);
    exc[1] = 0.0f;
    for (int k = 1; k < half; ++k) {
        const float scale = 1.0f / (vc->env[k] + 1e-6f);
        exc[2 * k] = spec[2 * k - 1] * scale;
        exc[2 * k + 1] = spec[2 * k] * scale;
    }
    exc[2 * half] = spec[N - 1] / (vc->env[half] + 1e-6f);
    exc[2 * half + 1] = 0.0f;

    // 7. Analysis: true frequency of every bin from its phase advance.
    const double expct = vc->expct;
    const float osamp = static_cast<float>(vc->osamp);
    const float freqperbin = vc->freqperbin;
    for (int k = 0; k <= half; ++k) {
        const float re = exc[2 * k], im = exc[2 * k + 1];
        const float phase = std::atan2(im, re);
        const double d = WrapPhase(static_cast<double>(phase) - vc->lastphase[k] - k * expct);
        vc->lastphase[k] = phase;
        const float deviation = static_cast<float>(osamp * d / kTwoPi);
        vc->anamagn[k] = 2.0f * std::sqrt(re * re + im * im);
        vc->anafreq[k] = (static_cast<float>(k) + deviation) * freqperbin;
    }

    // 8. Pitch shift: bin k moves to trunc(k * pitch); a later bin overwrites an earlier one.
    std::memset(vc->synmagn, 0, static_cast<size_t>(K) * sizeof(float));
    std::memset(vc->synfreq, 0, static_cast<size_t>(K) * sizeof(float));
    const float pitch = vc->pitch;
    for (int k = 0; k <= half; ++k) {
        const float target = static_cast<float>(k) * pitch;
        if (!(target < static_cast<float>(half + 1))) break;  // pitch > 0: later bins go higher
        const int j = static_cast<int>(target);
        vc->synmagn[j] = vc->anamagn[k];
        vc->synfreq[j] = vc->anafreq[k] * pitch;
    }

    // 9, 10. Synthesis phases, then the envelope. The running phase is kept modulo 2 pi: the same
    // cosines, without the precision a float loses as the sum grows hop after hop.
    const float* envelope = stretch ? vc->envt : vc->env;
    const double fix = kTwoPi / vc->osamp;
    for (int k = 0; k <= half; ++k) {
        double t = (vc->synfreq[k] - static_cast<float>(k) * freqperbin) / freqperbin;
        t = t * fix;
        const double sum = WrapTwoPi(vc->sumphase[k] + k * expct + t);
        vc->sumphase[k] = static_cast<float>(sum);
        const double magn = vc->synmagn[k];
        vc->synspec[2 * k] = static_cast<float>(magn * std::cos(sum)) * envelope[k];
        vc->synspec[2 * k + 1] = static_cast<float>(magn * std::sin(sum)) * envelope[k];
    }

    // 11. Pack, inverse transform, window and scale.
    float* packed = vc->spec;
    packed[0] = vc->synspec[0];
    for (int k = 1; k < half; ++k) {
        packed[2 * k - 1] = vc->synspec[2 * k];
        packed[2 * k] = vc->synspec[2 * k + 1];
    }
    packed[N - 1] = vc->synspec[2 * half];
    rfft_inverse(vc->fft.get(), packed, vc->work);
    const float gain = 1.5f / (osamp * static_cast<float>(N));
    for (int i = 0; i < N; ++i) vc->work[i] = window[i] * (gain * vc->work[i]);

    // 12. Overlap-add.
    for (int i = 0; i < O; ++i) vc->accum[i] = vc->accum[H + i] + vc->work[i];
    std::memcpy(vc->accum + O, vc->work + O, static_cast<size_t>(H) * sizeof(float));

    // 13. Out.
    for (int i = 0; i < H; ++i) out[i] = ToS16(vc->accum[i]);
}

}  // namespace voicechanger_detail

int VoiceChangerInit(voicechanger_memory* vc, int samplerate, int hop) {
    if (voicechanger_detail::NullRecord(vc)) return -1;
    const voicechanger_detail::RateRow* row = voicechanger_detail::FindRate(samplerate);
    if (!row) {
        AEM_LOG(voicechanger_detail::kSource, "[audio]::Wrong audio samplerate.\n");
        return -2;
    }
    const int N = row->framelen;
    if (hop < 1 || hop > N) {
        AEM_LOG(voicechanger_detail::kSource, "[audio]::voice changer hop %d out of 1 to %d.\n",
                hop, N);
        return -2;
    }
    // Everything is made before the record changes, so a failure leaves it as it was.
    RfftPtr fft(rfft_create(N));
    PcmResamplePtr resampler(ai_mono_pcm_resample_create());
    auto window = std::make_unique<float[]>(static_cast<size_t>(N));
    dct_context dctctx;
    if (!fft || !resampler || !window || dctCreate(&dctctx, N / 2 + 1, row->ncep) != 0) {
        AEM_LOG(voicechanger_detail::kSource, "[audio]::voice changer init: no memory.\n");
        return -3;
    }
    power_complementary_window(window.get(), N);

    vc->framelen = N;
    vc->hop = hop;
    vc->overlap = N - hop;
    vc->fftsize = N;
    vc->half = N / 2;
    vc->samplerate = samplerate;
    vc->osamp = (N + hop - 1) / hop;
    vc->ncep = row->ncep;
    vc->expct = static_cast<float>(voicechanger_detail::kTwoPi * hop / N);
    vc->freqperbin = static_cast<float>(samplerate) / static_cast<float>(N);
    vc->timbre = 1.0f;
    vc->pitch = 1.0f;
    vc->fft = std::move(fft);
    vc->resampler = std::move(resampler);
    vc->window = std::move(window);
    vc->dctctx = std::move(dctctx);
    for (float* array :
         {vc->frame, vc->work, vc->prevframe, vc->accum, vc->spec, vc->mag, vc->logmag, vc->cep,
          vc->logenv, vc->env, vc->envt, vc->exc, vc->synspec, vc->lastphase, vc->sumphase,
          vc->anamagn, vc->anafreq, vc->synmagn, vc->synfreq})
        std::memset(array, 0, sizeof(float) * kVoiceChangerArray);
    return 0;
}

int VoiceChangerSetTimbre(voicechanger_memory* vc, float timbre) {
    if (voicechanger_detail::NullRecord(vc)) return -1;
    if (!std::isfinite(timbre) || !(timbre > 0.0f) || !std::isfinite(1.0f / timbre)) {
        AEM_LOG(voicechanger_detail::kSource, "[audio]::voice changer timbre refused: %f\n",
                static_cast<double>(timbre));
        return -2;
    }
    vc->timbre = timbre;
    AEM_LOG(voicechanger_detail::kSource, "[audio]::voice changer set timbre: %0.2f\n",
            static_cast<double>(timbre));
    return 0;
}

int VoiceChangerSetPitch(voicechanger_memory* vc, float pitch) {
    if (voicechanger_detail::NullRecord(vc)) return -1;
    if (!std::isfinite(pitch) || !(pitch > 0.0f)) {
        AEM_LOG(voicechanger_detail::kSource, "[audio]::voice changer pitch refused: %f\n",
                static_cast<double>(pitch));
        return -2;
    }
    vc->pitch = pitch;
    return 0;
}

int VoiceChangerProcess(voicechanger_memory* vc, const int16_t* in, int16_t* out, int n) {
    if (voicechanger_detail::NullRecord(vc)) return -1;
    if (n < 1) return 0;
    if (!in || !out) {
        AEM_LOG(voicechanger_detail::kSource,
                "[audio]::voice changer process: null buffer in=%p out=%p\n",
                static_cast<const void*>(in), static_cast<void*>(out));
        return -1;
    }
    if (!vc->fft) {
        AEM_LOG(voicechanger_detail::kSource, "[audio]::voice changer is not initialised.\n");
        if (in != out) std::memmove(out, in, static_cast<size_t>(n) * sizeof(int16_t));
        return -3;
    }
    if (n % vc->hop != 0) {
        AEM_LOG(voicechanger_detail::kSource, "[audio]::input sample must be 10ms or 20ms.%d\n", n);
        if (in != out) std::memmove(out, in, static_cast<size_t>(n) * sizeof(int16_t));
        return -2;
    }
    for (int o = 0; o < n; o += vc->hop) voicechanger_detail::ProcessHop(vc, in + o, out + o);
    return 0;
}

int VoiceChangerDeInit(voicechanger_memory* vc) {
    if (voicechanger_detail::NullRecord(vc)) return -1;
    vc->window.reset();
    vc->fft.reset();
    vc->resampler.reset();
    dctDestroy(&vc->dctctx);
    AEM_LOG(voicechanger_detail::kSource, "[audio]::voice changer destory.\n");
    return 0;
}

size_t VoiceChangerFootprint(const voicechanger_memory* vc) {
    if (!vc) return 0;
    size_t bytes = sizeof(voicechanger_memory);
    if (vc->window) bytes += static_cast<size_t>(vc->framelen) * sizeof(float);
    if (vc->resampler) bytes += sizeof(ai_mono_pcm_resample_memory);
    bytes += (vc->dctctx.rows.capacity() + vc->dctctx.cols.capacity()) * sizeof(float);
    if (vc->fft) {
        bytes += sizeof(rfft_context) + vc->fft->bins.capacity() * sizeof(kiss_fft_cpx) +
                 2 * voicechanger_detail::KissBytes(vc->fft->size);
    }
    return bytes;
}

}  // namespace zanfo_aem
