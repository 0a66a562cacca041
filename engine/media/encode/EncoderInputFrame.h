#pragma once
// EncoderInputFrame: the picture handed to a video encoder's Encode, either planar I420 in memory
// (format kEncoderInputI420) or a platform pixel buffer that the frame retains
// (kEncoderInputPixelBuffer). Any other format makes a frame that carries only its metadata; a
// default frame has format kEncoderInputNone and no buffer.
//
// Memory frames own their buffer (malloc'd, released with free) or share it: a shared frame
// borrows memory that a reference it holds keeps alive (a decoded picture, not copied), so that
// memory must not change while the frame lives. The buffer constructors derive the I420 planes
// from the strides: Y at the start, U after stride[0] x height bytes, V after
// stride[1] x ceil(height / 2) more. The planes constructors keep the given plane pointers, which
// must lie inside the buffer; HasValidI420Planes tells whether the planes the fields describe
// really lie inside the buffer, and encoders check it before reading pixels.
// Ownership: one owner (usually a shared_ptr held by the encoder plugin); not copyable.
// Thread contract: belongs to one encoder call at a time.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/core/media/MemoryBlock.h"
#include "engine/core/rtc/ColorSpace.h"
#include "platform/media/PixelBuffer.h"

namespace zerivo::nerbo {

inline constexpr uint32_t kEncoderInputI420 = 0;
inline constexpr uint32_t kEncoderInputPixelBuffer = 15;
inline constexpr uint32_t kEncoderInputNone = 0xFFFFFFFFu;

class EncoderInputFrame {
  public:
    using Strides = std::array<int32_t, 4>;

    // Empty: format kEncoderInputNone, no buffer; the owner sets the fields directly.
    EncoderInputFrame();
    // Over three planes of `buffer`, which the frame takes over; the plane pointers are kept.
    EncoderInputFrame(MallocBytes buffer, uint8_t* y, uint8_t* u, uint8_t* v, uint32_t dataSize,
                      const Strides& strides, uint32_t width, uint32_t height, uint32_t format,
                      uint32_t rotation);
    // Over a buffer with strides, taken over; for format 0 the planes follow from the strides.
    EncoderInputFrame(MallocBytes buffer, uint32_t dataSize, const Strides& strides, uint32_t width,
                      uint32_t height, uint32_t format, uint32_t rotation);
    // As above with strides 0.
    EncoderInputFrame(MallocBytes buffer, uint32_t dataSize, uint32_t width, uint32_t height,
                      uint32_t format, uint32_t rotation);
    // Over three planes of the `dataSize` bytes at `base`, shared: `holder` keeps that memory
    // alive (and unchanged) for the frame's life. Format kEncoderInputI420.
    EncoderInputFrame(std::shared_ptr<const void> holder, uint8_t* base, uint8_t* y, uint8_t* u,
                      uint8_t* v, uint32_t dataSize, const Strides& strides, uint32_t width,
                      uint32_t height, uint32_t rotation);
    // Over a platform pixel buffer, retained for the frame's life; format kEncoderInputPixelBuffer.
    // A null buffer gives a frame without picture (format stays kEncoderInputPixelBuffer).
    EncoderInputFrame(std::shared_ptr<platform::PixelBuffer> pixelBuffer, uint32_t dataSize,
                      uint32_t width, uint32_t height, uint32_t rotation);
    virtual ~EncoderInputFrame();

    EncoderInputFrame(const EncoderInputFrame&) = delete;
    EncoderInputFrame& operator=(const EncoderInputFrame&) = delete;

    uint8_t* DataY() const { return planeY_; }
    uint8_t* DataU() const { return planeU_; }
    uint8_t* DataV() const { return planeV_; }
    // The whole buffer of a memory frame (owned or shared), or null.
    uint8_t* Buffer() const { return buffer_ ? buffer_.get() : sharedBase_; }
    // The retained pixel buffer, or null.
    const std::shared_ptr<platform::PixelBuffer>& GetPixelBuffer() const { return pixelBuffer_; }

    // Format 0 with width and height above 0, strides of at least width, ceil(width / 2) and
    // ceil(width / 2), and the three planes (stride x rows each) inside the buffer's dataSize
    // bytes.
    bool HasValidI420Planes() const;

    uint32_t format = kEncoderInputNone;
    uint32_t rotation = 0;  // degrees: 0, 90, 180 or 270
    avbase::ColorSpace colorSpace;
    uint32_t dataSize = 0;  // bytes of picture data in the buffer
    Strides strides = {0, 0, 0, 0};
    uint32_t width = 0;
    uint32_t height = 0;
    int64_t timeMs = 0;  // capture time: presentation time / 1000
    int64_t timeUs = 0;  // render time: presentation time in microseconds
    // Two further input timestamps, copied unchanged to the encoded frame.
    std::array<int64_t, 2> extraTimestamps = {0, 0};
    uint8_t receiverFeedback = 0;
    uint32_t feedbackCount = 0;  // entries of `feedback` in use, at most 10
    std::array<uint64_t, 10> feedback = {};
    uint8_t standardStreamRequest = 0;  // 0, 1 or 2

  private:
    void SetBuffer(MallocBytes buffer, uint32_t format);

    MallocBytes buffer_;
    std::shared_ptr<const void> holder_;  // keeps a shared frame's memory alive
    uint8_t* sharedBase_ = nullptr;
    uint8_t* planeY_ = nullptr;
    uint8_t* planeU_ = nullptr;
    uint8_t* planeV_ = nullptr;
    std::shared_ptr<platform::PixelBuffer> pixelBuffer_;
};

}  // namespace zerivo::nerbo
