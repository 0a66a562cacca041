#pragma once
// PluginIdPool: plugin ids for one kind of plugin, offset + index with index 0..maximum. Acquire
// hands out the smallest released index first, else the next new one; when every index is in use
// it refuses (-1) rather than hand out an id twice. PluginIdLease returns its id on destruction.
// Thread contract: every operation takes the pool's mutex. Ownership: the process-wide pools of
// the track processes live for the whole process.

#include <cstdint>
#include <mutex>
#include <set>
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class PluginIdPool {
  public:
    PluginIdPool(int32_t maximum, int32_t offset) : maximum_(maximum), offset_(offset) {}
    PluginIdPool(const PluginIdPool&) = delete;
    PluginIdPool& operator=(const PluginIdPool&) = delete;

    // offset + index, or -1 when every index is in use.
    int32_t Acquire();
    // Gives an id back (ids the pool did not hand out are ignored).
    void Release(int32_t id);
    int32_t offset() const { return offset_; }
    int32_t maximum() const { return maximum_; }

    // The audio track processes' ids: 20000 + 0..5000.
    static PluginIdPool& AudioTracks();
    // The video track processes' ids: 25000 + 0..5000.
    static PluginIdPool& VideoTracks();

  private:
    const int32_t maximum_;
    const int32_t offset_;
    platform::Mutex mutex_;
    int32_t counter_ GUARDED_BY(mutex_) = 0;
    std::set<int32_t> released_ GUARDED_BY(mutex_);
};

// One id of a pool, returned when the lease ends. Movable, not copyable.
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
