#pragma once
// GifStickerInfo: an animated sticker drawn from a sticker package folder (resourcePath). A
// package of type 1 is a face sticker, which follows face points. updateOption reuses the
// action's GifOption (tag 14) in place or makes one, fills placement and time window (one day
// for a face sticker or a duration of 0) and replaces the frame lists with the package's, then
// records it. The package is parsed once per path; a failed parse logs and keeps the old cache.
// Thread contract: not locked; the sticker manager guards it.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/model/StickerInfo.h"
#include "engine/tools/PasterConfig.h"

namespace zerivo::nerbo {

class GifStickerInfo : public StickerInfo {
  public:
    AVBASE_RTTI_CLASS_ID(GifStickerInfo)

    void* RTTI_CastTo(uint64_t clsId) override;
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;
    std::shared_ptr<PasterConfig> parse();
    // StickerInfo's test plus mirror and duration (start, face flag, display size not compared).
    bool isEqual(const GifStickerInfo& other) const;
    bool operator==(const GifStickerInfo& other) const { return isEqual(other); }

    bool faceSticker = false;
    bool mirror = false;
    int64_t startTime = 0;  // microseconds
    int64_t duration = 0;   // microseconds, 0: without end
    float displayWidth = 0, displayHeight = 0;

  private:
    std::string parsedPath_;
    std::shared_ptr<PasterConfig> package_;
};

}  // namespace zerivo::nerbo
