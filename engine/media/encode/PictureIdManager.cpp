/*
 * Tracks submitted frames until delivery and derives layer numbers from delivery order, because
 * the encoder's output carries only a capture time. For each delivered picture the results feed
 * each other: the temporal id from CalculateTid and the id drawn from NextPictureId are the inputs
 * of RefDelta.
 */
#include "engine/media/encode/PictureIdManager.h"

#include <algorithm>

#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/rtc/Random.h"
#include "engine/core/rtc/RtcLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

PictureIdManager::PictureIdManager()
    : PictureIdManager(static_cast<int64_t>(
          avbase::Random(static_cast<uint64_t>(avbase::TimeMicros())).Rand() & 0x7FFF)) {}

PictureIdManager::PictureIdManager(int64_t firstCounter) : counter_(firstCounter) {}

void PictureIdManager::Reset() {
    platform::MutexLock lock(mutex_);
    RTC_LOG(avbase::kRtcLsInfo) << "Reset";
    pending_.clear();
    layerMap_.clear();
    lastTemporalId_ = 0;
}

void PictureIdManager::AddFrame(int64_t captureMs) {
    platform::MutexLock lock(mutex_);
    pending_.emplace_back(0, captureMs);
}

int32_t PictureIdManager::CalculateTid(int64_t ptsMs, bool pSlice) {
    platform::MutexLock lock(mutex_);
    const auto found = std::find_if(pending_.begin(), pending_.end(),
                                    [ptsMs](const auto& entry) { return entry.second == ptsMs; });
    if (found == pending_.end()) {
        RTC_LOG(avbase::kRtcLsError) << "CalculateTid not find frame, ptsMs=" << ptsMs;
        return -1;
    }
    const auto index = static_cast<size_t>(found - pending_.begin());
    if (index >= kMaxPendingIndex) {
        RTC_LOG(avbase::kRtcLsError) << "CalculateTid vec_index over limit, vec_index=" << index;
        pending_.erase(pending_.begin(), found);
        lastTemporalId_ = 0;
        return 0;
    }
    int32_t tid = found->first;
    // Frames submitted earlier but still waiting move one layer above this one, at most layer 2.
    // With 0, 1, 2, 3 pending and 3 delivered first, 0 to 2 get layer 1; if 2 comes next, 0 and 1
    // get layer 2.
    for (auto it = pending_.begin(); it != found; ++it) it->first = std::min(tid + 1, 2);
    pending_.erase(found);
    // A P slice never drops below the layer of the previously delivered frame.
    if (pSlice) tid = std::max(tid, lastTemporalId_);
    lastTemporalId_ = tid;
    return tid;
}

int64_t PictureIdManager::NextPictureId() {
    platform::MutexLock lock(mutex_);
    return ++counter_;
}

int32_t PictureIdManager::RefDelta(int32_t pictureId, int32_t temporalId, bool key) {
    platform::MutexLock lock(mutex_);
    int32_t delta = 0;
    if (!key) {
        // Layer 0 refers to the previous layer 0 picture, higher layers to the layer just below.
        // After picture 100 in layer 0, picture 101 in layer 1 gets 1, and picture 103 in layer 0
        // gets 3.
        if (temporalId < 1) {
            if (!layerMap_.empty()) delta = pictureId - layerMap_[temporalId];
        } else {
            delta = pictureId - layerMap_[temporalId - 1];
        }
    }
    layerMap_[temporalId] = pictureId;
    return delta;
}

size_t PictureIdManager::PendingCount() const {
    platform::MutexLock lock(mutex_);
    return pending_.size();
}

}  // namespace zerivo::nerbo
