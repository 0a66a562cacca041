/*
 * Measures the power of 16-bit audio in equal-width frequency bands and holds the highest level
 * seen in each. Samples are queued until a whole hop is present, each hop is windowed and
 * transformed into a power spectrum, and the bins are then summed into bands. The caller fills
 * nbands and samplerate before freqana_cfg, which derives the widths; freqana_reset puts the held
 * levels at their floor, which freqana_cfg does not do.
 */
#include "engine/audio/dsp/BandLevels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/RunTimeChecks.h"

namespace zanfo_apm {

namespace fftfilter_detail {

constexpr const char* kSource = "fftfilter";
constexpr int16_t kClipLevel = 29000;

static_assert(sizeof(AHRAFS) <= 128 * 1024, "the band analyser is embedded in its users' records");

// Takes the caller's line so that the checks carry the place of the call, not of this helper.
void CheckBands(int line, const AHRAFS* fa) {
    APM_CHECK_OP(kSource, line, "nbands >= 1", fa->nbands, >=, 1);
    APM_CHECK_OP(kSource, line, "nbands <= 256", fa->nbands, <=, kFreqanaMaxBands);
}

// The limit itself does not count: 29000 passes, 29001 and -29001 are clipped.
bool Clipped(const int16_t* hop, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (hop[i] > kClipLevel || hop[i] < -kClipLevel) return true;
    return false;
}

// Frames every whole hop queued; returns true when one of them clipped.
bool AnalyseQueued(AHRAFS* fa) {
    bool clipped = false;
    const int32_t hop_length = fa->owas.Offset;
    int16_t hop[MAX_FFT_N];
    float frame[MAX_FFT_N];
    while (fa->buf.len >= hop_length && zanfo_aem::putout_forReframe(&fa->buf, hop, hop_length)) {
        if (fa->avoidclipping == 1 && Clipped(hop, hop_length)) clipped = true;
        winopt_frame(&fa->owas, hop, frame);
        // No spectrum is made until a full window has been gathered. With N 1024 and Offset 256
        // the first three hops are skipped; with the equal values set by freqana_cfg the first hop
        // is already enough.
        if (fa->framecount < fa->owas.N) fa->framecount += hop_length;
        if (fa->framecount < fa->owas.N) continue;
        opt_rfft(&fa->rfftcfg, frame, fa->owas.N);
        // Each hop overwrites powspec, so after several hops in one call the bands come from the
        // last one.
        opt_powspec(frame, fa->powspec, fa->owas.N / 2 + 1);
    }
    return clipped;
}

void UpdateBands(AHRAFS* fa, bool clipped) {
    const int32_t nbands = fa->nbands;
    const int32_t n = fa->owas.N;
    std::fill(fa->bandpow, fa->bandpow + nbands, 0.0f);
    int32_t b = 0;
    for (int32_t k = 0; k <= n / 2; ++k) {
        // A bin on an upper edge belongs to the next band. With 24 bands of 1000 Hz, the bin at
        // 1000 Hz goes to band 1, and one at 24000 Hz moves b to 24 and is left out.
        if (b < nbands &&
            fa->binwidth * static_cast<float>(k) >= fa->bandwidth * static_cast<float>(b + 1))
            ++b;
        if (b < nbands) fa->bandpow[b] += fa->powspec[k];
    }
    // After clipping bandpow is still refreshed, but the held levels stay as they were.
    if (clipped) return;
    const float frame_energy = static_cast<float>(n) * static_cast<float>(n);
    for (b = 0; b < nbands; ++b) {
        const float rms = 2.0f * std::sqrt(fa->bandpow[b] / frame_energy);
        const float amp = static_cast<float>(double{rms} * 1.6338);
        // An amplitude of 32768 gives about 0 dB and a tenth of it about -20. An empty band gives
        // minus infinity, which never exceeds the held level.
        const float level = static_cast<float>(20.0 * std::log10(amp * 3.0517578e-5f));
        if (level > fa->maxdb[b]) fa->maxdb[b] = level;
    }
}

}  // namespace fftfilter_detail

void freqana_reset(AHRAFS* fa) {
    if (!fa) {
        APM_LOG(fftfilter_detail::kSource, "freqana_reset: no record\n");
        return;
    }
    std::memset(fa->powspec, 0, sizeof(fa->powspec));
    std::fill(std::begin(fa->maxdb), std::end(fa->maxdb), -150.0f);
    zanfo_aem::bufclear(&fa->buf);
    winopt_clear(&fa->owas);
    fa->framecount = 0;
}

void freqana_cfg(AHRAFS* fa) {
    if (!fa) {
        APM_LOG(fftfilter_detail::kSource, "freqana_cfg: no record\n");
        return;
    }
    fftfilter_detail::CheckBands(__LINE__, fa);
    fa->buf.len = 0;
    fa->owas.N = MAX_FFT_N;
    fa->owas.Offset = MAX_FFT_N;
    fa->owas.wintype = 0;
    winopt_cfg(&fa->owas);
    opt_rfftcfg(&fa->rfftcfg, MAX_FFT_N);
    // Integer division comes first, so 7 bands are 3428 wide, not 3428.57. It needs nbands of at
    // least 1.
    fa->bandwidth = static_cast<float>(24000 / fa->nbands);
    fa->binwidth = static_cast<float>(fa->samplerate) / static_cast<float>(fa->owas.N);
}

int32_t freqana_proc(AHRAFS* fa, const int16_t* pcm, int32_t n) {
    if (!fa || (n > 0 && !pcm)) {
        APM_LOG(fftfilter_detail::kSource, "freqana_proc: bad arguments fa=%p pcm=%p n=%d\n",
                static_cast<void*>(fa), static_cast<const void*>(pcm), n);
        return 0;
    }
    APM_CHECK_OP(fftfilter_detail::kSource, __LINE__, "avoidclipping >= 0", fa->avoidclipping, >=,
                 0);
    APM_CHECK_OP(fftfilter_detail::kSource, __LINE__, "avoidclipping <= 1", fa->avoidclipping, <=,
                 1);
    APM_CHECK_OP(fftfilter_detail::kSource, __LINE__, "N <= MAX_FFT_N", fa->owas.N, <=, MAX_FFT_N);
    APM_CHECK_OP(fftfilter_detail::kSource, __LINE__, "Offset > 0", fa->owas.Offset, >, 0);
    APM_CHECK_OP(fftfilter_detail::kSource, __LINE__, "Offset <= N", fa->owas.Offset, <=,
                 fa->owas.N);
    APM_CHECK_OP(fftfilter_detail::kSource, __LINE__, "queued >= 0", fa->buf.len, >=, 0);
    APM_CHECK_OP(fftfilter_detail::kSource, __LINE__, "queued <= kBufMemorySlots", fa->buf.len, <=,
                 zanfo_aem::kBufMemorySlots);
    fftfilter_detail::CheckBands(__LINE__, fa);

    bool clipped = false;
    int32_t taken = 0;
    // Takes no more than the queue has room for, so input of any length passes in pieces. Progress
    // needs a hop that fits the queue; otherwise a full queue would make the piece 0.
    while (taken < std::max(n, 0)) {
        // Whole hops leave the queue after every piece, so at most a hop's worth stays queued.
        const int32_t piece = std::min(n - taken, zanfo_aem::kBufMemorySlots - fa->buf.len);
        zanfo_aem::putinbuf(&fa->buf, pcm + taken, piece);
        taken += piece;
        if (fftfilter_detail::AnalyseQueued(fa)) clipped = true;
    }
    // Runs even if no hop was completed; the bands are then summed again from the previous
    // spectrum.
    fftfilter_detail::UpdateBands(fa, clipped);
    return 0;
}

}  // namespace zanfo_apm
