#pragma once
// media_source::AudioSourceInfo: what an audio source delivers (channels, sample rate, the
// AudioFrame sample-format code). Plain value, shared between a source's layout nodes.

#include <cstdint>

namespace zerivo::nerbo::media_source {

struct AudioSourceInfo {
    int32_t channels = 2;
    int32_t sampleRate = 44100;
    int32_t format = 1;  // signed 16-bit interleaved
};

}  // namespace zerivo::nerbo::media_source
