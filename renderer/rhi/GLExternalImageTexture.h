#pragma once
// GLExternalImageTexture: an external texture (target GL_TEXTURE_EXTERNAL_OES) over the picture
// of a 2D texture, shared through an EGLImage. It stands in for the platform's camera and video
// textures, which reach the renderer only as external textures: samplers see the source's
// pixels, and code that must treat external textures apart can be exercised for real.
//
// Ownership: keeps the source texture alive; owns the EGLImage and its own GL name, both
// released with it. The device must outlive it. Render thread only, with the device's context
// current (the EGLImage belongs to that context's display).

#include "renderer/rhi/GLTexture2D.h"

namespace tolm {

class GLExternalImageTexture : public GLTexture2D {
    TOLM_DECLARE_TYPE()

  public:
    static constexpr uint32_t kTargetExternal = 0x8D65;  // GL_TEXTURE_EXTERNAL_OES

    // Null, with a log line, for a null or invalid source, without a current EGL context, or
    // when EGL or GL lack the image extensions or refuse the image.
    static Ref<GLExternalImageTexture> Create(GLDevice* device, const Ref<GLTexture2D>& source);

    explicit GLExternalImageTexture(GLDevice* device);
    ~GLExternalImageTexture() override;

    const Ref<GLTexture2D>& GetSource() const { return source_; }

  private:
    Ref<GLTexture2D> source_;
    void* display_ = nullptr;  // EGLDisplay
    void* image_ = nullptr;    // EGLImageKHR
};

}  // namespace tolm
