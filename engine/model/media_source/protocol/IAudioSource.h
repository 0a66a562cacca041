#pragma once
// IAudioSource: a source that delivers audio only (media type 2).
// Thread contract and casts as ISource.

#include "engine/model/media_source/protocol/IAudioInfo.h"
#include "engine/model/media_source/protocol/ISource.h"

namespace zerivo::nerbo::media_source::protocol {

class IAudioSource : public ISource {
  public:
    AVBASE_RTTI_CLASS_ID(IAudioSource)

    void* RTTI_CastTo(uint64_t clsId) override {
        return clsId == RTTI_GetClsId() ? this : ISource::RTTI_CastTo(clsId);
    }
    virtual std::shared_ptr<IAudioInfo> getAudioInfo() const = 0;
};

}  // namespace zerivo::nerbo::media_source::protocol
