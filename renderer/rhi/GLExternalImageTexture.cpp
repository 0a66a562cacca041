/*
 * Puts a second, external GL texture over the pixels of an existing 2D texture, with an EGLImage
 * linking the two. Create checks its arguments and the current EGL context, makes the image from
 * the source's GL name, then points a freshly generated texture name at that image and takes over
 * the source's descriptor and size. The new object receives the display, image and source before
 * the GL calls that may be refused, so dropping the reference on failure also releases the image.
 * Create and the destructor share one table of extension entry points.
 */
#include "renderer/rhi/GLExternalImageTexture.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdint>

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RhiLog.h"

namespace tolm {

namespace {

constexpr const char* kExternalImageTextureLogFile = "gl_external_image_texture";

struct ImageFunctions {
    // The fields are null when the lookup finds no such function, so Create tests all three before
    // it makes anything.
    PFNEGLCREATEIMAGEKHRPROC create = nullptr;
    PFNEGLDESTROYIMAGEKHRPROC destroy = nullptr;
    PFNGLEGLIMAGETARGETTEXTURE2DOESPROC target = nullptr;
};

const ImageFunctions& Functions() {
    // A function-local static is initialised once, on the first call, so later calls reuse the
    // same pointers.
    static const ImageFunctions functions{
        reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR")),
        reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR")),
        reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(
            eglGetProcAddress("glEGLImageTargetTexture2DOES"))};
    return functions;
}

}  // namespace

TOLM_DEFINE_TYPE(GLExternalImageTexture, "GLExternalImageTexture", GLTexture2D::StaticTypeInfo())

GLExternalImageTexture::GLExternalImageTexture(GLDevice* device) : GLTexture2D(device) {}

GLExternalImageTexture::~GLExternalImageTexture() {
    // The GL texture goes first, while the image it was made over still exists; the image is
    // destroyed after it.
    DeleteTexture();
    // An object built without going through Create has no image, and then there is nothing to
    // destroy.
    if (image_) Functions().destroy(static_cast<EGLDisplay>(display_), image_);
}

Ref<GLExternalImageTexture> GLExternalImageTexture::Create(GLDevice* device,
                                                           const Ref<GLTexture2D>& source) {
    if (!device || !source || !source->IsValid() || source->GetTarget() != GL_TEXTURE_2D) {
        RHI_ASSERT_LOG(kExternalImageTextureLogFile, "external image needs a valid 2D texture");
        return nullptr;
    }
    device->EnsureSetUp();
    const ImageFunctions& functions = Functions();
    EGLDisplay display = eglGetCurrentDisplay();
    EGLContext context = eglGetCurrentContext();
    if (!functions.create || !functions.destroy || !functions.target || display == EGL_NO_DISPLAY ||
        context == EGL_NO_CONTEXT) {
        RHI_LOG(kExternalImageTextureLogFile, kLogError,
                "no EGL image support or no current context");
        return nullptr;
    }
    // The image takes the source's level 0, which must be complete without mipmaps.
    source->ApplySampler(SamplerParams{1, 1, 1, 1}, true);
    const EGLint attributes[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
    EGLImageKHR image = functions.create(
        display, context, EGL_GL_TEXTURE_2D_KHR,
        reinterpret_cast<EGLClientBuffer>(uintptr_t(source->GetName())), attributes);
    if (image == EGL_NO_IMAGE_KHR) {
        RHI_LOG(kExternalImageTextureLogFile, kLogError, "eglCreateImageKHR failed: 0x%x",
                unsigned(eglGetError()));
        return nullptr;
    }
    Ref<GLExternalImageTexture> texture =
        MakeRef<GLExternalImageTexture>(device->GetOwner(), device);
    texture->display_ = display;
    texture->image_ = image;
    texture->source_ = source;
    // Errors left by earlier GL calls are cleared here, so that the check at the end judges this
    // texture's own setup.
    gl::DrainErrors();
    GLuint name = 0;
    TOLM_GL(glGenTextures, 1, &name);
    TOLM_GL(glBindTexture, kTargetExternal, name);
    functions.target(kTargetExternal, image);
    TOLM_GL(glTexParameteri, kTargetExternal, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    TOLM_GL(glTexParameteri, kTargetExternal, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    TOLM_GL(glTexParameteri, kTargetExternal, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    TOLM_GL(glTexParameteri, kTargetExternal, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The name is stored before the error check, so a refused texture is released through the
    // object's destructor.
    texture->name_ = name;
    texture->target_ = kTargetExternal;
    texture->descriptor_ = source->GetDescriptor();
    const TextureSize size = source->GetSize();
    texture->region_ = TextureRegion{0, 0, 0, size.width, size.height, size.depth};
    const GLenum error = TOLM_GL(glGetError);
    if (error != GL_NO_ERROR) {
        RHI_LOG(kExternalImageTextureLogFile, kLogError,
                "external texture over the image refused: %s", gl::GLEnumName(error));
        return nullptr;
    }
    return texture;
}

}  // namespace tolm
