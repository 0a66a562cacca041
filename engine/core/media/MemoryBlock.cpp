/*
 * Creates byte blocks and disposes of their bytes. Each factory sets up one way of release through
 * owned_, arrayAlloc_ and recycler_, and the destructor picks it from those fields. Advance and
 * Shrink move only offset_ and size_, so data_ still points to the start of the allocation when it
 * is released.
 */
#include "engine/core/media/MemoryBlock.h"

#include <algorithm>
#include <cstring>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/BlockRecycler.h"

namespace zerivo::nerbo {

MallocBytes AllocateMallocBytes(size_t size) {
    if (size == 0) return nullptr;
    return MallocBytes(static_cast<uint8_t*>(std::calloc(size, 1)));
}

MemoryBlock::MemoryBlock(uint8_t* data, uint32_t size, bool arrayAlloc, bool owned)
    : data_(data),
      size_(data ? size : 0),
      capacity_(data ? size : 0),
      arrayAlloc_(arrayAlloc),
      owned_(owned) {}

MemoryBlock::~MemoryBlock() {
    // Tested before owned_, which is also true for recycled blocks; otherwise their bytes would be
    // freed instead of going back.
    if (recycler_ && data_) {
        recycler_->Give(data_, capacity_);
    } else if (owned_ && data_) {
        if (arrayAlloc_) {
            delete[] data_;
        } else {
            std::free(data_);
        }
    }
    data_ = nullptr;
}

RefPtr<MemoryBlock> MemoryBlock::Empty() {
    return MakeRefPtr<MemoryBlock>(nullptr, 0u, false, true);
}

RefPtr<MemoryBlock> MemoryBlock::Allocate(uint32_t size, uint32_t slack) {
    if (size == 0) return Empty();
    // Summed in 64 bits: 4294967290 bytes plus 32 of slack gives 4294967322 and is refused, where
    // 32 bits would wrap to 26.
    const uint64_t total = uint64_t{size} + slack;
    MallocBytes bytes = total <= UINT32_MAX ? AllocateMallocBytes(total) : nullptr;
    if (!bytes) {
        UMB_LOGE("MemoryBlock", "cannot allocate %u bytes (+%u slack)", size, slack);
        return Empty();
    }
    return MakeRefPtr<MemoryBlock>(bytes.release(), size, false, true);
}

RefPtr<MemoryBlock> MemoryBlock::Copy(const uint8_t* bytes, uint32_t size, uint32_t slack) {
    RefPtr<MemoryBlock> block = Allocate(size, slack);
    if (bytes && block->data_) std::memcpy(block->data_, bytes, size);
    return block;
}

RefPtr<MemoryBlock> MemoryBlock::Adopt(MallocBytes bytes, uint32_t size) {
    if (!bytes) return Empty();
    return MakeRefPtr<MemoryBlock>(bytes.release(), size, false, true);
}

RefPtr<MemoryBlock> MemoryBlock::Adopt(std::unique_ptr<uint8_t[]> bytes, uint32_t size) {
    if (!bytes) return Empty();
    return MakeRefPtr<MemoryBlock>(bytes.release(), size, true, true);
}

RefPtr<MemoryBlock> MemoryBlock::Borrow(uint8_t* bytes, uint32_t size) {
    return MakeRefPtr<MemoryBlock>(bytes, size, false, false);
}

RefPtr<MemoryBlock> MemoryBlock::Recycled(uint8_t* data, uint32_t size, uint32_t capacity,
                                          std::shared_ptr<BlockRecycler> recycler) {
    RefPtr<MemoryBlock> block = MakeRefPtr<MemoryBlock>(data, size, false, true);
    // The constructor set capacity_ to the payload size, but the destructor must hand the recycler
    // the full length.
    block->capacity_ = capacity;
    block->recycler_ = std::move(recycler);
    return block;
}

RefPtr<MemoryBlock> MemoryBlock::View(RefPtr<MemoryBlock> source) {
    if (!source || !source->payload()) return Empty();
    // Starts at the source's current read position. The reference kept in viewed_ is what keeps
    // the borrowed bytes valid.
    RefPtr<MemoryBlock> view = Borrow(source->payload(), source->size());
    view->viewed_ = std::move(source);
    return view;
}

void MemoryBlock::Advance(uint32_t n) {
    // With 10 bytes, Advance(4) leaves offset 4 and size 6; Advance(20) then moves only 6.
    const uint32_t step = std::min(n, size_);
    offset_ += step;
    size_ -= step;
}

void MemoryBlock::Shrink(uint32_t n) {
    size_ = std::min(n, size_);
}

}  // namespace zerivo::nerbo
