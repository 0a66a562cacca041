#pragma once
// VideoMirrorInfo: mirrors a source; direction 0 swaps left and right, any other value top and
// bottom. A value: copies carry the action id; operator== compares the direction only.
// Thread contract: not locked; copied into and out of its controller.

#include <cstdint>
#include <memory>

#include "engine/model/ActionSource.h"
#include "renderer/options/MirrorOption.h"

namespace zerivo::nerbo::media_source {

class VideoMirrorInfo : public ActionSource {
  public:
    AVBASE_RTTI_CLASS_ID(VideoMirrorInfo)

    VideoMirrorInfo() = default;
    explicit VideoMirrorInfo(uint32_t direction) : mirrorDirection(direction) {}
    VideoMirrorInfo(const VideoMirrorInfo& other);
    VideoMirrorInfo& operator=(const VideoMirrorInfo& other);
    bool operator==(const VideoMirrorInfo& other) const {
        return mirrorDirection == other.mirrorDirection;
    }

    void* RTTI_CastTo(uint64_t clsId) override;
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;

    uint32_t mirrorDirection = 0;
};

// True when the option is present and a mirror option (tag 52).
bool IsMirrorOption(const std::shared_ptr<Option>& option);

}  // namespace zerivo::nerbo::media_source
