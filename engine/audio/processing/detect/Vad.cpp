/*
 * Turns 20 ms PCM frames into a running count of voiced frames by letting several detectors vote.
 * Outside mode 3, vadproc counts a frame as active only when the pitch test, the level VAD on the
 * 8 kHz copy and, if enabled, the level VAD at the input rate all agree. The detectors keep state
 * from frame to frame, so they all run before the vote. A record goes through vadcreate, then
 * vadinit, then optionally vadsetmargin, because vadinit clears the margin.
 */
#include "engine/audio/processing/detect/Vad.h"

#include <new>

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {

namespace vad_detail {

constexpr const char* kSource = "vad";
constexpr int32_t kRates[] = {8000, 16000, 32000, 44100, 48000};
constexpr int32_t kLowRate = 8000;
constexpr float kForce = 5.0f;
constexpr int32_t kVwCountMax = 100000;

bool ValidRate(int32_t rate) {
    for (int32_t r : kRates) {
        if (r == rate) return true;
    }
    return false;
}

// The peak level as a reference: `fallback` while there is no estimate.
float PeakReference(VAD* vad, const int16_t* pcm, int32_t n, float fallback) {
    VW_Peak_envelope_proc(&vad->vw, pcm, n);
    const float x = VW_Peak_envelope_get(&vad->vw);
    // Readings above 10 are replaced by the caller's fallback; 10 itself still passes through as a
    // level.
    return x > 10.0f ? fallback : x;
}

// The pitch test of the 8 kHz frame.
int32_t PitchTest(VAD* vad, const int16_t* low) {
    const int p = zanfo_aem::pitch_proc(&vad->pitch, low, zanfo_aem::N_FRAMELEN);
    const float nccf = vad->pitch.nccf;
    switch (vad->mode) {
        case 0:
            return zanfo_aem::periodavg_proc(&vad->pavg, p, nccf) > 1.22f ? 1 : 0;
        case 1:
            return zanfo_aem::pitchavg_proc(&vad->pavg, p) > 0.0f ? 1 : 0;
        case 2:
        case 7: {
            // The score follows a rise with weight 0.9 and a fall with weight 0.2, so it jumps up
            // and decays slowly. From 0, a correlation of 1.4 gives 1.26, above 1.2; a following
            // 1.0 gives 0.8 * 1.26 + 0.2 * 1.0 = 1.208, still strong if the lag lies in 23..94.
            const double old = vad->nccfsmooth;
            const double now = nccf;
            vad->nccfsmooth =
                static_cast<float>(now > old ? 0.1 * old + 0.9 * now : 0.8 * old + 0.2 * now);
            const int32_t strong = vad->nccfsmooth > 1.2f && p >= 23 && p <= 94 ? 1 : 0;
            // Needs two strong frames in a row, so the first one of a run only arms the flag.
            const int32_t t = strong && vad->pitched ? 1 : 0;
            vad->pitched = strong;
            return t;
        }
        default:
            return p > 0 ? 1 : 0;
    }
}

}  // namespace vad_detail

int32_t vadcreate(VAD** vad) {
    if (!vad) {
        APM_LOG(vad_detail::kSource, "vadcreate: no handle slot\n");
        return -1;
    }
    *vad = new (std::nothrow) VAD{};
    if (!*vad) {
        APM_LOG(vad_detail::kSource, "vadcreate: out of memory\n");
        return -1;
    }
    return 0;
}

int32_t vadinit(VAD* vad, int32_t channel, int32_t samplerate, int32_t mode, int32_t uselevel2) {
    using namespace vad_detail;
    // All checks come before the first write, so a refused call leaves an already running record
    // as it was.
    if (!vad || channel != 1 || !ValidRate(samplerate) || mode < 0 || mode > kVadMaxMode) {
        APM_LOG(kSource, "vadinit: refused vad=%p channel=%d samplerate=%d mode=%d\n",
                static_cast<const void*>(vad), channel, samplerate, mode);
        return -1;
    }
    vad->refdb = -20.0f;
    vad->vwcount = 0;
    vad->hang = 0;
    vad->uselevel2 = uselevel2;
    vad->samplerate = samplerate;
    vad->mode = mode;
    zerivo::nerbo::PcmResampler_Init(&vad->rs, samplerate, kLowRate);

    zanfo_aem::pitch_reset(&vad->pitch);
    vad->pitch.energy_thr = 30.0f;
    vad->pitch.score_thr = 1.0f;
    zanfo_aem::pitch_cfg(&vad->pitch);
    zanfo_aem::pitchavg_reset(&vad->pavg);
    zanfo_aem::pitchavg_cfg(&vad->pavg);
    // Written after pitchavg_reset and pitchavg_cfg, so neither of them can replace these gate
    // values.
    vad->pavg.delay = 1;
    vad->pavg.prevnum = 1;
    vad->pavg.avglen = 1;
    vad->pavg.minrun = 2;
    vad->pavg.maxup_prev = 20;
    vad->pavg.maxdown_prev = 20;
    vad->pavg.maxup_next = 20;
    vad->pavg.maxdown_next = 20;

    levelvad_reset(&vad->lv);
    levelvad_reset(&vad->lv2);
    vad->lv.channel = 1;
    vad->lv.samplerate = kLowRate;
    vad->lv2.channel = 1;
    vad->lv2.samplerate = samplerate;
    levelvad_cfg(&vad->lv);
    levelvad_cfg(&vad->lv2);

    vad->active = 0;
    vad->pitched = 0;
    vad->nccfsmooth = 0.0f;
    vad->vw.cfgchannel = 1;
    vad->vw.cfgsamplerate = samplerate;
    vad->vw.removedc = 0;
    VW_Peak_envelope_init(&vad->vw);
    vad->marginoverride = 0;
    return 0;
}

void vadsetmargin(VAD* vad, int32_t margin) {
    if (!vad) {
        APM_LOG(vad_detail::kSource, "vadsetmargin: no record\n");
        return;
    }
    // Takes effect at the next vadproc that runs lv2 with `uselevel2` 1. With zero or a negative
    // value vadproc stops writing the margin and does not restore an earlier one.
    vad->marginoverride = margin;
}

int32_t vadproc(VAD* vad, const int16_t* pcm, int32_t n) {
    using namespace vad_detail;
    // The length must match exactly: 160 samples at 8000 Hz, 882 at 44100 Hz, 960 at 48000 Hz.
    if (!vad || !pcm || vad->samplerate == 0 || n != vad->samplerate * kVadFrameMs / 1000) {
        APM_LOG(kSource, "vadproc: refused vad=%p pcm=%p n=%d samplerate=%d (20 ms frames)\n",
                static_cast<const void*>(vad), static_cast<const void*>(pcm), n,
                vad ? vad->samplerate : 0);
        return -1;
    }
    // Mode 3 returns before the hangover logic, so `hang`, `active`, `uselevel2` and the margin
    // override play no part in it.
    if (vad->mode == 3) {
        vad->refdb = PeakReference(vad, pcm, n, -9.0f);
        return levelvad_proc2(&vad->lv2, pcm, n, vad->refdb, kForce);
    }
    int32_t r = 1;
    if (vad->uselevel2 == 1) {
        const float a = PeakReference(vad, pcm, n, -15.0f);
        if (vad->marginoverride > 0) vad->lv2.margindb = static_cast<float>(vad->marginoverride);
        r = levelvad_proc2(&vad->lv2, pcm, n, a, kForce);
        if (vad->vw.lv.vadstate == 1 && vad->vwcount < kVwCountMax) vad->vwcount += 1;
        // lv2 has already judged this frame against `a`; `refdb` is what vadgetrefdb reports. It
        // stays at -15 until 101 speech blocks have been counted, so readers see a fixed level
        // while the peak estimate is young.
        vad->refdb = vad->vwcount < 101 ? -15.0f : a;
    }
    int16_t low[zanfo_aem::N_FRAMELEN];
    if (zerivo::nerbo::PcmResampler_Process(&vad->rs, low, pcm, n) != 0) {
        APM_LOG(kSource, "vadproc: the resampler refused the frame\n");
        return -1;
    }
    const int32_t t = PitchTest(vad, low);
    const int32_t v = levelvad_proc(&vad->lv, low, zanfo_aem::N_FRAMELEN);
    if (t != 0 && r != 0 && v != 0) {
        // Each active frame rearms the full hangover, so a pause shorter than it does not restart
        // the count.
        vad->hang = vad->mode == 7 ? kVadHangoverMode7 : kVadHangover;
        return ++vad->active;
    }
    if (vad->hang <= 0) {
        vad->active = 0;
        return 0;
    }
    // The decrement comes before the test, so a hangover of 44 yields 43 more counted frames (860
    // ms) and the 44th inactive frame returns 0.
    if (--vad->hang == 0) {
        vad->active = 0;
        return 0;
    }
    return ++vad->active;
}

float vadgetrefdb(const VAD* vad) {
    if (!vad) {
        APM_LOG(vad_detail::kSource, "vadgetrefdb: no record\n");
        return 0.0f;
    }
    return vad->refdb;
}

float vadgetmeandb(const VAD* vad) {
    if (!vad) {
        APM_LOG(vad_detail::kSource, "vadgetmeandb: no record\n");
        return 0.0f;
    }
    // Only lv2 feeds this value, so it moves in mode 3 or with `uselevel2` 1 and otherwise stays
    // as vadinit left it.
    return vad->lv2.meandb;
}

int32_t vadfree(VAD* vad) {
    if (!vad) {
        APM_LOG(vad_detail::kSource, "vadfree: no record\n");
        return -1;
    }
    delete vad;
    return 0;
}

}  // namespace zanfo_apm
