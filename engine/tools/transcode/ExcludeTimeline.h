#pragma once
// ExcludeTimeline: the kept window of a transcode less its excluded clips, and the mapping of
// input times onto the output time line. Clips come in any order and may nest, overlap, touch or
// lie outside the window: they are merged into a union of closed stretches clipped to the window,
// so that an input time inside a clip is dropped and every kept time maps to
//   output = input - window start - (excluded time between the window start and the input time),
// which rises strictly with the input time.
// Thread contract: a plain value, set up once by Init and then only read.

#include <cstdint>
#include <utility>
#include <vector>

namespace Ob {

struct ExcludeOffset {
    int64_t offset = 0;  // excluded time before the input time, inside the window
    bool keep = true;    // false: the input time lies inside an excluded clip
};

class ExcludeTimeline {
  public:
    using Clip = std::pair<int64_t, int64_t>;

    // Clips with an end before their start are ignored. The window is [start, end).
    void Setup(const std::vector<Clip>& clips, int64_t window_start, int64_t window_end);

    ExcludeOffset GetExcludeOffset(int64_t pts) const;
    // Excluded time inside the window (GetStartPts of the transcoder).
    int64_t TotalExcluded() const { return total_; }
    // Output time of a kept input time.
    int64_t ToOutput(int64_t pts) const { return pts - start_ - GetExcludeOffset(pts).offset; }
    const std::vector<Clip>& Merged() const { return merged_; }

  private:
    std::vector<Clip> merged_;     // sorted, disjoint, inside [start_, end_]
    std::vector<int64_t> before_;  // excluded time before each merged clip
    int64_t start_ = 0;
    int64_t total_ = 0;
};

}  // namespace Ob
