/*
 * Turns a stream of 16-bit hops into overlapping windowed frames. The caller sets N, Offset and
 * wintype, then winopt_cfg fills the window and winopt_clear empties the history. Each
 * winopt_frame call then joins history and new hop, applies the window and saves the samples the
 * next frame starts with. Changing N or wintype later needs another winopt_cfg, as frames use the
 * stored window.
 */
#include "engine/audio/dsp/WindowedFrames.h"

#include <cmath>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/RunTimeChecks.h"

namespace zanfo_apm {

namespace winopt_detail {

constexpr const char* kSource = "winopt";
constexpr double kPi = 3.14159265358979323846;

// Runs on every frame too, because the fields are public and the copy loops rely on them to stay
// inside both arrays. The line passed in is the caller's, so the report points there.
void CheckLimits(int line, const OWAS* owas) {
    APM_CHECK_OP(kSource, line, "Offset > 0", owas->Offset, >, 0);
    APM_CHECK_OP(kSource, line, "Offset <= N", owas->Offset, <=, owas->N);
    APM_CHECK_OP(kSource, line, "N <= WIN_MAX", owas->N, <=, WIN_MAX);
    APM_CHECK_OP(kSource, line, "N - Offset <= OVERLAP_MAX", owas->N - owas->Offset, <=,
                 OVERLAP_MAX);
}

}  // namespace winopt_detail

void winopt_clear(OWAS* owas) {
    if (!owas) {
        APM_LOG(winopt_detail::kSource, "winopt_clear: no record\n");
        return;
    }
    // Clears the whole array, so it does not depend on N or Offset being set yet.
    std::memset(owas->overlap, 0, sizeof(owas->overlap));
}

void winopt_cfg(OWAS* owas) {
    if (!owas) {
        APM_LOG(winopt_detail::kSource, "winopt_cfg: no record\n");
        return;
    }
    winopt_detail::CheckLimits(__LINE__, owas);
    APM_CHECK_OP(winopt_detail::kSource, __LINE__, "wintype >= 0", owas->wintype, >=, 0);
    APM_CHECK_OP(winopt_detail::kSource, __LINE__, "wintype <= 2", owas->wintype, <=, 2);
    const int32_t n = owas->N;
    if (n == 1) {
        owas->win[0] = 1.0f;  // the formulas divide by N - 1
        return;
    }
    const double span = n - 1;
    for (int32_t i = 0; i < n; ++i) {
        switch (owas->wintype) {
            case 0:
                owas->win[i] =
                    static_cast<float>(0.5 - 0.5 * std::cos(2.0 * winopt_detail::kPi * i / span));
                break;
            case 1:
                owas->win[i] =
                    static_cast<float>(0.54 - 0.46 * std::cos(2.0 * winopt_detail::kPi * i / span));
                break;
            default: {
                // Reached only for wintype 2 after the checks above. N = 5 gives 0, 0.5, 1, 0.5,
                // 0.
                const float rise = 2.0f * static_cast<float>(i) / static_cast<float>(n - 1);
                owas->win[i] = i < n / 2 ? rise : 2.0f - rise;
                break;
            }
        }
    }
}

void winopt_frame(OWAS* owas, const int16_t* hop, float* frame) {
    if (!owas || !hop || !frame) {
        APM_LOG(winopt_detail::kSource, "winopt_frame: bad arguments owas=%p hop=%p frame=%p\n",
                static_cast<void*>(owas), static_cast<const void*>(hop), static_cast<void*>(frame));
        return;
    }
    winopt_detail::CheckLimits(__LINE__, owas);
    const int32_t n = owas->N;
    const int32_t hop_length = owas->Offset;
    const int32_t kept = n - hop_length;
    const float* w = owas->win;
    // Must read the history before the code below overwrites it.
    for (int32_t i = 0; i < kept; ++i) frame[i] = static_cast<float>(owas->overlap[i]) * w[i];
    for (int32_t i = kept; i < n; ++i) frame[i] = static_cast<float>(hop[i - kept]) * w[i];
    if (kept > hop_length) {
        // With N = 512 and Offset = 160, 352 samples are kept: the newest 192 move to the front
        // and the hop follows. The ranges can overlap, hence memmove.
        std::memmove(owas->overlap, owas->overlap + hop_length,
                     static_cast<size_t>(kept - hop_length) * sizeof(int16_t));
        std::memcpy(owas->overlap + (kept - hop_length), hop,
                    static_cast<size_t>(hop_length) * sizeof(int16_t));
    } else if (kept > 0) {
        // The hop alone covers the history here. N = 512 and Offset = 320 keep the hop's last 192
        // samples, from index 128.
        std::memcpy(owas->overlap, hop + (hop_length - kept),
                    static_cast<size_t>(kept) * sizeof(int16_t));
    }
}

}  // namespace zanfo_apm
