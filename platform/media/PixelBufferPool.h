#pragma once
// PixelBufferPool: recycles the memory of pixel buffers of one format and size, as renderers and
// encoders pass frames around without allocating per frame. A buffer made by the pool gives its
// memory back to the pool when its last reference goes; the next request reuses it (its pixels
// are left as they were).
//
// The allocation threshold of a request caps the buffers of the pool that are out at once: at the
// threshold a request answers kMediaWouldExceedAllocationThreshold instead of allocating, so a
// producer that runs ahead of its consumer notices instead of growing without bound.
//
// Ownership: held by std::shared_ptr. Buffers do not keep the pool alive: memory of a buffer that
// outlives its pool is freed when the buffer goes.
// Thread contract: every method may be called from any thread; buffers may be released on any
// thread. The pool's bookkeeping is guarded by one mutex.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace platform {

class PixelBufferPool {
  public:
    struct Attributes {
        // Free buffers that Flush keeps for the next requests.
        size_t minimumBufferCount = 0;
    };
    // What every buffer of the pool looks like.
    struct PixelBufferAttributes {
        PixelFormat format = PixelFormat::kBGRA32;
        size_t width = 0;
        size_t height = 0;
        // Each row starts at a multiple of this many bytes (a power of two). Default 64.
        size_t bytesPerRowAlignment = 64;
    };
    // Per request. A threshold of 0 means none.
    struct AuxAttributes {
        size_t allocationThreshold = 0;
    };

    // kMediaOk and a pool, or kMediaInvalidArgument (no output, zero or absurd size, bad
    // alignment) or kMediaInvalidPixelFormat (unknown format).
    static int32_t Create(const Attributes& attributes, const PixelBufferAttributes& buffers,
                          std::shared_ptr<PixelBufferPool>* pool);

    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    // A buffer, with recycled memory when some is free. kMediaOk,
    // kMediaWouldExceedAllocationThreshold (as many buffers as the threshold are out),
    // kMediaAllocationFailed or kMediaInvalidArgument (no output).
    int32_t CreatePixelBuffer(std::shared_ptr<PixelBuffer>* buffer);
    int32_t CreatePixelBufferWithAuxAttributes(const AuxAttributes& aux,
                                               std::shared_ptr<PixelBuffer>* buffer);

    // Frees free memory beyond the minimum buffer count.
    void Flush();

    const Attributes& GetAttributes() const { return attributes_; }
    const PixelBufferAttributes& GetPixelBufferAttributes() const { return buffers_; }
    // Buffers handed out and not yet released; free blocks kept for reuse.
    size_t BuffersOut() const;
    size_t FreeBuffers() const;

  private:
    struct Shared;
    struct Layout {
        std::vector<size_t> offsets;
        std::vector<size_t> strides;
        size_t bytes = 0;
    };
    // Only Create can make one.
    struct Key {
        explicit Key() = default;
    };

  public:
    PixelBufferPool(Key, const Attributes& attributes, const PixelBufferAttributes& buffers,
                    Layout layout);

  private:
    const Attributes attributes_;
    const PixelBufferAttributes buffers_;
    const Layout layout_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform
