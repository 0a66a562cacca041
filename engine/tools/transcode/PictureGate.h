#pragma once
// PictureGate: decides for each decoded picture of a transcode whether it is kept and at what
// output time and duration. A picture ending at or before the window start, or starting at or
// after its end, is dropped; one straddling the start begins at the start; one straddling the end
// is cut to it; one inside an excluded clip is dropped; the others but the first pass the
// frame-rate reduction,
// which keeps a picture when its output time has reached the next expected time (less 1 ms) and
// then expects the next one 1/fps later (30 pictures a second at 25 keep 25); after a gap the pace
// starts again from the picture's own time. The expected time runs on the output time line, so
// the gap of an excluded clip lets no burst of pictures through.
// Thread contract: a plain object used by one thread at a time (the decoder callback's, under the
// transcoder's decode mutex).

#include <cstdint>

#include "engine/tools/transcode/ExcludeTimeline.h"

namespace Ob {

struct PictureTimes {
    int64_t pts = 0;       // output time
    int64_t duration = 0;  // at least 1
};

class PictureGate {
  public:
    enum class Verdict { kKeep, kOutsideWindow, kExcluded, kFrameRate };

    // The timeline must outlive the gate. fps below 1 is taken as 1.
    void Reset(const ExcludeTimeline* timeline, int64_t window_start, int64_t window_end,
               int32_t fps);
    Verdict Decide(int64_t pts, int64_t duration, PictureTimes* out);
    // The next expected output time; the lowest double before the first picture.
    double expected() const { return expected_; }

  private:
    const ExcludeTimeline* timeline_ = nullptr;
    int64_t start_ = 0;
    int64_t end_ = 0;
    double step_ = 40000.0;
    double expected_ = 0.0;
};

}  // namespace Ob
