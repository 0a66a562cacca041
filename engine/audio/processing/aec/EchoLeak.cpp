/*
 * Tells, frame by frame, whether a canceller's output still carries the far end, and sums how long
 * it does. Far frames go dithered to the fingerprint matcher and undithered to a voice detector,
 * whose verdict feeds the voice time. Output frames go to the same matcher, and its best-lag
 * error, together with a loudness test, decides whether the frame's length joins the leak time.
 */
#include "engine/audio/processing/aec/EchoLeak.h"

#include <algorithm>
#include <cstdlib>

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {
namespace echo_leak_detail {

constexpr const char* kSource = "afp";
constexpr int32_t kMaxFrame = 480;

bool FrameOk(const char* name, const ECLeak* el, const int16_t* x, int32_t n) {
    if (!el || !x || n < 1 || n > kMaxFrame) {
        APM_LOG(kSource, "%s: refused, n=%d\n", name, n);
        return false;
    }
    return true;
}

}  // namespace echo_leak_detail

namespace eld = echo_leak_detail;

void ECLeak_reset(ECLeak* el) {
    if (!el) {
        APM_LOG(eld::kSource, "ECLeak_reset: no record\n");
        return;
    }
    el->leakms = 0.0f;
    fpcertify_reset(&el->fpau);
    zanfo_aem::gr_reset(&el->dither);
    el->voicems = 0.0f;
    levelvad_reset(&el->vad);
}

int32_t ECLeak_cfg(ECLeak* el) {
    if (!el || el->orirate < 8000 || el->orirate > 96000 || el->orirate != el->tbirate) {
        APM_LOG(eld::kSource, "ECLeak_cfg: refused, rates %d/%d\n", el ? el->orirate : -1,
                el ? el->tbirate : -1);
        return -1;
    }
    FPAU& f = el->fpau;
    f.orisamplerate = el->orirate;
    f.tbisamplerate = el->tbirate;
    f.histshort = f.histquiet = f.histlong = 10;
    f.lowcut = 0.0f;
    f.afpmode = 1;
    f.ratiofound = 0.65f;
    f.ratioacceptbase = 0.68f;
    f.vadthr = -36.0f;
    f.levelthr = -75.0f;
    f.vadratiothr = 0.45f;
    f.maxdelayms = 1000;
    f.jumpms = 5000;
    f.orimarker = 0;
    f.tbimarker = 0;
    if (fpcertify_cfg(&f) != 0) return -1;
    el->dither.channels = 1;
    el->dither.fs = el->orirate;
    el->dither.mode = 1;
    el->dither.gain_db = -85.0f;
    zanfo_aem::gr_cfg(&el->dither);
    el->vad.channel = 1;
    el->vad.samplerate = el->orirate;
    levelvad_cfg(&el->vad);
    return 0;
}

int32_t ECLeak_profar(ECLeak* el, const int16_t* far, int32_t n) {
    if (!eld::FrameOk("ECLeak_profar", el, far, n)) return -1;
    // FrameOk has already held n to kMaxFrame, so the dithered copy fits this stack array.
    int16_t dithered[eld::kMaxFrame];
    zanfo_aem::gr_proc(&el->dither, far, n, dithered);
    if (fpcertify_proc_ecdelay_far(&el->fpau, dithered, n) != 0) return -1;
    // Reached only once the matcher has taken the frame, so a refused one adds no voice time.
    levelvad_proc(&el->vad, far, n);
    if (el->vad.vadstate == 1)
        el->voicems += static_cast<float>(n) * 1000.0f / static_cast<float>(el->orirate);
    return 0;
}

int32_t ECLeak_pronear(ECLeak* el, const int16_t* out, int32_t n) {
    if (!eld::FrameOk("ECLeak_pronear", el, out, n)) return -1;
    if (fpcertify_proc_ecdelay_near(&el->fpau, out, n, 0) != 0) return -1;
    // Tested after the matcher call, so quiet frames reach the matcher too. Samples widen to int
    // before abs, so -32768 gives 32768 without overflow.
    const bool loud = std::any_of(out, out + n, [](int16_t v) { return std::abs(v) >= 601; });
    if (!loud) return 0;
    const FPAU& f = el->fpau;
    // If histlen times bits were 320, a minerr of 99 would give 0.6906 and count as a leak, while
    // 100 would give 0.6875 and not.
    const float conf =
        1.0f - static_cast<float>(f.minerr) / static_cast<float>(f.histlen * fpcertify_bits(&f));
    if (conf <= 0.69f) return 0;
    el->leakms += static_cast<float>(n) * 1000.0f / static_cast<float>(el->tbirate);
    return 1;
}

}  // namespace zanfo_apm
