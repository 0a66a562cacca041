/*
 * Builds audio frames over a shared buffer: the size-based constructor allocates one and delegates
 * to the other, and data() applies the buffer's offset.
 */
#include "engine/core/rtc/RawFrame.h"

namespace avbase {

// Members initialize in declaration order, and payload_size is declared before buffer, so the size
// is read before buf is moved from. A null buf gives size 0.
RawFrame::RawFrame(FrameBufferRef buf, uint32_t format, uint32_t channel_count, uint32_t rate,
                   uint32_t samples, uint32_t extra, int64_t ts, int64_t ts2)
    : sample_format(format),
      channels(channel_count),
      sample_rate(rate),
      samples_per_channel(samples),
      format_extra(extra),
      timestamp(ts),
      timestamp2(ts2),
      payload_size(buf ? buf->size() : 0),
      buffer(std::move(buf)) {}

RawFrame::RawFrame(uint32_t size, uint32_t format, uint32_t channel_count, uint32_t rate,
                   uint32_t samples, uint32_t extra, int64_t ts, int64_t ts2)
    : RawFrame(FrameByteBuffer::Create(size), format, channel_count, rate, samples, extra, ts,
               ts2) {}

uint8_t* RawFrame::data() const {
    if (!buffer || buffer->data() == nullptr) return nullptr;
    return buffer->data() + buffer->offset();
}

}  // namespace avbase
