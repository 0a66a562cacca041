#pragma once
// One frame of an animated package: when it starts (seconds from the start of the animation),
// its picture number and the picture file. A plain value the renderers read.

#include <cstdint>
#include <optional>
#include <string>

namespace zanfo {

struct ZanfoEffectPasterFrameItem {
    double time = 0.0;
    int32_t pic = 0;
    std::optional<std::string> picPath;

    bool operator==(const ZanfoEffectPasterFrameItem&) const = default;
};

}  // namespace zanfo
