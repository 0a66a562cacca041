/*
 * Stores a drawn line as fractions of its display and converts to and from display coordinates on
 * demand. addPoint and setLineWidth divide by the display size current at the call, while points
 * and lineWidth multiply by the one current at the read.
 */
#include "api/edit/objects/ZanfoICanvasLineData.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log/UmbLog.h"
#include "platform/MainScreen.h"

namespace zanfo {
namespace {

constexpr const char* kCanvasLineTag = "ZanfoICanvasLineData";

}  // namespace

ZanfoICanvasLineData::ZanfoICanvasLineData() {
    const platform::ScreenSize screen = platform::MainScreenSize();
    displaySize_ = {screen.width, screen.height};
}

// Returns a string literal the caller must not free, or null for a usable line. The count is
// checked first, which bounds the loop over the points.
const char* ZanfoICanvasLineData::invalidReason() const {
    if (normalizedPoints_.size() > kMaxPoints) return "more points than a line may hold";
    if (!std::isfinite(normalizedLineWidth_)) return "a width that is not finite";
    if (!std::isfinite(shadowWidth_)) return "a shadow width that is not finite";
    for (const ZanfoPoint& p : normalizedPoints_)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return "a point that is not finite";
    return nullptr;
}

void ZanfoICanvasLineData::addPoint(const ZanfoPoint& point) {
    // Written as negated comparisons so that a NaN side is also turned away here, without a log
    // line.
    if (!(displaySize_.width > 0.0) || !(displaySize_.height > 0.0)) return;
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(displaySize_.width) ||
        !std::isfinite(displaySize_.height)) {
        UMB_LOGW(kCanvasLineTag, "point (%g, %g) on display %g x %g not added", point.x, point.y,
                 displaySize_.width, displaySize_.height);
        return;
    }
    // On a 1080 x 1920 display, (540, 480) is stored as (0.5, 0.25).
    normalizedPoints_.push_back({point.x / displaySize_.width, point.y / displaySize_.height});
}

std::vector<ZanfoPoint> ZanfoICanvasLineData::points() const {
    std::vector<ZanfoPoint> points;
    points.reserve(normalizedPoints_.size());
    for (const ZanfoPoint& p : normalizedPoints_)
        points.push_back({p.x * displaySize_.width, p.y * displaySize_.height});
    return points;
}

void ZanfoICanvasLineData::setLineWidth(double width) {
    const double s = scale();
    // A width of 54 on a 1080 x 1920 display is stored as 0.05 and reads as 27 once the smaller
    // side is 540. The test avoids dividing by zero.
    normalizedLineWidth_ = s > 0.0 ? width / s : width;
}

double ZanfoICanvasLineData::scale() const {
    return std::min(displaySize_.width, displaySize_.height);
}

}  // namespace zanfo
