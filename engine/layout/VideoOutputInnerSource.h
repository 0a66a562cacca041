#pragma once
// VideoOutputInnerSource: the group (type 0, plain option of tag 1 sized to the output) that holds
// the multi-source recorded picture: the background, the sources by z-position and the global
// stickers as its attachments. Its update pass is the default one.
// Thread contract: not locked; used on the recorder plugin's task queue.
// Casts: RTTI_CastTo answers its own class id and ActionSource's.

#include <cstdint>
#include <memory>

#include "engine/model/ActionSource.h"

namespace zerivo::nerbo {

class VideoOutputInnerSource : public ActionSource {
  public:
    AVBASE_RTTI_CLASS_ID(VideoOutputInnerSource)

    ~VideoOutputInnerSource() override;

    void* RTTI_CastTo(uint64_t clsId) override;
    int32_t getGroupType() const override { return 0; }
    // Reuses a plain option (resized in place), else makes one; records nothing.
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;
};

}  // namespace zerivo::nerbo
