#pragma once
// RcPluginData<T>: link data that holds one shared reference to a frame or packet of type T
// (VideoFrame, AudioFrame, VideoPacket, AudioPacket, or MediaFrame for holders that keep frames
// of any kind). The frame lives as long as the wrapper and every other holder of it; the
// wrapper's data type is 0xFFFFFFFF unless a subclass sets another. The holder may be empty,
// standing for "no frame" in an answer.
//
// Typical hand-over, with no counting by hand:
//   auto data = std::make_shared<RcPluginData<VideoFrame>>(std::move(frameRef));  // keeps it
//   link->SendData(data);
// and on the receiving side:
//   if (auto held = PluginDataCast<RcPluginData<VideoFrame>>(data)) use(held->frame());
// Each instantiation has its own class id; the cast answers it and UgcPluginData's id.
// Ownership: always held by std::shared_ptr. Thread contract: immutable once made.

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/core/media/RefCounted.h"
#include "engine/core/media/UgcPluginData.h"

namespace zerivo::nerbo {

template <class T>
class RcPluginData : public UgcPluginData {
  public:
    AVBASE_RTTI_CLASS_ID(RcPluginData)
    static constexpr uint32_t kDataType = 0xFFFFFFFFu;

    // An empty holder.
    RcPluginData() : RcPluginData(std::shared_ptr<T>(), kDataType) {}
    // Shares `frame` (may be empty).
    explicit RcPluginData(std::shared_ptr<T> frame) : RcPluginData(std::move(frame), kDataType) {}
    // Keeps the reference handed over.
    explicit RcPluginData(RefPtr<T> frame) : RcPluginData(ToShared(std::move(frame))) {}
    // Takes a reference of its own on a frame handed over by raw pointer (may be null).
    explicit RcPluginData(T* frame) : RcPluginData(RefPtr<T>(frame)) {}

    const std::shared_ptr<T>& frame() const { return frame_; }

    void* RTTI_CastTo(uint64_t clsId) override {
        if (clsId == RcPluginData::RTTI_GetClsId()) return static_cast<RcPluginData*>(this);
        return UgcPluginData::RTTI_CastTo(clsId);
    }

  protected:
    RcPluginData(std::shared_ptr<T> frame, uint32_t dataType)
        : UgcPluginData(dataType), frame_(std::move(frame)) {}

  private:
    const std::shared_ptr<T> frame_;
};

}  // namespace zerivo::nerbo
