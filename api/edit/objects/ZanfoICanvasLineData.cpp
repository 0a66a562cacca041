#include "api/edit/objects/ZanfoICanvasLineData.h"

#include <algorithm>

#include "platform/MainScreen.h"

namespace zanfo {

ZanfoICanvasLineData::ZanfoICanvasLineData() {
    const platform::ScreenSize screen = platform::MainScreenSize();
    displaySize_ = {screen.width, screen.height};
}

void ZanfoICanvasLineData::addPoint(const ZanfoPoint& point) {
    if (!(displaySize_.width > 0.0) || !(displaySize_.height > 0.0)) return;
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
    normalizedLineWidth_ = s > 0.0 ? width / s : width;
}

double ZanfoICanvasLineData::scale() const {
    return std::min(displaySize_.width, displaySize_.height);
}

}  // namespace zanfo
