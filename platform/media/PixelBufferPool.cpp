/*
 * Hands out pixel buffers over recycled memory blocks of one fixed layout. Create computes that
 * layout once; a request then takes a free block or allocates one, and wraps it with
 * PixelBuffer::CreateWithPlanes. The release callback of that buffer closes the loop by putting
 * the block back on the free list. The list and the count of buffers out sit in Shared, which the
 * pool owns and the callbacks reach through a weak pointer, so a buffer may outlive its pool.
 */
#include "platform/media/PixelBufferPool.h"

#include <cstdlib>
#include <cstring>

#include "platform/MutexLock.h"
#include "platform/media/MediaStatus.h"

namespace platform {

namespace {

// Blocks come from std::aligned_alloc, so they must go to std::free and not to delete.
struct FreeDeleter {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using Block = std::unique_ptr<uint8_t, FreeDeleter>;

}  // namespace

// What the pool and its buffers share: the free blocks and the count of buffers out. Buffers hold
// it weakly, so a pool that is gone frees their memory instead of taking it back.
struct PixelBufferPool::Shared {
    mutable platform::Mutex mutex;
    std::vector<Block> free GUARDED_BY(mutex);
    size_t out GUARDED_BY(mutex) = 0;
};

int32_t PixelBufferPool::Create(const Attributes& attributes, const PixelBufferAttributes& buffers,
                                std::shared_ptr<PixelBufferPool>* pool) {
    if (!pool) return kMediaInvalidArgument;
    pool->reset();
    const size_t align = buffers.bytesPerRowAlignment;
    if (buffers.width == 0 || buffers.height == 0 || buffers.width > (size_t{1} << 16) ||
        buffers.height > (size_t{1} << 16) || align == 0 || (align & (align - 1)) != 0) {
        return kMediaInvalidArgument;
    }
    const size_t planes = PlaneCountOf(buffers.format);
    if (planes == 0) return kMediaInvalidPixelFormat;
    Layout layout;
    // Strides are multiples of align, so every plane offset is one too, and an aligned block
    // aligns all planes. For 100 x 50 kNV12FullRange at 64: stride 128 and 6400 bytes for Y, then
    // CbCr at offset 6400 with stride 128 and 25 rows, 9600 bytes in total.
    for (size_t p = 0; p < planes; ++p) {
        const PlaneGeometry g = *PlaneGeometryOf(buffers.format, buffers.width, buffers.height, p);
        const size_t stride = (g.width * g.bytesPerPixel + align - 1) / align * align;
        layout.offsets.push_back(layout.bytes);
        layout.strides.push_back(stride);
        layout.bytes += stride * g.height;
    }
    *pool = std::make_shared<PixelBufferPool>(Key(), attributes, buffers, std::move(layout));
    return kMediaOk;
}

PixelBufferPool::PixelBufferPool(Key, const Attributes& attributes,
                                 const PixelBufferAttributes& buffers, Layout layout)
    : attributes_(attributes),
      buffers_(buffers),
      layout_(std::move(layout)),
      shared_(std::make_shared<Shared>()) {}

PixelBufferPool::~PixelBufferPool() = default;

int32_t PixelBufferPool::CreatePixelBuffer(std::shared_ptr<PixelBuffer>* buffer) {
    return CreatePixelBufferWithAuxAttributes(AuxAttributes{}, buffer);
}

int32_t PixelBufferPool::CreatePixelBufferWithAuxAttributes(const AuxAttributes& aux,
                                                            std::shared_ptr<PixelBuffer>* buffer) {
    if (!buffer) return kMediaInvalidArgument;
    // Must come before the mutex is taken: if the caller's pointer held the last reference to a
    // buffer of this pool, its callback locks the same mutex. The block it returns can then serve
    // this request.
    buffer->reset();
    Block block;
    {
        platform::MutexLock lock(shared_->mutex);
        // Free blocks do not count towards the threshold, and they do not help once it is reached:
        // with a threshold of 3 and 3 buffers out, the request is refused even if a block is free.
        if (aux.allocationThreshold != 0 && shared_->out >= aux.allocationThreshold) {
            return kMediaWouldExceedAllocationThreshold;
        }
        if (!shared_->free.empty()) {
            block = std::move(shared_->free.back());
            shared_->free.pop_back();
        }
        ++shared_->out;  // counted before the lock goes, so concurrent requests see it
    }
    if (!block) {
        const size_t align = buffers_.bytesPerRowAlignment;
        const size_t size = (layout_.bytes + align - 1) / align * align;
        block.reset(static_cast<uint8_t*>(std::aligned_alloc(align, size)));
        if (!block) {
            platform::MutexLock lock(shared_->mutex);
            --shared_->out;
            return kMediaAllocationFailed;
        }
        std::memset(block.get(), 0, size);
    }

    // Ownership passes to the callback, which CreateWithPlanes either stores or runs at once on
    // refusal. The mutex must not be held here, because the callback takes it.
    uint8_t* base = block.release();
    std::vector<uint8_t*> planes;
    for (size_t offset : layout_.offsets) planes.push_back(base + offset);
    std::weak_ptr<Shared> weak = shared_;
    *buffer = PixelBuffer::CreateWithPlanes(buffers_.width, buffers_.height, buffers_.format,
                                            planes, layout_.strides, [weak, base] {
                                                // Owns the block again before looking for the pool.
                                                // If the pool is gone, the block is freed on leaving
                                                // the callback; otherwise the strong reference keeps
                                                // the mutex alive until it is unlocked.
                                                Block memory(base);
                                                if (std::shared_ptr<Shared> shared = weak.lock()) {
                                                    platform::MutexLock lock(shared->mutex);
                                                    --shared->out;
                                                    shared->free.push_back(std::move(memory));
                                                }
                                            });
    // The layout always fits the format; a refusal has already given the block back.
    return *buffer ? kMediaOk : kMediaError;
}

void PixelBufferPool::Flush() {
    std::vector<Block> excess;  // freed outside the lock
    // Locals are destroyed in reverse order, so declaring the lock after excess unlocks first and
    // frees second. With 5 free blocks and a minimum of 2, 3 are freed.
    platform::MutexLock lock(shared_->mutex);
    while (shared_->free.size() > attributes_.minimumBufferCount) {
        excess.push_back(std::move(shared_->free.back()));
        shared_->free.pop_back();
    }
}

size_t PixelBufferPool::BuffersOut() const {
    platform::MutexLock lock(shared_->mutex);
    return shared_->out;
}

size_t PixelBufferPool::FreeBuffers() const {
    platform::MutexLock lock(shared_->mutex);
    return shared_->free.size();
}

}  // namespace platform
