/*
 * Serves 2D textures from a free list that callers refill through Release. Each Acquire method
 * builds a key from the request and asks Take for a kept texture; a hit gets new contents or just
 * a new row stride, and a miss makes a new texture. Two maps work together: free_ holds the
 * entries under key and index, and counters_ holds the index that the next release of a key gets.
 * Every free index of a key lies below its counter, so a release never overwrites a kept entry.
 */
#include "renderer/rhi/GLTexturePool.h"

#include <vector>

#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/Image.h"
#include "renderer/rhi/StringFormat.h"

namespace tolm {

// A 64x32x1 request of format 0 and tag 7 gives "texture_2d-64x32x1-0:7"; Release appends "-0",
// "-1" and so on to tell entries apart.
std::string GLTexturePool::KeyOf(const TextureDescriptor& d) {
    return StringFormat("texture_2d-%ux%ux%u-%d:%u", d.width, d.height, d.depth, int(d.format),
                        d.tag);
}

// Walks down from the newest index, because dropping an old entry in Release leaves a gap without
// changing the counter. With entries 1 and 2 left of three, two takes move the counter from 3 to 2
// to 1; a third finds index 0 missing and answers null.
Ref<GLTexture2D> GLTexturePool::Take(const std::string& key) {
    auto counter = counters_.find(key);
    if (counter == counters_.end() || counter->second == 0) return nullptr;
    Ref<GLTexture2D> texture;
    uint32_t index = counter->second;
    while (index > 0) {
        --index;
        auto entry = free_.find(key + "-" + std::to_string(index));
        if (entry != free_.end()) {
            texture = entry->second->texture;
            free_.erase(entry);
            break;
        }
    }
    // Stored on a miss too: the counter falls to 0, so the next call for this key returns at once.
    counter->second = index;
    return texture;
}

namespace {

// The texture's own copy of a requested descriptor.
Ref<TextureDescriptor> CopyOf(const TextureDescriptor& d) {
    // Create keeps its descriptor by reference and reuse rewrites the row stride, so sharing the
    // caller's object would change it under the caller.
    return MakeRef<TextureDescriptor>(nullptr, d.format, d.width, d.height, d.depth, d.rowStride,
                                      d.tag);
}

// A kept texture with storage, cleared to zero bytes so that nothing of its last user shows.
// Zeros go up tightly packed from `zeros`, grown as needed (it only ever holds zeros); the
// descriptor takes the requested row stride, as a new texture's would.
void ClearKept(GLTexture2D& texture, uint32_t rowStride, std::vector<uint8_t>* zeros) {
    const TextureDescriptor& d = *texture.GetDescriptor();
    const size_t bytes = size_t(d.width) * d.height * 4;
    if (zeros->size() < bytes) zeros->resize(bytes, 0);
    texture.GetDescriptor()->rowStride = rowStride;
    texture.ReplaceRegion(TextureRect{0, 0, 0, d.width, d.height}, zeros->data());
}

}  // namespace

Ref<GLTexture2D> GLTexturePool::Make(const Ref<TextureDescriptor>& descriptor, const void* data) {
    Ref<GLTexture2D> texture = MakeRef<GLTexture2D>(nullptr, device_);
    if (!texture->Create(CopyOf(*descriptor), data)) return nullptr;
    return texture;
}

Ref<GLTexture2D> GLTexturePool::Acquire(const Ref<TextureDescriptor>& descriptor) {
    if (!descriptor) return nullptr;
    if (Ref<GLTexture2D> texture = Take(KeyOf(*descriptor))) {
        ClearKept(*texture, descriptor->rowStride, &zeros_);
        return texture;
    }
    return Make(descriptor, nullptr);
}

Ref<GLTexture2D> GLTexturePool::AcquireDeferred(const Ref<TextureDescriptor>& descriptor) {
    if (!descriptor) return nullptr;
    if (Ref<GLTexture2D> texture = Take(KeyOf(*descriptor))) {
        if (texture->HasStorage()) {
            ClearKept(*texture, descriptor->rowStride, &zeros_);
        } else {
            // No upload here, so the storage stays put off until first use.
            texture->GetDescriptor()->rowStride = descriptor->rowStride;
        }
        return texture;
    }
    Ref<GLTexture2D> texture = MakeRef<GLTexture2D>(nullptr, device_);
    if (!texture->CreateDeferred(CopyOf(*descriptor))) return nullptr;
    return texture;
}

Ref<GLTexture2D> GLTexturePool::AcquireWithData(const Ref<TextureDescriptor>& descriptor,
                                                const void* data) {
    // Null data is refused up front, as Make would accept it and create storage without pixels.
    if (!descriptor || !data) return nullptr;
    if (Ref<GLTexture2D> texture = Take(KeyOf(*descriptor))) {
        // The pixels come with the requested layout: upload with its row stride and let the
        // texture's descriptor say so from now on.
        const TextureDescriptor& d = *texture->GetDescriptor();
        texture->GetDescriptor()->rowStride = descriptor->rowStride;
        texture->ReplaceRegion(TextureRect{0, 0, 0, d.width, d.height}, data,
                               descriptor->rowStride);
        return texture;
    }
    return Make(descriptor, data);
}

Ref<GLTexture2D> GLTexturePool::AcquireForImage(const Ref<Image>& image) {
    const uint8_t* pixels = image ? image->GetData() : nullptr;
    if (!pixels) return nullptr;
    const TextureDescriptor key(image->GetPixelFormat(), image->GetWidth(), image->GetHeight(),
                                image->GetDepth(), 0, 0);
    if (Ref<GLTexture2D> texture = Take(KeyOf(key))) {
        const TextureDescriptor& d = *texture->GetDescriptor();
        texture->GetDescriptor()->rowStride = 0;
        texture->ReplaceRegion(TextureRect{0, 0, 0, d.width, d.height}, pixels);
        return texture;
    }
    Ref<GLTexture2D> texture = MakeRef<GLTexture2D>(nullptr, device_);
    if (!texture->InitFromImage(image)) return nullptr;
    return texture;
}

// Hand a texture back once and then stop using it: a second release would file it under another
// index, and two later users could get the same texture.
void GLTexturePool::Release(const Ref<Texture>& texture) {
    // Textures without storage of their own (failed, or over pixel buffers) are not kept.
    if (!texture || !texture->IsValid() || texture->IsPixelBufferTexture()) return;
    if (!Object::IsKindOf(texture.get(), GLTexture2D::StaticClassId())) return;
    // The map is sorted by key, not age, hence the scan for the smallest order. The empty check
    // covers a limit of 0, where there may be no entry to erase.
    if (free_.size() >= limit_ && !free_.empty()) {
        auto oldest = free_.begin();
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->second->order < oldest->second->order) oldest = it;
        }
        free_.erase(oldest);
    }
    const std::string key = KeyOf(*texture->GetDescriptor());
    uint32_t& counter = counters_[key];
    const uint32_t index = counter;
    free_[key + "-" + std::to_string(index)] = std::make_shared<PoolEntry>(
        PoolEntry{RefCast<GLTexture2D>(texture), std::chrono::steady_clock::now(), releases_++});
    counter = index + 1;
}

}  // namespace tolm
