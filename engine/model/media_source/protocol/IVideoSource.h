#pragma once
// IVideoSource: a source that delivers video only (media type 1).
// Thread contract and casts as ISource.

#include "engine/model/media_source/protocol/ISource.h"
#include "engine/model/media_source/protocol/IVideoInfo.h"

namespace zerivo::nerbo::media_source::protocol {

class IVideoSource : public ISource {
  public:
    AVBASE_RTTI_CLASS_ID(IVideoSource)

    void* RTTI_CastTo(uint64_t clsId) override {
        return clsId == RTTI_GetClsId() ? this : ISource::RTTI_CastTo(clsId);
    }
    virtual std::shared_ptr<IVideoInfo> getVideoInfo() const = 0;
};

}  // namespace zerivo::nerbo::media_source::protocol
