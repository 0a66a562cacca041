#pragma once
// VideoLayoutInfo: a source's place in the recorded output. Size and centre are fractions of the
// display size; layoutWidth/layoutHeight are that size in pixels. Render mode 2 at start.
// A value: copies carry the action id; operator== compares size and centre within 0.0001 and
// the other fields exactly, never the action id.
// Thread contract: not locked; copied into and out of its controller.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/model/ActionSource.h"
#include "renderer/options/VideoLayoutOption.h"

namespace zerivo::nerbo::media_source {

class VideoLayoutInfo : public ActionSource {
  public:
    AVBASE_RTTI_CLASS_ID(VideoLayoutInfo)

    VideoLayoutInfo() = default;
    VideoLayoutInfo(const VideoLayoutInfo& other);
    VideoLayoutInfo& operator=(const VideoLayoutInfo& other);
    bool operator==(const VideoLayoutInfo& other) const;

    void* RTTI_CastTo(uint64_t clsId) override;
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;

    uint32_t layoutWidth() const;
    uint32_t layoutHeight() const;

    std::array<float, 2> size{0.0f, 0.0f};
    std::array<float, 2> center{0.0f, 0.0f};
    int32_t zPosition = 0;
    uint32_t renderMode = 2;
    uint32_t displayWidth = 0;
    uint32_t displayHeight = 0;
};

// True when the option is present and a layout option (tag 61).
bool IsVideoLayoutOption(const std::shared_ptr<Option>& option);

}  // namespace zerivo::nerbo::media_source
