#pragma once
// FrameBuffer: an off-screen render target made of one RGBA texture attached to a GL framebuffer.
// Output nodes draw the composed frame into it and read it back as a VideoFrame for the encoders
// or the application: packed RGBA (formats 6 and 7, bytes R, G, B, A, bottom row first), or I420
// (format 9, top row first) converted on the CPU with BT.601 video-range coefficients.
// PixelFrameBuffer derives from it and renders into pooled pixel buffers instead.
//
// I420 layout: Y stride = width; U and V strides = (width + 1) / 2 with (height + 1) / 2 rows;
// planes one after another (Y at 0, U at width x height, V after U). For even sizes the chroma
// strides are width / 2 and V starts at width x height x 5 / 4.
//
// Calling order: create (or construct and init), setEngine, then per frame bind, draw, unbind,
// setPts, one read. Reads bind the framebuffer themselves for the read and put the previous
// binding back, so they may also run while another target is bound.
//
// Frames read back: pts = the stored pts, duration 30 000 000 us unless a frame rate says
// otherwise, rotation, colour space and range 0. Ownership: held by std::shared_ptr; frames are new
// RefPtrs owned by the caller. Thread contract: render thread only, with the GL context current.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/media/VideoFrame.h"
#include "renderer/rhi/GLFramebuffer.h"
#include "renderer/rhi/GLStateManager.h"
#include "renderer/rhi/Texture2D.h"

namespace tolm {

// The media layer's frame types that the frame buffers read into.
using zerivo::nerbo::IMAGE_FORMAT_YUV420P;
using zerivo::nerbo::MakeRefPtr;
using zerivo::nerbo::MemoryBlock;
using zerivo::nerbo::RefPtr;
using zerivo::nerbo::VideoFrame;

class Engine;

// Where the planes of an I420 picture of a size lie in one block.
struct I420Layout {
    uint32_t chromaStride = 0;  // bytes per row of U and V
    uint32_t chromaRows = 0;
    size_t uOffset = 0;
    size_t vOffset = 0;
    size_t size = 0;  // the whole block
    static I420Layout For(uint32_t width, uint32_t height);
};

class FrameBuffer {
  public:
    static constexpr int64_t kFrameDuration = 30000000;
    // Source layouts of readConvertedI420: bytes R, G, B, A (5) or taken as B, G, R, A (6).
    static constexpr int32_t kLayoutRgba = 5;
    static constexpr int32_t kLayoutBgra = 6;

    // A frame buffer of the size, or empty when init fails.
    static std::shared_ptr<FrameBuffer> create(int32_t width, int32_t height,
                                               const TextureOptions& options);

    FrameBuffer();
    virtual ~FrameBuffer();
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    // Makes the colour texture and the GL framebuffer; the framebuffer bound before stays bound.
    // False (logged) for an empty size or when the texture gets no GL name.
    virtual bool init(int32_t width, int32_t height, const TextureOptions& options);
    virtual int32_t getWidth() const { return width_; }
    virtual int32_t getHeight() const { return height_; }
    // 0 here.
    virtual int32_t getBytesPerRow() const { return bytesPerRow_; }
    // The whole picture as RGBA into width x height x 4 bytes, bottom row first. False (logged,
    // nothing written) when the framebuffer cannot be read.
    virtual bool readPixels(uint8_t* destination);
    // The picture as I420 into the three planes of I420Layout, top row first.
    virtual bool readToI420(uint8_t* y, uint8_t* u, uint8_t* v);
    // Formats 6 and 7: RGBA; any other: I420 (a format other than 9 is logged and the frame is
    // I420, format 9). Null when the read fails.
    virtual zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> readVideoFrame(uint32_t pixelFormat);
    // Into the caller's `size` bytes, which outlive the frame. Format 7: RGBA straight into the
    // buffer and no frame. Any other: an I420 frame over the buffer (formats other than 9 logged).
    // Null, buffer untouched, when the buffer is too small (logged) or the read fails.
    virtual zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> readVideoFrameInto(
        uint32_t pixelFormat, uint8_t* buffer, size_t size);
    // Format 9 only: the pixels hold Y, U, V, A (a shader wrote them so); Y from every pixel, U
    // and V from the top-left pixel of every 2 x 2 block.
    virtual zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> readYuvaAsI420(uint32_t pixelFormat);
    // Layout 5 or 6 only: a new I420 frame converted from the pixels taken in that byte order.
    virtual zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> readConvertedI420(int32_t layout);
    // Draws go to this framebuffer, with the viewport of its size, until unbind. Through the
    // engine device's state manager when there is one (so nested targets restore it), else
    // directly with the previous binding and viewport saved. True.
    virtual bool bind();
    virtual void unbind();
    virtual void setEngine(Engine* engine) { engine_ = engine; }

    void setPts(int64_t pts) { pts_ = pts; }
    int64_t getPts() const { return pts_; }
    // Frames read back from now on last 1 000 000 x denominator / numerator us (rounded). A rate
    // with a 0 part, or one so high that a frame would last no whole microsecond, is refused
    // (false, logged) and the duration stays as it was.
    bool setFrameRate(uint32_t numerator, uint32_t denominator = 1);
    int64_t getFrameDuration() const { return frameDuration_; }
    uint32_t getFramebufferName() const { return framebufferName_; }
    const std::shared_ptr<Texture2D>& getTexture() const { return texture_; }

  protected:
    // Binds the framebuffer for one read, reads RGBA rows bottom first, restores the binding.
    bool ReadRgba(uint8_t* destination);
    zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> NewI420Frame() const;
    // Logs the check of an I420 read asked for another format.
    static void CheckI420Format(uint32_t pixelFormat, int line);

    uint32_t framebufferName_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bytesPerRow_ = 0;
    std::shared_ptr<Texture2D> texture_;
    int64_t pts_ = 0;
    int64_t frameDuration_ = kFrameDuration;
    Ref<GLFramebuffer> glFramebuffer_;
    GLViewportRect viewport_;
    Engine* engine_ = nullptr;
    std::vector<uint8_t> readBuffer_;

  private:
    GLStateManager* boundWith_ = nullptr;  // the state manager of the current bind, if any
    bool boundDirectly_ = false;
    int32_t savedFramebuffer_ = 0;
    int32_t savedViewport_[4] = {0, 0, 0, 0};
};

}  // namespace tolm
