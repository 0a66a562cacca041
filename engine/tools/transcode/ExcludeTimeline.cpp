/*
 * Setup turns the clip list into sorted, separate stretches with a running sum of excluded time
 * before each, so that GetExcludeOffset needs just one binary search per input time.
 */
#include "engine/tools/transcode/ExcludeTimeline.h"

#include <algorithm>

namespace Ob {

// Clips (10, 20), (15, 30), (40, 50) in window 0 to 100 merge to (10, 30), (40, 50), with before_
// {0, 20} and total_ 30.
void ExcludeTimeline::Setup(const std::vector<Clip>& clips, int64_t window_start,
                            int64_t window_end) {
    start_ = window_start;
    merged_.clear();
    before_.clear();
    total_ = 0;
    std::vector<Clip> sorted;
    for (const Clip& c : clips) {
        if (c.second < c.first) continue;
        // Clipped to the window: a clip outside it removes nothing from the output.
        const int64_t a = std::max(c.first, window_start);
        const int64_t b = std::min(c.second, window_end);
        if (a > b || a >= window_end) continue;
        sorted.emplace_back(a, b);
    }
    // Sorted by start, a clip can only join the last merged stretch.
    std::sort(sorted.begin(), sorted.end());
    for (const Clip& c : sorted) {
        // Closed stretches: touching clips join.
        if (!merged_.empty() && c.first <= merged_.back().second) {
            merged_.back().second = std::max(merged_.back().second, c.second);
        } else {
            merged_.push_back(c);
        }
    }
    for (const Clip& c : merged_) {
        before_.push_back(total_);
        total_ += c.second - c.first;
    }
}

ExcludeOffset ExcludeTimeline::GetExcludeOffset(int64_t pts) const {
    // The last merged clip that starts at or before pts.
    auto it = std::upper_bound(merged_.begin(), merged_.end(), pts,
                               [](int64_t t, const Clip& c) { return t < c.first; });
    if (it == merged_.begin()) return {};
    const size_t i = static_cast<size_t>(it - merged_.begin()) - 1;
    const Clip& c = merged_[i];
    // Both ends count as inside. With the clips above, 45 gives offset 25 and is dropped, while 35
    // gives 20 and is kept.
    if (pts <= c.second) return {before_[i] + (pts - c.first), false};
    return {before_[i] + (c.second - c.first), true};
}

}  // namespace Ob
