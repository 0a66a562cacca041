#pragma once
// WorkerThread: the render engine's background thread. It runs posted tasks in order and keeps a
// small cache of decoded images keyed by path, so that a node can ask for the next images ahead
// of time (LoadImage) and pick them up decoded (GetImage); the render thread only waits, with a
// time limit, for the image it needs.
//
// Cache: at most the cache limit of entries (12, only ever raised). Storing a new entry into a
// full cache evicts the entry with the oldest stamp, the first in path order among equal stamps.
// A stamp is the steady-clock time of the entry's decode or of its last LoadImage; a file that
// did not decode leaves an entry with no image and stamp 0, so it goes first, and a GetImage
// waiting for it returns null at once (erasing it) instead of waiting out its limit.
//
// Thread contract: PostTask, Stop, SetCacheLimit, LoadImage and GetImage may be called from any
// thread (the render thread in practice). Tasks and decoding run on the worker thread, decoding
// with no lock held. The queue and the cache each have a mutex and a condition variable.
// Destruction posts a stop behind the pending tasks (they still run), joins, then clears the
// cache. Owned through a Ref by the engine, whose EngineContext gives the decoder its file system.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Mutex.h"
#include "renderer/rhi/Image.h"
#include "renderer/rhi/Object.h"

namespace tolm {

class WorkerThread : public Object {
  public:
    // Runs on the worker; false ends the thread.
    using Task = std::function<bool()>;
    static constexpr uint64_t kDefaultCacheLimit = 12;

    // Starts the thread. `owner` gives the file system for decoding; the engine sets itself.
    explicit WorkerThread(EngineContext* owner);
    ~WorkerThread() override;

    void PostTask(Task task);
    // Ends the thread after the tasks posted before.
    void Stop();
    // Raises the limit to `count`; a smaller count changes nothing.
    void SetCacheLimit(uint64_t count);
    uint64_t GetCacheLimit() const { return cacheLimit_.load(); }
    // Posts a decode of `path` (or refreshes its cached entry) and returns at once.
    void LoadImage(const std::string& path);
    // A new reference to the cached image of `path`, waiting up to `seconds` for it to appear;
    // null after the wait or when the file did not decode.
    Ref<Image> GetImage(const std::string& path, uint32_t seconds);

  private:
    struct CacheEntry {
        Ref<Image> image;   // null when decoding failed
        int64_t stamp = 0;  // steady-clock nanoseconds; 0 when decoding failed
    };

    void Run();
    bool Decode(const std::string& path);
    static int64_t Now();

    EngineContext* owner_;
    std::atomic<uint64_t> cacheLimit_{kDefaultCacheLimit};

    platform::Mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Task> queue_ GUARDED_BY(queueMutex_);

    platform::Mutex cacheMutex_;
    std::condition_variable cacheChanged_;
    std::map<std::string, std::shared_ptr<CacheEntry>> cache_ GUARDED_BY(cacheMutex_);

    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace tolm
