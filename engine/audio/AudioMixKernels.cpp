#include "engine/audio/AudioMixKernels.h"

#include <algorithm>
#include <cstdlib>

#include "engine/audio/AudioLog.h"

namespace zerivo::nerbo {

namespace {

int16_t Saturate(int32_t v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

}  // namespace

void VolumeRamp(int16_t* planar, int perChannel, uint32_t* gain, int32_t target) {
    auto g = static_cast<int32_t>(*gain);
    int16_t* left = planar;
    int16_t* right = planar + perChannel;
    if (g == target) {
        for (int i = 0; i < perChannel; ++i) {
            left[i] = Saturate((left[i] * g) >> 10);
            right[i] = Saturate((right[i] * g) >> 10);
        }
    } else {
        for (int i = 0; i < perChannel; ++i) {
            g += g < target ? 1 : (g > target ? -1 : 0);
            left[i] = Saturate((left[i] * g) >> 10);
            right[i] = Saturate((right[i] * g) >> 10);
        }
    }
    *gain = static_cast<uint32_t>(std::min(g, 2048));
}

bool AntiClipMix(const int16_t* const* sources, int count, int n, int16_t* out, uint32_t* decay) {
    auto a = static_cast<int32_t>(*decay);
    if (a > 128 || a < 1) {
        AudioLog("[audio]: audio mixer's decay is err !\n");
        return false;
    }
    for (int i = 0; i < n; ++i) {
        int32_t s = 0;
        for (int k = 0; k < count; ++k) s += sources[k][i];
        int32_t p = a * s;
        if (p < -4194304 || p > 4194303) {
            // Largest gain below the current one that keeps the sample in range.
            const int32_t bound = s > 0 ? 4194175 / s : 4194176 / -s;
            const int32_t fit = std::min(a - 1, bound);
            if (fit >= 1) {
                a = fit;
                p = a * s;
            } else {
                p = s;
            }
        }
        if (a <= 127) a = std::min(a + 3, 128);
        out[i] = static_cast<int16_t>(p >> 7);
    }
    *decay = static_cast<uint32_t>(a);
    return true;
}

uint32_t MeanMagnitude(const int16_t* samples, int count) {
    if (count <= 0) return 0;
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += static_cast<uint32_t>(std::abs(samples[i]));
    return sum / static_cast<uint32_t>(count);
}

}  // namespace zerivo::nerbo
