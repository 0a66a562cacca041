/*
 * Allocates zeroed byte buffers and manages their lifetime: the count starts at 0, the first
 * FrameBufferRef raises it to 1, and the last Release deletes the object.
 */
#include "engine/core/rtc/FrameByteBuffer.h"

#include <cstring>

namespace avbase {

FrameByteBuffer::FrameByteBuffer(uint32_t capacity)
    : data_(capacity ? std::make_unique<uint8_t[]>(capacity) : nullptr),
      size_(capacity),
      capacity_(capacity) {}

FrameByteBuffer::~FrameByteBuffer() = default;

FrameBufferRef FrameByteBuffer::Create(uint32_t size) {
    // Intrusive count: the buffer deletes itself on its last Release.
    return FrameBufferRef(new FrameByteBuffer(size));
}

FrameBufferRef FrameByteBuffer::CreateCopy(const uint8_t* bytes, uint32_t size) {
    FrameBufferRef ref = Create(size);
    if (bytes && size) memcpy(ref->data(), bytes, size);
    return ref;
}

void FrameByteBuffer::AddRef() const {
    ref_count_.fetch_add(1, std::memory_order_relaxed);
}

void FrameByteBuffer::Release() const {
    // Acquire-release ordering makes other holders' earlier writes visible before the deletion.
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool FrameByteBuffer::SetRange(uint32_t offset, uint32_t size) {
    // Subtracting avoids overflow in offset + size: capacity 100, offset 90, size 20 fails because
    // 20 > 10.
    if (offset > capacity_ || size > capacity_ - offset) return false;
    offset_ = offset;
    size_ = size;
    return true;
}

}  // namespace avbase
