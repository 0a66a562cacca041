#pragma once
// EncodedVideoFrame: one encoded access unit as it leaves a video encoder, with its payload in a
// reference-counted MemoryBlock that the frame holds one reference to (the packet that carries
// it on shares the block). The constructor takes over a malloc'd payload of `capacity` bytes;
// the encoder then lowers `length` to the bytes it wrote: the access unit is the first `length`
// bytes of the block's payload. Encoders fill `info` after encoding.
// Ownership: handed from the encoder's output thread to the encoder plugin as a shared_ptr.
// Thread contract: filled by the encoder, then only read; the block's count is atomic.

#include <array>
#include <cstdint>

#include "engine/core/media/MemoryBlock.h"
#include "engine/core/rtc/ColorSpace.h"

namespace zerivo::nerbo {

// Frame types.
inline constexpr uint32_t kEncodedFrameUnset = 0;
inline constexpr uint32_t kEncodedFrameKey = 1;
inline constexpr uint32_t kEncodedFrameDelta = 2;
// Codec types.
inline constexpr uint32_t kEncodedCodecH264 = 3;
inline constexpr uint32_t kEncodedCodecHevc = 4;

// Per-frame metadata that the encoders write after encoding.
struct EncodedFrameInfo {
    int64_t timeUs = 0;                               // copy of the frame's microsecond time
    int64_t presentationTimeUs = 0;                   // pts
    int64_t decodeTimeUs = 0;                         // dts
    std::array<int64_t, 2> inputTimestamps = {0, 0};  // the input frame's extra timestamps
    int64_t encodeStartMs = 0;
    int64_t encodeEndMs = 0;  // or the time of the output callback
    uint16_t pictureId = 0;   // 15 bits
    uint8_t temporalId = 0;
    uint8_t refPictureIdDelta = 0;
    uint8_t fromHardware = 0;  // 1 hardware encoder, 0 software
    uint8_t ibc = 0;
    uint8_t rcc = 0;
    uint8_t keyFrame = 0;
    uint8_t qp = 0;  // slice QP of the last slice
    float psnr = 0.0f;
};

class EncodedVideoFrame {
  public:
    // Takes over `payload` (malloc'd, `capacity` bytes); length := capacity. A null payload
    // gives a frame without data.
    EncodedVideoFrame(MallocBytes payload, uint32_t capacity, uint32_t width, uint32_t height,
                      uint32_t streamId, int64_t timeMs, int64_t timeUs, uint32_t frameType,
                      uint32_t rotation, uint32_t codecType);
    virtual ~EncodedVideoFrame();

    EncodedVideoFrame(const EncodedVideoFrame&) = delete;
    EncodedVideoFrame& operator=(const EncodedVideoFrame&) = delete;

    // First payload byte (block data + offset), or null without data.
    uint8_t* Data() const;
    // The bytes the block holds (the capacity handed to the constructor).
    uint32_t Capacity() const { return payload_ ? payload_->size() : 0; }
    // Sets length, refusing (false, unchanged) a value above Capacity().
    bool SetLength(uint32_t bytes);
    const RefPtr<MemoryBlock>& Payload() const { return payload_; }

    uint32_t frameType = kEncodedFrameUnset;
    uint32_t rotation = 0;
    uint32_t codecType = kEncodedCodecH264;
    avbase::ColorSpace colorSpace;
    uint32_t length = 0;  // bytes of the access unit
    uint32_t encodedWidth = 0;
    uint32_t encodedHeight = 0;
    uint32_t streamId = 0;  // the encoder's stream id (ssrc)
    int64_t timeMs = 0;
    int64_t timeUs = 0;
    EncodedFrameInfo info;

  private:
    RefPtr<MemoryBlock> payload_;
};

}  // namespace zerivo::nerbo
