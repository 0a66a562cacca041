/*
 * Hands out buffers of one shared capacity and takes them back when their blocks die. Take pops a
 * kept buffer or allocates one, then wraps it in a block that holds a shared reference to the
 * recycler; when the block dies its buffer comes to Give, which keeps or frees it. The mutex
 * guards the list and the capacity, while new buffers are allocated outside it.
 */
#include "engine/core/media/BlockRecycler.h"

#include <cstdlib>

#include "engine/core/log/UmbLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace {

// Adds the slack, then rounds up to a multiple of 64: size 100 gives 192.
uint32_t RoundedCapacity(uint32_t size) {
    return (size + BlockRecycler::kSlack + 63u) & ~63u;
}

}  // namespace

std::shared_ptr<BlockRecycler> BlockRecycler::Create(size_t max_kept) {
    return std::make_shared<BlockRecycler>(max_kept);
}

BlockRecycler::BlockRecycler(size_t max_kept) : max_kept_(max_kept) {
    platform::MutexLock lock(mutex_);
    free_.reserve(max_kept_);
}

BlockRecycler::~BlockRecycler() {
    platform::MutexLock lock(mutex_);
    for (uint8_t* bytes : free_) std::free(bytes);
}

RefPtr<MemoryBlock> BlockRecycler::Take(uint32_t size) {
    if (size == 0) return MemoryBlock::Empty();
    if (size > kMaxRecycledBytes) return MemoryBlock::Allocate(size, kSlack);
    uint8_t* bytes = nullptr;
    uint32_t capacity = 0;
    {
        platform::MutexLock lock(mutex_);
        if (RoundedCapacity(size) > capacity_) {
            // Larger frames from now on: the buffers kept are too small for them.
            capacity_ = RoundedCapacity(size);
            for (uint8_t* small : free_) std::free(small);
            free_.clear();
        }
        // Copied under the lock because the allocation runs outside it; if another Take raises
        // capacity_ meanwhile, Give sees the mismatch and frees this buffer.
        capacity = capacity_;
        if (!free_.empty()) {
            bytes = free_.back();
            free_.pop_back();
        }
    }
    if (!bytes) bytes = static_cast<uint8_t*>(std::calloc(capacity, 1));
    if (!bytes) {
        UMB_LOGE("BlockRecycler", "cannot allocate %u bytes", capacity);
        return MemoryBlock::Empty();
    }
    return MemoryBlock::Recycled(bytes, size, capacity, shared_from_this());
}

void BlockRecycler::Give(uint8_t* bytes, uint32_t capacity) {
    {
        platform::MutexLock lock(mutex_);
        // At the largest capacity, 262208 bytes, the byte limit admits at most three buffers,
        // whatever max_kept_ says.
        if (capacity == capacity_ && free_.size() < max_kept_ &&
            (free_.size() + 1) * capacity <= kMaxKeptBytes) {
            free_.push_back(bytes);
            return;
        }
    }
    std::free(bytes);
}

size_t BlockRecycler::kept() const {
    platform::MutexLock lock(mutex_);
    return free_.size();
}

uint32_t BlockRecycler::capacity() const {
    platform::MutexLock lock(mutex_);
    return capacity_;
}

}  // namespace zerivo::nerbo
