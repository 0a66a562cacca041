/*
 * Turns 16-bit PCM into per-block classifier records held in a ring inside TonalityState.
 * tonality_run cuts a call into pieces, and each piece is converted to float, resampled and
 * appended to inmem; a full buffer triggers the block features, then the network, then one record.
 * The buffer, decimator and network states persist between calls, so the result does not depend on
 * calls lining up with blocks. tonality_init must succeed before samples are fed, and
 * tonality_analyze adds the summary after the run.
 */
#include "engine/audio/processing/classifier/Tonality.h"

#include <algorithm>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/classifier/TonalityNetwork.h"

namespace zanfo_apm {

namespace tonality_detail {

constexpr const char* kSource = "tonality";
constexpr int32_t kMinCallRate = 8000;
// At this limit a piece is 960 samples, which a 16 kHz set-up expands to 1440, exactly
// kTonalityMaxConverted. A higher limit needs larger buffers.
constexpr int32_t kMaxCallRate = 48000;

// One full buffer: a record, the block analysis and the network.
void AnalyseBuffer(TonalityState* st) {
    // The slot is claimed before the analysis, so a failed block also uses up a record and counts.
    TonalityInfo* rec = &st->info[st->writePos];
    st->writePos = (st->writePos + 1) % kTonalityHistory;
    if (st->count < kTonalityMaxCount) ++st->count;

    float block[kTonalityFftSize];
    std::memcpy(block, st->inmem, sizeof(block));
    // The newest 240 samples open the next buffer, and 480 more fill it. This happens before the
    // analysis can fail, so the loop in AnalysePiece gets free room either way.
    std::memmove(st->inmem, st->inmem + kTonalityBufferSize - 240, 240 * sizeof(float));
    st->memFill = 240;

    TonalityBlockValues values{};
    if (!tonality_block_features(&st->analysis, st->fft, block, &values)) {
        // The network is not run for this block, and the other fields keep what the slot held
        // before.
        rec->valid = 0;
        return;
    }
    const TonalityNetworkWeights* net =
        st->useSpeechNetwork ? &kTonalitySpeechNetwork : &kTonalityMusicNetwork;
    const float p = tonality_network(net, st->gruState, st->analysis.features);
    rec->valid = 1;
    rec->tonality = values.tonality;
    rec->tonalitySlope = values.tonalitySlope;
    rec->noisiness = values.noisiness;
    rec->activity = values.activity;
    rec->bandwidth = values.bandwidth;
    rec->maxPitchRatio = values.maxPitchRatio;
    rec->musicProb = st->useSpeechNetwork ? 0.0f : p;
    rec->speechProb = st->useSpeechNetwork ? p : 0.0f;
}

void AnalysePiece(TonalityState* st, const int16_t* pcm, int32_t n) {
    float samples[kTonalityMaxConverted];
    tonality_downmix(pcm, samples, n, 0, 1);
    const int32_t written = tonality_resample(st, samples, n, st->converted);
    int32_t used = 0;
    while (used < written) {
        // One piece can fill the buffer more than once: 1440 converted samples complete it three
        // times.
        const int32_t take = std::min(written - used, kTonalityBufferSize - st->memFill);
        std::memcpy(st->inmem + st->memFill, st->converted + used, take * sizeof(float));
        st->memFill += take;
        used += take;
        if (st->memFill == kTonalityBufferSize) AnalyseBuffer(st);
    }
}

}  // namespace tonality_detail

int32_t tonality_init(TonalityState* st, int32_t sampleRate, int32_t useSpeechNetwork) {
    if (st == nullptr) {
        APM_LOG(tonality_detail::kSource, "tonality_init: null state\n");
        return -1;
    }
    // This overwrites the fft pointer without releasing it, so a state already in use must go
    // through tonality_free first.
    std::memset(st, 0, sizeof(*st));
    st->sampleRate = sampleRate;
    st->useSpeechNetwork = useSpeechNetwork != 0 ? 1 : 0;
    // The first 240 samples are the zeros just written, so the first block starts with silence.
    st->memFill = 240;
    st->fft = kfft_alloc(kTonalityFftSize);
    if (st->fft == nullptr) {
        APM_LOG(tonality_detail::kSource, "tonality_init: the FFT set-up cannot be allocated\n");
        return -1;
    }
    return 0;
}

void tonality_free(TonalityState* st) {
    if (st == nullptr) return;
    kfft_free(st->fft);
    // With fft null, a second call does nothing more and tonality_run refuses further samples.
    st->fft = nullptr;
    st->musicHold = 0;
}

void tonality_downmix(const int16_t* in, float* out, int32_t n, int32_t channel, int32_t channels) {
    if (channels < 1) channels = 1;
    for (int32_t i = 0; i < n; ++i) {
        if (channel == -2) {
            float sum = 0.0f;
            for (int32_t c = 0; c < channels; ++c) sum += in[i * channels + c];
            // A sum, not a mean: two channels at 20000 give 40000, which float holds without
            // clipping.
            out[i] = sum;
        } else {
            // A channel index out of range falls back to channel 0.
            out[i] = in[i * channels + (channel >= 0 && channel < channels ? channel : 0)];
        }
    }
}

// Even samples pass one all-pass section and odd samples another; their half sum is the low band.
// A third section takes the negated odd samples, so its sum with the first is the high band. A
// constant input c settles at output c and no high-band energy, while alternating c and -c settles
// at output 0 and 4 * c * c per output. The three state values must carry over between calls.
float tonality_down2(float* state, const float* in, float* out, int32_t outLen) {
    float energy = 0.0f;
    for (int32_t k = 0; k < outLen; ++k) {
        const float x0 = in[2 * k];
        const float x1 = in[2 * k + 1];
        const float t = (x0 - state[0]) * 0.6074371f;
        const float y = state[0] + t;
        state[0] = x0 + t;
        const float u = (x1 - state[1]) * 0.15063f;
        out[k] = 0.5f * (y + state[1] + u);
        state[1] = x1 + u;
        const float v = (-x1 - state[2]) * 0.15063f;
        const float high = y + state[2] + v;
        energy += high * high;
        state[2] = -x1 + v;
    }
    return energy;
}

int32_t tonality_resample(TonalityState* st, const float* in, int32_t n, float* out) {
    constexpr float kScale = 1.0f / 32768.0f;
    if (st->sampleRate == 16000) {
        // Three-fold repetition, then 2:1: 3n / 2 samples, in chunks of 64 input samples.
        int32_t written = 0;
        float up[192];
        // At 160 samples the chunks are 64, 64 and 32, giving 96 + 96 + 48 = 240. An odd last
        // sample is dropped, since the decimator takes pairs.
        for (int32_t start = 0; start + 1 < n; start += 64) {
            const int32_t len = std::min<int32_t>(64, n - start) & ~1;
            for (int32_t i = 0; i < len; ++i) {
                up[3 * i] = up[3 * i + 1] = up[3 * i + 2] = in[start + i] * kScale;
            }
            st->hpEnergy += tonality_down2(st->downmixState, up, out + written, 3 * len / 2);
            written += 3 * len / 2;
        }
        return written;
    }
    if (st->sampleRate == 48000) {
        float scaled[kTonalityMaxConverted];
        const int32_t len = std::min(n, kTonalityMaxConverted) & ~1;
        for (int32_t i = 0; i < len; ++i) scaled[i] = in[i] * kScale;
        st->hpEnergy += tonality_down2(st->downmixState, scaled, out, len / 2);
        return len / 2;
    }
    if (st->sampleRate == 24000) {
        const int32_t len = std::min(n, kTonalityMaxConverted);
        for (int32_t i = 0; i < len; ++i) out[i] = in[i] * kScale;
        return len;
    }
    // Other set-up rates are not an error: the samples are consumed and no record is made.
    return 0;
}

int32_t tonality_run(TonalityState* st, const int16_t* pcm, int32_t analysisFrameSize,
                     int32_t frameSize, int32_t sampleRate) {
    using namespace tonality_detail;
    if (st == nullptr) {
        APM_LOG(kSource, "tonality_run: null state\n");
        return -1;
    }
    // Placed ahead of the remaining checks, so a call for the summary alone needs no valid rate or
    // sizes.
    if (pcm == nullptr) return 0;
    if (st->fft == nullptr) {
        APM_LOG(kSource, "tonality_run: state not set up\n");
        return -1;
    }
    if (sampleRate < kMinCallRate || sampleRate > kMaxCallRate || analysisFrameSize < 1 ||
        frameSize < 1) {
        APM_LOG(kSource, "tonality_run: refused rate %d, sizes %d and %d\n", sampleRate,
                analysisFrameSize, frameSize);
        return -1;
    }
    const int32_t block = sampleRate / 50;
    // At 16000 the piece is 320 samples and the cap 30400.
    const int32_t size = std::min(analysisFrameSize & ~1, 95 * block);
    for (int32_t pos = st->analysisOffset; pos < size; pos += block) {
        tonality_detail::AnalysePiece(st, pcm + pos, std::min(block, size - pos));
    }
    // Samples beyond frameSize were look-ahead and come again at the start of the next call. With
    // 480 analysed and a frame of 320, the next call skips its first 160.
    st->analysisOffset = std::max(0, size - frameSize);
    return 0;
}

int32_t tonality_analyze(TonalityState* st, const int16_t* pcm, int32_t analysisFrameSize,
                         int32_t frameSize, int32_t sampleRate, TonalityResult* result) {
    if (st == nullptr || result == nullptr) {
        APM_LOG(tonality_detail::kSource, "tonality_analyze: null state or result\n");
        return -1;
    }
    // On failure the result is left unwritten.
    if (tonality_run(st, pcm, analysisFrameSize, frameSize, sampleRate) != 0) return -1;
    return tonality_summary(st, result);
}

}  // namespace zanfo_apm
