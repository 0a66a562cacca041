#pragma once
// LruPolicy: the recency order of a cache's keys, most recent first, with an index from key to
// its place in the order. OnInsert puts a new key in front, Touch moves a known key to the front,
// Victim names the last key and EvictLast drops it.
// Thread contract: none of its own; the owning cache serialises every call.

#include <list>
#include <unordered_map>

namespace zerivo::nerbo {

template <typename K>
class LruPolicy {
  public:
    LruPolicy() { index_.max_load_factor(1.0f); }
    LruPolicy(const LruPolicy& other) : order_(other.order_) {
        index_.max_load_factor(1.0f);
        for (auto it = order_.begin(); it != order_.end(); ++it) index_[*it] = it;
    }
    LruPolicy& operator=(const LruPolicy& other) {
        if (this != &other) {
            order_ = other.order_;
            index_.clear();
            for (auto it = order_.begin(); it != order_.end(); ++it) index_[*it] = it;
        }
        return *this;
    }
    virtual ~LruPolicy() = default;

    virtual void OnInsert(const K& key) {
        auto found = index_.find(key);
        if (found != index_.end()) {
            Touch(key);
            return;
        }
        order_.push_front(key);
        index_[key] = order_.begin();
    }

    virtual void Touch(const K& key) {
        auto found = index_.find(key);
        if (found == index_.end()) return;
        order_.splice(order_.begin(), order_, found->second);
    }

    virtual void EvictLast() {
        if (order_.empty()) return;
        index_.erase(order_.back());
        order_.pop_back();
    }

    // The last key; a default key when the order is empty.
    virtual K Victim() const { return order_.empty() ? K() : order_.back(); }

    // Drops one key wherever it is.
    void Erase(const K& key) {
        auto found = index_.find(key);
        if (found == index_.end()) return;
        order_.erase(found->second);
        index_.erase(found);
    }

    const std::list<K>& Order() const { return order_; }
    bool Empty() const { return order_.empty(); }

  private:
    std::list<K> order_;
    std::unordered_map<K, typename std::list<K>::iterator> index_;
};

}  // namespace zerivo::nerbo
