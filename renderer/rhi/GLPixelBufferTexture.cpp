/*
 * Builds GL textures over single planes of a pixel buffer, with the texture cache making the GL
 * side. The three concrete kinds differ in how they choose a format code and whether they hold the
 * buffer themselves; all of them end in AttachPlane, which fills the descriptor, asks the cache
 * for a texture and takes its name and target. ReleaseCacheTexture undoes that and runs before a
 * new plane is attached. The first two kinds need a device that already has a context, since their
 * format depends on its renderer type, while GLTextureEGL can adopt the thread's current one.
 */
#include "renderer/rhi/GLPixelBufferTexture.h"

#include "platform/gl/GLESContext.h"
#include "platform/gl/GLTextureCache.h"
#include "platform/media/MediaStatus.h"
#include "platform/media/PixelBuffer.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLContext.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/PixelFormatInfo.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {

constexpr const char* kEglLogFile = "gl_texture_egl";
using platform::PixelFormat;

bool IsBiPlanar420(uint32_t format) {
    return format == uint32_t(PixelFormat::kNV12FullRange) ||
           format == uint32_t(PixelFormat::kNV12VideoRange);
}

void LogAssert(const char* file, int line, const char* text) {
    RendererLogMessage(file, line, kLogWarning)("Assert failed: %s", text);
}

}  // namespace

// GLES2 takes the Red and RG codes, other renderers the sized R8 and RG8. For a bi-planar 4:2:0
// buffer on a renderer other than GLES2, plane 0 therefore gives R8 and plane 1 gives RG8, while
// BGRA32 has a format for plane 0 alone.
uint8_t PixelBufferPlaneFormat(uint32_t pixelFormat, uint32_t plane, uint8_t rendererType,
                               uint8_t current) {
    const bool gles2 = rendererType == kRendererGles2;
    if (plane == 0) {
        if (IsBiPlanar420(pixelFormat)) return gles2 ? kTextureFormatRed : kTextureFormatR8;
        if (pixelFormat == uint32_t(PixelFormat::kBGRA32)) return kTextureFormatBGRA8888;
        return 0;
    }
    if (plane == 1) {
        if (IsBiPlanar420(pixelFormat)) return gles2 ? kTextureFormatRG : kTextureFormatRG8;
        return 0;
    }
    return current;
}

// The plane matters just for the bi-planar formats: plane 0 gives L8 and any other plane LA88. The
// packed formats and I420 answer the same code whatever plane is asked for.
uint8_t PixelBufferPlaneFormatEGL(uint32_t pixelFormat, uint32_t plane) {
    if (pixelFormat == uint32_t(PixelFormat::kRGB24)) return kTextureFormatRGB888;
    if (IsBiPlanar420(pixelFormat)) return plane == 0 ? kTextureFormatL8 : kTextureFormatLA88;
    if (pixelFormat == uint32_t(PixelFormat::kBGRA32)) return kTextureFormatBGRA8888;
    if (pixelFormat == uint32_t(PixelFormat::kRGBA32)) return kTextureFormatRGBA8888;
    if (pixelFormat == uint32_t(PixelFormat::kI420FullRange)) return kTextureFormatL8;
    return 0;
}

GLPlaneTexture::GLPlaneTexture(GLDevice* device, uint32_t plane, uint32_t releasedName)
    : GLTexture2D(device), plane_(plane), releasedName_(releasedName) {
    external_ = true;  // the GL name belongs to the cache texture
}

GLPlaneTexture::~GLPlaneTexture() {
    // Virtual calls no longer reach derived classes here, so the base drops just its own member; a
    // derived kind with more to undo does it in its own destructor.
    cacheTexture_.reset();
}

void GLPlaneTexture::ReleaseCacheTexture() {
    cacheTexture_.reset();
    // The old name went with the cache texture, so it is replaced at once by the value this kind
    // uses for having no texture.
    name_ = releasedName_;
}

bool GLPlaneTexture::Refresh() {
    return cacheTexture_ && cacheTexture_->Refresh() == platform::kMediaOk;
}

// The descriptor and region are written before the steps that can fail, so after a failure they
// already describe the new plane while cacheTexture_ and name_ are untouched. Callers release the
// old cache texture first, which is why a failure leaves no GL name behind. The buffer must not be
// null.
int32_t GLPlaneTexture::AttachPlane(const std::shared_ptr<platform::PixelBuffer>& buffer,
                                    uint8_t format, GLContext& context) {
    if (!descriptor_) {
        descriptor_ = MakeRef<TextureDescriptor>(device_ ? device_->GetOwner() : GetOwner());
    }
    const uint32_t width = uint32_t(buffer->WidthOfPlane(plane_));
    const uint32_t height = uint32_t(buffer->HeightOfPlane(plane_));
    descriptor_->width = width;
    descriptor_->height = height;
    descriptor_->format = format;
    region_ = TextureRegion{0, 0, 0, width, height, 0};
    const PixelFormatInfo* info = GetPixelFormatInfo(format);
    // The cache call needs an uncompressed internal format, format and type, which come from this
    // row.
    if (!info || info->compressed) return platform::kMediaInvalidPixelFormat;
    std::shared_ptr<platform::GLTextureCache> cache = context.GetTextureCache();
    if (!cache) return platform::kMediaNoContext;
    std::shared_ptr<platform::GLCacheTexture> made;
    const int32_t status = cache->CreateTextureFromImage(
        buffer, GL_TEXTURE_2D, int32_t(info->internalFormat), int32_t(width), int32_t(height),
        info->format, info->type, plane_, &made);
    if (status != platform::kMediaOk) return status;
    // A status of OK without a texture still counts as a failure, because the name is read from
    // the texture next.
    if (!made) return platform::kMediaError;
    cacheTexture_ = std::move(made);
    name_ = cacheTexture_->Name();
    target_ = cacheTexture_->Target();
    // Runs after name_ and target_ are set, so the sampler state goes to the new texture.
    ApplySampler(SamplerParams{}, true);
    return platform::kMediaOk;
}

GLContext* GLPlaneTexture::ContextAdoptingCurrent() {
    if (!device_) return nullptr;
    // Adoption happens once: when the device has a context it is used as it is. The result may
    // still be null, so callers check it.
    if (!device_->GetContext()) {
        device_->CreateContextWithMode(platform::GLESContext::Current(), false);
    }
    return device_->GetContext().get();
}

bool GLPlaneTexture::ReplacePlaneBuffer(const std::shared_ptr<platform::PixelBuffer>& buffer) {
    // The old plane goes before any check, so false always means the texture shows nothing, even
    // for a null buffer.
    ReleaseCacheTexture();
    // The format is reused from the descriptor and not derived from the new buffer, so a texture
    // that has never had a plane attached cannot be re-targeted this way.
    if (!buffer || !descriptor_ || !GetPixelFormatInfo(descriptor_->format)) return false;
    GLContext* context = ContextAdoptingCurrent();
    if (!context) return false;
    return AttachPlane(buffer, descriptor_->format, *context) == platform::kMediaOk;
}

// ---- GLPixelBufferTexture ------------------------------------------------------------------

TOLM_DEFINE_TYPE(GLPixelBufferTexture, "GLPixelBufferTexture", GLTexture2D::StaticTypeInfo())

GLPixelBufferTexture::GLPixelBufferTexture(GLDevice* device,
                                           std::shared_ptr<platform::PixelBuffer> buffer,
                                           uint32_t plane)
    : GLPlaneTexture(device, plane, kNoName) {
    constexpr const char* kFile = "gl_pixelbuffer_texture";
    if (!device_ || !device_->GetContext()) {
        LogAssert(kFile, __LINE__, "Use PixelBuffer must set glContext!");
        return;
    }
    if (!buffer) {
        LogAssert(kFile, __LINE__, "PixelBuffer is null!");
        return;
    }
    // buffer_ is still empty here, so this leaves the device's index alone and just sets the name
    // to kNoName, the state every later failure keeps.
    ReleaseCacheTexture();
    // The plane format follows the current context's API: the device's context first.
    if (device_) device_->EnsureSetUp();
    const uint8_t format =
        PixelBufferPlaneFormat(uint32_t(buffer->Format()), plane_, GetRendererType(),
                               descriptor_ ? descriptor_->format : 0);
    const int32_t status = AttachPlane(buffer, format, *device_->GetContext());
    if (status != platform::kMediaOk) {
        RendererLogMessage(kFile, __LINE__, kLogWarning)(
            "Error at GLTextureCacheCreateTextureFromImage %d", int(status));
        return;
    }
    // The buffer is kept and indexed only after the attach succeeded, so the index never receives
    // a texture from a failed construction. The key is read from buffer_ because the parameter has
    // been moved from.
    buffer_ = std::move(buffer);
    device_->RegisterPixelBufferTexture(buffer_.get(), plane_, this);
}

GLPixelBufferTexture::~GLPixelBufferTexture() {
    // The base destructor would drop the cache texture but leave the device's index pointing at
    // this object.
    ReleaseCacheTexture();
}

void GLPixelBufferTexture::ReleaseCacheTexture() {
    GLPlaneTexture::ReleaseCacheTexture();
    // Another texture may have been registered for the same buffer and plane since, and its entry
    // must stay.
    if (buffer_ && device_ && device_->FindPixelBufferTexture(buffer_.get(), plane_) == this) {
        device_->UnregisterPixelBufferTexture(buffer_.get(), plane_);
    }
    // Comes last because the buffer's address is the key used for the index above.
    buffer_.reset();
}

// ---- GLPixelBufferTexture2 -----------------------------------------------------------------

TOLM_DEFINE_TYPE(GLPixelBufferTexture2, "GLPixelBufferTexture2", GLTexture2D::StaticTypeInfo())

GLPixelBufferTexture2::GLPixelBufferTexture2(GLDevice* device, uint32_t plane)
    : GLPlaneTexture(device, plane, kNoName) {}

bool GLPixelBufferTexture2::Init(const std::shared_ptr<platform::PixelBuffer>& buffer) {
    constexpr const char* kFile = "gl_pixelbuffer_texture2";
    // The texture retains its buffer, so the same buffer cannot be a new one at the same address;
    // changed pixels of it come up through the seed.
    if (buffer && buffer == buffer_ && cacheTexture_) return Refresh();
    if (!device_ || !device_->GetContext()) {
        LogAssert(kFile, __LINE__, "Use PixelBuffer must set glContext!");
        return false;
    }
    if (!buffer) {
        LogAssert(kFile, __LINE__, "PixelBuffer is null!");
        return false;
    }
    ReleaseCacheTexture();
    buffer_.reset();
    // Must come before GetRendererType, whose answer decides between the GLES2 and the sized
    // formats.
    if (device_) device_->EnsureSetUp();
    const uint8_t format =
        PixelBufferPlaneFormat(uint32_t(buffer->Format()), plane_, GetRendererType(),
                               descriptor_ ? descriptor_->format : 0);
    const int32_t status = AttachPlane(buffer, format, *device_->GetContext());
    if (status != platform::kMediaOk) {
        RendererLogMessage(kFile, __LINE__, kLogWarning)(
            "Error at GLTextureCacheCreateTextureFromImage %d", int(status));
        return false;
    }
    buffer_ = buffer;
    return true;
}

bool GLPixelBufferTexture2::ReplacePixelBuffer(
    const std::shared_ptr<platform::PixelBuffer>& buffer) {
    const bool attached = ReplacePlaneBuffer(buffer);
    // On failure the buffer is let go as well, so buffer_ is set only while its plane is attached.
    buffer_ = attached ? buffer : nullptr;
    return attached;
}

// ---- GLTextureEGL --------------------------------------------------------------------------

TOLM_DEFINE_TYPE(GLTextureEGL, "GLTextureEGL", GLTexture2D::StaticTypeInfo())

GLTextureEGL::GLTextureEGL(GLDevice* device, uint32_t plane) : GLPlaneTexture(device, plane, 0) {}

bool GLTextureEGL::Init(const std::shared_ptr<platform::PixelBuffer>& buffer) {
    GLContext* context = ContextAdoptingCurrent();
    // Returns before the release, so a plane attached earlier stays in place when there is no
    // context or no buffer.
    if (!context || !buffer) return false;
    ReleaseCacheTexture();
    const uint8_t format = PixelBufferPlaneFormatEGL(uint32_t(buffer->Format()), plane_);
    // 0 means that this pixel format has no mapping, and it is caught here so that the log can
    // name the format.
    if (format == 0) {
        RendererLogMessage(kEglLogFile, __LINE__, kLogWarning)(
            "pixel format %s has no texture format for plane %u",
            platform::PixelFormatName(buffer->Format()).c_str(), plane_);
        return false;
    }
    const int32_t status = AttachPlane(buffer, format, *context);
    if (status != platform::kMediaOk) {
        RendererLogMessage(kEglLogFile, __LINE__, kLogWarning)(
            "Error at GLTextureCacheCreateTextureFromImage %d", int(status));
        return false;
    }
    return true;
}

bool GLTextureEGL::ReplacePixelBuffer(const std::shared_ptr<platform::PixelBuffer>& buffer) {
    return ReplacePlaneBuffer(buffer);
}

}  // namespace tolm
