#pragma once
// A raw (PCM) audio frame handed to the AAC encoder: format fields, timestamps and a shared
// payload. Copies share the payload. Thread contract: a value owned by one thread at a time; the
// payload's count is thread-safe (FrameByteBuffer).

#include <cstdint>
#include <vector>

#include "engine/core/rtc/FrameByteBuffer.h"

namespace avbase {

class RawFrame {
  public:
    // Over an existing buffer (takes a reference); the payload size is the buffer's size.
    RawFrame(FrameBufferRef buffer, uint32_t sample_format, uint32_t channels, uint32_t sample_rate,
             uint32_t samples_per_channel, uint32_t format_extra, int64_t timestamp,
             int64_t timestamp2);
    // With a new zero-filled buffer of payload_size bytes.
    RawFrame(uint32_t payload_size, uint32_t sample_format, uint32_t channels, uint32_t sample_rate,
             uint32_t samples_per_channel, uint32_t format_extra, int64_t timestamp,
             int64_t timestamp2);

    // The buffer's data + offset; null without a buffer or data.
    uint8_t* data() const;

    uint32_t sample_format = 0;  // the encoder layer's format code
    uint32_t channels = 0;
    uint32_t sample_rate = 0;  // Hz
    uint32_t samples_per_channel = 0;
    uint32_t format_extra = 0;        // passed through
    int64_t timestamp = 0;            // presentation time
    int64_t timestamp2 = -1;          // -1 when absent
    uint32_t extra_u32[2] = {4, 2};   // filled further by the encoders
    int64_t extra_i64[2] = {-1, -1};  // filled further by the encoders
    uint32_t payload_size = 0;        // bytes of the payload
    std::vector<std::vector<uint8_t>> side_data;
    FrameBufferRef buffer;
};

}  // namespace avbase
