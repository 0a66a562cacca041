#pragma once
// GLTexturePool: keeps textures that callers hand back and gives them out again for the same
// width, height, depth, format and tag (the row stride is not part of the key), so steady-state
// rendering creates no GL textures. At most `limit` (20) free textures are kept over all keys;
// beyond that the one released earliest is dropped.
//
// A reused texture is filled again: with zeros (Acquire) or the caller's pixels (AcquireWithData),
// uploaded with the row stride of the requested descriptor, which the texture then carries. The
// zeros come from one buffer the pool keeps, as large as the largest texture it has cleared.
// Textures over pixel buffers are never taken back.
//
// Embedded in the device; render thread only.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "renderer/rhi/GLTexture2D.h"

namespace tolm {

class GLDevice;

class GLTexturePool : public Object {
  public:
    static constexpr size_t kDefaultLimit = 20;

    explicit GLTexturePool(GLDevice* device) : device_(device) {}
    ~GLTexturePool() override = default;

    // A texture for `descriptor` cleared to zero bytes, or null when none could be made.
    Ref<GLTexture2D> Acquire(const Ref<TextureDescriptor>& descriptor);
    // A texture for `descriptor` whose contents its user draws before reading: a kept one
    // (cleared as by Acquire when it has storage), else a new one whose storage waits for its
    // first use (GLTexture2D::CreateDeferred).
    Ref<GLTexture2D> AcquireDeferred(const Ref<TextureDescriptor>& descriptor);
    // A texture for `descriptor` holding `data`; null without data or when none could be made.
    Ref<GLTexture2D> AcquireWithData(const Ref<TextureDescriptor>& descriptor, const void* data);
    // A texture holding the image's pixels, keyed by its size, depth and format with tag 0; null
    // for a null image, one without pixels, or when none could be made.
    Ref<GLTexture2D> AcquireForImage(const Ref<Image>& image);
    // Takes a texture back (null, invalid and pixel-buffer textures are ignored).
    void Release(const Ref<Texture>& texture);

    // "texture_2d-%ux%ux%u-%d:%u" of width, height, depth, format and tag.
    static std::string KeyOf(const TextureDescriptor& descriptor);
    size_t FreeCount() const { return free_.size(); }
    void SetLimit(size_t limit) { limit_ = limit; }
    void Clear() { free_.clear(); }

  private:
    struct PoolEntry {
        Ref<GLTexture2D> texture;
        std::chrono::steady_clock::time_point releasedAt;
        uint64_t order;  // ties of the clock are broken by release order
    };
    Ref<GLTexture2D> Take(const std::string& key);
    Ref<GLTexture2D> Make(const Ref<TextureDescriptor>& descriptor, const void* data);

    size_t limit_ = kDefaultLimit;
    std::map<std::string, std::shared_ptr<PoolEntry>> free_;
    std::map<std::string, uint32_t> counters_;
    uint64_t releases_ = 0;
    // Zero bytes for clearing a reused texture, kept at the largest size cleared so far.
    std::vector<uint8_t> zeros_;
    GLDevice* device_;
};

}  // namespace tolm
