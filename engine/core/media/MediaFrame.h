#pragma once
// MediaFrame: the base of every picture, block of audio samples and encoded packet that moves
// between plugins: an intrusive reference count, timing in microseconds and one shared byte
// block holding the payload.
//
// Fields are plain: the producer fills pts, dts, duration and stamp (and the fields of the
// derived record) right after construction, before handing the frame on; receivers only read.
// The frame always has a block, possibly an empty one.
// Ownership: heap-only, held through RefPtr or a shared pointer made by ToShared (RefCounted.h);
// the frame holds one reference on its block, so a block shared by several frames lives as long
// as the last of them.
// Thread contract: counts are atomic and frames are handed between plugin queues by reference;
// a frame is not changed after it has been handed on. The per-frame mutex is for producers that
// need one; nothing in the engine takes it implicitly.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/media/MediaBuffer.h"
#include "engine/core/media/MemoryBlock.h"
#include "engine/core/media/RefCounted.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class MediaFrame : public RefCounted, public MediaBuffer {
  public:
    AVBASE_RTTI_CLASS_ID(MediaFrame)

    // A payload of `size` zeroed bytes followed by 32 zeroed bytes of slack in the same
    // allocation; an empty block for size 0. Timing 0.
    explicit MediaFrame(uint32_t size);
    // Timing (pts, dts, duration, stamp) copied from `timingSource`; the payload is `buffer`,
    // taken over (size and capacity `size`, freed with free).
    MediaFrame(const MediaFrame& timingSource, MallocBytes buffer, uint32_t size);
    // Shares `block` (an empty block for null). Timing 0.
    explicit MediaFrame(RefPtr<MemoryBlock> block);

    void* RTTI_CastTo(uint64_t clsId) override;

    // Microseconds; the stored duration unless the record computes its own.
    virtual int64_t GetDuration() const { return duration; }

    MemoryBlock& block() const { return *block_; }
    const RefPtr<MemoryBlock>& blockRef() const { return block_; }
    // The payload: block().payload() and block().size().
    uint8_t* payload() const { return block_->payload(); }
    uint32_t payloadSize() const { return block_->size(); }

    platform::Mutex& mutex() const { return mutex_; }

    int64_t pts = 0;       // presentation time, microseconds
    int64_t dts = 0;       // decode time, microseconds (packets)
    int64_t duration = 0;  // microseconds
    // The fourth value of the timing group, copied with the other three: the media pool stamps
    // its decode-task index here on packets, and decoders carry it over to their frames.
    int64_t stamp = 0;
    // Side items, released with the frame.
    std::vector<std::shared_ptr<const void>> sideData;

  protected:
    ~MediaFrame() override;

  private:
    RefPtr<MemoryBlock> block_;
    mutable platform::Mutex mutex_;
};

}  // namespace zerivo::nerbo
