#pragma once
// EndFrame: the end-of-stream marker that follows the last packet or frame through a filter or
// queue of link data. It carries nothing; holders recognise it by its class id
// (PluginDataCast<EndFrame>, or avbase::RTTI::DynamicPointerCast from a MediaBuffer).
// Ownership: std::make_shared<EndFrame>(). Thread contract: immutable.

#include <cstdint>

#include "engine/core/media/MediaBuffer.h"
#include "engine/core/media/UgcPluginData.h"

namespace zerivo::nerbo {

class EndFrame : public MediaBuffer, public UgcPluginData {
  public:
    AVBASE_RTTI_CLASS_ID(EndFrame)
    static constexpr uint32_t kDataType = 0;

    EndFrame() : UgcPluginData(kDataType) {}
    ~EndFrame() override = default;

    void* RTTI_CastTo(uint64_t clsId) override {
        if (clsId == EndFrame::RTTI_GetClsId()) return static_cast<EndFrame*>(this);
        if (clsId == UgcPluginData::RTTI_GetClsId()) return static_cast<UgcPluginData*>(this);
        return MediaBuffer::RTTI_CastTo(clsId);
    }
};

}  // namespace zerivo::nerbo
