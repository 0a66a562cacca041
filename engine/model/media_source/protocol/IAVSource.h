#pragma once
// IAVSource: a source that delivers audio and video (media type 3).
// Thread contract and casts as ISource.

#include "engine/model/media_source/protocol/IAudioInfo.h"
#include "engine/model/media_source/protocol/ISource.h"
#include "engine/model/media_source/protocol/IVideoInfo.h"

namespace zerivo::nerbo::media_source::protocol {

class IAVSource : public ISource {
  public:
    AVBASE_RTTI_CLASS_ID(IAVSource)

    void* RTTI_CastTo(uint64_t clsId) override {
        return clsId == RTTI_GetClsId() ? this : ISource::RTTI_CastTo(clsId);
    }
    virtual std::shared_ptr<IAudioInfo> getAudioInfo() const = 0;
    virtual std::shared_ptr<IVideoInfo> getVideoInfo() const = 0;
};

}  // namespace zerivo::nerbo::media_source::protocol
