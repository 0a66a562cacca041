#pragma once
// The voice-processing names of the ring of fixed-size elements: thin forwarders to decoding's
// RtcRingBuffer, which holds the storage, positions and wrap flag. Counts are in elements; writes
// beyond the free space are cut, reads return what is there, a read of one unwrapped piece may
// hand out a pointer into the ring. A null buffer (or null data for a read or write) gives 0 and
// one log line.
// Thread contract: no locks; one owner, one thread at a time. Ownership: RingBuffer_Create hands
// the ring out in a unique pointer; RingBuffer_Free (or the pointer's end) releases it.

#include <cstddef>

#include "engine/audio/dsp/RtcRingBuffer.h"

namespace zanfo_apm {

using RingBuffer = zerivo::nerbo::RtcRingBuffer;
using RingBufferPtr = zerivo::nerbo::RtcRingBufferPtr;

// A zeroed ring; null (and a log line) when either argument is 0 or memory is short.
RingBufferPtr RingBuffer_Create(size_t element_count, size_t element_size);
// Positions 0, same wrap, data zeroed.
void RingBuffer_Init(RingBuffer* buffer);
// Releases the ring (null allowed).
void RingBuffer_Free(RingBufferPtr buffer);
// Reads up to `count` elements: one piece with data_ptr given sets *data_ptr into the ring and
// copies nothing; otherwise copies to `data` (and *data_ptr = data when given). Elements read.
size_t RingBuffer_Read(RingBuffer* buffer, void** data_ptr, void* data, size_t count);
// Writes up to `count` elements; the rest is dropped. Elements written.
size_t RingBuffer_Write(RingBuffer* buffer, const void* data, size_t count);
// Moves the read position by `count` (negative: back), clamped to the readable and free
// elements; the elements actually moved.
int RingBuffer_MoveReadPtr(RingBuffer* buffer, int count);
size_t RingBuffer_AvailableRead(const RingBuffer* buffer);
size_t RingBuffer_AvailableWrite(const RingBuffer* buffer);

}  // namespace zanfo_apm
