#pragma once
// One time section of an animated package (seconds): its range, whether it may shrink, and the
// shortest and longest it may last. A plain value the renderers read.

namespace zanfo {

struct ZanfoEffectPasterTimeItem {
    double beginTime = 0.0;
    double endTime = 0.0;
    bool shrink = false;
    double minTime = 0.0;
    double maxTime = 0.0;

    bool operator==(const ZanfoEffectPasterTimeItem&) const = default;
};

}  // namespace zanfo
