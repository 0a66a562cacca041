/*
 * Hands out ids from fixed ranges and ties each leased id to its holder's lifetime. Indexes below
 * counter_ have been issued at least once, and released_ holds those of them that are free again.
 */
#include "engine/core/plugin/PluginIdPool.h"

#include "platform/MutexLock.h"

namespace zerivo::nerbo {

int32_t PluginIdPool::Acquire() {
    platform::MutexLock lock(mutex_);
    // With base 8000 and indexes 0 to 2 issued, releasing 8001 makes the next calls answer 8001,
    // then 8003.
    if (!released_.empty()) {
        const int32_t index = *released_.begin();
        released_.erase(released_.begin());
        return base_ + index;
    }
    if (counter_ >= maximum_) return -1;
    return base_ + counter_++;
}

void PluginIdPool::Release(int32_t id) {
    platform::MutexLock lock(mutex_);
    const int32_t index = id - base_;
    // An index not yet issued must stay out of released_, or counter_ would later issue it a
    // second time.
    if (index < 0 || index >= counter_) return;
    released_.insert(index);
}

PluginIdPool& PluginIdPool::AudioRender() {
    static PluginIdPool pool(1000, 8000);
    return pool;
}

PluginIdPool& PluginIdPool::AudioProcess() {
    static PluginIdPool pool(1000, 9000);
    return pool;
}

PluginIdPool& PluginIdPool::AudioTracks() {
    static PluginIdPool pool(5000, 20000);
    return pool;
}

PluginIdPool& PluginIdPool::VideoTracks() {
    static PluginIdPool pool(5000, 25000);
    return pool;
}

PluginIdLease& PluginIdLease::operator=(PluginIdLease&& other) noexcept {
    if (this != &other) {
        Reset();
        pool_ = other.pool_;
        id_ = other.id_;
        // Emptying the source keeps its destructor from releasing the id that moved here.
        other.pool_ = nullptr;
        other.id_ = -1;
    }
    return *this;
}

void PluginIdLease::Reset() {
    if (pool_ && id_ >= 0) pool_->Release(id_);
    pool_ = nullptr;
    id_ = -1;
}

}  // namespace zerivo::nerbo
