#pragma once
// IMediaFilter: a bounded queue stage. A producer pushes items (packets, frames, the EndFrame
// marker) with PushBack, the filter turns them into output items, a consumer takes those with
// Front and PopFront, and the callback hears of progress, errors, freed room and new output.
// This base class is the copying filter: items come out unchanged, in order, from one queue of
// capacity 4 (IsFull at 4); PushBack reports the end time of a frame or packet (OnProgress) and
// OnProduced; PopFront and Clear report OnConsumed.
//
// Lifecycle: Init, Start, (Pause / Start), Stop, Uninit, then Release (which destroys the
// filter; MediaFilterPtr does it). The copying filter's Start answers 0 and the others do nothing.
// Thread contract: queue operations from any thread, each under the queue's mutex; the callback
// is called with no filter lock held.
// Ownership: made by CreateMediaFilter (MediaFilterFactory.h); items are shared.

#include <cstdint>
#include <deque>
#include <memory>

#include "engine/core/plugin/PluginData.h"
#include "engine/core/plugin/RTTI.h"
#include "engine/tools/transcode/IMediaFilterCallback.h"
#include "engine/tools/transcode/MediaFilterParam.h"
#include "platform/Mutex.h"

namespace Ob {

// Packets, frames and the end marker, as link data.
using MediaItem = std::shared_ptr<zerivo::PluginData>;

class IMediaFilter {
  public:
    AVBASE_RTTI_CLASS_ID(IMediaFilter)

    static constexpr int64_t kDefaultCapacity = 4;

    IMediaFilter() = default;
    IMediaFilter(const IMediaFilter&) = delete;
    IMediaFilter& operator=(const IMediaFilter&) = delete;

    // This filter for IMediaFilter's class id (and a subclass's own), else null.
    virtual void* RTTI_DynamicCast(uint64_t clsId);
    virtual int32_t Init(const MediaFilterParam* param);
    virtual int32_t Start();
    virtual void Pause();
    virtual void Stop();
    virtual void Uninit();
    // Destroys the filter; the owner has called Stop and Uninit.
    virtual void Release();
    // No output item is ready.
    virtual bool IsEmpty();
    // The input side holds its capacity.
    virtual bool IsFull();
    // Items on the input side.
    virtual int64_t Count();
    // The first output item, or null.
    virtual MediaItem Front();
    virtual void PopFront();
    virtual void PushBack(MediaItem item);
    virtual void Clear();

  protected:
    virtual ~IMediaFilter();

  private:
    platform::Mutex mutex_;
    std::deque<MediaItem> items_ GUARDED_BY(mutex_);
    int64_t capacity_ = kDefaultCapacity;
    IMediaFilterCallback* callback_ = nullptr;
};

struct MediaFilterRelease {
    void operator()(IMediaFilter* filter) const {
        if (filter) filter->Release();
    }
};
using MediaFilterPtr = std::unique_ptr<IMediaFilter, MediaFilterRelease>;

// Output time of an item: pts + duration of a media frame or packet; false for anything else
// (the end marker).
bool MediaItemEndTime(const MediaItem& item, int64_t* endTime);

}  // namespace Ob
