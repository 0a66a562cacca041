#pragma once
// MemMediaCache: the frames one decode task produced, in presentation order, and the rules by
// which a read for a time answers. A read sets a status: 1 found (the frame), 2 empty answer
// (nothing new to show for this time), 0 not found (not decoded yet).
//   audio  - strictly in order: the oldest frame, whatever its time;
//   video  - by time: the frame showing at it, the last one starting at or before it (a frame
//            ends where the next one starts); going forward, a frame starting after the time is
//            never answered but by the first read since a clear or a read again at the time
//            last read, and a frame is answered once;
//   image  - by time, never giving up its last frame.
// A frame [pts, pts + duration) shows at T when pts <= T < pts + duration. A finished video
// task's last frame is stretched to the task's end. Times are file times in microseconds.
//
// Thread contract: every operation but Contains and IsForward holds the cache's mutex; frames
// are added on a decoder's thread and read on the pool's. Ownership: held by shared pointer by
// its CacheManager; frames are shared, never copied.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "engine/core/media/MediaFrame.h"
#include "engine/core/media/RcPluginData.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

using MediaFrameHolder = std::shared_ptr<RcPluginData<MediaFrame>>;

enum CacheReadStatus : uint32_t {
    kCacheNotFound = 0,
    kCacheFound = 1,
    kCacheEmpty = 2,
};

class MemMediaCache {
  public:
    static constexpr int64_t kNoPts = -12345;

    enum FillState : uint32_t {
        kEmpty = 0,
        kFilling = 1,
        kFinished = 2,
    };

    MemMediaCache(uint32_t index, int32_t startPart, int32_t endPart, int64_t startPts,
                  int64_t endPts, bool forward, uint32_t mediaType);

    // A holder (status found) or empty (status not found or empty). `remove` takes the frame
    // out of the cache.
    MediaFrameHolder Get(int64_t pts, bool remove, uint32_t* status);
    // Takes out and answers the oldest frame when `accept` takes it; else empty, nothing changed.
    MediaFrameHolder TakeFrontIf(const std::function<bool(const MediaFrame&)>& accept);
    // Inserts after the last frame with a smaller pts.
    void Add(const MediaFrameHolder& frame);
    void ClearAll();
    // Drops the frames the play position has passed (a video or image cache keeps its last).
    void ClearOverdue(int64_t pts);
    // The task's last frame has been added.
    void Finish();

    bool Contains(int32_t part, int64_t pts) const {
        return mStartPart <= part && part <= mEndPart && mStartPts <= pts && pts < mEndPts;
    }
    bool IsForward() const { return mForward; }
    int64_t start_pts() const { return mStartPts; }
    size_t Size() const;
    // Bytes of picture or sample data the cache holds (FrameBytes of each frame).
    uint64_t Bytes() const;
    // The bytes a frame keeps alive: its planes (block or pixel buffer) or its payload.
    static uint64_t FrameBytes(const MediaFrame& frame);
    uint32_t fill_state() const;
    uint32_t index() const { return mIndex; }
    uint32_t media_type() const { return mMediaType; }

  private:
    static int64_t End(const MediaFrameHolder& holder);
    static uint64_t HolderBytes(const MediaFrameHolder& holder);
    // Removes one frame, keeping the byte count.
    std::list<MediaFrameHolder>::iterator Erase(std::list<MediaFrameHolder>::iterator it)
        REQUIRES(mMutex);

    mutable platform::Mutex mMutex;
    std::list<MediaFrameHolder> mFrames GUARDED_BY(mMutex);  // ascending pts
    uint64_t mBytes GUARDED_BY(mMutex) = 0;
    const uint32_t mMediaType;
    uint32_t mFillState GUARDED_BY(mMutex) = kEmpty;
    const uint32_t mIndex;
    const int32_t mStartPart;
    const int32_t mEndPart;
    const int64_t mStartPts;
    const int64_t mEndPts;
    int64_t mFirstPts GUARDED_BY(mMutex) = kNoPts;
    int64_t mLastPts GUARDED_BY(mMutex) = kNoPts;      // time of the last read that answered
    int64_t mAnsweredPts GUARDED_BY(mMutex) = kNoPts;  // video: the frame it answered
    int64_t mTopPts = kNoPts;  // the latest picture ever added; guarded by mMutex
    const bool mForward;
};

}  // namespace zerivo::nerbo
