#pragma once
// RingWriteBack: copies processed records back over a 20-record ring's storage from record
// position `start` on, wrapping to position 0 past the last record. Read and write positions and
// the wrap flag stay as they are: the records replace ones that the caller has just read and then
// restored. A start equal to the capacity (a reader parked at the end) means position 0.
// Out-of-range arguments (null, start > capacity, count > capacity, element size mismatch) write
// nothing and answer -1; 0 otherwise. Thread contract: none; the ring's single user.

#include <cstddef>

#include "engine/audio/dsp/RtcRingBuffer.h"

namespace zerivo::nerbo {

int RingWriteBack(RtcRingBuffer* ring, size_t start, size_t count, const void* records,
                  size_t recordSize);

}  // namespace zerivo::nerbo
