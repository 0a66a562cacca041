#pragma once
// BlockRecycler: gives one producer's MemoryBlocks buffers that come back to it when the blocks
// die, so that a stream of like-sized frames reuses a small fixed set of buffers instead of
// asking the heap for each (a heap serving many threads grows with whatever it served in
// between). Buffers share one capacity, the largest size asked so far plus kSlack bytes that
// readers may read into, rounded up; a smaller buffer coming back is freed, as are buffers beyond
// `max_kept` or beyond kMaxKeptBytes in all. Sizes over kMaxRecycledBytes get plain blocks (with
// the same slack).
//
// Ownership: held by std::shared_ptr; every block it gave keeps it alive, so a producer may go
// while its frames live on. Thread contract: Take and the blocks' release may run on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/media/MemoryBlock.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class BlockRecycler : public std::enable_shared_from_this<BlockRecycler> {
  public:
    static constexpr uint32_t kMaxRecycledBytes = 256u << 10;
    static constexpr size_t kMaxKeptBytes = size_t{1} << 20;
    // Bytes past every payload that stay inside the buffer (their contents are undefined).
    static constexpr uint32_t kSlack = 64;

    static std::shared_ptr<BlockRecycler> Create(size_t max_kept);
    explicit BlockRecycler(size_t max_kept);
    ~BlockRecycler();
    BlockRecycler(const BlockRecycler&) = delete;
    BlockRecycler& operator=(const BlockRecycler&) = delete;

    // A block of `size` payload bytes whose contents are undefined (the caller fills them).
    // Empty, with an error log, when memory cannot be had; empty for size 0.
    RefPtr<MemoryBlock> Take(uint32_t size);

    // Buffers waiting for the next Take.
    size_t kept() const;
    // The capacity new buffers get (0 before the first Take).
    uint32_t capacity() const;

  private:
    friend class MemoryBlock;
    // A dead block's buffer, of `capacity` bytes, comes back.
    void Give(uint8_t* bytes, uint32_t capacity);

    const size_t max_kept_;
    mutable platform::Mutex mutex_;
    std::vector<uint8_t*> free_ GUARDED_BY(mutex_);
    uint32_t capacity_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zerivo::nerbo
