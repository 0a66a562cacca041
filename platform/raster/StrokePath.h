#pragma once
// StrokePath: a path of subpaths, each a start point followed by straight and cubic segments, in
// any unit with y downward (the drawing's points). A MoveTo starts a new subpath; a subpath that
// ends without a segment draws nothing. Only finite points are taken: a non-finite one is refused
// (false) and the path stays as it was.
//
// Not thread-safe: one thread at a time; share a finished path read-only.

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/Geometry.h"

namespace platform::raster {

class StrokePath {
  public:
    enum class Verb { kMove, kLine, kCubic };

    bool MoveTo(Point to);
    // Without a current point (nothing was moved to yet) the segment starts a subpath at `to`.
    bool LineTo(Point to);
    bool CubicTo(Point control1, Point control2, Point to);

    bool empty() const { return verbs_.empty(); }
    // The end of the last verb; none for an empty path.
    std::optional<Point> CurrentPoint() const;
    // Verbs in order; each takes 1 (move, line) or 3 (cubic) points from points().
    const std::vector<Verb>& verbs() const { return verbs_; }
    const std::vector<Point>& points() const { return points_; }
    size_t SegmentCount() const { return segments_; }

  private:
    std::vector<Verb> verbs_;
    std::vector<Point> points_;
    size_t segments_ = 0;
};

}  // namespace platform::raster
