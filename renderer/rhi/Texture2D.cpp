/*
 * Owns one GL texture: creation uploads the first image and fixes sampling and format, and later
 * region uploads reuse the stored format and type. Both uploads set the unpack alignment for their
 * rows through a scope object that restores it on return, and both read GL's error state to decide
 * their result. A zero name means no texture, which is what the release step leaves behind and the
 * region upload tests first.
 */
#include "renderer/rhi/Texture2D.h"

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/StringFormat.h"

namespace tolm {
namespace {

// Sets the unpack alignment for one upload and puts GL's value back afterwards, so the device's
// cache of pixel-store values stays true.
class UnpackAlignmentScope {
  public:
    explicit UnpackAlignmentScope(int32_t alignment) {
        TOLM_GL(glGetIntegerv, GL_UNPACK_ALIGNMENT, &previous_);
        if (previous_ != alignment) TOLM_GL(glPixelStorei, GL_UNPACK_ALIGNMENT, alignment);
        changed_ = previous_ != alignment;
    }
    ~UnpackAlignmentScope() {
        if (changed_) TOLM_GL(glPixelStorei, GL_UNPACK_ALIGNMENT, previous_);
    }

  private:
    GLint previous_ = 4;
    bool changed_ = false;
};

}  // namespace

// Picks the largest of GL's four alignments that divides the row, so GL expects no padding: 12
// bytes give 4, 6 give 2, 5 give 1.
int32_t Texture2D::AlignmentFor(uint32_t rowBytes) {
    if (rowBytes % 8 == 0) return 8;
    if (rowBytes % 4 == 0) return 4;
    if (rowBytes % 2 == 0) return 2;
    return 1;
}

Texture2D::~Texture2D() {
    releaseTexture();
}

std::string Texture2D::description() const {
    return StringFormat("<Texture2D | Name = %u | Dimensions = %d x %d>", name_, width_, height_);
}

bool Texture2D::initWithData(const void* pixels, uint32_t rowBytes, int32_t width, int32_t height,
                             const TextureOptions& options) {
    UnpackAlignmentScope alignment(AlignmentFor(rowBytes));
    releaseTexture();
    // Creation selects unit 0 and, on success, leaves the new texture bound there; the region
    // upload instead uses the unit active at the time and unbinds afterwards.
    TOLM_GL(glActiveTexture, GL_TEXTURE0);
    TOLM_GL(glGenTextures, 1, &name_);
    TOLM_LOG(kLogDebug)("allocate Texture2D: %p - id=%u", static_cast<const void*>(this), name_);
    if (name_ == 0) return false;
    TOLM_GL(glBindTexture, target_, name_);
    TOLM_GL(glTexParameteri, target_, GL_TEXTURE_MIN_FILTER, GLint(options.minFilter));
    TOLM_GL(glTexParameteri, target_, GL_TEXTURE_MAG_FILTER, GLint(options.magFilter));
    TOLM_GL(glTexParameteri, target_, GL_TEXTURE_WRAP_S, GLint(options.wrapS));
    TOLM_GL(glTexParameteri, target_, GL_TEXTURE_WRAP_T, GLint(options.wrapT));
    // Clears errors left by earlier calls, so the check below speaks for this upload alone.
    gl::DrainErrors();
    TOLM_GL(glTexImage2D, GL_TEXTURE_2D, 0, GLint(options.internalFormat), width, height, 0,
            options.format, options.type, pixels);
    if (const GLenum error = TOLM_GL(glGetError); error != GL_NO_ERROR) {
        TOLM_LOG(kLogError)
        ("glTexImage2D error 0x%x:[%s] internal format 0x%x format 0x%x type 0x%x, %d x %d", error,
         gl::GLEnumName(error), options.internalFormat, options.format, options.type, width,
         height);
        TOLM_GL(glBindTexture, target_, 0);
        releaseTexture();
        return false;
    }
    width_ = width;
    height_ = height;
    options_ = options;
    return true;
}

bool Texture2D::updateSubImage(const void* pixels, int32_t x, int32_t y, int32_t width,
                               int32_t height) {
    if (name_ == 0) return false;
    TOLM_GL(glBindTexture, target_, name_);
    // The width can replace the row bytes for tightly packed rows, since what divides the width
    // divides width times bytes per pixel: width 6 in RGBA has 24-byte rows and gets 2.
    UnpackAlignmentScope alignment(AlignmentFor(uint32_t(width)));
    gl::DrainErrors();
    TOLM_GL(glTexSubImage2D, GL_TEXTURE_2D, 0, x, y, width, height, options_.format, options_.type,
            pixels);
    const GLenum error = TOLM_GL(glGetError);
    TOLM_GL(glBindTexture, target_, 0);
    if (error != GL_NO_ERROR) {
        TOLM_LOG(kLogError)
        ("glTexSubImage2D error 0x%x:[%s] at %d,%d size %d x %d", error, gl::GLEnumName(error), x,
         y, width, height);
        return false;
    }
    return true;
}

void Texture2D::releaseTexture() {
    if (name_ != 0) TOLM_GL(glDeleteTextures, 1, &name_);
    // Zeroing the name makes a repeated release, such as the destructor's, delete nothing.
    name_ = 0;
}

bool Texture2D::getName(uint32_t* name) const {
    if (name) *name = name_;
    return true;
}

}  // namespace tolm
