#pragma once
// PluginIdPool: plugin ids for one kind of plugin that can have many instances in one micro core,
// base + index. Acquire hands out the smallest released index first, else the next fresh one in
// increasing order; indexes run from 0 to maximum - 1, and when every one is in use Acquire
// refuses (-1) rather than hand out an id twice or step into the next kind's range (the audio
// render pool's base + maximum is the audio process pool's base). PluginIdLease gives its id back
// when it ends, after the members declared after it are gone when it is the plugin's first base.
// Thread contract: every operation takes the pool's mutex (plugins of one kind are made and
// destroyed on different threads). Ownership: the process-wide pools live for the whole process.

#include <cstdint>
#include <set>

#include "platform/Mutex.h"

namespace zerivo::nerbo {

class PluginIdPool {
  public:
    PluginIdPool(int32_t maximum, int32_t base) : maximum_(maximum), base_(base) {}
    PluginIdPool(const PluginIdPool&) = delete;
    PluginIdPool& operator=(const PluginIdPool&) = delete;

    // base + index, or -1 when every index is in use.
    int32_t Acquire();
    // Gives an id back; an id the pool has not handed out is ignored, one given back twice is
    // kept once.
    void Release(int32_t id);
    int32_t base() const { return base_; }
    int32_t maximum() const { return maximum_; }

    // The process-wide pools.
    static PluginIdPool& AudioRender();   // 8000 + 0..999
    static PluginIdPool& AudioProcess();  // 9000 + 0..999
    static PluginIdPool& AudioTracks();   // 20000 + 0..4999
    static PluginIdPool& VideoTracks();   // 25000 + 0..4999

  private:
    const int32_t maximum_;
    const int32_t base_;
    platform::Mutex mutex_;
    int32_t counter_ GUARDED_BY(mutex_) = 0;
    std::set<int32_t> released_ GUARDED_BY(mutex_);
};

// One id of a pool, given back when the lease ends. Movable, not copyable.
class PluginIdLease {
  public:
    PluginIdLease() = default;
    explicit PluginIdLease(PluginIdPool& pool) : pool_(&pool), id_(pool.Acquire()) {}
    PluginIdLease(PluginIdLease&& other) noexcept : pool_(other.pool_), id_(other.id_) {
        other.pool_ = nullptr;
        other.id_ = -1;
    }
    PluginIdLease& operator=(PluginIdLease&& other) noexcept;
    ~PluginIdLease() { Reset(); }
    PluginIdLease(const PluginIdLease&) = delete;
    PluginIdLease& operator=(const PluginIdLease&) = delete;

    bool valid() const { return id_ >= 0; }
    int32_t id() const { return id_; }
    void Reset();

  private:
    PluginIdPool* pool_ = nullptr;
    int32_t id_ = -1;
};

}  // namespace zerivo::nerbo
