#pragma once
// IVideoInfo: the frame size and orientation a video source delivers.
// Thread contract: implementations lock per access.

#include <cstdint>
#include <memory>

#include "engine/model/media_source/VideoDisplayMatrix.h"
#include "engine/model/media_source/protocol/ISourceInfo.h"

namespace zerivo::nerbo::media_source::protocol {

class IVideoInfo : public ISourceInfo {
  public:
    AVBASE_RTTI_CLASS_ID(IVideoInfo)

    void* RTTI_CastTo(uint64_t clsId) override {
        return clsId == RTTI_GetClsId() ? this : ISourceInfo::RTTI_CastTo(clsId);
    }
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
    virtual std::shared_ptr<VideoDisplayMatrix> getDisplayMatrix() const = 0;
};

}  // namespace zerivo::nerbo::media_source::protocol
