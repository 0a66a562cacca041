/*
 * Appends each verb together with exactly the points it takes, since a reader finds a verb's
 * points only by counting through the verbs before it, and has a move open each path.
 */
#include "platform/raster/StrokePath.h"

#include <cmath>

namespace platform::raster {
namespace {

bool Finite(Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace

bool StrokePath::MoveTo(Point to) {
    if (!Finite(to)) return false;
    verbs_.push_back(Verb::kMove);
    points_.push_back(to);
    return true;
}

bool StrokePath::LineTo(Point to) {
    if (!Finite(to)) return false;
    if (verbs_.empty()) MoveTo(to);
    verbs_.push_back(Verb::kLine);
    points_.push_back(to);
    ++segments_;
    return true;
}

bool StrokePath::CubicTo(Point control1, Point control2, Point to) {
    if (!Finite(control1) || !Finite(control2) || !Finite(to)) return false;
    // A cubic with no subpath starts at its own first control point, so it sets off towards
    // `control2`.
    if (verbs_.empty()) MoveTo(control1);
    verbs_.push_back(Verb::kCubic);
    points_.push_back(control1);
    points_.push_back(control2);
    points_.push_back(to);
    ++segments_;
    return true;
}

std::optional<Point> StrokePath::CurrentPoint() const {
    if (points_.empty()) return std::nullopt;
    return points_.back();
}

}  // namespace platform::raster
