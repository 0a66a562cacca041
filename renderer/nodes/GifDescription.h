#pragma once
// GifDescription: what a GifNode plays. Frame paths are the files; the frame order indexes them
// and frame times (microseconds, one per entry of the order) say when each entry begins. Up to
// three segments split the frames into spans that stretch or squeeze to the node's duration
// (begin, end, shrink byte, minimum and maximum play time; a maximum of 0 is no cap). With a
// prefetch count above 0 frames come through the engine's image cache, that many ahead. Placement:
// centre (0..1, top-left origin), size, rotation (radians), mirror byte; frame-step mode advances
// one 40 ms step per update instead of following the presentation time.
// Plain value; thread contract: none of its own.

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/rhi/Vector.h"

namespace tolm {

struct GifSegmentRecord {
    int64_t begin = 0;
    int64_t end = 0;
    uint8_t shrink = 0;
    int64_t minimum = 0;
    int64_t maximum = 0;
};

struct GifDescription {
    int64_t start = 0;
    int64_t duration = 0;
    int32_t prefetchCount = 0;
    int64_t stretchThreshold = 0;
    std::vector<std::string> framePaths;
    std::vector<int32_t> frameOrder;
    std::vector<int64_t> frameTimes;
    std::vector<GifSegmentRecord> segments;
    Vec2 center{0.5f, 0.5f};
    Vec2 size{1, 1};
    float rotation = 0;
    uint8_t mirror = 0;
    uint8_t frameStepMode = 0;
    Vec2 viewportSize;
};

}  // namespace tolm
