/*
 * Copies pixel-buffer planes into GL textures and back, and sees that texture names are deleted
 * only where a context of the right share group is current. CreateTextureFromImage validates the
 * request, frees queued names and makes a texture whose first Upload allocates storage; Refresh
 * reuses Upload without allocating, and ReadBack goes the other way through a temporary
 * framebuffer. The buffer's seed ties the directions together: Upload and ReadBack record it, and
 * Refresh compares it to decide whether work is needed. Textures destroyed without a usable
 * context pass their names to the cache's mutex-guarded list.
 */
#include "platform/gl/GLTextureCache.h"

#include <GLES3/gl3.h>
// After the core header, which it builds on.
#include <GLES2/gl2ext.h>

#include <cstring>

#include "platform/MutexLock.h"
#include "platform/gl/GLESContext.h"
#include "platform/media/MediaStatus.h"
#include "platform/media/PixelBuffer.h"

namespace platform {
namespace {

// Bytes of one pixel of a client-side format/type pair, 0 for pairs this cache does not upload.
size_t BytesPerPixel(uint32_t format, uint32_t type) {
    // Component types multiply the count by their size, so GL_RGBA with GL_FLOAT gives 4 * 4 = 16.
    // The packed 16-bit types hold a whole pixel in 2 bytes and are accepted only with the format
    // they are defined for.
    size_t components = 0;
    switch (format) {
        case GL_RGBA:
        case GL_BGRA_EXT:
            components = 4;
            break;
        case GL_RGB:
            components = 3;
            break;
        case GL_RG:
        case GL_LUMINANCE_ALPHA:
            components = 2;
            break;
        case GL_RED:
        case GL_LUMINANCE:
        case GL_ALPHA:
            components = 1;
            break;
        default:
            return 0;
    }
    switch (type) {
        case GL_UNSIGNED_BYTE:
            return components;
        case GL_UNSIGNED_SHORT_5_6_5:
            return format == GL_RGB ? 2 : 0;
        case GL_UNSIGNED_SHORT_4_4_4_4:
        case GL_UNSIGNED_SHORT_5_5_5_1:
            return format == GL_RGBA ? 2 : 0;
        case GL_HALF_FLOAT:
            return components * 2;
        case GL_FLOAT:
            return components * 4;
        default:
            return 0;
    }
}

// glGetError hands back one recorded error per call, so it is repeated until none remains. A
// context must be current.
void DrainErrors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

// Saves the unpack state and the 2-D texture binding of the active unit, restoring them on exit.
class UnpackStateScope {
  public:
    // Unbinding the unpack buffer matters most: with one bound, the upload's pointer would be read
    // as an offset into it. The row length is saved but not reset, since both branches of Upload
    // set it themselves.
    UnpackStateScope() {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &buffer_);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength_);
        glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skipRows_);
        glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skipPixels_);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    // The texture goes back to whichever unit is active now, so code inside the scope must not
    // switch units.
    ~UnpackStateScope() {
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength_);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows_);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, skipPixels_);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer_);
        glBindTexture(GL_TEXTURE_2D, texture_);
    }

  private:
    GLint texture_ = 0, buffer_ = 0, alignment_ = 4, rowLength_ = 0, skipRows_ = 0, skipPixels_ = 0;
};

// Saves the framebuffer bindings and the pack state, restoring them on exit.
class PackStateScope {
  public:
    // As with uploads, a bound pack buffer would turn the destination pointer into an offset.
    // Alignment 1 and row length 0 make the rows read back follow each other without padding, as
    // ReadBack's indexing expects.
    PackStateScope() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &buffer_);
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment_);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength_);
        glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows_);
        glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels_);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    }
    // Draw and read framebuffers are rebound separately, because ReadBack's GL_FRAMEBUFFER binding
    // replaced both.
    ~PackStateScope() {
        glPixelStorei(GL_PACK_ALIGNMENT, alignment_);
        glPixelStorei(GL_PACK_ROW_LENGTH, rowLength_);
        glPixelStorei(GL_PACK_SKIP_ROWS, skipRows_);
        glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels_);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read_);
    }

  private:
    GLint draw_ = 0, read_ = 0, buffer_ = 0, alignment_ = 4, rowLength_ = 0, skipRows_ = 0,
          skipPixels_ = 0;
};

}  // namespace

GLTextureCache::GLTextureCache(std::shared_ptr<GLESContext> context)
    : context_(std::move(context)) {}

int32_t GLTextureCache::Create(const std::shared_ptr<GLESContext>& context,
                               std::shared_ptr<GLTextureCache>* cache) {
    if (!cache) return kMediaInvalidArgument;
    // Cleared before the context is checked, so a failed call leaves the caller with null instead
    // of an old cache.
    cache->reset();
    if (!context) return kMediaInvalidArgument;
    cache->reset(new GLTextureCache(context));
    return kMediaOk;
}

// Membership of the share group is enough, because texture names are valid in all its contexts;
// the cache's own context need not be the current one.
bool GLTextureCache::HasUsableContext() const {
    std::shared_ptr<GLESContext> current = GLESContext::Current();
    return current && current->SharesWith(*context_);
}

// Makes no GL call, so it can run on a thread without a context. The name waits for DeleteRetired.
void GLTextureCache::Retire(uint32_t name) {
    platform::MutexLock lock(mutex_);
    retired_.push_back(name);
}

// The caller must have checked HasUsableContext. The list is swapped out under the lock and
// deleted after it is released, so no GL call runs with the mutex held and a concurrent Retire
// simply starts the next batch.
void GLTextureCache::DeleteRetired() {
    std::vector<uint32_t> names;
    {
        platform::MutexLock lock(mutex_);
        names.swap(retired_);
    }
    if (!names.empty()) glDeleteTextures(GLsizei(names.size()), names.data());
}

void GLTextureCache::Flush() {
    if (HasUsableContext()) DeleteRetired();
}

int32_t GLTextureCache::CreateTextureFromImage(const std::shared_ptr<PixelBuffer>& buffer,
                                               uint32_t target, int32_t internalFormat,
                                               int32_t width, int32_t height, uint32_t format,
                                               uint32_t type, size_t planeIndex,
                                               std::shared_ptr<GLCacheTexture>* texture) {
    if (!texture) return kMediaInvalidArgument;
    texture->reset();
    // The order matters: the buffer is tested before it is used, and the plane index before the
    // plane's size is asked for. Positive width and height also make the size_t casts below exact.
    if (!buffer || target != GL_TEXTURE_2D || planeIndex >= buffer->PlaneCount() || width <= 0 ||
        height <= 0 || size_t(width) > buffer->WidthOfPlane(planeIndex) ||
        size_t(height) > buffer->HeightOfPlane(planeIndex)) {
        return kMediaInvalidArgument;
    }
    const size_t bytesPerPixel = BytesPerPixel(format, type);
    // A row of 100 GL_RGBA byte pixels needs 400 bytes, so a plane with 396 bytes per row is
    // refused; reading it would run past the row.
    if (bytesPerPixel == 0 ||
        size_t(width) * bytesPerPixel > buffer->BytesPerRowOfPlane(planeIndex)) {
        return kMediaInvalidPixelFormat;
    }
    if (!HasUsableContext()) return kMediaNoContext;
    // A usable context is known to be current at this point, so names queued by other threads are
    // freed before a new one is made.
    DeleteRetired();

    std::shared_ptr<GLCacheTexture> made(new GLCacheTexture());
    // The strong reference guarantees that the texture's destructor still has a cache to hand its
    // name to.
    made->cache_ = shared_from_this();
    made->buffer_ = buffer;
    made->plane_ = planeIndex;
    made->target_ = target;
    made->internalFormat_ = internalFormat;
    made->width_ = width;
    made->height_ = height;
    made->format_ = format;
    made->type_ = type;
    made->bytesPerPixel_ = bytesPerPixel;
    glGenTextures(1, &made->name_);
    const int32_t status = made->Upload(true);
    if (status != kMediaOk) return status;  // the texture's destructor frees the name
    *texture = std::move(made);
    return kMediaOk;
}

// A zero name means glGenTextures never supplied one, so there is nothing to free.
GLCacheTexture::~GLCacheTexture() {
    if (name_ == 0) return;
    if (cache_->HasUsableContext()) {
        glDeleteTextures(1, &name_);
    } else {
        cache_->Retire(name_);
    }
}

int32_t GLCacheTexture::Upload(bool allocate) {
    if (!cache_->HasUsableContext()) return kMediaNoContext;
    if (buffer_->Lock(kLockReadOnly) != kMediaOk) return kMediaError;
    // Taken under the lock that covers the pixel reads, but stored in seed_ only on success. After
    // a failed upload the old value stays, so a later Refresh still sees a difference and tries
    // again.
    const uint64_t seed = buffer_->Seed();
    const uint8_t* base = buffer_->BaseAddressOfPlane(plane_);
    const size_t stride = buffer_->BytesPerRowOfPlane(plane_);
    GLenum error = GL_NO_ERROR;
    {
        UnpackStateScope scope;
        // Old errors are discarded so that the glGetError after the upload speaks for this upload
        // alone.
        DrainErrors();
        glBindTexture(GL_TEXTURE_2D, name_);
        if (allocate) {
            // GL's default minifying filter expects mipmaps, and with only level 0 filled the
            // texture would be incomplete. The parameters are set on allocation only, so a Refresh
            // keeps whatever the user has changed since.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        // A stride of 1024 bytes at 4 bytes per pixel gives a row length of 256, which skips the
        // padding of a narrower image. A stride of 100 at 3 bytes per pixel leaves a remainder of
        // 1, which a row length in pixels cannot express.
        if (stride % bytesPerPixel_ == 0) {
            // Whole rows in pixels: one upload with the row length set.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(stride / bytesPerPixel_));
            if (allocate) {
                glTexImage2D(GL_TEXTURE_2D, 0, internalFormat_, width_, height_, 0, format_, type_,
                             base);
            } else {
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, format_, type_, base);
            }
        } else {
            // A stride that is not a whole number of pixels: row by row.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            // Storage is allocated without data first, because the row uploads below can only fill
            // an existing image.
            if (allocate) {
                glTexImage2D(GL_TEXTURE_2D, 0, internalFormat_, width_, height_, 0, format_, type_,
                             nullptr);
            }
            for (int32_t y = 0; y < height_; ++y) {
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width_, 1, format_, type_,
                                base + size_t(y) * stride);
            }
        }
        // Read before the scope ends, so the calls that restore state cannot affect the result.
        error = glGetError();
    }
    buffer_->Unlock(kLockReadOnly);
    if (error != GL_NO_ERROR) return kMediaGLError;
    seed_ = seed;
    return kMediaOk;
}

int32_t GLCacheTexture::Refresh() {
    // An equal seed means the texture already matches, so the buffer is not locked and nothing is
    // uploaded.
    if (buffer_->Seed() == seed_) return kMediaOk;
    return Upload(false);
}

int32_t GLCacheTexture::ReadBack() {
    if (type_ != GL_UNSIGNED_BYTE) return kMediaUnsupported;
    if (format_ != GL_RGBA && format_ != GL_BGRA_EXT && format_ != GL_RGB && format_ != GL_RG &&
        format_ != GL_RED) {
        return kMediaUnsupported;
    }
    if (!cache_->HasUsableContext()) return kMediaNoContext;
    // Four bytes per pixel whatever the texture's format, since the read below always asks for
    // RGBA bytes, a combination OpenGL ES guarantees for normalized colour buffers. The loop
    // further down narrows the pixels to the plane's layout.
    std::vector<uint8_t> rgba(size_t(width_) * size_t(height_) * 4);
    bool complete = false;
    {
        PackStateScope scope;
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name_, 0);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete) glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        // Deleting the framebuffer while it is bound resets the bindings to 0; the scope's
        // destructor then puts the caller's back.
        glDeleteFramebuffers(1, &framebuffer);
    }
    if (!complete) return kMediaGLError;

    // Locked for writing only once the framebuffer proved complete, so an incomplete one leaves
    // the plane untouched.
    if (buffer_->Lock(kLockReadWrite) != kMediaOk) return kMediaError;
    uint8_t* base = buffer_->BaseAddressOfPlane(plane_);
    const size_t stride = buffer_->BytesPerRowOfPlane(plane_);
    for (int32_t y = 0; y < height_; ++y) {
        // The texture's row 0 is the plane's row 0: uploads and read-backs use the same order.
        const uint8_t* in = rgba.data() + size_t(y) * size_t(width_) * 4;
        // Input rows are tight and output rows follow the stride. With width 3 and stride 16, row
        // 1 is read from offset 12 and written at offset 16, and padding past the last pixel keeps
        // its bytes.
        uint8_t* out = base + size_t(y) * stride;
        for (int32_t x = 0; x < width_; ++x, in += 4) {
            switch (format_) {
                case GL_RGBA:
                    std::memcpy(out, in, 4);
                    out += 4;
                    break;
                case GL_BGRA_EXT:
                    // Swaps red and blue: RGBA 10, 20, 30, 40 is stored as 30, 20, 10, 40.
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                    out[3] = in[3];
                    out += 4;
                    break;
                case GL_RGB:
                    std::memcpy(out, in, 3);
                    out += 3;
                    break;
                case GL_RG:
                    out[0] = in[0];
                    out[1] = in[1];
                    out += 2;
                    break;
                default:  // GL_RED
                    *out++ = in[0];
                    break;
            }
        }
    }
    buffer_->Unlock(kLockReadWrite);
    // Read after Unlock, so any change of seed caused by this write is included and the next
    // Refresh does not upload the same pixels again.
    seed_ = buffer_->Seed();
    return kMediaOk;
}

}  // namespace platform
