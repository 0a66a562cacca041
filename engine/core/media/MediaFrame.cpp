/*
 * Every constructor ends with a non-null block, because the MemoryBlock factories answer an empty
 * block instead of null and the last constructor replaces a null argument; the header's payload
 * accessors dereference it unchecked.
 */
#include "engine/core/media/MediaFrame.h"

#include <utility>

namespace zerivo::nerbo {

namespace {
constexpr uint32_t kPayloadSlack = 32;
}  // namespace

MediaFrame::MediaFrame(uint32_t size) : block_(MemoryBlock::Allocate(size, kPayloadSlack)) {}

MediaFrame::MediaFrame(const MediaFrame& timingSource, MallocBytes buffer, uint32_t size)
    : pts(timingSource.pts),
      dts(timingSource.dts),
      duration(timingSource.duration),
      stamp(timingSource.stamp),
      block_(MemoryBlock::Adopt(std::move(buffer), size)) {}

MediaFrame::MediaFrame(RefPtr<MemoryBlock> block)
    : block_(block ? std::move(block) : MemoryBlock::Empty()) {}

MediaFrame::~MediaFrame() = default;

void* MediaFrame::RTTI_CastTo(uint64_t clsId) {
    if (clsId == RTTI_GetClsId()) return static_cast<MediaFrame*>(this);
    // MediaBuffer follows RefCounted in the base list, so this can be a different address from the
    // one above.
    return MediaBuffer::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
