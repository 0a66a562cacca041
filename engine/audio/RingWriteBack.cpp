/*
 * Checks its arguments, then copies the records in at most two pieces, so the wrap needs no loop.
 */
#include "engine/audio/RingWriteBack.h"

#include <cstdint>
#include <cstring>

namespace zerivo::nerbo {

int RingWriteBack(RtcRingBuffer* ring, size_t start, size_t count, const void* records,
                  size_t recordSize) {
    if (!ring || (count > 0 && !records) || recordSize != ring->elementSize) return -1;
    const size_t capacity = ring->elementCount;
    if (start > capacity || count > capacity) return -1;
    if (start == capacity) start = 0;  // a reader parked at the end
    const auto* src = static_cast<const uint8_t*>(records);
    // With capacity 20, start 15 and count 8, first is 5: positions 15 to 19 are filled, then 0 to
    // 2.
    const size_t first = count < capacity - start ? count : capacity - start;
    std::memcpy(ring->data.data() + start * recordSize, src, first * recordSize);
    std::memcpy(ring->data.data(), src + first * recordSize, (count - first) * recordSize);
    return 0;
}

}  // namespace zerivo::nerbo
