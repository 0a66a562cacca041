#pragma once
// PixelFrameBuffer: a frame buffer whose colour storage is a BGRA pixel buffer taken from a pool
// per frame, so a rendered frame can go to the encoder or the application as a pixel buffer.
// Per frame: Begin takes a buffer from the pool, makes it a GL texture through a texture cache and
// draws go into it; End brings the rendered pixels into the buffer (rows in GL order, the bottom
// row first) and drops the texture; then exactly one output or read operation hands the buffer on
// inside a video frame, or converts or copies its pixels and lets it go back to the pool.
//
// The pool is primed with as many buffers as the minimum count, which is also its allocation
// threshold: when the encoder holds them all, Begin waits up to the wait limit (-1 by default: not
// at all) for one to come back, then drops the frame (false, logged).
//
// I420 output follows FrameBuffer's layout (chroma strides (width + 1) / 2), flipped vertically so
// the top row comes first; BGRA-to-I420 is libyuv's BT.601 video-range conversion.
//
// Ownership: held by std::shared_ptr (Create). Thread contract: render thread only, with the GL
// context current, except SetWaitLimit (any thread).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "renderer/engine/FrameBuffer.h"

namespace platform {
class GLCacheTexture;
class GLTextureCache;
class PixelBuffer;
class PixelBufferPool;
}  // namespace platform

namespace tolm {

class PixelFrameBuffer : public FrameBuffer {
  public:
    static constexpr uint32_t kDefaultMinimumBufferCount = 10;

    // A pool buffer of the size, or empty when Init fails. Counts below 2 become 1. The fourth
    // value is not used.
    static std::shared_ptr<PixelFrameBuffer> Create(uint32_t minimumBufferCount, int32_t width,
                                                    int32_t height, int32_t unused);
    static std::shared_ptr<PixelFrameBuffer> CreateDefault(int32_t width, int32_t height,
                                                           int32_t unused);

    explicit PixelFrameBuffer(uint32_t minimumBufferCount);
    ~PixelFrameBuffer() override;

    // Makes the GL framebuffer, the texture cache of the current context and the pool, and
    // primes the pool. False (logged) without a current context or when the pool cannot be made.
    bool Init(int32_t width, int32_t height, int32_t unused = 0);
    // Milliseconds Begin may wait for a buffer; below 1: no waiting.
    void SetWaitLimit(int64_t milliseconds) { waitLimit_.store(milliseconds); }
    int64_t GetWaitLimit() const { return waitLimit_.load(); }

    // False when no buffer could be had in time or the texture could not be made; the caller
    // then skips the frame.
    bool Begin();
    void End();

    // Bytes per row of the current pixel buffer; 0 without one.
    int32_t GetBytesPerRow() const;
    // Copies height x bytes per row bytes (BGRA, bottom row first) into `destination` of `size`
    // bytes and lets the buffer go. False (buffer kept) without a buffer or when `size` is short.
    bool ReadPixels(uint8_t* destination, size_t size);
    // Converts the current buffer into I420 planes (FrameBuffer's layout) and lets it go.
    bool ConvertToI420(uint8_t* y, uint8_t* u, uint8_t* v);
    // Format 6: a frame over the current pixel buffer (no copy), strides (bytes per row, 0, 0, 0).
    // Any other: a new I420 frame (format 9) converted from it. Null without a buffer.
    zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> OutputFrame(uint32_t pixelFormat);
    // Format 9: an I420 frame over the caller's `size` bytes (which outlive it). Format 7: the
    // buffer's bytes (BGRA, bottom row first, bytes per row x height) copied in, no frame. Any
    // other format, or a short buffer: null with the pixel buffer kept.
    zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> OutputFrameInto(uint32_t pixelFormat,
                                                                     uint8_t* storage, size_t size);

    // FrameBuffer's operations, answered by the ones above. readPixels copies tight RGBA-sized
    // rows (width x 4 bytes each) so that it honours FrameBuffer's contract.
    bool init(int32_t width, int32_t height, const TextureOptions& options) override;
    int32_t getBytesPerRow() const override { return GetBytesPerRow(); }
    bool readPixels(uint8_t* destination) override;
    bool readToI420(uint8_t* y, uint8_t* u, uint8_t* v) override;
    zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> readVideoFrame(uint32_t pixelFormat) override;
    zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> readVideoFrameInto(uint32_t pixelFormat,
                                                                        uint8_t* buffer,
                                                                        size_t size) override;
    bool bind() override { return Begin(); }
    void unbind() override { End(); }

    uint32_t GetMinimumBufferCount() const { return minimumBufferCount_; }
    const std::shared_ptr<platform::PixelBuffer>& CurrentPixelBuffer() const { return buffer_; }
    const std::shared_ptr<platform::PixelBufferPool>& GetPool() const { return pool_; }

  private:
    std::shared_ptr<platform::PixelBuffer> buffer_;
    std::shared_ptr<platform::PixelBufferPool> pool_;
    std::shared_ptr<platform::GLCacheTexture> cacheTexture_;
    std::shared_ptr<platform::GLTextureCache> cache_;
    uint32_t minimumBufferCount_;
    std::atomic<int64_t> waitLimit_{-1};
    bool directReadBack_ = false;
};

}  // namespace tolm
