#pragma once
// PocReorderCache: puts pictures that arrive in decoding order into display order by their
// relative picture order counts. A picture leaves when its count is the one expected next
// (the previous count plus the step: 2 for H.264, 1 for HEVC, or 1 once an H.264 stream shows
// count 1); a count of 0 starts a new sequence and first releases everything held; when nine
// pictures are held the smallest leaves anyway (with a warning). Empty placeholders stand for
// pictures that were decoded but not shown, so the expected count moves past them; they are
// handed to the deliver function as null frames.
// Thread contract: none of its own; the hardware decoder calls it under its reorder mutex.

#include <cstdint>
#include <functional>
#include <map>

#include "engine/core/media/RefCounted.h"
#include "engine/core/media/VideoFrame.h"

namespace zerivo::nerbo {

class PocReorderCache {
  public:
    static constexpr size_t kMaxHeldFrames = 9;

    using Deliver = std::function<void(const RefPtr<VideoFrame>&)>;

    explicit PocReorderCache(int64_t step = 2) : step_(step) {}

    // Starts over with an empty cache, no expected count and this step.
    void Reset(int64_t step);
    // One picture (or a null placeholder) with its relative count; delivers what may leave.
    // A second entry with a count already held is dropped.
    void Push(const RefPtr<VideoFrame>& frame, int64_t poc, const Deliver& deliver);
    // Delivers every held entry in ascending count order and empties the cache.
    void DeliverAll(const Deliver& deliver);
    // Empties the cache without delivering.
    void Clear();

    int64_t expected() const { return expected_; }
    int64_t step() const { return step_; }
    size_t size() const { return cache_.size(); }

  private:
    std::map<int64_t, RefPtr<VideoFrame>> cache_;
    int64_t expected_ = 0;
    int64_t step_;
};

}  // namespace zerivo::nerbo
