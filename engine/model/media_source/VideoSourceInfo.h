#pragma once
// VideoSourceInfo: frame size of a video source and its display matrix (made with the info and
// never replaced). setSize is accepted also when bound.
// Thread contract: values read and written under the info's mutex; any thread.

#include <mutex>

#include "engine/model/media_source/protocol/IVideoInfo.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo::media_source {

class VideoSourceInfo : public protocol::IVideoInfo {
  public:
    AVBASE_RTTI_CLASS_ID(VideoSourceInfo)

    VideoSourceInfo() = default;
    VideoSourceInfo(uint32_t width, uint32_t height) : width_(width), height_(height) {}

    void* RTTI_CastTo(uint64_t clsId) override;
    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
    std::shared_ptr<VideoDisplayMatrix> getDisplayMatrix() const override;
    void setSize(uint32_t width, uint32_t height);

  private:
    mutable platform::Mutex mutex_;
    uint32_t width_ GUARDED_BY(mutex_) = 0;
    uint32_t height_ GUARDED_BY(mutex_) = 0;
    const std::shared_ptr<VideoDisplayMatrix> matrix_ = std::make_shared<VideoDisplayMatrix>();
};

}  // namespace zerivo::nerbo::media_source
