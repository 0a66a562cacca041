/*
 * Keeps one decode task's frames in a list sorted by pts and decides which of them, if any,
 * answers a read for a time. Add moves the cache from empty to filling and Finish to finished;
 * that state decides whether a miss means "not decoded yet" or "nothing to show". Reads also
 * depend on history: the time of the last answered read and the pts of the last answered video
 * frame persist between calls until ClearAll. The byte total follows the list, so frames leave
 * singly through Erase or all at once in ClearAll.
 */
#include "engine/media/decode/pool/MemMediaCache.h"

#include <cstdlib>
#include <iterator>

#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/RTTI.h"
#include "engine/media/decode/pool/MediaPoolErrors.h"
#include "engine/media/decode/pool/PoolLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

// Range, direction and media type are const, so ClearAll makes the cache fillable again but only
// for the same range.
MemMediaCache::MemMediaCache(uint32_t index, int32_t startPart, int32_t endPart, int64_t startPts,
                             int64_t endPts, bool forward, uint32_t mediaType)
    : mMediaType(mediaType),
      mIndex(index),
      mStartPart(startPart),
      mEndPart(endPart),
      mStartPts(startPts),
      mEndPts(endPts),
      mForward(forward) {}

// Exclusive end time by the frame's own duration; the holder must carry a frame, which Add ensures
// for everything in the list.
int64_t MemMediaCache::End(const MediaFrameHolder& holder) {
    const MediaFrame& f = *holder->frame();
    return f.pts + f.GetDuration();
}

uint64_t MemMediaCache::FrameBytes(const MediaFrame& frame) {
    // RTTI_CastTo only reads the frame's class.
    auto* video = static_cast<const VideoFrame*>(
        const_cast<MediaFrame&>(frame).RTTI_CastTo(VideoFrame::RTTI_GetClsId()));
    // Anything that is not a video frame counts by its payload alone.
    if (!video) return frame.payloadSize();
    // A pixel buffer takes precedence over planeSizes. Two planes of 1920 bytes per row with 1080
    // and 540 rows give 2073600 + 1036800 = 3110400 bytes.
    if (const auto buffer = video->ImagePixelBuffer()) {
        uint64_t bytes = 0;
        for (size_t p = 0; p < buffer->PlaneCount(); ++p) {
            bytes +=
                static_cast<uint64_t>(buffer->BytesPerRowOfPlane(p)) * buffer->HeightOfPlane(p);
        }
        return bytes;
    }
    uint64_t bytes = 0;
    for (uint32_t size : video->planeSizes) bytes += size;
    // Plane sizes that sum to zero fall back to the payload size.
    return bytes != 0 ? bytes : frame.payloadSize();
}

uint64_t MemMediaCache::HolderBytes(const MediaFrameHolder& holder) {
    return holder && holder->frame() ? FrameBytes(*holder->frame()) : 0;
}

std::list<MediaFrameHolder>::iterator MemMediaCache::Erase(
    std::list<MediaFrameHolder>::iterator it) {
    // The size must be read before the list node goes. It is measured again rather than remembered
    // from Add, so the subtraction stops at 0 instead of wrapping if the frame now measures
    // larger.
    const uint64_t bytes = HolderBytes(*it);
    mBytes = mBytes > bytes ? mBytes - bytes : 0;
    return mFrames.erase(it);
}

// Works in three steps: refuse times outside the range while filling, pick a frame by media type,
// then settle a miss by fill state. Only a read that returns a frame updates mLastPts and
// mAnsweredPts, so empty answers leave the history as it was. status may be null.
MediaFrameHolder MemMediaCache::Get(int64_t pts, bool remove, uint32_t* status) {
    platform::MutexLock lock(mMutex);
    const int type = static_cast<int>(mMediaType);
    const int index = static_cast<int>(mIndex);
    const long long t = pts;
    auto set = [status](uint32_t s) {
        if (status) *status = s;
    };
    // A time out of range is answered empty, not "not found", because waiting for this task's
    // further frames would not help. The check applies only while filling; an empty or finished
    // cache goes straight on to the search.
    if (mFillState == kFilling) {
        if (mMediaType == kMediaTypeAudio) {
            // mFirstPts is the pts of the first frame added since a clear, and a time equal to
            // mEndPts still passes.
            if (pts < mFirstPts || pts > mEndPts) {
                POOL_LOGD(kMediaPoolCacheTag,
                          "mpcache%d mem%d get s1 audio out range return frame empty pts:%lld",
                          type, index, t);
                set(kCacheEmpty);
                return nullptr;
            }
        } else if (pts > mEndPts) {
            POOL_LOGD(kMediaPoolCacheTag,
                      "mpcache%d mem%d get s1 video out range return frame empty pts:%lld", type,
                      index, t);
            set(kCacheEmpty);
            return nullptr;
        }
    }

    MediaFrameHolder found;
    if (mMediaType == kMediaTypeAudio) {
        if (!mFrames.empty()) {
            // The time plays no part in the choice here. Copying the holder before Erase keeps the
            // frame alive once its list node is gone.
            found = mFrames.front();
            if (remove) Erase(mFrames.begin());
            POOL_LOGD(kMediaPoolCacheTag,
                      "mpcache%d mem%d get s2 audio find return frame next pts:%lld "
                      "returnpts:%lld",
                      type, index, t, static_cast<long long>(found->frame()->pts));
        }
    } else if (mMediaType == kMediaTypeVideo) {
        // The frame showing at the time: the last one starting at or before it. A frame ends
        // where the next one starts, whatever its own duration says (rounded times may overlap
        // by a microsecond), so that a time that is a frame's start belongs to that frame.
        auto it = mFrames.begin();
        while (it != mFrames.end()) {
            const auto after = std::next(it);
            // Stops at a frame that ends after the time and whose successor, if there is one,
            // starts after it. With frames at 0 (duration 33334) and 33333, a read at 33333 passes
            // the first, although it ends at 33334, and stops at the second. In a gap the walk
            // goes on to the next later frame, which the check below may refuse.
            if (End(*it) > pts && (after == mFrames.end() || (*after)->frame()->pts > pts)) break;
            it = after;
        }
        if (it != mFrames.end()) {
            const int64_t next = (*it)->frame()->pts;
            const long long last = mLastPts;
            // Going forward, a frame is never answered before its time: the one answered
            // before still shows. Only the first read since a clear, or a read again at the
            // time last read (a rebuilt reader that lost its frame), takes a later frame when
            // there is nothing earlier to show.
            if (mLastPts != kNoPts && mLastPts < pts && next > pts) {
                POOL_LOGD(kMediaPoolCacheTag,
                          "mpcache%d mem%d get s2 video pts greater return frame empty "
                          "pts:%lld lastpts:%lld nextpts:%lld",
                          type, index, t, last, static_cast<long long>(next));
                set(kCacheEmpty);
                return nullptr;
            }
            // A frame read without being taken out is answered once.
            if (next == mAnsweredPts) {
                POOL_LOGD(kMediaPoolCacheTag,
                          "mpcache%d mem%d get s2 video same return frame empty "
                          "pts:%lld lastpts:%lld nextpts:%lld",
                          type, index, t, last, static_cast<long long>(next));
                set(kCacheEmpty);
                return nullptr;
            }
            found = *it;
            if (remove) Erase(it);
            POOL_LOGD(kMediaPoolCacheTag,
                      "mpcache%d mem%d get s2 video find return frame next pts:%lld "
                      "returnpts:%lld",
                      type, index, t, static_cast<long long>(next));
        }
    } else if (mMediaType == kMediaTypeImage) {
        // The first frame still showing after the time.
        auto it = mFrames.begin();
        while (it != mFrames.end() && End(*it) <= pts) ++it;
        if (it != mFrames.end()) {
            const int64_t next = (*it)->frame()->pts;
            const long long last = mLastPts;
            // Compares how far the time is from the last answered read and from the coming image.
            // With the last answer at 100 and the next image at 200, a read at 120 is empty (20 <
            // 80), but one at 160 takes the image (60 is not below 40). An equal distance also
            // takes it.
            if (mLastPts != kNoPts && next > pts &&
                std::llabs(mLastPts - pts) < std::llabs(next - pts)) {
                POOL_LOGD(kMediaPoolCacheTag,
                          "mpcache%d mem%d get s2 image same return frame empty pts:%lld "
                          "lastpts:%lld nextpts:%lld",
                          type, index, t, last, static_cast<long long>(next));
                set(kCacheEmpty);
                return nullptr;
            }
            found = *it;
            // An image cache never gives up its last frame.
            if (remove && mFrames.size() >= 2) Erase(it);
            POOL_LOGD(kMediaPoolCacheTag,
                      "mpcache%d mem%d get s2 image find return frame front pts:%lld "
                      "returnpts:%lld",
                      type, index, t, static_cast<long long>(next));
        }
    }

    if (!found) {
        // Until Finish is called a later Add may still bring the frame, so the miss is reported as
        // not found.
        if (mFillState != kFinished) {
            POOL_LOGD(kMediaPoolCacheTag,
                      "mpcache%d mem%d get s3 not found return not found pts:%lld", type, index, t);
            set(kCacheNotFound);
            return nullptr;
        }
        // mLastPts is unset only before the first answered read since a clear, so this fallback
        // gives the last frame once and later misses are empty.
        if (mMediaType == kMediaTypeVideo && !mForward && mLastPts == kNoPts && !mFrames.empty()) {
            // A finished group read backwards for the first time, at a time past its frames.
            found = mFrames.back();
            if (remove) Erase(std::prev(mFrames.end()));
            POOL_LOGD(kMediaPoolCacheTag,
                      "mpcache%d mem%d get s3 video find return frame next pts:%lld "
                      "returnpts:%lld",
                      type, index, t, static_cast<long long>(found->frame()->pts));
        } else {
            POOL_LOGD(kMediaPoolCacheTag,
                      "mpcache%d mem%d get s3 finish return frame empty pts:%lld", type, index, t);
            set(kCacheEmpty);
            return nullptr;
        }
    }
    // Stores the time asked for, not the frame's pts; the forward and image checks above measure
    // from it.
    mLastPts = pts;
    if (mMediaType == kMediaTypeVideo) mAnsweredPts = found->frame()->pts;
    set(kCacheFound);
    return found;
}

// accept runs with mMutex held, so a slow one holds up Add and every other locked operation. The
// read history stays unchanged, so a frame taken here does not affect how Get judges its next
// read.
MediaFrameHolder MemMediaCache::TakeFrontIf(const std::function<bool(const MediaFrame&)>& accept) {
    platform::MutexLock lock(mMutex);
    if (mFrames.empty() || !mFrames.front()->frame() || !accept(*mFrames.front()->frame()))
        return nullptr;
    MediaFrameHolder found = mFrames.front();
    Erase(mFrames.begin());
    return found;
}

void MemMediaCache::Add(const MediaFrameHolder& frame) {
    if (!frame || !frame->frame()) return;
    platform::MutexLock lock(mMutex);
    const int64_t pts = frame->frame()->pts;
    // Searches from the back, so frames arriving in order are placed at once. Adding 20 to 0, 40
    // steps over 40 and lands between them; a frame with an equal pts goes before the one already
    // there.
    auto it = mFrames.end();
    while (it != mFrames.begin()) {
        auto prev = std::prev(it);
        if ((*prev)->frame()->pts < pts) break;
        it = prev;
    }
    mFrames.insert(it, frame);
    mBytes += HolderBytes(frame);
    // Erase never lowers mTopPts, which lets Finish tell whether the latest picture is still in
    // the list.
    if (mTopPts == kNoPts || pts > mTopPts) mTopPts = pts;
    // Only the first frame after construction or a clear starts filling; a frame added after
    // Finish leaves the state finished.
    if (mFillState == kEmpty) {
        mFillState = kFilling;
        mFirstPts = pts;
    }
    POOL_LOGD(kMediaPoolCacheTag, "mpcache%d mem%d add pts:%lld cursize:%zd",
              static_cast<int>(mMediaType), static_cast<int>(mIndex), static_cast<long long>(pts),
              mFrames.size());
}

// Resets the read history along with the frames, so the next read counts as a first one. Frames
// that readers still hold stay alive through their shared pointers.
void MemMediaCache::ClearAll() {
    platform::MutexLock lock(mMutex);
    mFrames.clear();
    mBytes = 0;
    mFillState = kEmpty;
    mFirstPts = kNoPts;
    mLastPts = kNoPts;
    mAnsweredPts = kNoPts;
    mTopPts = kNoPts;
    POOL_LOGD(kMediaPoolCacheTag, "mpcache%d mem%d clear all", static_cast<int>(mMediaType),
              static_cast<int>(mIndex));
}

void MemMediaCache::ClearOverdue(int64_t pts) {
    platform::MutexLock lock(mMutex);
    auto it = mFrames.begin();
    while (it != mFrames.end()) {
        // Tested before each frame because every Erase shrinks the list; the walk ends as soon as
        // a single picture is left.
        if (mMediaType != kMediaTypeAudio && mFrames.size() <= 1) {
            POOL_LOGD(kMediaPoolCacheTag, "mpcache%d mem%d clear overdue image return",
                      static_cast<int>(mMediaType), static_cast<int>(mIndex));
            return;
        }
        // Forward play has passed frames that end by the time; backward play has passed the
        // frame showing at the time and every later one.
        const bool passed = mForward ? End(*it) <= pts : End(*it) > pts;
        // For frames [0, 40) and [40, 80) at time 40, forward play drops the first and backward
        // play the second. Erase returns the following node, so the walk continues from a valid
        // iterator.
        it = passed ? Erase(it) : std::next(it);
    }
}

void MemMediaCache::Finish() {
    platform::MutexLock lock(mMutex);
    // Set even when no frame is left: from here on Get answers a miss as empty instead of not
    // found.
    mFillState = kFinished;
    // The group's last picture shows until the group's end. Once backward play has taken it,
    // the latest one left is an earlier picture and keeps its own duration.
    if (mMediaType != kMediaTypeAudio && !mFrames.empty() &&
        mFrames.back()->frame()->pts == mTopPts) {
        MediaFrame& last = *mFrames.back()->frame();
        const int64_t origin = last.GetDuration();
        // Only ever lengthens. With mEndPts 1000, a last frame at 960 lasting 33 now lasts 40. The
        // frame is changed in place, so other holders of it see the new duration as well.
        if (mEndPts - last.pts > origin) last.duration = mEndPts - last.pts;
        POOL_LOGD(kMediaPoolCacheTag,
                  "mpcache%d mem%d finish modify origin pts:%lld duration:%lld new "
                  "duration:%lld",
                  static_cast<int>(mMediaType), static_cast<int>(mIndex),
                  static_cast<long long>(last.pts), static_cast<long long>(origin),
                  static_cast<long long>(last.GetDuration()));
        return;
    }
    POOL_LOGD(kMediaPoolCacheTag, "mpcache%d mem%d finish", static_cast<int>(mMediaType),
              static_cast<int>(mIndex));
}

size_t MemMediaCache::Size() const {
    platform::MutexLock lock(mMutex);
    return mFrames.size();
}

uint64_t MemMediaCache::Bytes() const {
    // Returns the running total, so no frame is measured again.
    platform::MutexLock lock(mMutex);
    return mBytes;
}

uint32_t MemMediaCache::fill_state() const {
    platform::MutexLock lock(mMutex);
    return mFillState;
}

}  // namespace zerivo::nerbo
