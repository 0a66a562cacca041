/*
 * Generates tone bursts from integer frame positions. OnStart sets the rate and rewinds; Read then
 * turns each position into its distance from the last whole second.
 */
#include "platform/audio/BeepCaptureSource.h"

#include <cmath>
#include <numbers>

namespace zerivo::nerbo {

namespace {
constexpr int64_t kMicrosPerSecond = 1000000;
}  // namespace

void BeepCaptureSource::OnStart(int64_t firstFrameUs, double sampleRate) {
    first_frame_us_ = firstFrameUs;
    // The fallback keeps the rate at 1 or more, so the modulo in Read never divides by zero.
    rate_ = sampleRate >= 1 ? std::llround(sampleRate) : 44100;
    position_ = 0;
}

uint32_t BeepCaptureSource::Read(int16_t* out, uint32_t frames, uint32_t channels) {
    // Times in units of 1 / (rate x 1e6) s keep every comparison exact.
    const int64_t second = kMicrosPerSecond * rate_;
    // With a first frame 250000 µs after the epoch at 48000 Hz, frame 36000 gives since = 0 and
    // starts a burst.
    const int64_t offset = (first_frame_us_ - epoch_us_) % kMicrosPerSecond * rate_;
    const int64_t burst = burst_us_ * rate_;
    for (uint32_t i = 0; i < frames; ++i) {
        const int64_t n = (position_ + i) % rate_;  // whole seconds of frames change nothing
        int64_t since = (offset + n * kMicrosPerSecond) % second;
        // The remainder is negative when the frame lies before the epoch.
        if (since < 0) since += second;
        int16_t value = 0;
        if (since < burst) {
            const double t = static_cast<double>(since) / static_cast<double>(second);
            value = static_cast<int16_t>(
                std::lround(amplitude_ * std::sin(2 * std::numbers::pi * frequency_ * t)));
        }
        for (uint32_t c = 0; c < channels; ++c) out[i * channels + c] = value;
    }
    position_ += frames;
    return frames;
}

}  // namespace zerivo::nerbo
