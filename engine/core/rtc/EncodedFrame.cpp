/*
 * Copies the caller's bytes into a new shared buffer and locates the payload at that buffer's
 * current offset.
 */
#include "engine/core/rtc/EncodedFrame.h"

namespace avbase {

EncodedFrame::EncodedFrame(const uint8_t* bytes, uint32_t size)
    : payload_size(size), buffer(FrameByteBuffer::CreateCopy(bytes, size)) {}

uint8_t* EncodedFrame::data() const {
    if (!buffer || buffer->data() == nullptr) return nullptr;
    return buffer->data() + buffer->offset();
}

}  // namespace avbase
