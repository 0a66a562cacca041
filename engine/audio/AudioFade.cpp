/*
 * Builds a gain curve once and then uses it up block by block. FadeConfigure fills the record and
 * rewinds it; each FadeApply call multiplies samples by the next points and moves `position` on,
 * so blocks must arrive in stream order. A record that was never configured has no points and
 * passes samples through.
 */
#include "engine/audio/AudioFade.h"

#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace zerivo::nerbo {

namespace {

constexpr double kMaxSeconds = 3600.0;  // curves beyond an hour are refused

bool IsFadeOut(uint32_t shape) {
    return shape == 1 || shape == 3;
}

}  // namespace

AudioFadePtr FadeCreate() {
    return AudioFadePtr(new (std::nothrow) AudioFadeCurve());
}

int FadeConfigure(AudioFadeCurve* fade, uint32_t sampleRate, uint32_t shape, double seconds) {
    if (!fade) return -1;
    if (shape > 3) return 0;
    // Written as !(seconds > 0.0) so that NaN is refused too. At these limits the length is at
    // most 691,200,000, which fits in uint32_t.
    if (sampleRate < 1 || sampleRate > 192000 || !(seconds > 0.0) || seconds > kMaxSeconds)
        return -2;
    const auto length = static_cast<uint32_t>(static_cast<double>(sampleRate) * seconds);
    // Built in a local vector, so running out of memory leaves the fade's present curve and
    // position as they were.
    std::vector<double> curve;
    try {
        curve.resize(length);
    } catch (const std::bad_alloc&) {
        return -2;
    }
    const bool sine = shape >= 2;
    // Dividing by the length leaves a fade-in one step short of full gain. Four linear points give
    // 0, 0.25, 0.5, 0.75 going in and 0.75, 0.5, 0.25, 0 going out.
    const double step = length == 0 ? 0.0 : (sine ? std::numbers::pi / 2.0 : 1.0) / length;
    for (uint32_t i = 0; i < length; ++i) {
        const double point = IsFadeOut(shape) ? (length - 1 - i) * step : i * step;
        curve[i] = sine ? std::sin(point) : point;
    }
    fade->sampleRate = sampleRate;
    fade->enabled = 1;
    fade->length = length;
    fade->step = step;
    fade->position = 0;
    fade->shape = shape;
    fade->curve = std::move(curve);
    return 0;
}

int FadeApply(AudioFadeCurve* fade, const int16_t* in, size_t count, int16_t* out) {
    if (!fade || (count > 0 && (!in || !out))) return -1;
    if (fade->position >= fade->length) {
        if (IsFadeOut(fade->shape) && fade->enabled) {
            // Hold the last gain of a finished fade-out.
            const double gain = fade->length > 0 ? fade->curve[fade->length - 1] : 0.0;
            for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(in[i] * gain);
        } else if (out != in && count > 0) {
            std::memmove(out, in, count * sizeof(int16_t));
        }
        return 1;
    }
    const size_t left = fade->length - fade->position;
    // The curve may end inside a block: with 100 points left and 480 samples, 100 are scaled and
    // the other 380 are copied or held at the last gain.
    const size_t curved = count < left ? count : left;
    const double* gain = fade->curve.data() + fade->position;
    for (size_t i = 0; i < curved; ++i) out[i] = static_cast<int16_t>(in[i] * gain[i]);
    fade->position += static_cast<uint32_t>(curved);
    if (curved < count) {
        if (IsFadeOut(fade->shape)) {
            const double last = fade->curve[fade->length - 1];
            for (size_t i = curved; i < count; ++i) out[i] = static_cast<int16_t>(in[i] * last);
        } else if (out != in) {
            std::memmove(out + curved, in + curved, (count - curved) * sizeof(int16_t));
        }
    }
    return 0;
}

int FadeFree(AudioFadePtr fade) {
    if (!fade) return -1;
    fade.reset();
    return 0;
}

}  // namespace zerivo::nerbo
