#pragma once
// SdfManager: the shared glyph distance-field cache. getGlyphSdf hands out a shared future of the
// padded distance field of a glyph bitmap: a cached result comes back as an already fulfilled
// future; otherwise the work runs on 3 worker threads. A caller waits up to one second; work still
// running then is recorded by key so that later requests share it. The 15 most recently used
// fields are kept (share cache); older ones stay reachable while anyone holds them (weak cache).
// Work with useCache false never touches the caches. The destructor lets queued work finish.
// Thread contract: every public method is safe from any thread. The manager lock is never held
// while waiting or computing; lock order: manager lock, then the share cache's lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/model/LruCache.h"
#include "engine/model/TesqoBitmap.h"
#include "engine/model/TextGeneratorParam.h"
#include "engine/model/WorkerPool.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class SdfManager {
  public:
    using Bitmap = std::shared_ptr<TesqoBitmap>;
    using Future = std::shared_future<Bitmap>;
    // Runs on the worker before a field is computed (tests use it to slow the work down).
    using GenerationHook = std::function<void(const std::string& key)>;

    static constexpr uint64_t kShareCapacity = 15;
    static constexpr size_t kWorkerCount = 3;

    explicit SdfManager(uint32_t padding);
    ~SdfManager();
    SdfManager(const SdfManager&) = delete;
    SdfManager& operator=(const SdfManager&) = delete;

    // "<font name>/<font size>/<face type>/<code point>".
    static std::string makeGlyphKey(const TextGeneratorParam& param, uint64_t glyphCode);

    // The result is never null; a null glyph counts as 0 x 0.
    Future getGlyphSdf(const std::string& key, const Bitmap& glyph, bool useCache);
    // As getGlyphSdf but never waits: queued work with useCache is recorded by key at once, so
    // a caller can issue a whole text's requests before it waits for the first one. Work
    // without useCache is neither shared nor recorded (its key need not name one glyph).
    Future requestGlyphSdf(const std::string& key, const Bitmap& glyph, bool useCache);
    // The cached field, or null when neither cache holds the key.
    Bitmap lookupCache(const std::string& key);
    // Stores a finished field (when useCache) and drops the key's in-flight record.
    void putGlyphSdf(bool useCache, const std::string& key, const Bitmap& sdf);

    void setGenerationHook(GenerationHook hook);
    // Runs on the caller when its one-second wait has run out, before the work is recorded (tests
    // use it to let the work finish in between).
    void setSlowWorkHook(GenerationHook hook);
    // Whether work for the key is recorded as in flight.
    bool hasFutureEntry(const std::string& key);
    uint32_t padding() const { return padding_; }

  private:
    struct Work;
    std::shared_ptr<Work> makeWork(const std::string& key, const Bitmap& glyph, bool useCache);
    void runWork(const std::shared_ptr<Work>& work);
    void putLocked(bool useCache, const std::string& key, const Bitmap& sdf) REQUIRES(mutex_);

    platform::Mutex mutex_;
    LruCache<std::string, Bitmap> shareCache_ GUARDED_BY(mutex_);
    std::unordered_map<std::string, std::weak_ptr<TesqoBitmap>> weakCache_ GUARDED_BY(mutex_);
    std::unordered_map<std::string, Future> futureMap_ GUARDED_BY(mutex_);
    GenerationHook hook_ GUARDED_BY(mutex_);
    GenerationHook slowHook_ GUARDED_BY(mutex_);
    const uint32_t padding_;
    WorkerPool workers_;
};

}  // namespace zerivo::nerbo
