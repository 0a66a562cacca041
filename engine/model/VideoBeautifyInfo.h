#pragma once
// VideoBeautifyInfo: the beauty level of a source's preview. updateOption reuses the action's
// BeautyOption (tag 28) in place or makes a new one, sets the size and level and records it.
// Copies keep the action id. Thread contract: not locked; used on the update pass's thread.

#include <cstdint>

#include "engine/model/ActionSource.h"

namespace zerivo::nerbo {

class VideoBeautifyInfo : public ActionSource {
  public:
    AVBASE_RTTI_CLASS_ID(VideoBeautifyInfo)

    VideoBeautifyInfo() = default;
    explicit VideoBeautifyInfo(uint32_t level) : level(level) {}
    VideoBeautifyInfo(const VideoBeautifyInfo& other);
    VideoBeautifyInfo& operator=(const VideoBeautifyInfo& other);

    void* RTTI_CastTo(uint64_t clsId) override;
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;
    bool operator==(const VideoBeautifyInfo& other) const { return level == other.level; }

    uint32_t level = 0;  // the node takes 0 to 100
};

}  // namespace zerivo::nerbo
