#pragma once
// The render options of stickers: GifOption (tag 14) for an animated sticker's frames and
// placement, ImageBufferOption (tag 16) for an image sticker drawn from its own copy of the
// pixels, ImageFileOption (tag 17) for one drawn from a file. Placement is in normalised display
// coordinates. Ownership and thread contract as Option.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfGifSticker = 14;
inline constexpr int32_t kTagOfImageBuffer = 16;
inline constexpr int32_t kTagOfImageFile = 17;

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

class ImageStickerOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(ImageStickerOption)
    explicit ImageStickerOption(int32_t tag) : Option(tag) {}
    ~ImageStickerOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    uint64_t value0 = 0;
    uint64_t value1 = 0;
    uint8_t actionsEnabled = 1;
    float centerX = 0, centerY = 0, stickerWidth = 0, stickerHeight = 0, rotation = 0;
    uint8_t pixelFlag = 1;
    uint32_t unused = 0;
};

// Holds its own copy of the pixels: rows of 4 x width bytes (RGBA).
class ImageBufferOption : public ImageStickerOption {
  public:
    AVBASE_RTTI_CLASS_ID(ImageBufferOption)
    ImageBufferOption() : ImageStickerOption(kTagOfImageBuffer) {}
    ~ImageBufferOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    std::vector<uint8_t> pixels;
    uint32_t pixelWidth = 0;
    uint32_t pixelHeight = 0;
    uint32_t bytesPerRow = 0;
};

class ImageFileOption : public ImageStickerOption {
  public:
    AVBASE_RTTI_CLASS_ID(ImageFileOption)
    ImageFileOption() : ImageStickerOption(kTagOfImageFile) {}
    ~ImageFileOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    std::string path;
};

}  // namespace zerivo::nerbo
