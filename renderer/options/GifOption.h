#pragma once
// GifOption (tag 14): an animated sticker's frames and placement. The frame order indexes the
// frame paths; frame times (microseconds, one per entry of the order) are when each entry begins;
// up to three time sections stretch or squeeze the frames to the sticker's duration. Placement is
// a centre (0..1, top-left origin), a size, a rotation (radians) and a mirror byte.
// Ownership and thread contract as Option.

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

struct GifTimeSection {
    int64_t begin = 0;  // microseconds
    int64_t end = 0;
    uint8_t shrink = 0;
    int64_t minimum = 0;
    int64_t maximum = 0;
};

class GifOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(GifOption)
    GifOption() : Option(kTagOfGifSticker) {}
    ~GifOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    uint64_t stickerDuration = 0;  // carried along, not read by the node
    uint64_t stickerStart = 0;
    uint8_t actionsEnabled = 1;
    int32_t prefetchCount = 1;
    uint64_t stretchThreshold = 0;  // the package's cycle duration, microseconds
    std::vector<std::string> framePaths;
    std::vector<uint32_t> framePictures;
    std::vector<int64_t> frameTimes;
    std::vector<GifTimeSection> timeSections;
    float centerX = 0, centerY = 0, stickerWidth = 0, stickerHeight = 0, rotation = 0;
    uint8_t mirror = 0;
    uint8_t frameStepMode = 0;
    float viewportWidth = 0, viewportHeight = 0;
    uint32_t unused = 0;
};

}  // namespace zerivo::nerbo
