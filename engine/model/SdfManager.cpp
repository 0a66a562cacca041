/*
 * Makes padded distance fields from glyph bitmaps on a worker pool and shares the results by key.
 * A request that may use the caches tries them first; a miss becomes a Work whose promise feeds
 * the shared future given to the caller. runWork computes the field, then stores it, erases the
 * in-flight record and sets done in one locked step before it fulfils the promise. The caches, the
 * in-flight map, the hooks and the done flag share the manager lock, which is released before
 * hooks run or fields are computed.
 */
#include "engine/model/SdfManager.h"

#include <exception>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/model/SdfGenerator.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kSdfManagerTag = "sdf_manager";
constexpr std::chrono::seconds kShareAfter{1};

// The shared state outlives the local promise, so a cache hit has the same type as queued work and
// its get() returns at once.
SdfManager::Future ReadyFuture(SdfManager::Bitmap value) {
    std::promise<SdfManager::Bitmap> promise;
    promise.set_value(std::move(value));
    return promise.get_future().share();
}

}  // namespace

// One queued generation: its inputs, its promise and whether it has finished (guarded by the
// manager lock), so that a slow caller never records work that is already done.
struct SdfManager::Work {
    std::string key;
    // Holding the glyph keeps its pixels alive until the worker has read them, even if the caller
    // lets go of its own pointer.
    Bitmap glyph;
    uint32_t padding = 0;
    bool useCache = false;
    bool done = false;
    std::promise<Bitmap> promise;
};

// workers_ is declared last, so the lock, maps and padding it relies on are built before it.
SdfManager::SdfManager(uint32_t padding)
    : shareCache_(kShareCapacity, LruPolicy<std::string>(),
                  [](const std::string&, const Bitmap&) {}),
      padding_(padding),
      workers_(kWorkerCount) {
    weakCache_.max_load_factor(1.0f);
    futureMap_.max_load_factor(1.0f);
}

SdfManager::~SdfManager() {
    // Queued jobs reach the manager through a captured this, so the pool stops while the lock,
    // caches and hooks still exist.
    workers_.Stop();
}

std::string SdfManager::makeGlyphKey(const TextGeneratorParam& param, uint64_t glyphCode) {
    return param.fontName + "/" + std::to_string(param.fontSize) + "/" +
           std::to_string(param.faceType) + "/" + std::to_string(glyphCode);
}

SdfManager::Future SdfManager::getGlyphSdf(const std::string& key, const Bitmap& glyph,
                                           bool useCache) {
    if (useCache) {
        if (Bitmap cached = lookupCache(key)) {
            UMB_LOGD(kSdfManagerTag, "%s, hit cache success", key.c_str());
            return ReadyFuture(std::move(cached));
        }
        UMB_LOGD(kSdfManagerTag, "%s, hit no cache ", key.c_str());
    }
    {
        platform::MutexLock lock(mutex_);
        // Checked even when useCache is false, so a slow job recorded under this key is shared by
        // such callers too.
        auto found = futureMap_.find(key);
        if (found != futureMap_.end()) {
            UMB_LOGD(kSdfManagerTag, "use cache future map %s", key.c_str());
            return found->second;
        }
    }

    auto work = makeWork(key, glyph, useCache);
    Future future = work->promise.get_future().share();
    // When the pool does not take the job, the caller runs it here, so the future is fulfilled
    // either way and the wait below ends at once.
    if (!workers_.Enqueue([this, work] { runWork(work); })) runWork(work);

    if (future.wait_for(kShareAfter) == std::future_status::ready) return future;

    GenerationHook slowHook;
    {
        platform::MutexLock lock(mutex_);
        slowHook = slowHook_;
    }
    // Called on a copy and without the lock, so the hook may call back into the manager.
    if (slowHook) slowHook(key);
    UMB_LOGD(kSdfManagerTag, "put future map %s", key.c_str());
    platform::MutexLock lock(mutex_);
    // Work that finished since the wait ran out has already dropped its record: recording it now
    // would pin its field for good.
    if (!work->done) futureMap_[key] = future;
    return future;
}

SdfManager::Future SdfManager::requestGlyphSdf(const std::string& key, const Bitmap& glyph,
                                               bool useCache) {
    if (useCache) {
        if (Bitmap cached = lookupCache(key)) {
            UMB_LOGD(kSdfManagerTag, "%s, hit cache success", key.c_str());
            return ReadyFuture(std::move(cached));
        }
    }
    auto work = makeWork(key, glyph, useCache);
    Future future = work->promise.get_future().share();
    if (useCache) {
        platform::MutexLock lock(mutex_);
        // Lookup and recording happen under one lock, so two callers with the same key cannot both
        // record work. The loser drops its unused Work and returns the recorded future.
        auto found = futureMap_.find(key);
        if (found != futureMap_.end()) {
            UMB_LOGD(kSdfManagerTag, "use cache future map %s", key.c_str());
            return found->second;
        }
        // Recorded before the work is queued, so its own completion is what erases it.
        futureMap_[key] = future;
    }
    if (!workers_.Enqueue([this, work] { runWork(work); })) runWork(work);
    return future;
}

std::shared_ptr<SdfManager::Work> SdfManager::makeWork(const std::string& key, const Bitmap& glyph,
                                                       bool useCache) {
    auto work = std::make_shared<Work>();
    work->key = key;
    work->glyph = glyph;
    work->padding = padding_;
    work->useCache = useCache;
    return work;
}

void SdfManager::runWork(const std::shared_ptr<Work>& work) {
    GenerationHook hook;
    {
        platform::MutexLock lock(mutex_);
        hook = hook_;
    }
    if (hook) hook(work->key);

    Bitmap result;
    try {
        const uint32_t w = work->glyph ? work->glyph->width : 0;
        const uint32_t h = work->glyph ? work->glyph->height : 0;
        // Summed in 64 bits so that a huge side cannot wrap: width 4294967295 with padding 1 gives
        // 4294967297, not 1.
        const uint64_t paddedW = static_cast<uint64_t>(w) + 2ull * work->padding;
        const uint64_t paddedH = static_cast<uint64_t>(h) + 2ull * work->padding;
        TesqoBitmap::Pixels pixels;
        if (w != 0 && h != 0) {
            SdfGenerator generator;
            pixels = generator.generate(work->glyph->data.get(), w, h, work->padding);
        } else if (paddedW <= SdfGenerator::kMaxSide && paddedH <= SdfGenerator::kMaxSide) {
            // An empty glyph still gets its padding as zero-filled pixels: padding 8 gives 16 x
            // 16. Padding 2048 just fits the limit at 4096, and padding 0 allocates nothing, which
            // ends in the 0 x 0 bitmap below.
            pixels = TesqoBitmap::Allocate(static_cast<uint32_t>(paddedW),
                                           static_cast<uint32_t>(paddedH));
        }
        if (pixels)
            result = std::make_shared<TesqoBitmap>(
                static_cast<uint32_t>(paddedW), static_cast<uint32_t>(paddedH), std::move(pixels));
        else
            result = std::make_shared<TesqoBitmap>();
    } catch (const std::exception& e) {
        UMB_LOGE(kSdfManagerTag, "%s, distance field failed: %s", work->key.c_str(), e.what());
        // An empty bitmap stands in after an exception, so the promise still gets a value and
        // waiters never see null.
        result = std::make_shared<TesqoBitmap>();
    }
    if (result->width == 0 && (work->glyph && work->glyph->width != 0 && work->glyph->height != 0))
        UMB_LOGE(kSdfManagerTag, "%s, no distance field for a %u x %u glyph", work->key.c_str(),
                 work->glyph->width, work->glyph->height);

    {
        platform::MutexLock lock(mutex_);
        // A field that could not be made is handed back but never cached.
        putLocked(work->useCache && result->data != nullptr, work->key, result);
        // Set under the same lock as the erase: getGlyphSdf sees either unfinished work, whose
        // record will be erased later, or finished work it must not record.
        work->done = true;
    }
    // Fulfilled last and outside the lock. A caller woken by it finds the caches already updated,
    // and does not run into a lock held by this worker.
    work->promise.set_value(std::move(result));
}

SdfManager::Bitmap SdfManager::lookupCache(const std::string& key) {
    platform::MutexLock lock(mutex_);
    if (Bitmap* shared = shareCache_.Get(key)) {
        // Copied under the lock, because the entry behind the pointer may be evicted once another
        // thread can call Put.
        Bitmap copy = *shared;
        UMB_LOGD(kSdfManagerTag, "%s, hit share cache", key.c_str());
        return copy;
    }
    auto weak = weakCache_.find(key);
    if (weak == weakCache_.end()) return nullptr;
    // lock() takes ownership or yields null in one step, so the field cannot expire between test
    // and use. A hit here is not put back into the share cache.
    if (Bitmap locked = weak->second.lock()) {
        UMB_LOGD(kSdfManagerTag, "%s, hit weak cache", key.c_str());
        return locked;
    }
    UMB_LOGD(kSdfManagerTag, "%s, weak cache expire ", key.c_str());
    return nullptr;
}

void SdfManager::putGlyphSdf(bool useCache, const std::string& key, const Bitmap& sdf) {
    platform::MutexLock lock(mutex_);
    putLocked(useCache, key, sdf);
}

void SdfManager::putLocked(bool useCache, const std::string& key, const Bitmap& sdf) {
    if (useCache && sdf) {
        UMB_LOGD(kSdfManagerTag, "%s, put in cache ", key.c_str());
        shareCache_.Put(key, sdf);
        weakCache_[key] = sdf;
    }
    UMB_LOGD(kSdfManagerTag, "erase future map %s", key.c_str());
    // Erased whether or not the field was cached, so a failed or uncached job does not leave its
    // record behind.
    futureMap_.erase(key);
}

void SdfManager::setGenerationHook(GenerationHook hook) {
    platform::MutexLock lock(mutex_);
    hook_ = std::move(hook);
}

void SdfManager::setSlowWorkHook(GenerationHook hook) {
    platform::MutexLock lock(mutex_);
    slowHook_ = std::move(hook);
}

bool SdfManager::hasFutureEntry(const std::string& key) {
    platform::MutexLock lock(mutex_);
    return futureMap_.count(key) != 0;
}

}  // namespace zerivo::nerbo
