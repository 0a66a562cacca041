#pragma once
// MediaBuffer: the class-id root of everything that carries media through the engine (frames,
// packets, the end-of-stream marker). It has no fields; its cast operation is what lets a holder
// of a base pointer find the concrete record without the language's type information.
// Thread contract: casting is read-only and may run on any thread.

#include <cstdint>

#include "engine/core/plugin/RTTI.h"

namespace zerivo::nerbo {

class MediaBuffer {
  public:
    AVBASE_RTTI_CLASS_ID(MediaBuffer)

    MediaBuffer(const MediaBuffer&) = delete;
    MediaBuffer& operator=(const MediaBuffer&) = delete;

    // The object's address for its own class id and its bases' ids; null otherwise.
    virtual void* RTTI_CastTo(uint64_t clsId) {
        return clsId == RTTI_GetClsId() ? static_cast<MediaBuffer*>(this) : nullptr;
    }

  protected:
    MediaBuffer() = default;
    virtual ~MediaBuffer() = default;
};

}  // namespace zerivo::nerbo
