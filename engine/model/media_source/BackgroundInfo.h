#pragma once
// BackgroundInfo: the recorder's background, a colour (ARGB, only RGB used) and/or an RGBA
// image of imageWidth x imageHeight pixels, 4 bytes each, rows imageStride bytes apart (0 means
// imageWidth x 4). enabled() when it has either. updateOption hands the renderer tightly packed
// rows: padded rows are packed into a copy; an image whose buffer is shorter than its rows need
// is left out (colour only), with an error line.
// A value: copies carry the action id and share the pixels.
// Thread contract: not locked; owned by the recorder's settings.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/ActionSource.h"
#include "renderer/options/BackgroundOption.h"

namespace zerivo::nerbo::media_source {

class BackgroundInfo : public ActionSource {
  public:
    AVBASE_RTTI_CLASS_ID(BackgroundInfo)

    BackgroundInfo() = default;
    BackgroundInfo(const BackgroundInfo& other);
    BackgroundInfo& operator=(const BackgroundInfo& other);

    void* RTTI_CastTo(uint64_t clsId) override;
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;

    bool enabled() const { return hasColor || imagePixels != nullptr; }

    uint32_t renderMode = 2;
    uint32_t color = 0;  // ARGB
    bool hasColor = false;
    std::shared_ptr<const std::vector<uint8_t>> imagePixels;
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    uint32_t imageStride = 0;  // bytes per row; 0 means imageWidth * 4

  private:
    // The image as tightly packed rows; null when there is none or its buffer is too short.
    std::shared_ptr<const std::vector<uint8_t>> packedPixels() const;
};

// True when the option is present and a background option (tag 4).
bool IsBackgroundOption(const std::shared_ptr<Option>& option);

}  // namespace zerivo::nerbo::media_source
