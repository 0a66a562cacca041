/*
 * Estimates how far up in frequency the speech in a signal reaches, from 16-bit samples fed in
 * blocks. FA_create hands out a zeroed record, and FA_init must configure it before FA_proc, which
 * cuts its input into pieces for Block. Block moves a piece through DC remover, voice detector and
 * band analyser in the one buffer split[0], while the time counters in the record decide whether
 * it is analysed at all. BandLimit turns the analyser's band maxima into an index, and Block
 * stores the matching frequency in cutoffhz.
 */
#include "engine/audio/dsp/BandwidthDetector.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/ChannelLayout.h"
#include "engine/audio/dsp/RunTimeChecks.h"

namespace zanfo_apm {

namespace audiofilter_detail {

constexpr const char* kSource = "audiofilter";
// Keeps the sum in Block far from overflow; a maxms above this cap is never reached, since
// elapsedms stops here.
constexpr int32_t kElapsedCapMs = 100000;
// With 10 ms blocks the one ending at 500 ms is still skipped, and the one ending at 510 ms is the
// first that can be analysed.
constexpr int32_t kSkipMs = 501;
constexpr float kBandFloorDb = -150.0f;

static_assert(sizeof(FA) <= 128 * 1024, "the detector is embedded in its users' records");

bool ListedRate(int32_t rate) {
    for (int32_t listed : {8000, 16000, 24000, 32000, 44100, 48000})
        if (rate == listed) return true;
    return false;
}

void CheckChannel(int line, int32_t channel) {
    APM_CHECK_OP(kSource, line, "channel >= 1", channel, >=, 1);
    APM_CHECK_OP(kSource, line, "channel <= 2", channel, <=, 2);
}

// The highest band within 65 dB of the loudest; 0 when none or when nothing exceeds -90 dB. A
// band still at the analyser's floor never held energy: with the loudest band below -85 dB the
// threshold would fall under that floor and name every band, up to those beyond half the rate.
int32_t BandLimit(const AHRAFS& ana) {
    float top = kBandFloorDb;
    for (int32_t k = 0; k < ana.nbands; ++k) top = std::max(top, ana.maxdb[k]);
    if (top <= -90.0f) return 0;
    // A loudest band at -20 dB gives -85 dB; one at -88 dB would give -153 dB and is held at -150
    // dB.
    const float thr = std::max(top - 65.0f, kBandFloorDb);
    for (int32_t k = ana.nbands - 1; k >= 1; --k)
        if (ana.maxdb[k] > thr) return k;
    return 0;
}

// One block of at most kFaMaxFrames frames.
void Block(FA* fa, const int16_t* pcm, int32_t n) {
    const int32_t frames = n / fa->channel;
    // Fractions of a millisecond are dropped per block: 1056 frames at 44100 Hz count as 23 ms.
    const int32_t ms = static_cast<int32_t>(static_cast<float>(frames) * 1000.0f /
                                            static_cast<float>(fa->ana.samplerate));
    fa->elapsedms = std::min(fa->elapsedms + ms, kElapsedCapMs);
    // Time is added before this test, so with once 1 the block that reaches maxms is itself not
    // analysed.
    if (fa->once != 0 && (fa->cutoffhz >= 0.0f || fa->elapsedms >= fa->maxms)) return;

    int16_t* first = fa->split[0];
    if (fa->channel == 2) {
        int16_t* outs[2] = {fa->split[0], fa->split[1]};
        zanfo_aem::ChannelSplit(pcm, frames * 2, outs, 2);
        rmdc_proc(&fa->rmdc, first, frames, first);
    } else {
        rmdc_proc(&fa->rmdc, pcm, frames, first);
    }
    const int32_t voiced = levelvad_proc(&fa->vad, first, frames);
    if (fa->elapsedms < kSkipMs || voiced != 1) return;
    // Saturates: with once 0 a detector may run for weeks.
    fa->voicems = fa->voicems > INT32_MAX - ms ? INT32_MAX : fa->voicems + ms;
    freqana_proc(&fa->ana, first, frames);
    // Strictly more: with 5000 needed and 10 ms blocks the first decision falls on the 501st
    // counted block.
    if (fa->voicems > fa->voicemsneeded) {
        const int32_t k = BandLimit(fa->ana);
        // The upper edge of band k: 96 bands and k = 31 give 250 * 32 = 8000 Hz.
        fa->cutoffhz = 24000.0f / static_cast<float>(fa->ana.nbands) * static_cast<float>(k + 1);
    }
}

}  // namespace audiofilter_detail

int32_t FA_create(FA** fa) {
    if (!fa) {
        APM_LOG(audiofilter_detail::kSource, "FA_create: no place for the record\n");
        return -1;
    }
    // calloc/free pair: FA_free releases it.
    *fa = static_cast<FA*>(std::calloc(1, sizeof(FA)));
    if (!*fa) {
        APM_LOG(audiofilter_detail::kSource, "FA_create: allocation failed\n");
        return -1;
    }
    return 0;
}

int32_t FA_init(FA* fa, int32_t channel, int32_t samplerate, int32_t nbands, int32_t voicemsneeded,
                int32_t maxms, int32_t once) {
    if (!fa) {
        APM_LOG(audiofilter_detail::kSource, "FA_init: no record\n");
        return -1;
    }
    APM_CHECK_OP(audiofilter_detail::kSource, __LINE__, "samplerate is listed",
                 audiofilter_detail::ListedRate(samplerate), ==, true)
        << "samplerate " << samplerate;
    audiofilter_detail::CheckChannel(__LINE__, channel);

    fa->ana.samplerate = samplerate;
    fa->ana.nbands = nbands;
    fa->ana.avoidclipping = 1;
    freqana_reset(&fa->ana);
    freqana_cfg(&fa->ana);

    fa->rmdc.channel = 1;
    fa->rmdc.samplerate = samplerate;
    rmdc_reset(&fa->rmdc);
    rmdc_cfg(&fa->rmdc);

    fa->vad.samplerate = samplerate;
    fa->vad.channel = 1;
    levelvad_cfg(&fa->vad);
    fa->vad.boostdb = -56.0f;
    levelvad_reset(&fa->vad);

    fa->channel = channel;
    fa->cutoffhz = -1.0f;
    fa->elapsedms = 0;
    fa->voicems = 0;
    fa->voicemsneeded = voicemsneeded;
    fa->maxms = maxms;
    fa->once = once;
    return 0;
}

float FA_proc(FA* fa, const int16_t* pcm, int32_t n) {
    if (!fa || (n > 0 && !pcm)) {
        APM_LOG(audiofilter_detail::kSource, "FA_proc: bad arguments fa=%p pcm=%p n=%d\n",
                static_cast<void*>(fa), static_cast<const void*>(pcm), n);
        return -1.0f;
    }
    audiofilter_detail::CheckChannel(__LINE__, fa->channel);
    APM_CHECK_OP(audiofilter_detail::kSource, __LINE__, "n >= 0", n, >=, 0);
    // A multiple of channel, so each piece starts on a whole frame and fits split: 5000 stereo
    // samples go as 2112, 2112 and 776.
    const int32_t piece = kFaMaxFrames * fa->channel;
    for (int32_t at = 0; n - at >= fa->channel; at += piece)
        audiofilter_detail::Block(fa, pcm + at, std::min(n - at, piece));
    return fa->cutoffhz;
}

// Unlike free, this refuses null with the fatal report; FaPtr does not call its deleter for null.
int32_t FA_free(FA* fa) {
    APM_CHECK_OP(audiofilter_detail::kSource, __LINE__, "fa != nullptr", fa != nullptr, ==, true);
    std::free(fa);
    return 0;
}

}  // namespace zanfo_apm
