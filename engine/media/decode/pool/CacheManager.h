#pragma once
// CacheManager: the frame caches of one track process, one MemMediaCache per decode task (index
// = task index). It adds each decoded frame to the cache the decoder is filling (mCacheIndex),
// answers reads from the cache that holds the requested part and time, follows the play position
// (mPlayIndex) to drop frames it has passed, and counts the frames lying ahead so that the track
// process can stop decoding ahead. Reads never wait: a position no cache holds is answered empty.
// Silence frames (1024 samples at the stream's rate and channels, 16-bit) stand for empty audio
// answers.
//
// Thread contract: the manager's mutex guards the set of caches and both indexes and is taken
// before a cache's own mutex; every operation may run on any thread (frames arrive on a decoder's
// thread, reads and seeks come from the pool's). Ownership: a value member of its track process.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/media/container/StreamParam.h"
#include "engine/media/decode/pool/DecodeGopTask.h"
#include "engine/media/decode/pool/MemMediaCache.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class CacheManager {
  public:
    static constexpr int32_t kSilenceSamples = 1024;

    CacheManager() = default;
    CacheManager(const CacheManager&) = delete;
    CacheManager& operator=(const CacheManager&) = delete;

    // One cache per task, in task order; keeps the media type and the stream parameters (audio
    // rate 44100 and 2 channels when unknown, 16-bit samples for silence). 0.
    int32_t Init(const std::vector<DecodeGopTask>& tasks, uint32_t mediaType,
                 const DemuxStreamParam& param);
    // Clears and drops every cache; indexes back to 0.
    void Reset();
    // Adds the frame to the cache being filled; without caches (a track without tasks) the frame
    // is dropped. A backward video or image cache drops a picture that ends by its span's start:
    // it was decoded only on the way from the key frame (a piece of a group, or a part starting
    // inside one) and is shown from another cache.
    void Add(const MediaFrameHolder& frame);
    // Reads the first cache holding (part, pts). With `dropLate`, frames ending at or before the
    // time are read past (and dropped: pass `remove` with it). A position no cache holds is an
    // empty answer. Status 2 answers with MakeEmptyFrame.
    MediaFrameHolder Get(int32_t part, int64_t pts, bool remove, uint32_t* status, bool dropLate);
    // Takes the oldest frame of the first cache holding (part, pts) when `accept` takes it;
    // else empty, nothing changed (for joining the audio frames that follow an answer).
    MediaFrameHolder TakeNextIf(int32_t part, int64_t pts,
                                const std::function<bool(const MediaFrame&)>& accept);
    // Gives a frame taken by TakeNextIf back to the first cache holding (part, pts).
    void PutBack(int32_t part, int64_t pts, const MediaFrameHolder& frame);
    // More than `frameLimit` frames ahead (forward caches, and backward caches beyond the one
    // after the play position), a negative byte budget, or more bytes held than the budget. The
    // bytes count every cache, the backward ones up to the play position's next included: a
    // backward group waiting to be played holds memory as much as frames decoded ahead.
    bool IsOverLimit(int32_t frameLimit, int32_t byteBudget) const;
    // Clears every cache; the one holding (part, pts) becomes the one being filled.
    void Seek(int32_t part, int64_t pts);
    // Clears caches before the one holding (part, pts), which becomes the play cache and drops
    // its passed frames; with no cache holding it, clears all.
    void ClearOverdue(int32_t part, int64_t pts);
    void ClearAll();
    // Finishes every cache from the one being filled to the last.
    void FinishToEnd();
    // Finishes the caches from the one being filled up to index - 1 and fills `index` next (the
    // last index for an index past the end). 0.
    int32_t GoToCache(int32_t index);

    size_t TotalSize() const;
    // Bytes held by every cache.
    uint64_t TotalBytes() const;
    int32_t GetCacheIndex() const;
    int32_t GetPlayIndex() const;
    size_t CacheCount() const;
    void SetMediaType(uint32_t mediaType);
    // The empty answer: a silence frame for audio, an empty holder otherwise.
    MediaFrameHolder MakeEmptyFrame() const;

  private:
    MediaFrameHolder MakeEmptyFrameLocked() const REQUIRES(mMutex);

    mutable platform::Mutex mMutex;
    bool mInited = false;
    std::vector<std::shared_ptr<MemMediaCache>> mCaches;
    int32_t mCacheIndex = 0;
    int32_t mPlayIndex = 0;
    DemuxStreamParam mStreamParam;
    uint32_t mMediaType = 0;
};

}  // namespace zerivo::nerbo
