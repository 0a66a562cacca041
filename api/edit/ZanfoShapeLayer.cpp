/*
 * Paints one stroked path into a premultiplied pixel target. The path becomes a coverage map once;
 * a blurred, shifted copy of it makes the shadow, and the map itself is composited last so that
 * the stroke lies on top. The rasterizer and the target are lent by the caller.
 */
#include "api/edit/ZanfoShapeLayer.h"

#include <algorithm>
#include <cmath>

namespace zanfo {

platform::raster::StraightColor ZanfoShapeLayer::StraightColorOf(
    const platform::PlatformColor& color) {
    const std::vector<double>& c = color.components();
    switch (color.space()) {
        case platform::PlatformColor::Space::kGrey:
            // Grey {0.5, 1} becomes {0.5, 0.5, 0.5, 1}. Too few components for the space also end
            // in opaque black.
            if (c.size() >= 2) return {c[0], c[0], c[0], c[1]};
            break;
        case platform::PlatformColor::Space::kRGB:
            if (c.size() >= 4) return {c[0], c[1], c[2], c[3]};
            break;
        case platform::PlatformColor::Space::kOther:
            break;
    }
    return {0.0, 0.0, 0.0, 1.0};
}

void ZanfoShapeLayer::renderInContext(platform::raster::StrokeRasterizer& rasterizer,
                                      const platform::raster::PremultipliedTarget& target,
                                      double scale) const {
    using platform::raster::CoverageMap;
    using platform::raster::StrokeRasterizer;
    if (!path_ || path_->SegmentCount() == 0 || !strokeColor_) return;
    if (!std::isfinite(lineWidth_) || !(lineWidth_ > 0.0)) return;
    CoverageMap stroke;
    if (!rasterizer.Stroke(*path_, lineWidth_, scale, target.width, target.height, &stroke)) return;
    if (shadowColor_ && shadowOpacity_ > 0.0 && std::isfinite(shadowOpacity_)) {
        // The stroke's own coverage, spread and moved by the offset (y down in the view).
        CoverageMap shadow =
            StrokeRasterizer::Blur(stroke, shadowRadius_ * scale, target.width, target.height);
        // The shift is in whole pixels: a height of -3 at scale 2 moves the shadow up by 6. The
        // clamp keeps the rounded value within int, and an offset that is not finite leaves the
        // shadow unshifted.
        if (std::isfinite(shadowOffset_.width) && std::isfinite(shadowOffset_.height)) {
            shadow.left +=
                static_cast<int>(std::lround(std::clamp(shadowOffset_.width * scale, -1e6, 1e6)));
            shadow.top +=
                static_cast<int>(std::lround(std::clamp(shadowOffset_.height * scale, -1e6, 1e6)));
        }
        platform::raster::StraightColor color = StraightColorOf(*shadowColor_);
        // Opacity multiplies the colour's own alpha: 0.5 x 0.4 = 0.2.
        color.alpha *= std::min(1.0, shadowOpacity_);
        StrokeRasterizer::CompositeOver(shadow, color, target);
    }
    StrokeRasterizer::CompositeOver(stroke, StraightColorOf(*strokeColor_), target);
}

}  // namespace zanfo
