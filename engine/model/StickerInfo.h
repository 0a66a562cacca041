#pragma once
// StickerInfo: one sticker over a video, in normalised display coordinates (0..1, origin top
// left): the application's id (the sticker manager's key), the resource (image file or sticker
// package folder), centre, size and rotation. The kinds build the option.
// Thread contract: not locked; the sticker manager guards the records it holds.

#include <cstdint>
#include <string>

#include "engine/model/ActionSource.h"

namespace zerivo::nerbo {

class StickerInfo : public ActionSource {
  public:
    AVBASE_RTTI_CLASS_ID(StickerInfo)

    void* RTTI_CastTo(uint64_t clsId) override;
    // Same id, resource, centre, size and rotation (floats by ==, so NaN never equals).
    bool isEqual(const StickerInfo& other) const;
    bool operator==(const StickerInfo& other) const { return isEqual(other); }

    uint64_t stickerId = 0;
    std::string resourcePath;
    float centerX = 0, centerY = 0;
    float width = 0, height = 0;
    float rotation = 0;
};

}  // namespace zerivo::nerbo
