/*
 * Wraps an encoder's output buffer in a shared block and tracks how much of it is in use through
 * length, which starts at the full capacity.
 */
#include "engine/media/encode/EncodedVideoFrame.h"

#include <utility>

namespace zerivo::nerbo {

// Members initialise in declaration order, so length tests payload before payload_ moves it away;
// keep payload_ declared after length.
EncodedVideoFrame::EncodedVideoFrame(MallocBytes payload, uint32_t capacity, uint32_t width,
                                     uint32_t height, uint32_t streamId, int64_t timeMs,
                                     int64_t timeUs, uint32_t frameType, uint32_t rotation,
                                     uint32_t codecType)
    : frameType(frameType),
      rotation(rotation),
      codecType(codecType),
      length(payload ? capacity : 0),
      encodedWidth(width),
      encodedHeight(height),
      streamId(streamId),
      timeMs(timeMs),
      timeUs(timeUs),
      payload_(MemoryBlock::Adopt(std::move(payload), capacity)) {}

EncodedVideoFrame::~EncodedVideoFrame() = default;

uint8_t* EncodedVideoFrame::Data() const {
    return payload_ ? payload_->payload() : nullptr;
}

bool EncodedVideoFrame::SetLength(uint32_t bytes) {
    // The limit is the capacity, not the current length, so a lowered length can be raised again.
    if (bytes > Capacity()) return false;
    length = bytes;
    return true;
}

}  // namespace zerivo::nerbo
