#pragma once
// AudioEncodeConfig: what an audio encoder is asked to make (PCM in, AAC out). Plain value; copied
// by whoever keeps it. Thread contract: none needed.

#include <cstdint>
#include <string>

namespace zerivo::nerbo {

// Bit-stream types of the encoded packets.
inline constexpr uint32_t kAacBitStreamRaw = 0;
inline constexpr uint32_t kAacBitStreamAdts = 1;
inline constexpr uint32_t kAacBitStreamLatm = 2;

struct AudioEncodeConfig {
    uint32_t mSampleRate = 44100;  // Hz
    uint32_t mChannels = 1;        // 1 to 6
    uint32_t mBitRate = 64;        // kbps
    uint32_t mBitStreamType = kAacBitStreamRaw;
    uint32_t mAudioFormat = 1;  // sample format of the input frames (1: 16-bit interleaved)
    uint32_t mStrategy = 0;     // carried and printed only
    uint32_t mFlag = 0;         // carried only; never handed to the encoder

    // "mSampleRate=44100&mChannels=1&..." with `sep` between pairs and `eq` inside them.
    std::string ToString(const char* sep = "&", const char* eq = "=") const;
};

}  // namespace zerivo::nerbo
