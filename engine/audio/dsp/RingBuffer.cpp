/*
 * Puts a logging argument check in front of the ring operations and then hands the call on
 * unchanged. Initialising, reading, writing, moving and counting share one check, and a refusal
 * ends the call before the ring is touched. Creation logs afterwards, when no ring came back, and
 * freeing goes straight through because null is allowed there.
 */
#include "engine/audio/dsp/RingBuffer.h"

#include <utility>

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {

namespace ring_buffer {
namespace {

constexpr const char* kSource = "ring_buffer";

// needs_data is false for calls without a sample pointer, so their nullptr does not count as
// missing data. With both missing, the log names the buffer.
bool Usable(const char* name, const RingBuffer* buffer, const void* data, bool needs_data) {
    if (buffer && (data || !needs_data)) return true;
    APM_LOG(kSource, "%s: %s\n", name, buffer ? "no data" : "no buffer");
    return false;
}

}  // namespace
}  // namespace ring_buffer

RingBufferPtr RingBuffer_Create(size_t element_count, size_t element_size) {
    RingBufferPtr buffer = zerivo::nerbo::RtcRingBuffer_Create(element_count, element_size);
    if (!buffer)
        APM_LOG(ring_buffer::kSource, "RingBuffer_Create: no ring of %zu x %zu bytes\n",
                element_count, element_size);
    return buffer;
}

void RingBuffer_Init(RingBuffer* buffer) {
    if (ring_buffer::Usable("RingBuffer_Init", buffer, nullptr, false))
        zerivo::nerbo::RtcRingBuffer_Init(buffer);
}

void RingBuffer_Free(RingBufferPtr buffer) {
    // The pointer cannot be copied, so it is moved on, and the ring is gone when this call
    // returns.
    zerivo::nerbo::RtcRingBuffer_Free(std::move(buffer));
}

size_t RingBuffer_Read(RingBuffer* buffer, void** data_ptr, void* data, size_t count) {
    // An empty ring also reads as 0, so only the log tells a refusal apart; *data_ptr is then left
    // unset.
    if (!ring_buffer::Usable("RingBuffer_Read", buffer, data, true)) return 0;
    return zerivo::nerbo::RtcRingBuffer_Read(buffer, data_ptr, data, count);
}

size_t RingBuffer_Write(RingBuffer* buffer, const void* data, size_t count) {
    if (!ring_buffer::Usable("RingBuffer_Write", buffer, data, true)) return 0;
    return zerivo::nerbo::RtcRingBuffer_Write(buffer, data, count);
}

int RingBuffer_MoveReadPtr(RingBuffer* buffer, int count) {
    if (!ring_buffer::Usable("RingBuffer_MoveReadPtr", buffer, nullptr, false)) return 0;
    return zerivo::nerbo::RtcRingBuffer_MoveReadPtr(buffer, count);
}

size_t RingBuffer_AvailableRead(const RingBuffer* buffer) {
    if (!ring_buffer::Usable("RingBuffer_AvailableRead", buffer, nullptr, false)) return 0;
    return zerivo::nerbo::RtcRingBuffer_AvailableRead(buffer);
}

size_t RingBuffer_AvailableWrite(const RingBuffer* buffer) {
    if (!ring_buffer::Usable("RingBuffer_AvailableWrite", buffer, nullptr, false)) return 0;
    return zerivo::nerbo::RtcRingBuffer_AvailableWrite(buffer);
}

}  // namespace zanfo_apm
