/*
 * Keeps a track's decoded frames in a row of caches and steers two positions over it. Add files a
 * frame by mCacheIndex alone, which Seek, GoToCache and FinishToEnd move; reads find their cache
 * by part and time instead, so filling and playing may be in different caches. ClearOverdue moves
 * mPlayIndex, from which IsOverLimit judges what lies ahead. Frames can be kept once Init has
 * built the caches; without them Add drops frames and Get gives the empty answer.
 */
#include "engine/media/decode/pool/CacheManager.h"

#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/media/decode/pool/MediaPoolErrors.h"
#include "engine/media/decode/pool/PoolLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

int32_t CacheManager::Init(const std::vector<DecodeGopTask>& tasks, uint32_t mediaType,
                           const DemuxStreamParam& param) {
    platform::MutexLock lock(mMutex);
    mCaches.clear();
    for (size_t i = 0; i < tasks.size(); ++i) {
        const DecodeGopTask& t = tasks[i];
        // The cache's position in mCaches equals its index and the task's, which is what lets Seek
        // and ClearOverdue turn cache->index() into a subscript and GoToCache take a task index.
        mCaches.push_back(std::make_shared<MemMediaCache>(
            static_cast<uint32_t>(i), t.mStartPart, t.mEndPart, t.mAbsStraemStartPts,
            t.mAbsStraemEndPts, t.mForward, mediaType));
    }
    mMediaType = mediaType;
    mStreamParam = param;
    if (mStreamParam.audio.sampleRate == 0) mStreamParam.audio.sampleRate = 44100;
    if (mStreamParam.audio.channels == 0) mStreamParam.audio.channels = 2;
    mStreamParam.audio.sampleFormat = kSoundFormatS16;
    mCacheIndex = 0;
    mPlayIndex = 0;
    mInited = true;
    return 0;
}

void CacheManager::Reset() {
    platform::MutexLock lock(mMutex);
    for (const auto& cache : mCaches) cache->ClearAll();
    mCaches.clear();
    mCacheIndex = 0;
    mPlayIndex = 0;
    mInited = false;
}

void CacheManager::Add(const MediaFrameHolder& frame) {
    platform::MutexLock lock(mMutex);
    POOL_LOGD(kMediaPoolCacheTag, "mpcache%d mgr add cacheindex:%d", static_cast<int>(mMediaType),
              mCacheIndex);
    // After Reset, or with an empty task list, mCacheIndex is 0 while mCaches is empty, so the
    // size check is what stops the subscript below.
    if (mCacheIndex < 0 || static_cast<size_t>(mCacheIndex) >= mCaches.size()) return;
    MemMediaCache& cache = *mCaches[static_cast<size_t>(mCacheIndex)];
    // For a backward cache starting at 2000000, a picture at 1960000 lasting 40000 ends exactly at
    // the start and is dropped; one lasting 40001 reaches into the span and is kept. Audio is
    // exempt.
    if (frame && frame->frame() && !cache.IsForward() && mMediaType != kMediaTypeAudio &&
        frame->frame()->pts + frame->frame()->GetDuration() <= cache.start_pts()) {
        POOL_LOGD(kMediaPoolCacheTag, "mpcache%d mgr add before span pts:%lld start:%lld",
                  static_cast<int>(mMediaType), static_cast<long long>(frame->frame()->pts),
                  static_cast<long long>(cache.start_pts()));
        return;
    }
    cache.Add(frame);
}

MediaFrameHolder CacheManager::Get(int32_t part, int64_t pts, bool remove, uint32_t* status,
                                   bool dropLate) {
    platform::MutexLock lock(mMutex);
    POOL_LOGD(kMediaPoolCacheTag, "mpcache%d mgr get part:%d pts:% lld cacheindex:%d",
              static_cast<int>(mMediaType), part, static_cast<long long>(pts), mCacheIndex);
    // Stays as set here when no cache holds the position, so that case ends in the same empty
    // answer as a cache that reports itself empty.
    uint32_t s = kCacheEmpty;
    MediaFrameHolder frame;
    for (const auto& cache : mCaches) {
        if (!cache->Contains(part, pts)) continue;
        frame = cache->Get(pts, remove, &s);
        // For pts 100000, a frame at 60000 lasting 40000 is read past, while one at 70000 is the
        // answer. The remove test matters: the loop relies on each read taking a frame out to get
        // any further. The status handed back is that of the last read.
        while (dropLate && remove && frame &&
               frame->frame()->pts + frame->frame()->GetDuration() <= pts) {
            frame = cache->Get(pts, remove, &s);
        }
        break;
    }
    // mMutex is already held here, so the Locked variant is used; MakeEmptyFrame would lock it a
    // second time.
    if (s == kCacheEmpty) frame = MakeEmptyFrameLocked();
    if (status) *status = s;
    return frame;
}

MediaFrameHolder CacheManager::TakeNextIf(int32_t part, int64_t pts,
                                          const std::function<bool(const MediaFrame&)>& accept) {
    platform::MutexLock lock(mMutex);
    for (const auto& cache : mCaches) {
        // The search ends at the first cache holding the position even if accept refuses its
        // frame, so joining does not run on into the next cache.
        if (cache->Contains(part, pts)) return cache->TakeFrontIf(accept);
    }
    return nullptr;
}

void CacheManager::PutBack(int32_t part, int64_t pts, const MediaFrameHolder& frame) {
    platform::MutexLock lock(mMutex);
    for (const auto& cache : mCaches) {
        if (!cache->Contains(part, pts)) continue;
        // Goes straight to the cache found by position, not through CacheManager::Add, which would
        // file the frame under mCacheIndex. The caller must pass the same part and pts as to
        // TakeNextIf for the frame to return to where it came from; if no cache holds them, the
        // frame is not kept.
        cache->Add(frame);
        return;
    }
}

bool CacheManager::IsOverLimit(int32_t frameLimit, int32_t byteBudget) const {
    platform::MutexLock lock(mMutex);
    // Must come before the cast at the end, which would turn a negative budget into a huge one.
    if (byteBudget < 0) return true;
    size_t count = 0;
    uint64_t bytes = 0;
    for (const auto& cache : mCaches) {
        // With mPlayIndex 3, backward caches 0 to 4 are left out of the count and those from 5 on
        // are in. The group being played and the next one must be held whole to play backwards, so
        // their frames are not counted as decoded ahead.
        if (cache->IsForward() || static_cast<int64_t>(cache->index()) > mPlayIndex + 1) {
            count += cache->Size();
        }
        bytes += cache->Bytes();
    }
    // Exactly at a limit is not over it: 16 frames against a limit of 16 pass, 17 do not. A
    // negative frame limit counts as 0.
    return count > static_cast<size_t>(frameLimit < 0 ? 0 : frameLimit) ||
           bytes > static_cast<uint64_t>(byteBudget);
}

void CacheManager::Seek(int32_t part, int64_t pts) {
    platform::MutexLock lock(mMutex);
    for (const auto& cache : mCaches) {
        cache->ClearAll();
        // If no cache holds the position, mCacheIndex stays where it was. mPlayIndex is not
        // touched here; it follows at the next ClearOverdue that finds a cache.
        if (cache->Contains(part, pts)) mCacheIndex = static_cast<int32_t>(cache->index());
    }
    POOL_LOGD(kMediaPoolCacheTag, "mpcache%d mgr seek part:%d pts:%lld cacheindex:%d",
              static_cast<int>(mMediaType), part, static_cast<long long>(pts), mCacheIndex);
}

void CacheManager::ClearOverdue(int32_t part, int64_t pts) {
    platform::MutexLock lock(mMutex);
    for (const auto& cache : mCaches) {
        if (!cache->Contains(part, pts)) {
            cache->ClearAll();
            continue;
        }
        // Caches after this one are left alone, as they hold what is still to be played. When the
        // loop finds no match, mPlayIndex keeps its old value although the caches have been
        // emptied.
        mPlayIndex = static_cast<int32_t>(cache->index());
        cache->ClearOverdue(pts);
        return;
    }
}

void CacheManager::ClearAll() {
    platform::MutexLock lock(mMutex);
    POOL_LOGD(kMediaPoolCacheTag, "mpcache%d mgr clear all", static_cast<int>(mMediaType));
    for (const auto& cache : mCaches) cache->ClearAll();
}

void CacheManager::FinishToEnd() {
    platform::MutexLock lock(mMutex);
    const int32_t last = static_cast<int32_t>(mCaches.size()) - 1;
    for (int32_t i = mCacheIndex < 0 ? 0 : mCacheIndex; i <= last; ++i) {
        mCaches[static_cast<size_t>(i)]->Finish();
    }
    POOL_LOGD(kMediaPoolCacheTag, "mpcache%d mgr finish to end cacheindex:%d end:%d",
              static_cast<int>(mMediaType), mCacheIndex, last);
    // Moved after the loop, which starts from the old index. With no caches, last is -1, the loop
    // does not run and the index stays.
    if (last >= 0) mCacheIndex = last;
}

int32_t CacheManager::GoToCache(int32_t index) {
    platform::MutexLock lock(mMutex);
    POOL_LOGD(kMediaPoolCacheTag, "mpcache%d mgr go to cache cacheindex:%d newindex:%d",
              static_cast<int>(mMediaType), mCacheIndex, index);
    const int32_t last = static_cast<int32_t>(mCaches.size()) - 1;
    if (last < 0) return 0;
    if (index > last) {
        POOL_LOGD(kMediaPoolCacheTag, "mpcache%d mgr go to cache wrong index:%d",
                  static_cast<int>(mMediaType), last);
        index = last;
    }
    if (index < 0) index = 0;
    // With five caches and cache 1 being filled, index 3 finishes caches 1 and 2 and fills 3;
    // index 7 is cut to 4 and finishes 1 to 3. The target itself stays unfinished, and a move to
    // an earlier index finishes none.
    for (int32_t i = mCacheIndex < 0 ? 0 : mCacheIndex; i < index; ++i) {
        mCaches[static_cast<size_t>(i)]->Finish();
    }
    mCacheIndex = index;
    return 0;
}

size_t CacheManager::TotalSize() const {
    platform::MutexLock lock(mMutex);
    size_t n = 0;
    for (const auto& cache : mCaches) n += cache->Size();
    return n;
}

uint64_t CacheManager::TotalBytes() const {
    platform::MutexLock lock(mMutex);
    uint64_t n = 0;
    for (const auto& cache : mCaches) n += cache->Bytes();
    return n;
}

int32_t CacheManager::GetCacheIndex() const {
    platform::MutexLock lock(mMutex);
    return mCacheIndex;
}

int32_t CacheManager::GetPlayIndex() const {
    platform::MutexLock lock(mMutex);
    return mPlayIndex;
}

size_t CacheManager::CacheCount() const {
    platform::MutexLock lock(mMutex);
    return mCaches.size();
}

void CacheManager::SetMediaType(uint32_t mediaType) {
    platform::MutexLock lock(mMutex);
    // Changes how Add and the empty answer behave from now on; the caches were given their type
    // when Init made them and are not told.
    mMediaType = mediaType;
}

MediaFrameHolder CacheManager::MakeEmptyFrame() const {
    platform::MutexLock lock(mMutex);
    return MakeEmptyFrameLocked();
}

MediaFrameHolder CacheManager::MakeEmptyFrameLocked() const {
    if (mMediaType != kMediaTypeAudio) return nullptr;
    const AudioStreamParam& a = mStreamParam.audio;
    // Init has filled in the same defaults; repeating them covers a manager asked for silence
    // before Init. At 44100 Hz the 1024 samples last about 23 ms.
    const int32_t rate = a.sampleRate != 0 ? a.sampleRate : 44100;
    const int32_t channels = a.channels != 0 ? a.channels : 2;
    RefPtr<AudioFrame> silence =
        AudioFrame::CreateWithSamples(rate, channels, kSoundFormatS16, kSilenceSamples, 0);
    // Even for audio the empty answer can therefore be a null holder, when the silence frame
    // cannot be made.
    if (!silence) return nullptr;
    return std::make_shared<RcPluginData<MediaFrame>>(
        std::shared_ptr<MediaFrame>(ToShared(std::move(silence))));
}

}  // namespace zerivo::nerbo
