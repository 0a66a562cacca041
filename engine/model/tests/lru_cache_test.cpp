/*
 * Checks an LRU cache keyed by strings through its entry count, its recency order and the keys
 * handed to its removal callback. Front of the order is the most recent key, back is the next to
 * go. Each test fills a cache, touches or removes entries, then compares the order list and the
 * recorded keys.
 */
#include "engine/model/LruCache.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zerivo::nerbo {
namespace {

using Cache = LruCache<std::string, std::shared_ptr<int>>;

// Callback() captures this, so a Removed must outlive its cache, whose destructor still calls
// back. Hence it is declared first in each test.
struct Removed {
    std::vector<std::string> keys;
    Cache::RemovalCallback Callback() {
        return [this](const std::string& key, const std::shared_ptr<int>&) { keys.push_back(key); };
    }
};

std::string Key(int i) {
    return "k" + std::to_string(i);
}

TEST(LruCache, SixteenthKeyEvictsTheLeastRecentlyUsed) {
    Removed removed;
    Cache cache(15, LruPolicy<std::string>(), removed.Callback());
    for (int i = 0; i < 15; ++i) cache.Put(Key(i), std::make_shared<int>(i));
    ASSERT_NE(cache.Get(Key(0)), nullptr);  // k0 becomes the most recent, k1 the last
    cache.Put(Key(15), std::make_shared<int>(15));
    // Capacity 15 is still full after the sixteenth Put: k1 left and k15 entered.
    EXPECT_EQ(cache.Size(), 15u);
    EXPECT_FALSE(cache.Contains(Key(1)));
    EXPECT_TRUE(cache.Contains(Key(0)));
    EXPECT_EQ(removed.keys, std::vector<std::string>{Key(1)});
    // k15 is still in front after Contains(k0), so Contains does not count as a use.
    EXPECT_EQ(cache.Order().front(), Key(15));
    EXPECT_EQ(cache.Order().back(), Key(2));

    cache.Put(Key(16), std::make_shared<int>(16));
    EXPECT_FALSE(cache.Contains(Key(2)));
}

TEST(LruCache, PresentKeyIsReplacedAndMovedWithoutEviction) {
    Removed removed;
    Cache cache(3, LruPolicy<std::string>(), removed.Callback());
    for (int i = 0; i < 3; ++i) cache.Put(Key(i), std::make_shared<int>(i));
    cache.Put(Key(0), std::make_shared<int>(100));
    EXPECT_TRUE(removed.keys.empty());
    EXPECT_EQ(cache.Size(), 3u);
    EXPECT_EQ(**cache.Get(Key(0)), 100);
    // Puts of k0, k1, k2 gave k2, k1, k0; replacing k0 moves it to the front, giving k0, k2, k1.
    EXPECT_EQ(cache.Order(), (std::list<std::string>{Key(0), Key(2), Key(1)}));
    EXPECT_EQ(cache.Get("absent"), nullptr);
}

TEST(LruCache, CapacityZeroNeverEvicts) {
    Removed removed;
    Cache cache(0, LruPolicy<std::string>(), removed.Callback());
    for (int i = 0; i < 1000; ++i) cache.Put(Key(i), std::make_shared<int>(i));
    EXPECT_EQ(cache.Size(), 1000u);
    EXPECT_TRUE(removed.keys.empty());
}

TEST(LruCache, ClearRemoveAndDestructorCallBackOncePerEntry) {
    Removed removed;
    {
        Cache cache(5, LruPolicy<std::string>(), removed.Callback());
        for (int i = 0; i < 4; ++i) cache.Put(Key(i), std::make_shared<int>(i));
        EXPECT_TRUE(cache.Remove(Key(2)));
        EXPECT_FALSE(cache.Remove(Key(2)));
        EXPECT_EQ(removed.keys, std::vector<std::string>{Key(2)});
        cache.Clear();
        // Clear reports the remaining keys oldest first: k0, k1, k3 follow the earlier k2.
        EXPECT_EQ(removed.keys, (std::vector<std::string>{Key(2), Key(0), Key(1), Key(3)}));
        EXPECT_EQ(cache.Size(), 0u);
        EXPECT_TRUE(cache.Order().empty());
        cache.Put(Key(9), std::make_shared<int>(9));
        // Forget the earlier removals so that only the destructor's callback for k9 is left to
        // compare.
        removed.keys.clear();
    }
    EXPECT_EQ(removed.keys, std::vector<std::string>{Key(9)});
}

TEST(LruCache, StartsFromAGivenOrder) {
    LruPolicy<std::string> policy;
    policy.OnInsert("old");
    policy.OnInsert("new");
    // The order comes from the policy alone, before any Put; a null callback is accepted.
    Cache cache(2, policy, nullptr);
    EXPECT_EQ(cache.Order(), (std::list<std::string>{"new", "old"}));
    EXPECT_EQ(policy.Victim(), "old");
}

}  // namespace
}  // namespace zerivo::nerbo
