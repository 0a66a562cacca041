/*
 * Finds howling in mono capture frames by weighing a match against the signal of delaymin ago, a
 * tone that stays in one band, voice-like pitch movement and the level floor. howling_cfg must run
 * before the first frame and after each change of rate or delay. howling_proc2 takes 10 ms frames,
 * pairs them into 20 ms ones for detection and, after a hit, cancels or attenuates according to
 * workmode. Detection and treatment share loopbuf, which is read before the new frame is written
 * so that its delay stays constant.
 */
#include "engine/audio/processing/detect/Howling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {

namespace howling_detail {

constexpr const char* kSource = "howling";
constexpr int32_t kTonalCount = 91;
constexpr int32_t kVoiceHold = 30;

// fp settings: 0 before a detection, 1 after it, 2 the strict set.
void ConfigureFp(Howling* h, int32_t set) {
    FPAU& f = h->fp;
    const int32_t hist = set == 0 ? 45 : set == 1 ? 25 : 50;
    const float ratio = set == 0 ? 0.61f : set == 1 ? 0.60f : 0.62f;
    f.histshort = hist;
    f.histquiet = hist;
    f.histlong = hist;
    f.lowcut = 0.0f;
    f.afpmode = 1;
    f.orisamplerate = h->samplerate;
    f.tbisamplerate = h->samplerate;
    f.ratiofound = ratio;
    f.ratioacceptbase = ratio;
    f.vadthr = -50.0f;
    f.levelthr = -50.0f;
    f.vadratiothr = set == 1 ? 0.25f : 0.40f;
    f.maxdelayms = set == 1 ? 1700 : 1400;
    // Just under one loop delay, 110 for a delaymin of 120; howling_get_loopdelay wants a rise of
    // this size confirmed before it reports it.
    f.jumpms = static_cast<int32_t>(static_cast<float>(h->delaymin) * 0.92f);
    fpcertify_cfg(&f);
}

float MeanLevel(Howling* h, const int16_t* x, int32_t m) {
    envelope_proc(&h->env, x, m, h->levels);
    float sum = 0.0f;
    for (int32_t i = 0; i < m; ++i) sum += h->levels[i];
    return m > 0 ? sum / static_cast<float>(m) : -150.0f;
}

// A lower level becomes the floor at once; a rise has to wait. Only when kHowlingFloorHist levels
// have come in without a new low does the floor move up to their minimum, so short loud passages
// leave it alone.
void UpdateFloor(Howling* h, float level) {
    if (h->floorlevel > level) {
        h->floorlevel = level;
        h->flooridx = 0;
        return;
    }
    h->floorhist[h->flooridx++] = level;
    if (h->flooridx >= kHowlingFloorHist) {
        float low = 0.0f;
        for (float v : h->floorhist) low = std::min(low, v);
        h->floorlevel = low;
        h->flooridx = 0;
    }
}

// levelhold and voicehold are not touched, so a voice found earlier still counts through a gap in
// the pitch.
void ClearPitchStats(Howling* h) {
    h->changeratio = 0.0f;
    h->pitchchanges = 0;
    h->downrun = 0;
    h->uprun = 0;
    h->lastpitch = 0;
    h->pitchframes = 0;
    std::memset(h->pitchlist, 0, sizeof(h->pitchlist));
    h->pitchcount = 0;
}

// Looks for the moving pitch of a voice: a run of steps in one direction or several distinct
// values, close to a loud frame. The first value after a gap counts as a rise from 0, so three
// more rises make a run of 4, while falling takes four drops; repeated values neither extend nor
// break a run.
void PitchStats(Howling* h, int32_t p, float level) {
    if (p == 0) {
        ClearPitchStats(h);
        return;
    }
    const int32_t f = h->pitchframes;
    h->pitchframes += 1;
    if (p != h->lastpitch) {
        const int32_t known = std::min(h->pitchcount, kHowlingPitchList);
        bool seen = false;
        for (int32_t i = 0; i < known; ++i) seen = seen || h->pitchlist[i] == p;
        if (!seen && h->pitchcount < kHowlingPitchList) h->pitchlist[h->pitchcount++] = p;
        if (h->lastpitch >= p) {
            h->downrun += 1;
            h->uprun = 0;
        } else {
            h->uprun += 1;
            h->downrun = 0;
        }
        h->lastpitch = p;
        h->pitchchanges += 1;
    }
    h->changeratio = static_cast<float>(h->pitchchanges) / static_cast<float>(h->pitchframes);
    const bool run = h->uprun > 3 || h->downrun >= 4;
    const bool variety =
        h->pitchcount >= 6 ||
        (h->pitchcount >= 5 && (f < 7 || h->loudframes >= 351 || h->changeratio > 0.6f));
    // A loud frame vouches for itself and the 8 quieter ones after it: the count goes from 9 down
    // to 1, and the ninth quiet frame brings it to 0.
    if (level > -35.0f) {
        h->levelhold = 9;
    } else if (h->levelhold > 0) {
        h->levelhold -= 1;
    }
    if ((run || variety) && h->levelhold >= 1) h->voicehold = kVoiceHold;
}

// Times how long the floor stays loud, in steps of 20 ms a frame. loud2s comes on at frame 101
// (2020 ms) and loud9s at frame 451 (9020 ms); quiet frames take 100 off, five times as fast.
void LoudFloor(Howling* h) {
    auto set_flags = [h] {
        if (h->loudms >= 2001) h->loud2s = 1;
        if (h->loudms > 9000) h->loud9s = 1;
    };
    if (h->floorlevel > -24.0f) {
        if (h->loudms < 50000) h->loudms += 20;
        h->quietms = 0;
        set_flags();
        return;
    }
    h->loudms = h->loudms < 100 ? 0 : h->loudms - 100;
    if (h->quietms >= 10000) {
        h->loudms = 0;
        h->loud2s = 0;
        h->loud9s = 0;
        return;
    }
    const int32_t q = h->quietms;
    h->quietms += 20;
    // q steps by 20, so in unbroken quiet loudms is dropped at 3000 ms, loud2s at 6000 and loud9s
    // at 9000. The flags thus outlast the time that set them.
    if (q > 2980) {
        h->loudms = 0;
        if (q >= 5981) h->loud2s = 0;
        if (q >= 8981) h->loud9s = 0;
    } else {
        set_flags();
    }
}

// The tonal band of the flags before this frame (-1 when none), then the flags move on.
int32_t PeakFlags(Howling* h, int32_t maxband, float ratio, float level) {
    int32_t tonal = -1;
    for (int32_t b = 0; b < kHowlingPeakBands; ++b) {
        uint8_t* row = h->peakflags[b];
        int32_t count = 0;
        for (int32_t i = 0; i < kHowlingPeakFrames - 1; ++i) count += row[i];
        if (count >= kTonalCount) tonal = b;
        std::memmove(row, row + 1, kHowlingPeakFrames - 1);
        row[kHowlingPeakFrames - 1] = 0;
    }
    // Bands 0 and 1 are never flagged, so the result is -1 or at least 2 and the caller's test for
    // more than 0 misses no band.
    if (ratio > 10.0f && level > -36.0f && maxband >= 2 && maxband < kHowlingPeakBands) {
        h->peakflags[maxband][kHowlingPeakFrames - 1] = 1;
    }
    return tonal;
}

// The score needed grows with c and with a louder floor. A match adds 3, so 31 takes 11 matches in
// a row from 0 and 121 takes 41, or 0.82 s of 20 ms frames.
int32_t Threshold(int32_t c, float floor) {
    if (c < 100) return floor > -32.0f ? 121 : floor > -40.0f ? 49 : 31;
    if (c < 200) return floor > -32.0f ? 136 : floor > -40.0f ? 91 : 37;
    if (c < 300) return floor > -32.0f ? 151 : floor > -40.0f ? 121 : 43;
    return floor > -32.0f ? 181 : floor > -42.0f ? 151 : 85;
}

// Saturated to 16 bits, truncated toward zero.
int16_t Sat16(float v) {
    // Written as a negation so that NaN lands here too and becomes 0; converting it, or a value
    // outside the range, to int16_t would be undefined.
    if (!(v > -32768.0f)) return v != v ? 0 : -32768;
    if (v > 32767.0f) return 32767;
    return static_cast<int16_t>(v);
}

bool ConfigOk(const Howling* h) {
    return h->channel == 1 && (h->samplerate == 8000 || h->samplerate == 16000) &&
           h->delaymin >= 101 && h->delaymin <= 299 && h->workmode >= 1 && h->workmode <= 4 &&
           (h->alwaysdetect == 0 || h->alwaysdetect == 1) && h->sensitivity >= 0 &&
           h->sensitivity <= 2 && h->bands >= 1 && h->bands <= 3;
}

// Frames need the configuration that howling_cfg applied, unchanged since.
bool FrameOk(const Howling* h, int32_t n, int32_t per_channel) {
    return h->configured && ConfigOk(h) && h->samplerate == h->appliedrate &&
           h->delaymin == h->applieddelay && n == h->channel * per_channel && n <= kHowlingFrameMax;
}

}  // namespace howling_detail

Howling* howling_create() {
    Howling* h = new (std::nothrow) Howling{};
    if (!h) {
        APM_LOG(howling_detail::kSource, "howling_create: out of memory\n");
        return nullptr;
    }
    h->aec = Aec_Create();
    if (!h->aec) {
        delete h;
        APM_LOG(howling_detail::kSource, "howling_create: out of memory for the canceller\n");
        return nullptr;
    }
    h->configured = 0;
    h->delaymin = 120;
    h->channel = 1;
    h->samplerate = 16000;
    h->workmode = 1;
    h->alwaysdetect = 0;
    h->sensitivity = 1;
    h->loudfloormode = 1;
    h->bands = 1;
    return h;
}

// Returns to plain detection by clearing memneedhowling and the history. The owner's settings and
// the applied rate and delay stay, so frames are accepted again without another howling_cfg.
void howling_reset(Howling* h) {
    if (!h) {
        APM_LOG(howling_detail::kSource, "howling_reset: no record\n");
        return;
    }
    std::memset(h->peakflags, 0, sizeof(h->peakflags));
    h->pairbuf[0] = 0;
    h->pairphase = 0;
    h->lastresult = 0;
    zanfo_aem::bufclear(&h->loopbuf);
    fpcertify_reset(&h->fp);
    zanfo_aem::gr_reset(&h->dither);
    h->memneedhowling = 0;
    h->loudms = 0;
    h->quietms = 0;
    h->loud2s = 0;
    h->loud9s = 0;
    h->howlscore = 0;
    howling_detail::ClearPitchStats(h);
    h->levelhold = 0;
    h->voicehold = 0;
    envelope_reset(&h->env);
    zanfo_aem::pitch_reset(&h->pitch);
    zanfo_aem::pitchavg_reset(&h->pavg);
    h->loudframes = 0;
    h->floorlevel = 0.0f;
    h->flooridx = 0;
    std::memset(h->floorhist, 0, sizeof(h->floorhist));
    h->attenms = 0;
    std::memset(h->treated, 0, sizeof(h->treated));
}

int32_t howling_cfg(Howling* h) {
    using namespace howling_detail;
    if (!h) {
        APM_LOG(kSource, "howling_cfg: no record\n");
        return -1;
    }
    const bool ok = h->aec && ConfigOk(h) && (h->memneedhowling == 0 || h->memneedhowling == 1);
    if (!ok) {
        APM_LOG(kSource,
                "howling_cfg: refused, channel %d samplerate %d delaymin %d workmode %d "
                "alwaysdetect %d sensitivity %d bands %d\n",
                h->channel, h->samplerate, h->delaymin, h->workmode, h->alwaysdetect,
                h->sensitivity, h->bands);
        return -1;
    }
    Aec_Init(h->aec, h->samplerate, 5, 1);
    Aec_SetAlignMode(h->aec, 1);
    Aec_SetEnableSpeex(h->aec, 1);
    Aec_SetExtendedFilter(h->aec, 1);
    Aec_SetDelayAgnostic(h->aec, 3);
    Aec_EnableAudioDump(h->aec, 0);
    Aec_SetHardAecUsed(h->aec, 0);
    zerivo::nerbo::PcmResampler_Init(&h->rs, h->samplerate, 8000);
    h->pitch.energy_thr = 30.0f;
    h->pitch.score_thr = 1.0f;
    zanfo_aem::pitch_cfg(&h->pitch);
    // The detector's own gate; pitchavg_cfg would load the default one.
    h->pavg.delay = 1;
    h->pavg.prevnum = 1;
    h->pavg.avglen = 1;
    h->pavg.minrun = 2;
    h->pavg.maxup_prev = 20;
    h->pavg.maxdown_prev = 20;
    h->pavg.maxup_next = 20;
    h->pavg.maxdown_next = 20;
    ConfigureFp(h, h->memneedhowling);
    h->dither.mode = 1;
    h->dither.gain_db = -85.0f;
    h->dither.fs = h->samplerate;
    h->dither.channels = 1;
    zanfo_aem::gr_cfg(&h->dither);
    h->loopbuf.rd = 0;
    // The lead of the write position over the read position is the loop delay: 16000 * 0.12 = 1920
    // samples. It holds because each frame reads and writes the same number of samples.
    h->loopbuf.wr = static_cast<int32_t>(static_cast<float>(h->samplerate) *
                                         (static_cast<float>(h->delaymin) / 1000.0f));
    h->env.channel = 1;
    h->env.samplerate = h->samplerate;
    h->env.releasems = 300.0f;
    envelope_cfg(&h->env);
    h->configured = 1;
    h->appliedrate = h->samplerate;
    h->applieddelay = h->delaymin;
    return 0;
}

// Splits the lower N / 2 bins into nb equal bands and compares the strongest with the mean of the
// others, in dB: 50 against a mean of 5 is a ratio of 10. Silence gives level -150 and ratio 0;
// energy in a single band gives ratio 150. N / 2 must be at least nb, or the bands are empty.
void howling_bandstats(const float* re, const float* im, int32_t N, int32_t nb, int32_t* maxband,
                       float* ratio, float* level) {
    const int32_t w = N / 2 / nb;
    double total = 0.0;
    double emax = -1.0;
    int32_t best = nb - 1;
    for (int32_t b = 0; b < nb; ++b) {
        double e = 0.0;
        for (int32_t k = b * w; k < b * w + w; ++k) {
            e += static_cast<double>(re[k]) * re[k] + static_cast<double>(im[k]) * im[k];
        }
        total += e;
        if (e >= emax) {
            emax = e;
            best = b;
        }
    }
    *maxband = best;
    const double mean = nb > 1 ? (total - emax) / static_cast<double>(nb - 1) : 0.0;
    const double k = static_cast<double>(N) * N * 536870912.0;
    if (mean <= 0.0) {
        *level = emax <= 0.0 ? -150.0f : static_cast<float>(10.0 * std::log10(emax));
        *ratio = emax <= 0.0 ? 0.0f : 150.0f;
        return;
    }
    *level = static_cast<float>(10.0 * std::log10(emax / k));
    *ratio = *level - static_cast<float>(10.0 * std::log10(mean / k));
}

int32_t howling_score(Howling* h, int32_t match) {
    // Gains 3 on a match and loses 2 otherwise, so on average the score climbs only when more than
    // 40 % of the frames match. While a voice is held, 60 more comes off per frame, which
    // outweighs a match.
    h->howlscore = match ? h->howlscore + 3 : std::max(0, h->howlscore - 2);
    if (h->voicehold > 0) h->howlscore = std::max(0, h->howlscore - 60);
    if (h->loudfloormode != 0) {
        // A floor that has been loud for long asks for far more evidence: 751 takes 251 matches in
        // a row, about 5 s, and 361 takes 121, about 2.4 s. A loudfloormode other than 0 and 1
        // uses the longer test alone.
        if (h->loud9s) return h->howlscore >= 751 ? 1 : 0;
        if (h->loudfloormode == 1 && h->loud2s) return h->howlscore >= 361 ? 1 : 0;
    }
    // Sensitivity 1 pins c to 50, so the first threshold row applies and the strict set below is
    // never loaded. For the others the ratio test turns false once 0.62 is in place, so set 2 is
    // not reloaded on every frame.
    const int32_t c = h->sensitivity == 1 ? 50 : h->loudframes;
    if (c >= 300 && h->fp.ratiofound < 0.618f) howling_detail::ConfigureFp(h, 2);
    return h->howlscore >= howling_detail::Threshold(c, h->floorlevel) ? 1 : 0;
}

// Works on 20 ms frames. Pitch state is updated before the score, since voicehold lowers it, and
// the loop is read before this frame is written, so h->delayed holds the signal of delaymin ago.
int32_t howling_proc_detectonly(Howling* h, const int16_t* frame, int32_t m) {
    using namespace howling_detail;
    if (!h || !frame || !FrameOk(h, m, h->samplerate / 50)) {
        APM_LOG(kSource, "howling_proc_detectonly: refused, m=%d\n", m);
        return -1;
    }
    float level = MeanLevel(h, frame, m);
    if (!std::isfinite(level)) level = -150.0f;
    UpdateFloor(h, level);
    const int16_t* low = frame;
    const int32_t count = m * 8000 / h->samplerate;
    if (h->samplerate != 8000) {
        zerivo::nerbo::PcmResampler_Process(&h->rs, h->low, frame, m);
        low = h->low;
    }
    const int32_t lag = zanfo_aem::pitch_proc(&h->pitch, low, count);
    const int32_t p = static_cast<int32_t>(zanfo_aem::pitchavg_proc(&h->pavg, lag) * 100.0f);
    PitchStats(h, p, level);
    if (h->voicehold > 0) h->voicehold -= 1;
    LoudFloor(h);
    zanfo_aem::putoutbuf_loop(&h->loopbuf, h->delayed, m);
    for (int32_t i = 0; i < m; ++i) {
        const float x = frame[i];
        // Bends the waveform unevenly: 1000 becomes 1450, -1000 becomes -550. The shaped signal
        // goes both to the matcher and into the loop, so the two sides of a later match carry the
        // same shape.
        h->shaped[i] = Sat16(x + 0.45f * std::fabs(x));
    }
    zanfo_aem::gr_proc(&h->dither, h->shaped, m, h->dithered);
    if (h->loudframes >= 351) h->fp.loudhold = 0;
    const int32_t match = fpcertify_proc(&h->fp, h->delayed, m, h->dithered, m) == 1 ? 1 : 0;
    int32_t maxband = 0;
    float ratio = 0.0f;
    float blevel = -150.0f;
    howling_bandstats(h->fp.tbi.re, h->fp.tbi.im, h->fp.tbi.owas.N, kHowlingPeakBands, &maxband,
                      &ratio, &blevel);
    const int32_t tonal = PeakFlags(h, maxband, ratio, blevel);
    // The delay line is written before any return so that it keeps its length.
    zanfo_aem::putinbuf_loop(&h->loopbuf, h->shaped, m);
    // A steady tone is enough on its own once voicehold is down to 9, 20 frames after it was last
    // set. The score is then left as it was.
    if (h->voicehold <= 9 && tonal > 0) return 1;
    if (h->loudframes <= 999 && level > -25.0f) h->loudframes += 1;
    return howling_score(h, match);
}

// Joins two 10 ms frames into one of 20 ms. The first of a pair only stores its samples and
// repeats the last result, so the result can change only on the second.
int32_t howling_proc_detectonly10(Howling* h, const int16_t* frame, int32_t n) {
    using namespace howling_detail;
    if (!h || !frame || !FrameOk(h, n, h->samplerate / 100)) {
        APM_LOG(kSource, "howling_proc_detectonly10: refused, n=%d\n", n);
        return -1;
    }
    if (h->pairphase == 0) {
        std::memcpy(h->pairbuf, frame, sizeof(int16_t) * static_cast<size_t>(n));
        h->pairphase = 1;
        return h->lastresult;
    }
    std::memcpy(h->pairbuf + n, frame, sizeof(int16_t) * static_cast<size_t>(n));
    const int32_t r = howling_proc_detectonly(h, h->pairbuf, 2 * n);
    h->lastresult = r < 0 ? 0 : r;
    h->pairphase = 0;
    return h->lastresult;
}

int32_t howling_proc2(Howling* h, const float* const* in, int32_t n, float* const* out) {
    using namespace howling_detail;
    bool bands_ok = h && in && in[0];
    if (bands_ok && h->workmode == 2) {
        bands_ok = out != nullptr;
        for (int32_t b = 0; bands_ok && b < h->bands && b < 3; ++b) bands_ok = in[b] && out[b];
    }
    if (!bands_ok || !FrameOk(h, n, h->samplerate / 100)) {
        APM_LOG(kSource, "howling_proc2: refused, n=%d workmode=%d\n", n, h ? h->workmode : -1);
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) h->cur[i] = Sat16(in[0][i]);
    if (h->workmode == 1) return howling_proc_detectonly10(h, h->cur, n);
    // Detection runs until the first hit, then memneedhowling stays 1 until howling_reset. A call
    // that returns 0 has not written out. The frame that brings the hit is already treated below.
    if (h->memneedhowling == 0) {
        if (howling_proc_detectonly10(h, h->cur, n) > 0) {
            h->memneedhowling = 1;
            if (h->alwaysdetect == 1) ConfigureFp(h, 1);
        }
        if (h->memneedhowling == 0) return 0;
    }
    const int32_t m = n;
    zanfo_aem::putoutbuf_loop(&h->loopbuf, h->delayed, m);
    int32_t match = 0;
    if (h->alwaysdetect == 1) {
        zanfo_aem::gr_proc(&h->dither, h->cur, m, h->dithered);
        match = fpcertify_proc(&h->fp, h->delayed, m, h->dithered, m) == 1 ? 1 : 0;
    }
    if (h->workmode == 2) {
        for (int32_t i = 0; i < m; ++i) h->farf[i] = h->delayed[i];
        Aec_BufferFarend(h->aec, h->farf, m);
        const float* near[1] = {in[0]};
        float* band0[1] = {out[0]};
        // Summed before Aec_Process because out[0] may be the same buffer as in[0].
        double ein = 0.0;
        for (int32_t i = 0; i < m; ++i) ein += static_cast<double>(in[0][i]) * in[0][i];
        if (Aec_Process(h->aec, near, 1, band0, m, 0, 0) != 0 && out[0] != in[0]) {
            std::memcpy(out[0], in[0], sizeof(float) * static_cast<size_t>(m));
        }
        double eout = 0.0;
        for (int32_t i = 0; i < m; ++i) eout += static_cast<double>(out[0][i]) * out[0][i];
        // Upper bands follow band 0: the amplitude gain of its energy ratio, at most 1.
        const float gain =
            ein > 0.0 ? static_cast<float>(std::sqrt(std::min(1.0, eout / ein))) : 1.0f;
        for (int32_t b = 1; b < h->bands; ++b) {
            for (int32_t i = 0; i < m; ++i) out[b][i] = in[b][i] * gain;
        }
        for (int32_t i = 0; i < m; ++i) h->treated[i] = Sat16(out[0][i]);
    } else if (h->workmode == 3) {
        const float level = MeanLevel(h, h->cur, m);
        UpdateFloor(h, std::isfinite(level) ? level : -150.0f);
        bool atten = false;
        if (h->floorlevel > -18.0f) {
            // Keeps the attenuation for 248 more calls after the floor falls: 4980 / 20 = 249, and
            // the last of these reaches 0.
            h->attenms = 4980;
            atten = true;
        } else if (h->attenms > 19) {
            h->attenms -= 20;
            atten = h->attenms > 0;
        } else {
            h->attenms = 0;
        }
        for (int32_t i = 0; i < m; ++i) {
            const float x = h->cur[i];
            h->treated[i] = static_cast<int16_t>(atten ? x * 0.1f : match ? x * 0.2f : x);
        }
    } else {
        for (int32_t i = 0; i < m; ++i) {
            const int16_t t = static_cast<int16_t>(static_cast<float>(h->cur[i]) * 0.1f);
            h->treated[i] = match ? static_cast<int16_t>(static_cast<float>(t) * 0.5f) : t;
        }
    }
    zanfo_aem::putinbuf_loop(&h->loopbuf, h->treated, m);
    // memneedhowling is 1 here, so the result is the workmode, 2 to 4.
    return h->memneedhowling * h->workmode;
}

// Loop delay in ms: delaymin plus the lag found by the matcher. A rise of jumpms or more is taken
// only on the fifth call that sees updated set; until then the previous value stands. Smaller
// rises and falls are taken at once.
float howling_get_loopdelay(Howling* h) {
    if (!h || !h->configured) {
        APM_LOG(howling_detail::kSource, "howling_get_loopdelay: refused\n");
        return static_cast<float>(kFpcertifyUnset);
    }
    FPAU& f = h->fp;
    const float base = static_cast<float>(h->delaymin);
    if (f.tbi.internalrate <= 0) return f.delayms + base;
    const float dms = static_cast<float>(kAfpHop) * static_cast<float>(f.delay) * 1000.0f /
                      static_cast<float>(f.tbi.internalrate);
    if (dms < 0.0f) return f.delayms + base;
    if (f.delayms >= 0.0f && dms - f.delayms >= static_cast<float>(f.jumpms)) {
        if (f.updated) f.delayconfirm += 1;
        if (f.delayconfirm < 5) return f.delayms + base;
    }
    f.delayms = dms;
    f.delayconfirm = 0;
    return dms + base;
}

// Needs no new howling_cfg, as FrameOk compares only rate and delay with the applied ones. A null
// record returns 0 without a log line.
int32_t howling_set_workmode(Howling* h, int32_t mode) {
    if (!h) return 0;
    if (mode < 1 || mode > 4) {
        APM_LOG(howling_detail::kSource, "howling_set_workmode: refused, mode %d (kept %d)\n", mode,
                h->workmode);
        return -1;
    }
    h->workmode = mode;
    return 0;
}

void howling_free(Howling* h) {
    if (!h) return;
    if (h->aec) Aec_Destory(h->aec);
    delete h;
}

}  // namespace zanfo_apm
