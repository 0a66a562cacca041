#pragma once
// ISource: one input of the multi-source recorder. Source type 0 is fed by the application, 1 is
// a file. Media type bits: 1 video, 2 audio. The id is 0 until the recorder gives one; setId
// binds the source's infos.
// Thread contract: sources take no lock; their infos lock per access and ids are atomic.
// Casts: RTTI_CastTo answers the concrete class's id, then its interface's, then ISource's.

#include <cstdint>
#include <memory>

#include "engine/core/plugin/RTTI.h"
#include "engine/model/media_source/protocol/IFileInfo.h"

namespace zerivo::nerbo::media_source::protocol {

inline constexpr uint32_t kSourceTypeApplication = 0;
inline constexpr uint32_t kSourceTypeFile = 1;
inline constexpr uint16_t kMediaTypeVideo = 1;
inline constexpr uint16_t kMediaTypeAudio = 2;

class ISource {
  public:
    AVBASE_RTTI_CLASS_ID(ISource)

    ISource() = default;
    ISource(const ISource&) = delete;
    ISource& operator=(const ISource&) = delete;

    virtual void* RTTI_CastTo(uint64_t clsId) { return clsId == RTTI_GetClsId() ? this : nullptr; }
    // The same cast under its other name.
    void* RTTI_Cast(uint64_t clsId) { return RTTI_CastTo(clsId); }
    virtual ~ISource() = default;
    virtual uint64_t getId() const = 0;
    virtual uint32_t getType() const = 0;
    virtual uint16_t getMediaType() const = 0;
    // The media the file can still deliver from its start time on: video is dropped when its
    // duration is below the start time, audio when its duration is not above it.
    virtual uint16_t getRealMediaType() const;
    // Empty for sources fed by the application.
    virtual std::shared_ptr<IFileInfo> getFileInfo() const = 0;
    virtual void setId(uint64_t id) = 0;
};

}  // namespace zerivo::nerbo::media_source::protocol
