#pragma once
// MemoryBlock: the reference-counted byte block that holds the payload of one or more media
// frames (pictures, PCM samples, encoded packets). Frames and packets share blocks instead of
// copying (an encoder's output block becomes the packet's block).
//
// Layout: `data` is the start of the allocation (null for an empty block); the payload is the
// `size` bytes starting at data + `offset`; `capacity` is the allocated length the block knows
// of. A block either owns its bytes (freed with free, or with array delete when `arrayAlloc`,
// when the block dies), borrows them from a caller who keeps them alive longer than the block,
// views another block's payload, which it keeps alive, or gives them back to the BlockRecycler
// they came from.
// Ownership: always held through RefPtr<MemoryBlock> (see RefCounted.h).
// Thread contract: the count is atomic; the bytes and the read position (Advance) belong to the
// one holder that fills or consumes them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/core/media/RefCounted.h"

namespace zerivo::nerbo {

class BlockRecycler;

namespace detail {
struct FreeDeleter {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
}  // namespace detail

// Bytes from malloc/calloc, released with free: what the adopting constructors take over.
using MallocBytes = std::unique_ptr<uint8_t, detail::FreeDeleter>;

// `size` zeroed bytes from calloc; null when size is 0 or memory cannot be had.
MallocBytes AllocateMallocBytes(size_t size);

class MemoryBlock : public RefCounted {
  public:
    // An empty block: no data, offset, size and capacity 0.
    static RefPtr<MemoryBlock> Empty();
    // `size` zeroed bytes followed by `slack` zeroed bytes in the same allocation (readers such as
    // decoders may read into the slack); size and capacity are `size`. Empty for size 0, and
    // empty with an error log when the memory cannot be had or the sum does not fit 32 bits.
    static RefPtr<MemoryBlock> Allocate(uint32_t size, uint32_t slack = 0);
    // A private copy of `size` bytes (zeroes for null `bytes`), followed by `slack` zero bytes.
    static RefPtr<MemoryBlock> Copy(const uint8_t* bytes, uint32_t size, uint32_t slack = 0);
    // Takes over a malloc'd buffer of which the first `size` bytes are the payload; it is freed
    // with free. Size and capacity are `size`. A null buffer gives an empty block.
    static RefPtr<MemoryBlock> Adopt(MallocBytes bytes, uint32_t size);
    // The same for a buffer from array new, freed with array delete.
    static RefPtr<MemoryBlock> Adopt(std::unique_ptr<uint8_t[]> bytes, uint32_t size);
    // Borrows `size` bytes that the caller keeps alive for the block's whole life; never freed
    // by the block (for frames read straight into a caller's storage).
    static RefPtr<MemoryBlock> Borrow(uint8_t* bytes, uint32_t size);
    // A read-only window on `source`'s payload with a read position of its own: it keeps
    // `source` alive and never frees or writes its bytes (for a reader that consumes a shared
    // block with Advance). Empty for a null or empty source.
    static RefPtr<MemoryBlock> View(RefPtr<MemoryBlock> source);

    uint8_t* data() const { return data_; }
    uint32_t offset() const { return offset_; }
    uint32_t size() const { return size_; }
    uint32_t capacity() const { return capacity_; }
    bool arrayAlloc() const { return arrayAlloc_; }
    bool owned() const { return owned_; }
    // The first payload byte, data + offset; null for an empty block.
    uint8_t* payload() const { return data_ ? data_ + offset_ : nullptr; }

    // Consumes `n` bytes from the front of the payload: offset grows and size shrinks by
    // min(n, size). The bytes stay allocated until the block dies.
    void Advance(uint32_t n);
    // Keeps only the first `n` payload bytes (a larger n changes nothing); for a producer that
    // filled less than it took. The bytes stay allocated until the block dies.
    void Shrink(uint32_t n);

  protected:
    ~MemoryBlock() override;

  private:
    template <class U, class... Args>
    friend RefPtr<U> MakeRefPtr(Args&&... args);
    friend class BlockRecycler;

    MemoryBlock(uint8_t* data, uint32_t size, bool arrayAlloc, bool owned);
    // `capacity` bytes from `recycler`, `size` of them payload; they go back to it on death.
    static RefPtr<MemoryBlock> Recycled(uint8_t* data, uint32_t size, uint32_t capacity,
                                        std::shared_ptr<BlockRecycler> recycler);

    uint8_t* data_ = nullptr;
    uint32_t offset_ = 0;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
    bool arrayAlloc_ = false;
    bool owned_ = true;
    RefPtr<MemoryBlock> viewed_;               // the block a view reads from
    std::shared_ptr<BlockRecycler> recycler_;  // where recycled bytes go back
};

}  // namespace zerivo::nerbo
