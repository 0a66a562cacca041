#pragma once
// LruCache: a map from key to value with a capacity and a least-recently-used order (LruPolicy).
// Put on a full cache evicts the last key before inserting a new one; a present key is replaced
// and moved to the front without eviction. Capacity 0 means no limit. Every entry that leaves
// through Evict, Remove or Clear is handed to the removal callback; the destructor clears.
// Thread contract: the map is guarded by the cache's own lock. Get and Touch move the key in
// the recency order before that lock is taken, so callers that use them from several threads
// serialise their calls under a lock of their own (taken before the cache's).

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "engine/model/LruPolicy.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

template <typename K, typename V>
class LruCache {
  public:
    using RemovalCallback = std::function<void(const K&, const V&)>;

    LruCache(uint64_t capacity, const LruPolicy<K>& policy, RemovalCallback onRemove)
        : onRemove_(std::move(onRemove)),
          policy_(policy),
          capacity_(capacity == 0 ? std::numeric_limits<uint64_t>::max() : capacity) {
        entries_.max_load_factor(1.0f);
    }
    virtual ~LruCache() { LruCache::Clear(); }
    LruCache(const LruCache&) = delete;
    LruCache& operator=(const LruCache&) = delete;

    virtual void Put(const K& key, const V& value) {
        platform::MutexLock lock(mutex_);
        if (Find(key) == nullptr) {
            if (entries_.size() + 1 > capacity_ && !entries_.empty()) {
                K victim = policy_.Victim();
                Evict(victim);
            }
            Insert(key, value);
        } else {
            Update(key, value);
        }
    }

    // The value of a present key, moved to the front; null for an absent key. The pointer stays
    // valid until the entry is removed.
    virtual V* Get(const K& key) {
        policy_.Touch(key);
        platform::MutexLock lock(mutex_);
        auto found = entries_.find(key);
        return found == entries_.end() ? nullptr : &found->second;
    }

    virtual bool Contains(const K& key) {
        platform::MutexLock lock(mutex_);
        return Find(key) != nullptr;
    }

    virtual uint64_t Size() {
        platform::MutexLock lock(mutex_);
        return entries_.size();
    }

    virtual bool Remove(const K& key) {
        platform::MutexLock lock(mutex_);
        auto found = entries_.find(key);
        if (found == entries_.end()) return false;
        std::pair<K, V> entry = std::move(*found);
        entries_.erase(found);
        policy_.Erase(key);
        if (onRemove_) onRemove_(entry.first, entry.second);
        return true;
    }

    virtual void Clear() {
        platform::MutexLock lock(mutex_);
        while (!policy_.Empty()) {
            K last = policy_.Victim();
            policy_.EvictLast();
            auto found = entries_.find(last);
            if (found != entries_.end() && onRemove_) onRemove_(found->first, found->second);
        }
        entries_.clear();
    }

    // A copy of the recency order, most recent first.
    std::list<K> Order() {
        platform::MutexLock lock(mutex_);
        return policy_.Order();
    }

  protected:
    // The helpers below run under the cache's lock.
    virtual void Insert(const K& key, const V& value) REQUIRES(mutex_) {
        entries_.emplace(key, value);
        policy_.OnInsert(key);
    }

    virtual void Evict(const K& key) REQUIRES(mutex_) {
        auto found = entries_.find(key);
        if (found != entries_.end()) {
            std::pair<K, V> entry = std::move(*found);
            entries_.erase(found);
            if (onRemove_) onRemove_(entry.first, entry.second);
        }
        policy_.EvictLast();
    }

    virtual void Update(const K& key, const V& value) REQUIRES(mutex_) {
        auto found = entries_.find(key);
        if (found != entries_.end()) found->second = value;
        policy_.Touch(key);
    }

    virtual V* Find(const K& key) REQUIRES(mutex_) {
        auto found = entries_.find(key);
        return found == entries_.end() ? nullptr : &found->second;
    }

  private:
    std::unordered_map<K, V> entries_ GUARDED_BY(mutex_);
    platform::Mutex mutex_;
    RemovalCallback onRemove_;
    LruPolicy<K> policy_;  // Get touches it before taking mutex_ (see the thread contract)
    uint64_t capacity_;
};

}  // namespace zerivo::nerbo
