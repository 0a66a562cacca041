#pragma once
// IFileInfo: the file and time span a file source delivers (times in microseconds).
// Thread contract: implementations lock per access.

#include <cstdint>
#include <string>

#include "engine/model/media_source/protocol/ISourceInfo.h"

namespace zerivo::nerbo::media_source::protocol {

class IFileInfo : public ISourceInfo {
  public:
    AVBASE_RTTI_CLASS_ID(IFileInfo)

    void* RTTI_CastTo(uint64_t clsId) override {
        return clsId == RTTI_GetClsId() ? this : ISourceInfo::RTTI_CastTo(clsId);
    }
    virtual std::string getFilePath() const = 0;
    virtual int64_t getStartTime() const = 0;
    virtual int64_t getDuration() const = 0;
    virtual int64_t getAudioDuration() const = 0;
    virtual int64_t getVideoDuration() const = 0;
};

}  // namespace zerivo::nerbo::media_source::protocol
