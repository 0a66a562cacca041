/*
 * Computes each sample from the absolute frame position, so the tone has no phase jump between
 * reads.
 */
#include "platform/audio/SineCaptureSource.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zerivo::nerbo {

uint32_t SineCaptureSource::Read(int16_t* out, uint32_t frames, uint32_t channels) {
    uint32_t n = frames;
    if (total_frames_ != 0) {
        // position_ never passes total_frames_, so the subtraction can't wrap: with 90 of 100
        // frames read, asking for 20 gives 10, then 0.
        n = static_cast<uint32_t>(std::min<uint64_t>(frames, total_frames_ - position_));
    }
    for (uint32_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(position_ + i) / sample_rate_;
        const auto value = static_cast<int16_t>(
            std::lround(amplitude_ * std::sin(2 * std::numbers::pi * frequency_ * t)));
        for (uint32_t c = 0; c < channels; ++c) out[i * channels + c] = value;
    }
    position_ += n;
    return n;
}

}  // namespace zerivo::nerbo
