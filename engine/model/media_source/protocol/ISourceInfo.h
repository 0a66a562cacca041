#pragma once
// ISourceInfo: the base of the records that describe what a media source delivers. The source id
// is 0 until the recorder gives the source one; from then on the info is bound and refuses the
// setters of values the recorder relies on.
// Thread contract: the id is written by atomic exchange and may be read on any thread.
// Casts: RTTI_CastTo answers the concrete class's id, then its interface's, then ISourceInfo's.

#include <atomic>
#include <cstdint>

#include "engine/core/plugin/RTTI.h"

namespace zerivo::nerbo::media_source::protocol {

class ISourceInfo {
  public:
    AVBASE_RTTI_CLASS_ID(ISourceInfo)

    ISourceInfo() = default;
    ISourceInfo(const ISourceInfo&) = delete;
    ISourceInfo& operator=(const ISourceInfo&) = delete;

    virtual void* RTTI_CastTo(uint64_t clsId) { return clsId == RTTI_GetClsId() ? this : nullptr; }
    // The same cast under its other name.
    void* RTTI_Cast(uint64_t clsId) { return RTTI_CastTo(clsId); }
    virtual ~ISourceInfo() = default;
    virtual uint64_t getSourceId() const { return sourceId_.load(); }
    virtual void setSourceId(uint64_t id) { sourceId_.exchange(id); }

  protected:
    bool isBound() const { return sourceId_.load() != 0; }

  private:
    std::atomic<uint64_t> sourceId_{0};
};

}  // namespace zerivo::nerbo::media_source::protocol
