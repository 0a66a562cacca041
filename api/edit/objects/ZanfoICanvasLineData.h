#pragma once
// One drawn line of the doodle canvas, kept relative to the display it was drawn on: its points
// divided by the display size (x by width, y by height) and its width divided by the display's
// smaller side (scale). A new line takes the main screen's size (platform/MainScreen.h) as its
// display. Changing displaySize moves the line to another view size: the stored values stay and
// the read ones (points, lineWidth) follow.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <cstddef>
#include <optional>
#include <vector>

#include "api/edit/objects/ZanfoGeometry.h"
#include "platform/PlatformColor.h"

namespace zanfo {

class ZanfoICanvasLineData {
  public:
    // The most points a line may hold to be drawn again or recorded (a live stroke is not held to
    // it, its data is).
    static constexpr size_t kMaxPoints = 100000;

    ZanfoICanvasLineData();

    // Why the line cannot be drawn again or recorded: more than kMaxPoints points, a point, width
    // or shadow width that is not finite. None for a line that can.
    const char* invalidReason() const;

    const std::vector<ZanfoPoint>& normalizedPoints() const { return normalizedPoints_; }
    void setNormalizedPoints(std::vector<ZanfoPoint> points) {
        normalizedPoints_ = std::move(points);
    }
    // Appends the point unchanged.
    void addNormalizedPoint(const ZanfoPoint& point) { normalizedPoints_.push_back(point); }
    // Appends the display point divided by the display size; nothing while the display has no
    // area, and nothing (logged) for a point or display size that is not finite.
    void addPoint(const ZanfoPoint& point);
    // The points in display coordinates: a new list.
    std::vector<ZanfoPoint> points() const;

    double normalizedLineWidth() const { return normalizedLineWidth_; }
    void setNormalizedLineWidth(double width) { normalizedLineWidth_ = width; }
    // normalizedLineWidth times scale; the setter divides by scale, or stores the value as it is
    // while scale is 0 or less.
    double lineWidth() const { return normalizedLineWidth_ * scale(); }
    void setLineWidth(double width);
    // The smaller side of the display.
    double scale() const;

    const ZanfoSize& displaySize() const { return displaySize_; }
    void setDisplaySize(const ZanfoSize& size) { displaySize_ = size; }
    const std::optional<platform::PlatformColor>& lineColor() const { return lineColor_; }
    void setLineColor(std::optional<platform::PlatformColor> color) {
        lineColor_ = std::move(color);
    }
    const std::optional<platform::PlatformColor>& shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<platform::PlatformColor> color) {
        shadowColor_ = std::move(color);
    }
    // Display points, not normalized.
    double shadowWidth() const { return shadowWidth_; }
    void setShadowWidth(double width) { shadowWidth_ = width; }

  private:
    std::vector<ZanfoPoint> normalizedPoints_;
    double normalizedLineWidth_ = 0.0;
    ZanfoSize displaySize_;
    std::optional<platform::PlatformColor> lineColor_;
    std::optional<platform::PlatformColor> shadowColor_;
    double shadowWidth_ = 0.0;
};

}  // namespace zanfo
