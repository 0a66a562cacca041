#pragma once
// VideoFramePacer: decides for each video frame the media source service sends while recording
// whether it also triggers the composition of an output frame. One trigger per output interval
// (1,000,000 / fps µs of frame time), the overshoot of one trigger taken off the next threshold,
// half a threshold of head start for the source whose frame completed the set of first frames,
// and no trigger at all until every registered video source has delivered a frame (the gate).
// With exactly one registered source every frame that passes the gate triggers.
//
// Thread contract: SetFps may be called from any thread; the rest runs on the service's queue.
// fps is atomic; the timing fields are guarded by the timing lock, the source sets and the
// favoured source by the set lock; no operation holds both.

#include <atomic>
#include <cstdint>
#include <set>

#include "platform/Mutex.h"

namespace zerivo::nerbo {

class VideoFramePacer {
  public:
    static constexpr int32_t kDefaultFps = 30;
    static constexpr int32_t kErrBadArgument = -2;

    VideoFramePacer() = default;
    VideoFramePacer(const VideoFramePacer&) = delete;
    VideoFramePacer& operator=(const VideoFramePacer&) = delete;

    // Stores fps and restarts the timing at that rate: 0, or -2 for fps <= 0 (nothing changes).
    int32_t SetFps(int32_t fps);
    int32_t GetFps() const { return mFps.load(); }
    // Last pts 0, no trigger yet, interval and threshold 1,000,000 / fps (truncated).
    void Reset();

    void AddVideoSource(uint64_t id);
    void RemoveVideoSource(uint64_t id);
    void MarkArrived(uint64_t id);
    void UnmarkArrived(uint64_t id);
    bool IsArrived(uint64_t id) const;
    // Empties the arrived set; all arrived holds when no source is registered.
    void ClearArrived();
    bool AllArrived() const { return mAllArrived.load(); }
    uint64_t FavouredSource() const;

    // Frame time already divided by the tempo; the greatest seen is kept.
    void UpdateLastPts(int64_t pts);
    bool ShouldRender(uint64_t id) const;
    // A frame with the render flag was delivered: the next threshold is set.
    void OnRendered();

    int64_t Interval() const;
    int64_t Threshold() const;

  private:
    void Recompute(uint64_t id) REQUIRES(mSetMutex);

    std::atomic<int32_t> mFps{kDefaultFps};
    mutable platform::Mutex mTimingMutex;
    int64_t mLastPts GUARDED_BY(mTimingMutex) = 0;
    int64_t mLastRenderPts GUARDED_BY(mTimingMutex) = -1;
    int64_t mInterval GUARDED_BY(mTimingMutex) = 0;
    int64_t mThreshold GUARDED_BY(mTimingMutex) = 0;
    const bool mGate = true;
    std::atomic<bool> mAllArrived{false};
    // Mirrors of the registered count and favoured source, read by ShouldRender without the set
    // lock (they change on the same thread).
    std::atomic<size_t> mRegisteredCount{0};
    std::atomic<uint64_t> mFavouredMirror{0};
    mutable platform::Mutex mSetMutex;
    std::set<uint64_t> mRegistered GUARDED_BY(mSetMutex);
    std::set<uint64_t> mArrived GUARDED_BY(mSetMutex);
    uint64_t mFavoured GUARDED_BY(mSetMutex) = 0;
};

}  // namespace zerivo::nerbo
