#pragma once
// FrameBufferPool: reusable memory for decoded pictures. Acquire hands out a 64-byte aligned
// block of at least the asked size: a free block of exactly that size when there is one (its
// pages were touched by an earlier picture), else a new one. When the last holder drops a block
// it goes back to the free list, which keeps blocks as long as their bytes stay within the byte
// budget; blocks beyond it are freed. Blocks in use are never limited: a holder that keeps many
// pictures gets as many blocks as it keeps.
// Thread contract: every member may be called from any thread; blocks may be dropped on any
// thread, also after the owner has let go of the pool (each block keeps its pool alive).
// Ownership: shared (Create); blocks are shared pointers whose deleter returns them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace zerivo::nerbo {

class FrameBufferPool : public std::enable_shared_from_this<FrameBufferPool> {
  public:
    // Free bytes kept for reuse when the owner names no budget (about twenty 1080p pictures).
    static constexpr int64_t kDefaultBudgetBytes = int64_t{64} << 20;
    static constexpr size_t kAlignment = 64;

    // `budgetBytes` <= 0 selects kDefaultBudgetBytes.
    static std::shared_ptr<FrameBufferPool> Create(int64_t budgetBytes = 0);

    // A block of `bytes` (> 0); null when the memory cannot be had.
    std::shared_ptr<uint8_t> Acquire(size_t bytes);
    // Changes the budget (<= 0: the default); free blocks beyond it are freed at once.
    void SetBudget(int64_t budgetBytes);
    int64_t budget() const;
    // Frees every free block.
    void Trim();

    // Counters for tests and benches.
    size_t freeBlocks() const;
    int64_t freeBytes() const;
    uint64_t allocations() const;  // blocks newly allocated over the pool's life
    size_t peakInUse() const;      // the most blocks held at once

  private:
    struct Token {
        explicit Token() = default;
    };

  public:
    FrameBufferPool(Token, int64_t budgetBytes);  // through Create
    FrameBufferPool(const FrameBufferPool&) = delete;
    FrameBufferPool& operator=(const FrameBufferPool&) = delete;
    ~FrameBufferPool();

  private:
    struct AlignedFree {
        void operator()(uint8_t* p) const;
    };
    using Block = std::unique_ptr<uint8_t, AlignedFree>;
    struct FreeBlock {
        Block block;
        size_t bytes = 0;
    };

    void Give(uint8_t* block, size_t bytes);
    void EnforceBudgetLocked(std::vector<FreeBlock>* dropped) REQUIRES(mutex_);

    mutable platform::Mutex mutex_;
    int64_t budget_ GUARDED_BY(mutex_);
    int64_t freeBytes_ GUARDED_BY(mutex_) = 0;
    uint64_t allocations_ GUARDED_BY(mutex_) = 0;
    size_t inUse_ GUARDED_BY(mutex_) = 0;
    size_t peakInUse_ GUARDED_BY(mutex_) = 0;
    std::vector<FreeBlock> free_ GUARDED_BY(mutex_);  // most recently returned last
};

}  // namespace zerivo::nerbo
