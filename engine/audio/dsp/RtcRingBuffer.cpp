/*
 * Keeps a queue of equal-sized elements in one circular block of memory. Writes advance one
 * position and reads the other, and both take their limits from the same count of readable
 * elements, which needs the wrap flag to tell a full ring from an empty one. A read ends with a
 * move of the read position, and that move clears the flag once the reader passes the end of the
 * storage.
 */
#include "engine/audio/dsp/RtcRingBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/ZeroPages.h"

namespace zerivo::nerbo {

namespace {

// Allocate and Free compare the size with this same limit, so a block goes back the way it came:
// 16383 bytes use calloc and free, 16384 bytes are mapped and unmapped.
constexpr size_t kMappedStorageBytes = 16 * 1024;

}  // namespace

RingStorage::~RingStorage() {
    Free();
}

bool RingStorage::Allocate(size_t bytes) noexcept {
    Free();
    if (bytes == 0) return false;
    void* p = bytes < kMappedStorageBytes ? std::calloc(bytes, 1) : platform::MapZeroPages(bytes);
    if (!p) return false;
    bytes_ = static_cast<uint8_t*>(p);
    size_ = bytes;
    return true;
}

void RingStorage::Free() noexcept {
    if (!bytes_) return;
    if (size_ < kMappedStorageBytes)
        std::free(bytes_);
    else
        platform::UnmapZeroPages(bytes_, size_);
    bytes_ = nullptr;
    size_ = 0;
}

RtcRingBufferPtr RtcRingBuffer_Create(size_t elementCount, size_t elementSize) {
    if (elementCount == 0 || elementSize == 0) return nullptr;
    // Keeps the product below from overflowing, which would give storage smaller than the element
    // count says.
    if (elementCount > SIZE_MAX / elementSize) return nullptr;
    auto buffer = std::unique_ptr<RtcRingBuffer>(new (std::nothrow) RtcRingBuffer());
    if (!buffer) return nullptr;
    if (!buffer->data.Allocate(elementCount * elementSize)) return nullptr;
    buffer->elementCount = elementCount;
    buffer->elementSize = elementSize;
    return buffer;
}

void RtcRingBuffer_Init(RtcRingBuffer* buffer) {
    if (!buffer) return;
    buffer->readPos = 0;
    buffer->writePos = 0;
    buffer->wrap = 0;
    std::fill(buffer->data.begin(), buffer->data.end(), 0);
}

void RtcRingBuffer_Rewind(RtcRingBuffer* buffer) {
    if (!buffer || RtcRingBuffer_AvailableRead(buffer) != 0) return;
    buffer->readPos = 0;
    buffer->writePos = 0;
    buffer->wrap = 0;
}

void RtcRingBuffer_Free(RtcRingBufferPtr buffer) {
    buffer.reset();
}

size_t RtcRingBuffer_AvailableRead(const RtcRingBuffer* buffer) {
    if (!buffer) return 0;
    // Equal positions mean empty with wrap 0 and full with wrap 1. With 8 elements, readPos 6,
    // writePos 3 and wrap 1, 8 - 6 + 3 = 5 are readable.
    if (buffer->wrap == 0) return buffer->writePos - buffer->readPos;
    return buffer->elementCount - buffer->readPos + buffer->writePos;
}

size_t RtcRingBuffer_AvailableWrite(const RtcRingBuffer* buffer) {
    if (!buffer) return 0;
    return buffer->elementCount - RtcRingBuffer_AvailableRead(buffer);
}

size_t RtcRingBuffer_Write(RtcRingBuffer* buffer, const void* source, size_t count) {
    if (!buffer || !source) return 0;
    const auto* src = static_cast<const uint8_t*>(source);
    const size_t size = buffer->elementSize;
    const size_t n = std::min(count, RtcRingBuffer_AvailableWrite(buffer));
    size_t rest = n;
    const size_t margin = buffer->elementCount - buffer->writePos;
    // A write that exactly fills the margin does not wrap: writePos rests at elementCount and the
    // next write starts the lap. With 8 elements, writePos 6 and n 5, 2 go to the end, 3 to the
    // start, and writePos becomes 3.
    if (n > margin) {
        // The room up to the end of the storage first, then the writer starts its next lap.
        std::memcpy(buffer->data.data() + buffer->writePos * size, src, margin * size);
        buffer->writePos = 0;
        buffer->wrap = 1;
        src += margin * size;
        rest = n - margin;
    }
    std::memcpy(buffer->data.data() + buffer->writePos * size, src, rest * size);
    buffer->writePos += rest;
    return n;
}

size_t RtcRingBuffer_Read(RtcRingBuffer* buffer, void** dataPtr, void* destination, size_t count) {
    if (!buffer || !destination) return 0;
    const size_t size = buffer->elementSize;
    const size_t n = std::min(count, RtcRingBuffer_AvailableRead(buffer));
    const size_t margin = buffer->elementCount - buffer->readPos;
    auto* dst = static_cast<uint8_t*>(destination);
    if (n > margin) {
        // The readable region wraps: both pieces, in order, into the destination.
        std::memcpy(dst, buffer->data.data() + buffer->readPos * size, margin * size);
        std::memcpy(dst + margin * size, buffer->data.data(), (n - margin) * size);
        if (dataPtr) *dataPtr = destination;
    } else if (dataPtr) {
        *dataPtr = buffer->data.data() + buffer->readPos * size;
    } else {
        std::memcpy(dst, buffer->data.data() + buffer->readPos * size, n * size);
    }
    // The elements count as free from here on, so a pointer handed out above shows them only until
    // a later write reuses their place.
    RtcRingBuffer_MoveReadPtr(buffer, static_cast<int32_t>(n));
    return n;
}

int32_t RtcRingBuffer_MoveReadPtr(RtcRingBuffer* buffer, int32_t count) {
    if (!buffer) return 0;
    const auto readable = static_cast<int64_t>(RtcRingBuffer_AvailableRead(buffer));
    const auto writable = static_cast<int64_t>(RtcRingBuffer_AvailableWrite(buffer));
    int64_t k = count;
    if (k > readable) k = readable;
    // Going back is limited to the free space, so the readable count cannot exceed elementCount.
    if (k < -writable) k = -writable;
    int64_t pos = static_cast<int64_t>(buffer->readPos) + k;
    const auto total = static_cast<int64_t>(buffer->elementCount);
    // readPos may rest at elementCount too. With 8 elements, 5 on from 6 gives 11, so 3 on the
    // writer's lap; 3 back from 1 gives -2, so 6 with the writer a lap ahead.
    if (pos > total) {
        pos -= total;
        buffer->wrap = 0;
    }
    if (pos < 0) {
        pos += total;
        buffer->wrap = 1;
    }
    buffer->readPos = static_cast<size_t>(pos);
    return static_cast<int32_t>(k);
}

}  // namespace zerivo::nerbo
