#include "engine/tools/transcode/PictureGate.h"

#include <algorithm>
#include <limits>

namespace Ob {

void PictureGate::Reset(const ExcludeTimeline* timeline, int64_t window_start, int64_t window_end,
                        int32_t fps) {
    timeline_ = timeline;
    start_ = window_start;
    end_ = window_end;
    step_ = 1000000.0 / static_cast<double>(std::max(fps, 1));
    expected_ = std::numeric_limits<double>::lowest();
}

PictureGate::Verdict PictureGate::Decide(int64_t pts, int64_t duration, PictureTimes* out) {
    if (pts >= end_ || pts + duration <= start_) return Verdict::kOutsideWindow;
    const int64_t source_pts = pts;
    bool straddles_start = false;
    if (pts < start_) {
        duration = pts + duration - start_;
        pts = start_;
        straddles_start = true;
    } else if (pts + duration >= end_) {
        duration = end_ - pts;
    }
    const ExcludeOffset ex = timeline_->GetExcludeOffset(pts);
    if (!ex.keep) return Verdict::kExcluded;
    const int64_t out_pts = pts - start_ - ex.offset;
    if (!straddles_start && static_cast<double>(out_pts) < expected_ - 1000.0)
        return Verdict::kFrameRate;
    // The picture's own time counts, not its clamped start: a picture straddling the window start
    // must not push the next one out.
    const auto rate_time = static_cast<double>(source_pts - start_ - ex.offset);
    // On pace: the next one a step later. Behind (the first picture, or after a gap): from here.
    expected_ = rate_time > expected_ + step_ ? rate_time + step_ : expected_ + step_;
    out->pts = out_pts;
    out->duration = std::max<int64_t>(duration, 1);
    return Verdict::kKeep;
}

}  // namespace Ob
