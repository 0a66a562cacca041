#pragma once
// ZanfoShapeLayer: the layer of one paint stroke, in place of the platform's shape layer: a path
// in its view's points stroked with round caps and round joins (the only kind the canvas draws),
// no fill and no background, a stroke colour and width, and a shadow (colour, blur radius in
// points, offset, opacity). `index` is free for the application; the canvas does not use it.
//
// renderInContext draws the layer into premultiplied RGBA pixels at `scale` pixels per point:
// the shadow (when there is a shadow colour and an opacity above 0), then the stroke, each
// composited over what is there. A stroke without colour or with a width that is not above 0
// (or not finite) draws nothing.
//
// Not thread-safe: one thread at a time (the main queue). Held by std::shared_ptr; the path is
// shared with the canvas that is drawing it and read only here.

#include <cstdint>
#include <memory>
#include <optional>

#include "api/edit/objects/ZanfoGeometry.h"
#include "platform/PlatformColor.h"
#include "platform/raster/StrokePath.h"
#include "platform/raster/StrokeRasterizer.h"

namespace zanfo {

class ZanfoShapeLayer {
  public:
    ZanfoShapeLayer() = default;

    const std::shared_ptr<const platform::raster::StrokePath>& path() const { return path_; }
    void setPath(std::shared_ptr<const platform::raster::StrokePath> path) {
        path_ = std::move(path);
    }
    const std::optional<platform::PlatformColor>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<platform::PlatformColor> color) {
        strokeColor_ = std::move(color);
    }
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width) { lineWidth_ = width; }
    double miterLimit() const { return miterLimit_; }
    void setMiterLimit(double limit) { miterLimit_ = limit; }
    const std::optional<platform::PlatformColor>& shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<platform::PlatformColor> color) {
        shadowColor_ = std::move(color);
    }
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double radius) { shadowRadius_ = radius; }
    ZanfoSize shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(ZanfoSize offset) { shadowOffset_ = offset; }
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double opacity) { shadowOpacity_ = opacity; }
    int64_t index() const { return index_; }
    void setIndex(int64_t index) { index_ = index; }

    void renderInContext(platform::raster::StrokeRasterizer& rasterizer,
                         const platform::raster::PremultipliedTarget& target, double scale) const;

    // A colour as the rasteriser takes it: grey and RGB colours as they are, any other space as
    // opaque black.
    static platform::raster::StraightColor StraightColorOf(const platform::PlatformColor& color);

  private:
    std::shared_ptr<const platform::raster::StrokePath> path_;
    std::optional<platform::PlatformColor> strokeColor_;
    double lineWidth_ = 1.0;
    double miterLimit_ = 10.0;
    std::optional<platform::PlatformColor> shadowColor_;
    double shadowRadius_ = 3.0;
    ZanfoSize shadowOffset_{0.0, -3.0};
    double shadowOpacity_ = 0.0;
    int64_t index_ = 0;
};

}  // namespace zanfo
