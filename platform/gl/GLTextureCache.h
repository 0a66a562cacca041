#pragma once
// GLTextureCache: makes GL textures of pixel-buffer planes for one context and its share group.
// Here a texture is a GL copy of the plane: CreateTextureFromImage uploads the plane's pixels,
// GLCacheTexture::Refresh uploads them again when the buffer changed (its seed moved), and
// GLCacheTexture::ReadBack copies what was drawn into the texture back into the plane, so a
// pixel buffer used as a render target holds the rendered frame once ReadBack returns.
//
// GL state: every call leaves the GL state of the current context as it found it (bindings and
// pixel-store settings are saved and restored), so renderers that shadow GL state stay right.
//
// Thread contract: calls that touch GL (CreateTextureFromImage, Flush, Refresh, ReadBack) need the
// cache's context, or another context of its share group, current on the calling thread; they
// answer kMediaNoContext otherwise. A texture dropped on a thread without such a context keeps its
// GL name until the next Flush or CreateTextureFromImage on a thread with one. Held by
// std::shared_ptr; a texture keeps its cache and its pixel buffer alive.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include "platform/Mutex.h"

namespace platform {

class GLESContext;
class GLCacheTexture;
class PixelBuffer;

class GLTextureCache : public std::enable_shared_from_this<GLTextureCache> {
  public:
    // kMediaOk and a cache for `context`, or kMediaInvalidArgument without a context.
    static int32_t Create(const std::shared_ptr<GLESContext>& context,
                          std::shared_ptr<GLTextureCache>* cache);

    // A texture of plane `planeIndex` of `buffer`, `width` by `height` pixels, stored with
    // `internalFormat` and uploaded as `format`/`type` (the GL enums of glTexImage2D). The size
    // must fit the plane and the format's pixel bytes must fit its rows. Answers kMediaOk,
    // kMediaInvalidArgument, kMediaInvalidPixelFormat (a format/type pair this cache cannot
    // upload), kMediaNoContext or kMediaGLError (GL refused the upload; no texture is made).
    int32_t CreateTextureFromImage(const std::shared_ptr<PixelBuffer>& buffer, uint32_t target,
                                   int32_t internalFormat, int32_t width, int32_t height,
                                   uint32_t format, uint32_t type, size_t planeIndex,
                                   std::shared_ptr<GLCacheTexture>* texture);

    // Deletes the GL textures of textures dropped where no context of the group was current.
    void Flush();

    const std::shared_ptr<GLESContext>& Context() const { return context_; }
    // True when the calling thread's current context shares GL objects with this cache.
    bool HasUsableContext() const;

  private:
    friend class GLCacheTexture;
    explicit GLTextureCache(std::shared_ptr<GLESContext> context);
    void Retire(uint32_t name);
    void DeleteRetired();

    std::shared_ptr<GLESContext> context_;
    platform::Mutex mutex_;
    std::vector<uint32_t> retired_ GUARDED_BY(mutex_);
};

class GLCacheTexture {
  public:
    ~GLCacheTexture();
    GLCacheTexture(const GLCacheTexture&) = delete;
    GLCacheTexture& operator=(const GLCacheTexture&) = delete;

    uint32_t Name() const { return name_; }
    uint32_t Target() const { return target_; }
    const std::shared_ptr<PixelBuffer>& Buffer() const { return buffer_; }
    size_t Plane() const { return plane_; }

    // Uploads the plane again when the buffer's pixels changed since the last upload or read-back.
    int32_t Refresh();
    // Copies the texture into the plane. Needs a colour-renderable format read as bytes (RGBA,
    // BGRA, RGB, RG, RED); others answer kMediaUnsupported.
    int32_t ReadBack();

  private:
    friend class GLTextureCache;
    GLCacheTexture() = default;
    int32_t Upload(bool allocate);

    std::shared_ptr<GLTextureCache> cache_;
    std::shared_ptr<PixelBuffer> buffer_;
    size_t plane_ = 0;
    uint32_t name_ = 0;
    uint32_t target_ = 0;
    int32_t internalFormat_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint32_t format_ = 0;
    uint32_t type_ = 0;
    size_t bytesPerPixel_ = 0;
    uint64_t seed_ = 0;  // the buffer's seed the texture matches
};

}  // namespace platform
