#pragma once
// IAudioInfo: the PCM format an audio source delivers.
// Thread contract: implementations lock per access.

#include <cstdint>

#include "engine/core/media/SoundFormat.h"
#include "engine/model/media_source/protocol/ISourceInfo.h"

namespace zerivo::nerbo::media_source::protocol {

class IAudioInfo : public ISourceInfo {
  public:
    AVBASE_RTTI_CLASS_ID(IAudioInfo)

    void* RTTI_CastTo(uint64_t clsId) override {
        return clsId == RTTI_GetClsId() ? this : ISourceInfo::RTTI_CastTo(clsId);
    }
    virtual int32_t getChannel() const = 0;
    virtual int32_t getSampleRate() const = 0;
    virtual SoundFormat getFormat() const = 0;
};

}  // namespace zerivo::nerbo::media_source::protocol
