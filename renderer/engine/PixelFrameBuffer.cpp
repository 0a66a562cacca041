/*
 * Renders each frame into a pixel buffer taken from a pool, then hands the buffer on or copies its
 * pixels out. Begin takes the buffer, makes a texture over it and attaches that to the
 * framebuffer; End brings the drawn pixels into the buffer and detaches; one output call follows.
 * buffer_ carries the state between them: Begin sets it, End keeps it when the pixels arrived, and
 * a successful output lets go of it, so a frame can be output once. Begin needs the pool and the
 * cache that Init makes.
 */
#include "renderer/engine/PixelFrameBuffer.h"

#include <libyuv.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/gl/GLESContext.h"
#include "platform/gl/GLTextureCache.h"
#include "platform/media/MediaStatus.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

using zerivo::nerbo::IMAGE_FORMAT_BGRA;
using zerivo::nerbo::IMAGE_FORMAT_RGBA;

namespace {

constexpr const char* kPixelFrameBufferLogFile = "pixel_frame_buffer";

#define PFB_LOG(level, ...) LogMessage(kPixelFrameBufferLogFile, __LINE__, (level))(__VA_ARGS__)

// Locks a pixel buffer read-only for the scope.
class ReadLock {
  public:
    explicit ReadLock(platform::PixelBuffer& buffer) : buffer_(buffer) {
        buffer_.Lock(platform::kLockReadOnly);
    }
    ~ReadLock() { buffer_.Unlock(platform::kLockReadOnly); }
    const uint8_t* Plane0() const { return buffer_.BaseAddressOfPlane(0); }

  private:
    platform::PixelBuffer& buffer_;
};

// Pack settings for reading straight into client memory rows of `rowPixels` pixels; the previous
// values (which the device's state cache knows) come back at the end of the scope.
class ClientPackScope {
  public:
    // With a pack buffer bound, glReadPixels would take its pointer for an offset into that
    // buffer, so none may be bound here. The row length counts pixels, not bytes. Both are OpenGL
    // ES 3 state, so End makes this scope only when directReadBack_ is set.
    explicit ClientPackScope(GLint rowPixels) {
        TOLM_GL(glGetIntegerv, GL_PIXEL_PACK_BUFFER_BINDING, &buffer_);
        TOLM_GL(glGetIntegerv, GL_PACK_ALIGNMENT, &alignment_);
        TOLM_GL(glGetIntegerv, GL_PACK_ROW_LENGTH, &rowLength_);
        if (buffer_ != 0) TOLM_GL(glBindBuffer, GL_PIXEL_PACK_BUFFER, 0);
        TOLM_GL(glPixelStorei, GL_PACK_ALIGNMENT, 4);
        TOLM_GL(glPixelStorei, GL_PACK_ROW_LENGTH, rowPixels);
    }
    ~ClientPackScope() {
        TOLM_GL(glPixelStorei, GL_PACK_ROW_LENGTH, rowLength_);
        TOLM_GL(glPixelStorei, GL_PACK_ALIGNMENT, alignment_);
        if (buffer_ != 0) TOLM_GL(glBindBuffer, GL_PIXEL_PACK_BUFFER, GLuint(buffer_));
    }

  private:
    GLint buffer_ = 0, alignment_ = 4, rowLength_ = 0;
};

}  // namespace

// A count of 0 becomes 1. The count goes to the pool itself and is also the allocation threshold
// of each request.
std::shared_ptr<PixelFrameBuffer> PixelFrameBuffer::Create(uint32_t minimumBufferCount,
                                                           int32_t width, int32_t height,
                                                           int32_t unused) {
    auto frameBuffer =
        std::make_shared<PixelFrameBuffer>(minimumBufferCount < 2 ? 1 : minimumBufferCount);
    if (!frameBuffer->Init(width, height, unused)) return nullptr;
    return frameBuffer;
}

std::shared_ptr<PixelFrameBuffer> PixelFrameBuffer::CreateDefault(int32_t width, int32_t height,
                                                                  int32_t unused) {
    return Create(kDefaultMinimumBufferCount, width, height, unused);
}

PixelFrameBuffer::PixelFrameBuffer(uint32_t minimumBufferCount)
    : minimumBufferCount_(minimumBufferCount) {}

// The texture goes before its cache and the buffer before its pool. A bind left open by Begin
// without End is undone afterwards, by the base destructor.
PixelFrameBuffer::~PixelFrameBuffer() {
    cacheTexture_.reset();
    buffer_.reset();
    cache_.reset();
    pool_.reset();
}

// The texture options are not used: the colour comes from a pooled buffer in every Begin, and
// texture_ stays empty.
bool PixelFrameBuffer::init(int32_t width, int32_t height, const TextureOptions&) {
    return Init(width, height);
}

bool PixelFrameBuffer::Init(int32_t width, int32_t height, int32_t /*unused*/) {
    width_ = width;
    height_ = height;
    viewport_ = GLViewportRect{0, 0, width, height};
    if (width <= 0 || height <= 0) {
        PFB_LOG(kLogError, "frame size refused: %dx%d", width, height);
        return false;
    }
    if (framebufferName_ == 0) TOLM_GL(glGenFramebuffers, 1, &framebufferName_);
    // OpenGL ES 3 with BGRA reads lets End read the frame straight into the buffer's rows.
    const std::shared_ptr<platform::GLESContext> current = platform::GLESContext::Current();
    const auto* extensions = reinterpret_cast<const char*>(TOLM_GL(glGetString, GL_EXTENSIONS));
    // ES 3 brings the row length that ClientPackScope sets, the extension brings GL_BGRA_EXT as a
    // read format. Lacking either, End falls back on the texture's ReadBack.
    directReadBack_ = current && current->API() >= 3 && extensions &&
                      std::strstr(extensions, "GL_EXT_read_format_bgra") != nullptr;

    const int32_t status =
        platform::GLTextureCache::Create(platform::GLESContext::Current(), &cache_);
    if (status != platform::kMediaOk) {
        PFB_LOG(kLogError, "GLTextureCacheCreate fail %d", status);
        return false;
    }
    platform::PixelBufferPool::PixelBufferAttributes buffers;
    buffers.format = platform::PixelFormat::kBGRA32;
    buffers.width = size_t(width);
    buffers.height = size_t(height);
    if (platform::PixelBufferPool::Create({minimumBufferCount_}, buffers, &pool_) !=
        platform::kMediaOk) {
        PFB_LOG(kLogError, " create pixel buffer pool fail");
        return false;
    }
    // Prime the pool: take buffers up to the threshold, then give them all back, so the first
    // frames allocate nothing.
    std::vector<std::shared_ptr<platform::PixelBuffer>> primed;
    // The vector must keep every buffer until the loop ends: one let go early could be handed out
    // again, and the threshold that stops the loop would not be reached.
    const platform::PixelBufferPool::AuxAttributes aux{minimumBufferCount_};
    for (;;) {
        std::shared_ptr<platform::PixelBuffer> buffer;
        if (pool_->CreatePixelBufferWithAuxAttributes(aux, &buffer) != platform::kMediaOk) break;
        primed.push_back(std::move(buffer));
    }
    return true;
}

bool PixelFrameBuffer::Begin() {
    if (!pool_ || !cache_) {
        PFB_LOG(kLogError, "Begin before a successful Init");
        return false;
    }
    // A frame that was never output goes back to the pool now.
    cacheTexture_.reset();
    buffer_.reset();

    const platform::PixelBufferPool::AuxAttributes aux{minimumBufferCount_};
    std::shared_ptr<platform::PixelBuffer> buffer;
    int32_t status = pool_->CreatePixelBufferWithAuxAttributes(aux, &buffer);
    if (status == platform::kMediaWouldExceedAllocationThreshold) {
        // The cache may still hold buffers through its textures, so it is flushed before any
        // waiting.
        cache_->Flush();
        status = pool_->CreatePixelBufferWithAuxAttributes(aux, &buffer);
        // Read once, so a change during the wait counts from the next frame. With a limit of 5 the
        // pool is asked about once a millisecond until 5 ms have gone by; below 1 there is no
        // wait. A BGRA frame from OutputFrame keeps its buffer out of the pool, so its release can
        // end the wait.
        const int64_t limit = waitLimit_.load();
        if (status == platform::kMediaWouldExceedAllocationThreshold && limit >= 1) {
            const auto start = std::chrono::steady_clock::now();
            while (status == platform::kMediaWouldExceedAllocationThreshold &&
                   std::chrono::steady_clock::now() - start < std::chrono::milliseconds(limit)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                status = pool_->CreatePixelBufferWithAuxAttributes(aux, &buffer);
            }
        }
    }
    if (status == platform::kMediaWouldExceedAllocationThreshold) {
        PFB_LOG(kLogError, "Pool is out of buffers, dropping frame");
        return false;
    }
    if (status != platform::kMediaOk) {
        PFB_LOG(kLogError, "Error at PixelBufferPoolCreatePixelBuffer %d", status);
        return false;
    }

    status = cache_->CreateTextureFromImage(buffer, GL_TEXTURE_2D, GL_RGBA, width_, height_,
                                            GL_BGRA_EXT, GL_UNSIGNED_BYTE, 0, &cacheTexture_);
    if (status != platform::kMediaOk) {
        PFB_LOG(kLogError, "Error at GLTextureCacheCreateTextureFromImage %d", status);
        return false;
    }
    buffer_ = std::move(buffer);
    // Named with its class to run the base version. It must come before the attachment, which
    // applies to whichever framebuffer is bound.
    FrameBuffer::bind();
    TOLM_GL(glFramebufferTexture2D, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
            cacheTexture_->Name(), 0);
    return true;
}

void PixelFrameBuffer::End() {
    if (!cacheTexture_) return;
    // The texture is a GL copy of the buffer: the drawn pixels come into the buffer here, rows in
    // GL order, straight from the framebuffer where GL reads BGRA, else through the cache.
    int32_t status = platform::kMediaError;
    const size_t stride = buffer_->BytesPerRowOfPlane(0);
    if (directReadBack_ && stride % 4 == 0) {
        // GL takes the row length in pixels of 4 bytes: a stride of 32 under a width of 6 gives 8,
        // so each row writes 24 bytes and skips 8.
        ClientPackScope pack(GLint(stride / 4));
        // Clears older errors, including any from the pack settings, so that the check after the
        // read speaks for the read alone.
        while (TOLM_GL(glGetError) != GL_NO_ERROR) {
        }
        buffer_->Lock(platform::kLockReadWrite);
        TOLM_GL(glReadPixels, 0, 0, width_, height_, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                buffer_->BaseAddressOfPlane(0));
        buffer_->Unlock(platform::kLockReadWrite);
        status = TOLM_GL(glGetError) == GL_NO_ERROR ? platform::kMediaOk : platform::kMediaGLError;
    }
    // Comes after the direct read, which needs the attachment, and before unbind, while this
    // framebuffer is still the bound one.
    TOLM_GL(glFramebufferTexture2D, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    FrameBuffer::unbind();
    if (status != platform::kMediaOk) {
        TOLM_GL(glFlush);
        status = cacheTexture_->ReadBack();
    }
    cacheTexture_.reset();
    if (status != platform::kMediaOk) {
        PFB_LOG(kLogError, "rendered frame not read back %d", status);
        // With the buffer gone, the output calls find no frame instead of passing on pixels that
        // were never drawn.
        buffer_.reset();
    }
}

int32_t PixelFrameBuffer::GetBytesPerRow() const {
    return buffer_ ? int32_t(buffer_->BytesPerRowOfPlane(0)) : 0;
}

// Copies whole rows with their padding: 4 rows of stride 32 need 128 bytes even when the width is
// 6. A size too small is refused and the frame kept, so the call can be repeated with more room.
bool PixelFrameBuffer::ReadPixels(uint8_t* destination, size_t size) {
    if (!buffer_ || !destination) return false;
    const size_t bytes = buffer_->BytesPerRowOfPlane(0) * buffer_->HeightOfPlane(0);
    if (size < bytes) {
        PFB_LOG(kLogError, "read into a buffer of %zu bytes", size);
        return false;
    }
    {
        ReadLock lock(*buffer_);
        std::memcpy(destination, lock.Plane0(), bytes);
    }
    buffer_.reset();
    return true;
}

// Drops the padding, unlike ReadPixels: 4 rows of width 6 take 4 x 24 = 96 bytes. The frame is
// used up.
bool PixelFrameBuffer::readPixels(uint8_t* destination) {
    if (!buffer_ || !destination) return false;
    {
        ReadLock lock(*buffer_);
        const size_t row = size_t(width_) * 4;
        const size_t stride = buffer_->BytesPerRowOfPlane(0);
        for (int32_t y = 0; y < height_; ++y) {
            std::memcpy(destination + y * row, lock.Plane0() + y * stride, row);
        }
    }
    buffer_.reset();
    return true;
}

// Serves readToI420 and both output methods, and success uses up the frame. Y rows are written
// width bytes apart, chroma rows chromaStride apart.
bool PixelFrameBuffer::ConvertToI420(uint8_t* y, uint8_t* u, uint8_t* v) {
    if (!buffer_ || !y || !u || !v) return false;
    TOLM_GL(glFlush);
    const I420Layout layout = I420Layout::For(uint32_t(width_), uint32_t(height_));
    {
        ReadLock lock(*buffer_);
        // Bytes B, G, R, A are libyuv's "ARGB"; the negative height flips the rows.
        libyuv::ARGBToI420(lock.Plane0(), int(buffer_->BytesPerRowOfPlane(0)), y, width_, u,
                           int(layout.chromaStride), v, int(layout.chromaStride), width_, -height_);
    }
    buffer_.reset();
    return true;
}

bool PixelFrameBuffer::readToI420(uint8_t* y, uint8_t* u, uint8_t* v) {
    return ConvertToI420(y, u, v);
}

RefPtr<VideoFrame> PixelFrameBuffer::OutputFrame(uint32_t pixelFormat) {
    if (!buffer_) {
        PFB_LOG(kLogError, "no rendered frame to output (format %d)", int(pixelFormat));
        return nullptr;
    }
    if (pixelFormat == IMAGE_FORMAT_BGRA) {
        TOLM_GL(glFlush);
        // Read before the call below, whose arguments are evaluated in no fixed order: buffer_ may
        // be emptied first.
        const uint32_t stride = uint32_t(buffer_->BytesPerRowOfPlane(0));
        // The frame retains the buffer; this object lets go of it.
        return MakeRefPtr<VideoFrame>(
            std::exchange(buffer_, nullptr), uint32_t(width_), uint32_t(height_), IMAGE_FORMAT_BGRA,
            VideoFrame::Strides{stride, 0, 0, 0}, pts_, frameDuration_, 0u, 0u);
    }
    RefPtr<VideoFrame> frame = NewI420Frame();
    if (!ConvertToI420(frame->PlaneData(0), frame->PlaneData(1), frame->PlaneData(2))) {
        return nullptr;
    }
    return frame;
}

RefPtr<VideoFrame> PixelFrameBuffer::OutputFrameInto(uint32_t pixelFormat, uint8_t* storage,
                                                     size_t size) {
    if (!buffer_ || !storage) return nullptr;
    if (pixelFormat == IMAGE_FORMAT_YUV420P) {
        const I420Layout layout = I420Layout::For(uint32_t(width_), uint32_t(height_));
        if (size < layout.size || size > UINT32_MAX) {
            PFB_LOG(kLogError, "output into a buffer of %zu bytes", size);
            return nullptr;
        }
        // The frame only borrows the storage, so the storage must outlive it.
        auto frame = MakeRefPtr<VideoFrame>(
            MemoryBlock::Borrow(storage, uint32_t(size)), uint32_t(width_), uint32_t(height_),
            VideoFrame::Strides{uint32_t(width_), layout.chromaStride, layout.chromaStride, 0},
            IMAGE_FORMAT_YUV420P, pts_, frameDuration_);
        ConvertToI420(storage, storage + layout.uOffset, storage + layout.vOffset);
        return frame;
    }
    if (pixelFormat == IMAGE_FORMAT_RGBA) {
        TOLM_GL(glFlush);
        // Null is returned whether or not the copy succeeded. The size needed counts the row
        // padding, and other formats leave the frame held.
        ReadPixels(storage, size);
    }
    return nullptr;
}

// Through the base interface too a read uses up the frame, so a second one without a new Begin and
// End gives null.
RefPtr<VideoFrame> PixelFrameBuffer::readVideoFrame(uint32_t pixelFormat) {
    return OutputFrame(pixelFormat);
}

RefPtr<VideoFrame> PixelFrameBuffer::readVideoFrameInto(uint32_t pixelFormat, uint8_t* buffer,
                                                        size_t size) {
    return OutputFrameInto(pixelFormat, buffer, size);
}

}  // namespace tolm

#undef PFB_LOG
