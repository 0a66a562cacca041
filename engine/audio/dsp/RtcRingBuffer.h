#pragma once
// RtcRingBuffer: a ring of fixed-size elements with separate read and write positions and a wrap
// flag (0: reader and writer on the same lap, 1: the writer is one lap ahead). Writes beyond the
// free space are cut to what fits; reads beyond the readable data return fewer elements. A read
// may hand out a pointer into the storage instead of copying when the data lies in one piece.
// Counts are in elements.
// Thread contract: no locks; one thread at a time. Ownership: RtcRingBuffer_Create hands out the
// buffer in a unique pointer; RtcRingBuffer_Free (or the pointer's end) releases it.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zerivo::nerbo {

// Ring storage: zeroed, yet never written before use, so a large ring is resident only where it
// is used. Large storage is mapped on its own and unmapped when freed, so a closed ring's memory
// goes back to the system instead of staying in the heap; small storage comes from calloc. Sized
// once, by Allocate.
class RingStorage {
  public:
    RingStorage() = default;
    ~RingStorage();
    RingStorage(const RingStorage&) = delete;
    RingStorage& operator=(const RingStorage&) = delete;

    // Replaces the storage by `bytes` (> 0) zeroed bytes; false, and empty, when memory is short.
    bool Allocate(size_t bytes) noexcept;

    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }
    uint8_t* begin() { return bytes_; }
    uint8_t* end() { return bytes_ + size_; }
    const uint8_t* begin() const { return bytes_; }
    const uint8_t* end() const { return bytes_ + size_; }

  private:
    void Free() noexcept;

    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};

struct RtcRingBuffer {
    size_t readPos = 0;
    size_t writePos = 0;
    size_t elementCount = 0;
    size_t elementSize = 0;
    int32_t wrap = 0;
    RingStorage data;  // elementCount x elementSize bytes
};

using RtcRingBufferPtr = std::unique_ptr<RtcRingBuffer>;

// A new zeroed buffer (its pages are touched only when used); null when either argument is 0 or
// memory is short.
RtcRingBufferPtr RtcRingBuffer_Create(size_t elementCount, size_t elementSize);
// Positions 0, flag 0, data zeroed.
void RtcRingBuffer_Init(RtcRingBuffer* buffer);
// An empty ring starts again at its first element (positions 0, flag 0, data kept), so that a
// ring kept nearly empty writes only its first elements' memory; a ring holding elements is left
// as it is.
void RtcRingBuffer_Rewind(RtcRingBuffer* buffer);
// Releases the buffer (null allowed).
void RtcRingBuffer_Free(RtcRingBufferPtr buffer);
// Reads up to `count` elements. When they lie in one piece and `dataPtr` is given, *dataPtr points
// at them inside the storage and nothing is copied; otherwise they are copied into `destination`
// (and *dataPtr, when given, is set to `destination`). Elements read; 0 for a null buffer or
// destination.
size_t RtcRingBuffer_Read(RtcRingBuffer* buffer, void** dataPtr, void* destination, size_t count);
// Moves the read position by `count` (negative: back), clamped to the readable and free elements;
// the elements actually moved.
int32_t RtcRingBuffer_MoveReadPtr(RtcRingBuffer* buffer, int32_t count);
// Writes up to `count` elements; what does not fit is dropped. Elements written.
size_t RtcRingBuffer_Write(RtcRingBuffer* buffer, const void* source, size_t count);
size_t RtcRingBuffer_AvailableRead(const RtcRingBuffer* buffer);
size_t RtcRingBuffer_AvailableWrite(const RtcRingBuffer* buffer);

}  // namespace zerivo::nerbo
