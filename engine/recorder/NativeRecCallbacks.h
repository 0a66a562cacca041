#pragma once
// The application's side of a classic or multi-source recording: part progress and ends
// (NativeRecCallback), render hooks (NativeRecTextureCallback) and captured pictures
// (NativeScreenshotCallback). The public layer implements them; the recorder services keep them by
// shared pointer and call them on their own queue threads, so an implementation that touches state
// of another thread moves the call there itself.

#include <cstdint>
#include <memory>

namespace platform {
class PixelBuffer;
}  // namespace platform

namespace zerivo::nerbo {

class NativeRecCallback {
  public:
    virtual ~NativeRecCallback() = default;
    virtual void OnError(int32_t code) = 0;
    // Encoder type, duration, bitrate difference, average time used and largest frame cache.
    virtual void OnEncoderInfo(int32_t encoderType, int64_t duration, int64_t bitrateDiff,
                               int64_t averageTimeUsed, int64_t largestFrameCache) = 0;
    // Recorded duration of the current part (µs).
    virtual void OnDuration(int64_t durationUs) = 0;
    // The part ended: its video and audio durations (µs); (0, 0) for a cancelled part.
    virtual void OnExit(int64_t videoDurationUs, int64_t audioDurationUs) = 0;
};

class NativeRecTextureCallback {
  public:
    // Bits of `flags`: which render hooks the application wants.
    static constexpr uint32_t kCustomRender = 1;
    static constexpr uint32_t kTextureRender = 2;
    static constexpr uint32_t kBufferRender = 4;
    static constexpr uint32_t kBufferTextureRender = 8;

    virtual ~NativeRecTextureCallback() = default;
    virtual void OnCustomRender(int32_t a, int32_t b, int32_t c) = 0;
    // Answers the texture to show in place of `textureId`.
    virtual int32_t OnTextureRender(int32_t textureId, int32_t width, int32_t height) = 0;
    // Answers the buffer to show in place of `buffer`.
    virtual std::shared_ptr<platform::PixelBuffer> OnBufferRender(
        const std::shared_ptr<platform::PixelBuffer>& buffer) = 0;
    // Answers a texture made from `buffer`.
    virtual int32_t OnBufferTextureRender(const std::shared_ptr<platform::PixelBuffer>& buffer) = 0;
    virtual void OnDestroyRender() = 0;

    int32_t sourceId = 0;  // written by the multi-source recorder
    uint32_t flags = 0;
};

class NativeScreenshotCallback {
  public:
    virtual ~NativeScreenshotCallback() = default;
    // `rgba` holds size = width * height * 4 bytes, valid only during the call.
    virtual void OnPictureBack(int32_t width, int32_t height, const uint8_t* rgba,
                               int32_t size) = 0;
};

}  // namespace zerivo::nerbo
