#pragma once
// AudioSourceNodeBase: the part of a layout node tied to one source: its id (the stream id) and
// the source's shared audio info (the media source's own record, through its interface).
// Thread contract: none (the graph's owner thread); the info locks per access.

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/core/plugin/RTTI.h"
#include "engine/model/media_source/protocol/IAudioInfo.h"

namespace zerivo::nerbo {

class AudioSourceNodeBase {
  public:
    AVBASE_RTTI_CLASS_ID(AudioSourceNodeBase)
    using InfoPtr = std::shared_ptr<media_source::protocol::IAudioInfo>;

    explicit AudioSourceNodeBase(uint64_t sourceId, InfoPtr info = nullptr)
        : sourceId_(sourceId), info_(std::move(info)) {}
    virtual ~AudioSourceNodeBase() = default;
    virtual void* RTTI_DynamicCast(uint64_t classId) {
        return classId == AudioSourceNodeBase::RTTI_GetClsId() ? this : nullptr;
    }

    uint64_t GetSourceId() const { return sourceId_; }
    const InfoPtr& GetAudioInfo() const { return info_; }
    void SetAudioInfo(InfoPtr info) { info_ = std::move(info); }
    // The info's channel count, 0 without info.
    int32_t Channels() const { return info_ ? info_->getChannel() : 0; }

  private:
    uint64_t sourceId_;
    InfoPtr info_;
};

}  // namespace zerivo::nerbo
