/*
 * Lends out aligned memory blocks and takes them back for reuse. Acquire moves a block from the
 * free list, or allocates one, into a shared pointer whose deleter calls Give; Give appends the
 * block to the list and trims the list's front to the budget. One mutex guards the list and its
 * counters, while allocation and the freeing of surplus blocks happen outside it.
 */
#include "engine/media/codec/FrameBufferPool.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/MutexLock.h"

namespace zerivo::nerbo {

void FrameBufferPool::AlignedFree::operator()(uint8_t* p) const {
    std::free(p);
}

std::shared_ptr<FrameBufferPool> FrameBufferPool::Create(int64_t budgetBytes) {
    return std::make_shared<FrameBufferPool>(Token{}, budgetBytes);
}

FrameBufferPool::FrameBufferPool(Token, int64_t budgetBytes)
    : budget_(budgetBytes > 0 ? budgetBytes : kDefaultBudgetBytes) {}

FrameBufferPool::~FrameBufferPool() = default;

std::shared_ptr<uint8_t> FrameBufferPool::Acquire(size_t bytes) {
    if (bytes == 0) return nullptr;
    Block block;
    {
        platform::MutexLock lock(mutex_);
        // Newest first: its pages are the most likely to be resident and in cache.
        for (auto it = free_.rbegin(); it != free_.rend(); ++it) {
            if (it->bytes != bytes) continue;
            block = std::move(it->block);
            freeBytes_ -= static_cast<int64_t>(bytes);
            // A reverse iterator's base() lies one element further on, so std::next(it).base() is
            // the forward iterator of the matched element. The erase invalidates it, so the loop
            // must end here.
            free_.erase(std::next(it).base());
            break;
        }
        if (!block) ++allocations_;
        peakInUse_ = std::max(peakInUse_, ++inUse_);
    }
    if (!block) {
        // std::aligned_alloc wants a multiple of the alignment: 100 bytes become 163 / 64 * 64 =
        // 128. The block is still filed under 100, the size later requests are compared with.
        const size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
        block.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, rounded)));
        if (!block) {
            platform::MutexLock lock(mutex_);
            --inUse_;
            return nullptr;
        }
    }
    uint8_t* raw = block.release();
    return std::shared_ptr<uint8_t>(
        raw, [pool = shared_from_this(), bytes](uint8_t* p) { pool->Give(p, bytes); });
}

void FrameBufferPool::Give(uint8_t* raw, size_t bytes) {
    Block block(raw);
    std::vector<FreeBlock> dropped;  // freed outside the lock
    platform::MutexLock lock(mutex_);
    --inUse_;
    free_.push_back(FreeBlock{std::move(block), bytes});
    freeBytes_ += static_cast<int64_t>(bytes);
    EnforceBudgetLocked(&dropped);
    lock.unlock();
}

void FrameBufferPool::EnforceBudgetLocked(std::vector<FreeBlock>* dropped) {
    // The oldest free blocks go first.
    size_t drop = 0;
    // With a budget of 100 and free blocks of 40, 40 and 40, one goes and 80 bytes stay. A
    // returned block larger than the whole budget empties the list, itself included.
    while (drop < free_.size() && freeBytes_ > budget_) {
        freeBytes_ -= static_cast<int64_t>(free_[drop].bytes);
        ++drop;
    }
    if (drop == 0) return;
    for (size_t i = 0; i < drop; ++i) dropped->push_back(std::move(free_[i]));
    free_.erase(free_.begin(), free_.begin() + static_cast<std::ptrdiff_t>(drop));
}

void FrameBufferPool::SetBudget(int64_t budgetBytes) {
    std::vector<FreeBlock> dropped;
    platform::MutexLock lock(mutex_);
    budget_ = budgetBytes > 0 ? budgetBytes : kDefaultBudgetBytes;
    EnforceBudgetLocked(&dropped);
    lock.unlock();
}

int64_t FrameBufferPool::budget() const {
    platform::MutexLock lock(mutex_);
    return budget_;
}

void FrameBufferPool::Trim() {
    std::vector<FreeBlock> dropped;
    platform::MutexLock lock(mutex_);
    // The blocks are freed when `dropped` goes out of scope, after the unlock.
    dropped.swap(free_);
    freeBytes_ = 0;
    lock.unlock();
}

size_t FrameBufferPool::freeBlocks() const {
    platform::MutexLock lock(mutex_);
    return free_.size();
}

int64_t FrameBufferPool::freeBytes() const {
    platform::MutexLock lock(mutex_);
    return freeBytes_;
}

size_t FrameBufferPool::peakInUse() const {
    platform::MutexLock lock(mutex_);
    return peakInUse_;
}

uint64_t FrameBufferPool::allocations() const {
    platform::MutexLock lock(mutex_);
    return allocations_;
}

}  // namespace zerivo::nerbo
