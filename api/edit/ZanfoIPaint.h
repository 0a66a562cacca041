#pragma once
// ZanfoIPaint: the pen of the paint canvas, used for its next stroke: line colour (white by
// default), line width in view points (10), shadow colour (none) and shadow blur radius in view
// points (0).
//
// Not thread-safe: one thread at a time (the main queue). Held by std::shared_ptr; the canvas
// keeps its current pen and changes it when it redraws lines from data.

#include <memory>
#include <optional>

#include "platform/PlatformColor.h"

namespace zanfo {

class ZanfoIPaint {
  public:
    ZanfoIPaint();
    static std::shared_ptr<ZanfoIPaint> init();
    // The defaults, then the width and colour given.
    static std::shared_ptr<ZanfoIPaint> initWithLineWidth(
        double lineWidth, std::optional<platform::PlatformColor> lineColor);

    const std::optional<platform::PlatformColor>& lineColor() const { return lineColor_; }
    void setLineColor(std::optional<platform::PlatformColor> color) {
        lineColor_ = std::move(color);
    }
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width) { lineWidth_ = width; }
    const std::optional<platform::PlatformColor>& shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<platform::PlatformColor> color) {
        shadowColor_ = std::move(color);
    }
    double shadowWidth() const { return shadowWidth_; }
    void setShadowWidth(double width) { shadowWidth_ = width; }

  private:
    std::optional<platform::PlatformColor> lineColor_;
    double lineWidth_ = 10.0;
    std::optional<platform::PlatformColor> shadowColor_;
    double shadowWidth_ = 0.0;
};

}  // namespace zanfo
