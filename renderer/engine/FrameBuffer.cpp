/*
 * Draws go into a framebuffer over one texture, and the pixels come back as bytes or as video
 * frames. The reads all end in ReadRgba, which delivers rows bottom first; the I420 reads put
 * those rows into the shared readBuffer_ and write the planes from it top row first. bind and
 * unbind are a pair: bind records which way it bound, through a state manager or directly, and
 * unbind undoes it the same way. A new frame carries the timestamp and duration stored at the time
 * of the read.
 */
#include "renderer/engine/FrameBuffer.h"

#include <libyuv.h>

#include "engine/core/log/UmbLog.h"
#include "renderer/engine/Engine.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

namespace {

constexpr const char* kFrameBufferLogFile = "frame_buffer";
// readVideoFrame gives packed pixels for both numbers, readVideoFrameInto only for the second;
// there the first takes the I420 path.
constexpr uint32_t kFormatBgra = 6;
constexpr uint32_t kFormatRgba = 7;

// A failed check: an error line of the central log (framework module, tag "check") under this
// unit's name; the caller carries on as specified for that check.
void LogCheckFailure(int line, const char* condition) {
    UmbLog(umb_logger::kLevelError, umb_logger::kModuleFramework, kFrameBufferLogFile,
           uint32_t(line), "check", "%s", condition);
}

// The engine's device's state manager, or null without one.
GLStateManager* StateManagerOf(Engine* engine) {
    if (!engine) return nullptr;
    // This Ref ends with the call, so the pointer returned relies on the engine keeping its
    // device.
    Ref<GLDevice> device = engine->GetDevice();
    return device ? &device->GetStateManager() : nullptr;
}

}  // namespace

// Chroma sizes round up, so an odd last column or row still has its samples. For 5 x 3, chroma is
// 3 x 2, U starts at 15, V at 21 and the block is 27 bytes. The casts make the products size_t
// before they can overflow 32 bits.
I420Layout I420Layout::For(uint32_t width, uint32_t height) {
    I420Layout layout;
    layout.chromaStride = (width + 1) / 2;
    layout.chromaRows = (height + 1) / 2;
    layout.uOffset = size_t(width) * height;
    layout.vOffset = layout.uOffset + size_t(layout.chromaStride) * layout.chromaRows;
    layout.size = layout.vOffset + size_t(layout.chromaStride) * layout.chromaRows;
    return layout;
}

std::shared_ptr<FrameBuffer> FrameBuffer::create(int32_t width, int32_t height,
                                                 const TextureOptions& options) {
    auto frameBuffer = std::make_shared<FrameBuffer>();
    if (!frameBuffer->init(width, height, options)) return nullptr;
    return frameBuffer;
}

FrameBuffer::FrameBuffer() = default;

// Unbinding comes first: it needs glFramebuffer_ for the pop, and the earlier binding should be
// back before the name is deleted.
FrameBuffer::~FrameBuffer() {
    // A frame buffer dropped while bound must not stay on the state manager's stack.
    if (boundWith_ || boundDirectly_) FrameBuffer::unbind();
    if (framebufferName_ != 0) TOLM_GL(glDeleteFramebuffers, 1, &framebufferName_);
    texture_.reset();
    glFramebuffer_ = nullptr;
}

bool FrameBuffer::init(int32_t width, int32_t height, const TextureOptions& options) {
    width_ = width;
    height_ = height;
    viewport_ = GLViewportRect{0, 0, width, height};
    if (width <= 0 || height <= 0) {
        LogCheckFailure(__LINE__, "CHECK(width > 0 && height > 0)");
        return false;
    }
    GLint previous = 0;
    TOLM_GL(glGetIntegerv, GL_FRAMEBUFFER_BINDING, &previous);
    texture_ = std::make_shared<Texture2D>();
    const bool ok = texture_->initWithData(nullptr, uint32_t(width) * 4, width, height, options);
    if (!ok) {
        LogCheckFailure(__LINE__, "CHECK(ret)");
        return false;
    }
    // On a repeated init the old name goes together with the wrapper made for it; the next bind
    // wraps the new name.
    if (framebufferName_ != 0) TOLM_GL(glDeleteFramebuffers, 1, &framebufferName_);
    glFramebuffer_ = nullptr;
    TOLM_GL(glGenFramebuffers, 1, &framebufferName_);
    TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, framebufferName_);
    TOLM_GL(glFramebufferTexture2D, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
            texture_->getName(), 0);
    TOLM_GL(glCheckFramebufferStatus, GL_FRAMEBUFFER);
    // Whatever was bound before (also 0) is bound again, so the state manager's record of the
    // binding stays true.
    TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, GLuint(previous));
    return true;
}

// Half the numerator is added so that the division rounds to nearest: 30000/1001 gives 1001015000
// / 30000 = 33367 us. A zero denominator leaves only that half, which divides to 0 and is refused.
// At 2000000/1 a frame still lasts 1 us; at 3000000/1 the result is 0.
bool FrameBuffer::setFrameRate(uint32_t numerator, uint32_t denominator) {
    const uint64_t duration =
        numerator == 0 ? 0 : (uint64_t{1000000} * denominator + numerator / 2) / numerator;
    if (duration == 0) {
        LogMessage(kFrameBufferLogFile, __LINE__, kLogError)(
            "frame rate %u/%u refused; frames keep lasting %lld us", numerator, denominator,
            static_cast<long long>(frameDuration_));
        return false;
    }
    frameDuration_ = int64_t(duration);
    return true;
}

bool FrameBuffer::bind() {
    if (!glFramebuffer_) {
        glFramebuffer_ = MakeRef<GLFramebuffer>(engine_);
        glFramebuffer_->Wrap(framebufferName_, false);
    }
    // The colour is attached here, not through the wrapper: passes that size buffers to the
    // target (depth testing) learn the size from it.
    glFramebuffer_->SetTargetSize(uint32_t(width_), uint32_t(height_));
    // PeekInstance makes no engine, so a thread without one, or whose engine has no device yet,
    // takes the direct path below.
    boundWith_ = StateManagerOf(engine_ ? engine_ : Engine::PeekInstance());
    if (boundWith_) {
        boundWith_->PushFramebuffer(glFramebuffer_.get());
        boundWith_->PushViewport(viewport_, false);
        return true;
    }
    // There is one set of saved values, so a direct bind must be matched by unbind before the next
    // bind of this object.
    TOLM_GL(glGetIntegerv, GL_FRAMEBUFFER_BINDING, &savedFramebuffer_);
    TOLM_GL(glGetIntegerv, GL_VIEWPORT, savedViewport_);
    TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, framebufferName_);
    TOLM_GL(glViewport, viewport_.x, viewport_.y, viewport_.width, viewport_.height);
    boundDirectly_ = true;
    return true;
}

// Takes whichever way bind recorded and clears the record, so a call without a bind, or a second
// one, does nothing.
void FrameBuffer::unbind() {
    if (boundWith_) {
        boundWith_->PopFramebuffer(glFramebuffer_.get());
        boundWith_->PopViewport(1);
        boundWith_ = nullptr;
    } else if (boundDirectly_) {
        TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, GLuint(savedFramebuffer_));
        TOLM_GL(glViewport, savedViewport_[0], savedViewport_[1], savedViewport_[2],
                savedViewport_[3]);
        boundDirectly_ = false;
    }
}

// Works whatever is bound: the framebuffer is bound only when it is not already, and the earlier
// one comes back also after an incomplete status. The destination needs width x height x 4 bytes.
bool FrameBuffer::ReadRgba(uint8_t* destination) {
    if (!destination || framebufferName_ == 0) return false;
    GLint previous = 0;
    GLint alignment = 4;
    TOLM_GL(glGetIntegerv, GL_FRAMEBUFFER_BINDING, &previous);
    // Alignments 1, 2 and 4 add nothing to rows of 4-byte pixels. With 8, a 3-pixel row of 12
    // bytes would take 16 and the picture would outgrow its buffer.
    TOLM_GL(glGetIntegerv, GL_PACK_ALIGNMENT, &alignment);
    if (GLuint(previous) != framebufferName_) {
        TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, framebufferName_);
    }
    const GLenum status = TOLM_GL(glCheckFramebufferStatus, GL_FRAMEBUFFER);
    const bool complete = status == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        // Rows of RGBA pixels are whole words: an alignment above 4 would pad odd widths.
        if (alignment > 4) TOLM_GL(glPixelStorei, GL_PACK_ALIGNMENT, 4);
        TOLM_GL(glReadPixels, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, destination);
        if (alignment > 4) TOLM_GL(glPixelStorei, GL_PACK_ALIGNMENT, alignment);
    } else {
        LogMessage(kFrameBufferLogFile, __LINE__, kLogError)("framebuffer %u incomplete: 0x%x",
                                                             framebufferName_, status);
    }
    if (GLuint(previous) != framebufferName_) {
        TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, GLuint(previous));
    }
    return complete;
}

bool FrameBuffer::readPixels(uint8_t* destination) {
    return ReadRgba(destination);
}

bool FrameBuffer::readToI420(uint8_t* y, uint8_t* u, uint8_t* v) {
    if (!y || !u || !v) return false;
    readBuffer_.resize(size_t(width_) * height_ * 4);
    if (!ReadRgba(readBuffer_.data())) return false;
    const I420Layout layout = I420Layout::For(uint32_t(width_), uint32_t(height_));
    // Bytes R, G, B, A are libyuv's "ABGR"; the negative height starts at the last GL row, so
    // the planes come out top row first.
    libyuv::ABGRToI420(readBuffer_.data(), width_ * 4, y, width_, u, int(layout.chromaStride), v,
                       int(layout.chromaStride), width_, -height_);
    return true;
}

// Only logs; the callers go on and deliver I420. The line is passed in so that the log names the
// caller's.
void FrameBuffer::CheckI420Format(uint32_t pixelFormat, int line) {
    if (pixelFormat != IMAGE_FORMAT_YUV420P) {
        LogCheckFailure(line, "CHECK(pixelFormat == IMAGE_FORMAT_YUV420P)");
    }
}

// Takes pts_ and frameDuration_ as they are now, so both must be set before the read. The planes
// still have to be filled by the caller.
RefPtr<VideoFrame> FrameBuffer::NewI420Frame() const {
    const I420Layout layout = I420Layout::For(uint32_t(width_), uint32_t(height_));
    return MakeRefPtr<VideoFrame>(
        uint32_t(width_), uint32_t(height_),
        VideoFrame::Strides{uint32_t(width_), layout.chromaStride, layout.chromaStride, 0},
        IMAGE_FORMAT_YUV420P, pts_, frameDuration_);
}

RefPtr<VideoFrame> FrameBuffer::readVideoFrame(uint32_t pixelFormat) {
    if (width_ <= 0 || height_ <= 0) return nullptr;
    if (pixelFormat == kFormatBgra || pixelFormat == kFormatRgba) {
        auto frame = MakeRefPtr<VideoFrame>(uint32_t(width_), uint32_t(height_),
                                            VideoFrame::Strides{uint32_t(width_) * 4, 0, 0, 0},
                                            pixelFormat, pts_, frameDuration_);
        if (!ReadRgba(frame->PlaneData(0))) return nullptr;
        return frame;
    }
    // The planes are I420 whatever was asked: a frame of another format would describe them
    // wrongly (and could be smaller than they are).
    CheckI420Format(pixelFormat, __LINE__);
    RefPtr<VideoFrame> frame = NewI420Frame();
    if (!readToI420(frame->PlaneData(0), frame->PlaneData(1), frame->PlaneData(2))) return nullptr;
    return frame;
}

// For format 7 null is returned on success as well, so null alone does not tell that a read
// failed. At 640 x 480 that format needs 1228800 bytes, I420 460800.
RefPtr<VideoFrame> FrameBuffer::readVideoFrameInto(uint32_t pixelFormat, uint8_t* buffer,
                                                   size_t size) {
    if (!buffer || width_ <= 0 || height_ <= 0) return nullptr;
    if (pixelFormat == kFormatRgba) {
        const size_t needed = size_t(width_) * height_ * 4;
        if (size < needed) {
            LogMessage(kFrameBufferLogFile, __LINE__, kLogError)("read into %zu bytes, %zu needed",
                                                                 size, needed);
            return nullptr;
        }
        ReadRgba(buffer);
        return nullptr;
    }
    CheckI420Format(pixelFormat, __LINE__);
    const I420Layout layout = I420Layout::For(uint32_t(width_), uint32_t(height_));
    // The upper bound keeps the cast to uint32_t below from cutting the size.
    if (size < layout.size || size > UINT32_MAX) {
        LogMessage(kFrameBufferLogFile, __LINE__, kLogError)("read into %zu bytes, %zu needed",
                                                             size, layout.size);
        return nullptr;
    }
    readBuffer_.resize(size_t(width_) * height_ * 4);
    // Reading into readBuffer_ first leaves the caller's buffer untouched when the read fails.
    if (!ReadRgba(readBuffer_.data())) return nullptr;
    auto frame = MakeRefPtr<VideoFrame>(
        MemoryBlock::Borrow(buffer, uint32_t(size)), uint32_t(width_), uint32_t(height_),
        VideoFrame::Strides{uint32_t(width_), layout.chromaStride, layout.chromaStride, 0},
        IMAGE_FORMAT_YUV420P, pts_, frameDuration_);
    libyuv::ABGRToI420(readBuffer_.data(), width_ * 4, buffer, width_, buffer + layout.uOffset,
                       int(layout.chromaStride), buffer + layout.vOffset, int(layout.chromaStride),
                       width_, -height_);
    return frame;
}

// Copies bytes without any colour conversion: byte 0 of a pixel is Y, 1 is U, 2 is V, and the
// fourth is ignored.
RefPtr<VideoFrame> FrameBuffer::readYuvaAsI420(uint32_t pixelFormat) {
    if (pixelFormat != IMAGE_FORMAT_YUV420P || width_ <= 0 || height_ <= 0) return nullptr;
    readBuffer_.resize(size_t(width_) * height_ * 4);
    if (!ReadRgba(readBuffer_.data())) return nullptr;
    RefPtr<VideoFrame> frame = NewI420Frame();
    const I420Layout layout = I420Layout::For(uint32_t(width_), uint32_t(height_));
    const size_t stride = size_t(width_) * 4;
    uint8_t* yPlane = frame->PlaneData(0);
    uint8_t* uPlane = frame->PlaneData(1);
    uint8_t* vPlane = frame->PlaneData(2);
    // Output row r is GL row height - 1 - r.
    for (int32_t r = 0; r < height_; ++r) {
        const uint8_t* row = readBuffer_.data() + size_t(height_ - 1 - r) * stride;
        for (int32_t x = 0; x < width_; ++x) yPlane[size_t(r) * width_ + x] = row[size_t(x) * 4];
        // Chroma comes from even rows and columns only: a height of 3 uses rows 0 and 2, and a
        // width of 5 uses pixels 0, 2 and 4, which matches the rounded-up layout and stays inside
        // the row.
        if (r % 2 != 0) continue;
        for (uint32_t i = 0; i < layout.chromaStride; ++i) {
            const uint8_t* pixel = row + size_t(i) * 2 * 4;
            uPlane[size_t(r / 2) * layout.chromaStride + i] = pixel[1];
            vPlane[size_t(r / 2) * layout.chromaStride + i] = pixel[2];
        }
    }
    return frame;
}

RefPtr<VideoFrame> FrameBuffer::readConvertedI420(int32_t layout) {
    if ((layout != kLayoutRgba && layout != kLayoutBgra) || width_ <= 0 || height_ <= 0) {
        return nullptr;
    }
    RefPtr<VideoFrame> frame = NewI420Frame();
    const I420Layout planes = I420Layout::For(uint32_t(width_), uint32_t(height_));
    readBuffer_.resize(size_t(width_) * height_ * 4);
    if (!ReadRgba(readBuffer_.data())) return nullptr;
    // libyuv names the channels from the high byte of a little-endian word: ABGR lies in memory as
    // R, G, B, A and ARGB as B, G, R, A. The bytes read are the same either way; layout 6 only
    // takes the first as blue and the third as red.
    const auto convert = layout == kLayoutRgba ? libyuv::ABGRToI420 : libyuv::ARGBToI420;
    convert(readBuffer_.data(), width_ * 4, frame->PlaneData(0), width_, frame->PlaneData(1),
            int(planes.chromaStride), frame->PlaneData(2), int(planes.chromaStride), width_,
            -height_);
    return frame;
}

}  // namespace tolm
