/*
 * Measures the time from the last trigger to the greatest frame time seen since Reset, against a
 * threshold that OnRendered moves. For each frame the caller gives the time to UpdateLastPts, asks
 * ShouldRender, and calls OnRendered once a trigger is delivered, as both read the time stored
 * first. The source sets reach that decision only through atomic copies, so the two locks are
 * never nested.
 */
#include "engine/recorder/VideoFramePacer.h"

#include <algorithm>

#include "engine/core/log/UmbLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace {
namespace video_frame_pacer_detail {
constexpr const char* kTag = "VideoFramePacer";
}  // namespace video_frame_pacer_detail
}  // namespace

int32_t VideoFramePacer::SetFps(int32_t fps) {
    if (fps <= 0) {
        UMB_LOGW(video_frame_pacer_detail::kTag, "SetFps: bad fps %d", fps);
        return kErrBadArgument;
    }
    mFps.exchange(fps);
    Reset();
    return 0;
}

// Leaves the source sets alone, so a new rate keeps the gate as it was. At 30 fps the interval is
// 33333 µs.
void VideoFramePacer::Reset() {
    const int32_t fps = mFps.load();
    platform::MutexLock lock(mTimingMutex);
    mLastPts = 0;
    mLastRenderPts = -1;
    mInterval = static_cast<int64_t>(1000000.0 / fps);
    mThreshold = mInterval;
}

void VideoFramePacer::AddVideoSource(uint64_t id) {
    platform::MutexLock lock(mSetMutex);
    mRegistered.insert(id);
    Recompute(id);
}

void VideoFramePacer::RemoveVideoSource(uint64_t id) {
    platform::MutexLock lock(mSetMutex);
    mRegistered.erase(id);
    Recompute(id);
}

void VideoFramePacer::MarkArrived(uint64_t id) {
    platform::MutexLock lock(mSetMutex);
    mArrived.insert(id);
    Recompute(id);
}

void VideoFramePacer::UnmarkArrived(uint64_t id) {
    platform::MutexLock lock(mSetMutex);
    mArrived.erase(id);
    Recompute(id);
}

bool VideoFramePacer::IsArrived(uint64_t id) const {
    platform::MutexLock lock(mSetMutex);
    return mArrived.count(id) != 0;
}

void VideoFramePacer::ClearArrived() {
    platform::MutexLock lock(mSetMutex);
    mArrived.clear();
    mAllArrived.store(mRegistered.empty());
}

uint64_t VideoFramePacer::FavouredSource() const {
    platform::MutexLock lock(mSetMutex);
    return mFavoured;
}

// 0 means no favourite. With 1 and 2 registered, marking 1 and then 2 favours 2; it stays until a
// call finds a source missing.
void VideoFramePacer::Recompute(uint64_t id) {
    bool all = true;
    for (uint64_t r : mRegistered) all = all && mArrived.count(r) != 0;
    mAllArrived.store(all);
    if (!all) {
        mFavoured = 0;
    } else if (mFavoured == 0) {
        mFavoured = id;
    }
    mRegisteredCount.store(mRegistered.size());
    mFavouredMirror.store(mFavoured);
}

void VideoFramePacer::UpdateLastPts(int64_t pts) {
    platform::MutexLock lock(mTimingMutex);
    // An older frame from a lagging source must not shrink the elapsed time.
    mLastPts = std::max(mLastPts, pts);
}

bool VideoFramePacer::ShouldRender(uint64_t id) const {
    if (mGate && !mAllArrived.load()) return false;
    platform::MutexLock lock(mTimingMutex);
    if (mLastRenderPts > 0 && mInterval > 0 && mRegisteredCount.load() != 1) {
        // With a threshold of 33333 the favoured source triggers from 33333 - 16666 = 16667 µs,
        // the others from 33333.
        const int64_t half =
            id == mFavouredMirror.load() ? static_cast<int64_t>(mThreshold * 0.5) : 0;
        return mThreshold - half <= mLastPts - mLastRenderPts;
    }
    return true;
}

void VideoFramePacer::OnRendered() {
    platform::MutexLock lock(mTimingMutex);
    if (mLastRenderPts > 0) {
        // At 30 fps, 40000 µs elapsed gives 66666 - 40000 = 26666, while an early trigger at 20000
        // gives 46666, which holds the mean rate.
        int64_t t = (mLastRenderPts - mLastPts) + mInterval + mThreshold;
        // A trigger more than one interval late starts again from one interval.
        if (t < 1) t = mInterval;
        mThreshold = t;
    }
    mLastRenderPts = mLastPts;
}

int64_t VideoFramePacer::Interval() const {
    platform::MutexLock lock(mTimingMutex);
    return mInterval;
}

int64_t VideoFramePacer::Threshold() const {
    platform::MutexLock lock(mTimingMutex);
    return mThreshold;
}

}  // namespace zerivo::nerbo
