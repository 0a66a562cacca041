#pragma once
// Textures over one plane of a pixel buffer, made through the device context's texture cache
// (platform::GLTextureCache). Three kinds, made by the device:
// - GLPixelBufferTexture (GLDevice::GetPixelBufferTexture): retains its pixel buffer and is found
//   again through the device's index of (pixel buffer, plane) while it lives. Formats: "420f" and
//   "420v" planes 0 and 1 as one and two 8-bit channels, "BGRA" plane 0.
// - GLPixelBufferTexture2 (GLDevice::CreatePixelBufferTexture2): the same formats; Init with the
//   buffer it holds already only brings changed pixels up; ReplacePixelBuffer re-targets it to
//   another buffer of the same format.
// - GLTextureEGL (GLDevice::CreateTextureFromPixelBuffer): luminance formats for YUV planes and
//   RGB, BGRA, RGBA; without a device context it adopts the thread's current EGL context.
//
// The cache gives a GL copy of the plane, so a texture follows its buffer's pixels through
// Refresh, which uploads again only when the buffer's seed moved (never by comparing addresses).
// A texture keeps the pixel buffer alive while it holds its plane; the GL texture belongs to the
// cache texture and goes with it. The texture pool never keeps these textures.
//
// Ownership: render objects (Ref); the device must outlive them. Render thread only, with the
// device's context current.

#include <cstdint>
#include <memory>

#include "renderer/rhi/GLTexture2D.h"

namespace platform {
class GLCacheTexture;
class PixelBuffer;
}  // namespace platform

namespace tolm {

class GLContext;

class GLPlaneTexture : public GLTexture2D {
  public:
    ~GLPlaneTexture() override;

    bool IsPixelBufferTexture() const override { return true; }
    uint32_t GetPlane() const { return plane_; }
    // Brings the buffer's pixels up again when they changed since the last upload. False
    // without a plane attached or when the upload failed.
    bool Refresh();
    // Drops the cache texture (and with it the GL texture); the GL name becomes `ReleasedName`.
    virtual void ReleaseCacheTexture();

  protected:
    GLPlaneTexture(GLDevice* device, uint32_t plane, uint32_t releasedName);
    // Gives the texture a descriptor when it has none, sizes it to the plane and stores `format`
    // in it, then makes the cache texture in the format's row of the format table and takes its
    // GL name. Answers the cache's status, or kMediaInvalidPixelFormat without a row.
    int32_t AttachPlane(const std::shared_ptr<platform::PixelBuffer>& buffer, uint8_t format,
                        GLContext& context);
    // Slot of the last two kinds: re-targets the texture to `buffer` with the descriptor's
    // format. Failures leave the texture without a GL name, unlogged.
    bool ReplacePlaneBuffer(const std::shared_ptr<platform::PixelBuffer>& buffer);
    // The device's context, adopting the thread's current one when the device has none.
    GLContext* ContextAdoptingCurrent();

    std::shared_ptr<platform::GLCacheTexture> cacheTexture_;
    uint32_t plane_;
    uint32_t releasedName_;
};

class GLPixelBufferTexture : public GLPlaneTexture {
    TOLM_DECLARE_TYPE()

  public:
    // Attaches the plane and, on success, registers with the device's index. IsValid tells.
    GLPixelBufferTexture(GLDevice* device, std::shared_ptr<platform::PixelBuffer> buffer,
                         uint32_t plane);
    ~GLPixelBufferTexture() override;

    // Also lets the pixel buffer go and leaves the device's index.
    void ReleaseCacheTexture() override;
    const std::shared_ptr<platform::PixelBuffer>& GetPixelBuffer() const { return buffer_; }

  private:
    std::shared_ptr<platform::PixelBuffer> buffer_;
};

class GLPixelBufferTexture2 : public GLPlaneTexture {
    TOLM_DECLARE_TYPE()

  public:
    GLPixelBufferTexture2(GLDevice* device, uint32_t plane);

    bool Init(const std::shared_ptr<platform::PixelBuffer>& buffer);
    bool ReplacePixelBuffer(const std::shared_ptr<platform::PixelBuffer>& buffer);
    const std::shared_ptr<platform::PixelBuffer>& GetPixelBuffer() const { return buffer_; }

  private:
    std::shared_ptr<platform::PixelBuffer> buffer_;
};

class GLTextureEGL : public GLPlaneTexture {
    TOLM_DECLARE_TYPE()

  public:
    GLTextureEGL(GLDevice* device, uint32_t plane);

    // False, with a log line, for a pixel format or plane this kind does not draw and when the
    // plane cannot be attached; the texture then has no GL name.
    bool Init(const std::shared_ptr<platform::PixelBuffer>& buffer);
    bool ReplacePixelBuffer(const std::shared_ptr<platform::PixelBuffer>& buffer);
};

// The texture format code of a plane for the first two kinds, or 0 when they cannot draw it.
// `plane` 2 and above answer `current` (the descriptor's code).
uint8_t PixelBufferPlaneFormat(uint32_t pixelFormat, uint32_t plane, uint8_t rendererType,
                               uint8_t current);
// The same for GLTextureEGL (0: it cannot draw the plane).
uint8_t PixelBufferPlaneFormatEGL(uint32_t pixelFormat, uint32_t plane);

}  // namespace tolm
