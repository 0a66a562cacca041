/*
 * Multiplies each 16-bit sample by a gain that swings around 0.7 along a sine, and saturates the
 * product. ampmod_init and ampmod_cfg both supply freq and depth, but only ampmod_init sets pos,
 * so a fresh record needs it before processing. ampmod_proc derives the phase from pos and moves
 * pos on by the block length.
 */
#include "engine/audio/effects/AmplitudeModulator.h"

#include <cmath>
#include <cstdint>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace ampmod_detail {

constexpr const char* kSource = "ampmod";
constexpr float kTwoPi = 6.283185f;
constexpr float kOffset = 0.7f;
constexpr float kLimit = 32767.0f;

}  // namespace ampmod_detail

int ampmod_init(ampmod_memory* a) {
    if (!a) {
        AEM_LOG(ampmod_detail::kSource, "ampmod_init: null record\n");
        return -1;
    }
    a->freq = 30.0f / 44100.0f;
    a->depth = 0.5f;
    a->samplerate = 44100;
    a->pos = 0;
    return 0;
}

int ampmod_cfg(ampmod_memory* a, int samplerate, float hz, float depth) {
    if (!a || samplerate <= 0 || !std::isfinite(hz) || !std::isfinite(depth)) {
        AEM_LOG(ampmod_detail::kSource, "ampmod_cfg: record %p, %d Hz, %f Hz, depth %f refused\n",
                static_cast<const void*>(a), samplerate, static_cast<double>(hz),
                static_cast<double>(depth));
        return -1;
    }
    // Dividing here spares the sample loop: 30 Hz at 44100 Hz gives about 0.00068.
    a->freq = hz / static_cast<float>(samplerate);
    a->depth = depth;
    a->samplerate = samplerate;
    return 0;
}

int ampmod_proc(ampmod_memory* a, const int16_t* in, int n, int16_t* out, int* count) {
    using ampmod_detail::kLimit;
    using ampmod_detail::kOffset;
    using ampmod_detail::kSource;
    using ampmod_detail::kTwoPi;
    if (!a || !in || !out || !count || n < 0) {
        AEM_LOG(kSource, "ampmod_proc: record %p, in %p, out %p, count %p, n %d refused\n",
                static_cast<const void*>(a), static_cast<const void*>(in),
                static_cast<const void*>(out), static_cast<const void*>(count), n);
        return -1;
    }
    // Unsigned sums may overflow where signed ones must not; 2147483647 is followed by
    // -2147483648.
    const auto start = static_cast<uint32_t>(a->pos);
    for (int i = 0; i < n; ++i) {
        // The counter wraps as a signed 32-bit value.
        const auto t = static_cast<int32_t>(start + static_cast<uint32_t>(i));
        const float g = std::sin(static_cast<float>(t) * kTwoPi * a->freq) * a->depth + kOffset;
        const float y = static_cast<float>(in[i]) * g;
        // At depth 0.5 the gain spans 0.2 to 1.2, so a sample of 30000 can reach 36000 and is held
        // at 32767. The limits come before the cast because converting an out-of-range float is
        // undefined.
        if (y >= kLimit) {
            out[i] = 32767;
        } else if (y <= -kLimit) {
            out[i] = -32767;
        } else {
            out[i] = static_cast<int16_t>(y);  // NaN cannot arise from finite settings
        }
    }
    a->pos = static_cast<int32_t>(start + static_cast<uint32_t>(n));
    *count = n;
    return 0;
}

}  // namespace zanfo_aem
