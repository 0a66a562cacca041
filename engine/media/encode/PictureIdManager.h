#pragma once
// PictureIdManager: temporal ids and picture ids of a hardware encoder's output frames. Encode
// registers each submitted frame (AddFrame); the output callback finds the delivered frame by
// its capture time (CalculateTid, which also gives the frames submitted before it and delivered
// later, that is B-frames, the next temporal layer), draws the next picture id and asks for the
// distance to the picture the frame may reference (RefDelta).
// Thread contract: every operation takes the manager's mutex for its whole duration, so Encode's
// thread and the session's output thread may call concurrently.

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Mutex.h"

namespace zerivo::nerbo {

class PictureIdManager {
  public:
    // The picture id counter starts at a pseudo-random value in 0 to 32767.
    PictureIdManager();
    // For tests: a fixed start of the counter.
    explicit PictureIdManager(int64_t firstCounter);

    // Empties the pending list and the layer map; the counter keeps running.
    void Reset();
    // Appends a submitted frame (temporal id 0).
    void AddFrame(int64_t captureMs);
    // Temporal id of the delivered frame captured at ptsMs; -1 when no pending frame has that
    // time. `pSlice`: the bitstream's last slice was a P slice.
    int32_t CalculateTid(int64_t ptsMs, bool pSlice);
    // The next counter value; callers use its low 15 bits as the picture id.
    int64_t NextPictureId();
    // Distance in picture ids to the last picture of the layer the frame may reference (0 for a
    // key frame); records the picture as the last of its layer.
    int32_t RefDelta(int32_t pictureId, int32_t temporalId, bool key);

    size_t PendingCount() const;

  private:
    static constexpr size_t kMaxPendingIndex = 18;

    mutable platform::Mutex mutex_;
    std::vector<std::pair<int32_t, int64_t>> pending_
        GUARDED_BY(mutex_);                                   // (temporal id, capture ms)
    std::map<int32_t, int32_t> layerMap_ GUARDED_BY(mutex_);  // temporal id -> last picture id
    int32_t lastTemporalId_ GUARDED_BY(mutex_) = 0;
    int64_t counter_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zerivo::nerbo
