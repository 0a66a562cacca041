#pragma once
// One encoded packet with a private copy of its bytes in a shared payload; copies share it. The
// encoders fill the fields beyond the timestamps, size and buffer. Thread contract: a value owned
// by one thread at a time.

#include <array>
#include <cstdint>

#include "engine/core/rtc/FrameByteBuffer.h"

namespace avbase {

class EncodedFrame {
  public:
    // Copies `size` bytes (zero-filled when bytes is null).
    EncodedFrame(const uint8_t* bytes, uint32_t size);

    uint8_t* data() const;

    std::array<int64_t, 4> timestamps{-1, -1, -1, -1};
    uint32_t payload_size = 0;
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = -1;  // microseconds; -1 when not set
    uint32_t kind = 1;      // audio: 1 a coded frame, 2 the codec configuration
    uint32_t codec_id = 0;
    uint32_t flags = 0;
    FrameBufferRef buffer;
};

}  // namespace avbase
