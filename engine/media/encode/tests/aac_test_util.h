#pragma once
// Helpers of the AAC tests: PCM test signals as AudioFrames and a callback that keeps every
// packet. Header-only; used by one thread at a time.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/media/encode/AudioEncoder.h"

namespace aac_test {

using zerivo::nerbo::AudioFrame;
using zerivo::nerbo::AudioPacket;
using zerivo::nerbo::RefPtr;

// A sine of `hz` at `amplitude` (of full scale) on every channel, 16-bit interleaved, starting at
// sample `first` of the signal.
inline RefPtr<AudioFrame> Sine(int32_t rate, int32_t channels, int32_t samples, int64_t pts,
                               int64_t first = 0, double hz = 1000.0, double amplitude = 0.5) {
    auto frame =
        AudioFrame::CreateWithSamples(rate, channels, zerivo::nerbo::kSoundFormatS16, samples, pts);
    auto* out = reinterpret_cast<int16_t*>(frame->payload());
    for (int32_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(first + i) / rate;
        const auto v =
            static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * t)));
        for (int32_t c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
    return frame;
}

// Microseconds of `samples` at `rate` (truncated), as the encoder stamps them.
inline int64_t Micros(int64_t samples, int64_t rate) {
    return samples * 1000000 / rate;
}

class PacketSink : public zerivo::nerbo::AudioEncoderCallback {
  public:
    int32_t OnEncoded(const std::shared_ptr<AudioPacket>& packet) override {
        packets.push_back(packet);
        return 0;
    }
    int32_t OnEncoderEvent(int32_t code) override {
        events.push_back(code);
        return 0;
    }
    // The payloads of the packets from `first` on, one after another.
    std::vector<uint8_t> Bytes(size_t first = 1) const {
        std::vector<uint8_t> out;
        for (size_t i = first; i < packets.size(); ++i) {
            out.insert(out.end(), packets[i]->payload(),
                       packets[i]->payload() + packets[i]->payloadSize());
        }
        return out;
    }
    std::vector<std::shared_ptr<AudioPacket>> packets;
    std::vector<int32_t> events;
};

}  // namespace aac_test
