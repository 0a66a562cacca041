#pragma once
// RenderVideoFrameData: how a video frame reaches the render plugin on its input link: the
// video pool's answer to a frame request, or a frame that the recorders' sources push unasked.
// It holds its frame by a shared reference (empty when the answer carried none); a receiver that
// keeps the frame takes its own reference. Immutable once sent; held by shared pointer.

#include <cstdint>
#include <memory>

#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/core/media/VideoFrame.h"

namespace zerivo::nerbo {

class RenderVideoFrameData : public UgcPluginData {
  public:
    AVBASE_RTTI_CLASS_ID(RenderVideoFrameData)
    static constexpr uint32_t kDataType = 11;

    RenderVideoFrameData() : UgcPluginData(kDataType) {}

    void* RTTI_CastTo(uint64_t clsId) override {
        if (clsId == RenderVideoFrameData::RTTI_GetClsId()) {
            return static_cast<RenderVideoFrameData*>(this);
        }
        return UgcPluginData::RTTI_CastTo(clsId);
    }

    uint32_t streamIndex = 0;  // selects the render plugin's texture loader
    uint32_t secondIndex = 0;
    int32_t reservedId = -1;
    uint8_t reservedFlag = 0;
    int64_t dataTime = 0;  // microseconds; handed to the encoder pass in drive mode 1
    uint8_t invalid = 0;   // set: the render plugin ignores the item
    uint8_t trigger = 1;   // set: in drive mode 1 the item runs the encoder pass
    std::shared_ptr<RcPluginData<VideoFrame>> frame;
};

}  // namespace zerivo::nerbo
