/*
 * Copies the option field by field into a plain description, converting where the integer types or
 * the placement fields differ. It does not check the lists against each other.
 */
#include "renderer/nodes/GifDescriptionFromOption.h"

#include <algorithm>
#include <limits>

#include "renderer/options/GifOption.h"

namespace tolm {

GifDescription MakeGifDescription(const zerivo::nerbo::GifOption& option) {
    GifDescription d;
    d.start = option.start;
    d.duration = option.duration;
    d.prefetchCount = option.prefetchCount;
    // Capped before the cast: a larger value could turn negative, and every cycle length would
    // then reach the threshold.
    d.stretchThreshold = int64_t(
        std::min<uint64_t>(option.stretchThreshold, uint64_t(std::numeric_limits<int64_t>::max())));
    d.framePaths = option.framePaths;
    d.frameOrder.reserve(option.framePictures.size());
    for (uint32_t index : option.framePictures) {
        // An index such as 2147483648 becomes -1 instead of being skipped, so entry i of the order
        // still belongs to entry i of the frame times.
        d.frameOrder.push_back(
            index <= uint32_t(std::numeric_limits<int32_t>::max()) ? int32_t(index) : -1);
    }
    d.frameTimes = option.frameTimes;
    d.segments.reserve(option.timeSections.size());
    for (const zerivo::nerbo::GifTimeSection& section : option.timeSections) {
        d.segments.push_back(GifSegmentRecord{section.begin, section.end, section.shrink,
                                              section.minimum, section.maximum});
    }
    d.center = Vec2(option.centerX, option.centerY);
    d.size = Vec2(option.stickerWidth, option.stickerHeight);
    d.rotation = option.rotation;
    d.mirror = option.mirror;
    d.frameStepMode = option.frameStepMode;
    d.viewportSize = Vec2(option.viewportWidth, option.viewportHeight);
    return d;
}

}  // namespace tolm
