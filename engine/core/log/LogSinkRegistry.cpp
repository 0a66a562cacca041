#include "engine/core/log/LogSinkRegistry.h"

#include <array>
#include <atomic>
#include <mutex>

#include "engine/core/log/ConsoleSink.h"
#include "engine/core/log/LogManager.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace umb_logger {

struct LogSinkRegistry::State {
    // Console slots and the backend. Recursive: GetConsoleSink holds it while asking backend().
    platform::RecursiveMutex mutex;
    std::array<std::shared_ptr<LogSink>, kModuleCount> console GUARDED_BY(mutex);
    // One per module, guarding file[module]. Recursive: creating a file sink may log to the same
    // module on the same thread, which asks for the sink again.
    std::array<platform::RecursiveMutex, kModuleCount> file_mutex;
    std::array<std::shared_ptr<LogSink>, kModuleCount> file;
    std::shared_ptr<LogBackend> backend GUARDED_BY(mutex);
    bool use_default_backend GUARDED_BY(mutex) = true;  // the log manager, until ResetForTesting
    // Advanced after every change of a slot or the backend; the threads' caches compare it.
    std::atomic<uint64_t> generation{1};
};

struct LogSinkRegistry::ThreadCache {
    // One weakly cached reference. `raw` tells a cached empty slot (null) from a sink since
    // destroyed.
    template <typename T>
    struct Entry {
        bool filled = false;
        const T* raw = nullptr;
        std::weak_ptr<T> weak;
    };
    // One strongly cached reference (possibly null).
    template <typename T>
    struct StrongEntry {
        bool filled = false;
        std::shared_ptr<T> strong;
    };
    uint64_t generation = 0;
    int users = 0;  // lines of this thread holding LineTargets over this cache
    StrongEntry<LogBackend> backend;
    std::array<StrongEntry<LogSink>, kModuleCount> console;
    std::array<Entry<LogSink>, kModuleCount> file;
};

namespace {

thread_local bool t_cache_gone = false;  // trivially destructible: readable at thread exit

// The cached reference when the entry holds one that is still alive, else what `get` returns
// (which the entry then keeps).
template <typename Entry, typename Get>
auto ThroughCache(Entry& entry, Get get) -> decltype(get()) {
    if (entry.filled) {
        if (!entry.raw) return nullptr;
        if (auto strong = entry.weak.lock()) return strong;
    }
    auto fresh = get();
    entry.filled = true;
    entry.raw = fresh.get();
    entry.weak = fresh;
    return fresh;
}

// The strongly cached reference, filled from `get` when empty.
template <typename Entry, typename Get>
auto& ThroughStrongCache(Entry& entry, Get get) {
    if (!entry.filled) {
        entry.strong = get();
        entry.filled = true;
    }
    return entry.strong;
}

}  // namespace

LogSinkRegistry& LogSinkRegistry::Instance() {
    static ::platform::NoDestructor<LogSinkRegistry>
        registry;  // never destroyed: threads may log at exit
    return *registry;
}

LogSinkRegistry::State& LogSinkRegistry::state() const {
    static ::platform::NoDestructor<State> s;
    return *s;
}

void LogSinkRegistry::Changed() const {
    state().generation.fetch_add(1, std::memory_order_acq_rel);
}

LogSinkRegistry::ThreadCache* LogSinkRegistry::Cache() {
    struct Holder {
        ThreadCache cache;
        ~Holder() { t_cache_gone = true; }
    };
    if (t_cache_gone) return nullptr;
    thread_local Holder holder;
    const uint64_t generation = state().generation.load(std::memory_order_acquire);
    if (holder.cache.generation != generation) {
        if (holder.cache.users > 0) return nullptr;  // a line of this thread still uses it
        // Emptied before the old references go: a sink or backend released here may log.
        ThreadCache old = std::move(holder.cache);
        holder.cache = ThreadCache{};
        holder.cache.generation = generation;
    }
    return &holder.cache;
}

std::shared_ptr<LogBackend> LogSinkRegistry::CachedBackend() {
    ThreadCache* cache = Cache();
    if (!cache) return backend();
    return ThroughStrongCache(cache->backend, [this] { return backend(); });
}

std::shared_ptr<LogSink> LogSinkRegistry::CachedConsoleSink(uint32_t module) {
    if (!IsValidModule(module)) return nullptr;
    ThreadCache* cache = Cache();
    if (!cache) return GetConsoleSink(module, true);
    return ThroughStrongCache(cache->console[module],
                              [this, module] { return GetConsoleSink(module, true); });
}

LogSinkRegistry::LineTargets::LineTargets(uint32_t module) : module_(module) {
    LogSinkRegistry& registry = Instance();
    cache_ = registry.Cache();
    if (!cache_) {
        own_backend_ = registry.backend();
        backend_ = own_backend_.get();
        return;
    }
    // Counted first: a line logged while the entries fill keeps them.
    ++cache_->users;
    backend_ = ThroughStrongCache(cache_->backend, [&] { return registry.backend(); }).get();
}

void LogSinkRegistry::LineTargets::TakeSinks() {
    if (!IsValidModule(module_)) return;
    LogSinkRegistry& registry = Instance();
    if (!cache_) {
        own_console_ = registry.GetConsoleSink(module_, true);
        console_ = own_console_.get();
        file_ = registry.GetFileSink(module_, true);
        return;
    }
    console_ = ThroughStrongCache(cache_->console[module_], [&] {
                   return registry.GetConsoleSink(module_, true);
               }).get();
    file_ =
        ThroughCache(cache_->file[module_], [&] { return registry.GetFileSink(module_, true); });
}

LogSinkRegistry::LineTargets::~LineTargets() {
    if (cache_) --cache_->users;
}

std::shared_ptr<LogSink> LogSinkRegistry::CachedFileSink(uint32_t module) {
    if (!IsValidModule(module)) return nullptr;
    ThreadCache* cache = Cache();
    if (!cache) return GetFileSink(module, true);
    return ThroughCache(cache->file[module], [this, module] { return GetFileSink(module, true); });
}

void LogSinkRegistry::SetBackend(std::shared_ptr<LogBackend> backend) {
    State& s = state();
    platform::RecursiveMutexLock lock(s.mutex);
    s.backend = std::move(backend);
    s.use_default_backend = true;
    Changed();
}

std::shared_ptr<LogBackend> LogSinkRegistry::backend() const {
    State& s = state();
    platform::RecursiveMutexLock lock(s.mutex);
    if (!s.backend && s.use_default_backend) {
        s.backend = LogManager::GetInstance().Backend();
        Changed();
    }
    return s.backend;
}

std::shared_ptr<LogSink> LogSinkRegistry::GetConsoleSink(uint32_t module, bool create) {
    if (!IsValidModule(module)) return nullptr;
    State& s = state();
    platform::RecursiveMutexLock lock(s.mutex);
    if (!s.console[module] && create) {
        LogBackend::ConsoleSettings settings;
        if (auto b = backend()) settings = b->ConsoleSettingsFor(module);
        s.console[module] = std::make_shared<ConsoleSink>(module, settings.enabled, settings.level);
        Changed();
    }
    return s.console[module];
}

std::shared_ptr<LogSink> LogSinkRegistry::GetFileSink(uint32_t module, bool create) {
    if (!IsValidModule(module)) return nullptr;
    State& s = state();
    platform::RecursiveMutexLock lock(s.file_mutex[module]);
    if (!s.file[module] && create) {
        if (auto b = backend()) s.file[module] = b->CreateFileSink(module);
        if (s.file[module]) Changed();
    }
    return s.file[module];
}

void LogSinkRegistry::DropFileSink(uint32_t module) {
    if (!IsValidModule(module)) return;
    State& s = state();
    std::shared_ptr<LogSink> dropped;
    {
        platform::RecursiveMutexLock lock(s.file_mutex[module]);
        dropped = std::move(s.file[module]);
        if (dropped) Changed();
    }
    if (!dropped) return;
    if (auto b = backend()) b->ReleaseFileSink(std::move(dropped));
}

void LogSinkRegistry::ResetForTesting() {
    State& s = state();
    for (uint32_t m = 0; m < kModuleCount; ++m) {
        platform::RecursiveMutexLock lock(s.file_mutex[m]);
        s.file[m].reset();
    }
    platform::RecursiveMutexLock lock(s.mutex);
    for (auto& c : s.console) c.reset();
    s.backend.reset();
    s.use_default_backend = false;
    Changed();
}

}  // namespace umb_logger
