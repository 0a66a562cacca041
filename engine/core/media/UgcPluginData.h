#pragma once
// UgcPluginData: the plugin-data face of the media records that travel along plugin links
// (video and audio frames, packets, the shared-reference wrappers, the end-of-stream marker).
// It adds the class-id cast to zerivo::PluginData, so that a handler holding link data can find
// the record it carries: avbase::RTTI::DynamicPointerCast<T>(ugcData), or PluginDataCast<T> for
// data held as zerivo::PluginData.
// Data types in use: 1 audio packet, 2 audio frame, 10 video packet, 11 video frame, 0xFFFFFFFF
// a shared-reference wrapper, 0 the end-of-stream marker.
// Ownership: always held by std::shared_ptr (frames and packets through ToShared, RefCounted.h).
// Thread contract: immutable once sent; casting may run on any thread.

#include <cstdint>
#include <memory>

#include "engine/core/plugin/PluginData.h"
#include "engine/core/plugin/RTTI.h"

namespace zerivo::nerbo {

class UgcPluginData : public zerivo::PluginData {
  public:
    AVBASE_RTTI_CLASS_ID(UgcPluginData)

    explicit UgcPluginData(uint32_t dataType) : PluginData(dataType) {}

    // The object's address (of the part asked for) for its own class id and its bases' ids;
    // null otherwise.
    void* RTTI_CastTo(uint64_t clsId) override {
        return clsId == RTTI_GetClsId() ? static_cast<UgcPluginData*>(this) : nullptr;
    }
};

// Link data seen as T when it is a UgcPluginData whose cast accepts T's class id; empty
// otherwise (also for empty data and for data of other families). Shares ownership with `data`.
template <typename T>
std::shared_ptr<T> PluginDataCast(const std::shared_ptr<zerivo::PluginData>& data) {
    return avbase::RTTI::DynamicPointerCast<T>(data);
}

}  // namespace zerivo::nerbo
