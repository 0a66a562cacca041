#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/model/ActionFactory.h"
#include "engine/model/ActionId.h"

namespace zerivo::nerbo {
namespace {

// One process, one counter: the first id is 1 and every further action, group or numbered node
// takes the next integer, whoever asks for it.
TEST(ActionId, OneCounterFromOneAcrossThreads) {
    ActionFactory factory;
    EXPECT_EQ(factory.createAction()->getId(), 1u);
    EXPECT_EQ(nextActionId(), 2u);
    EXPECT_EQ(factory.createActionGroup(0)->getId(), 3u);

    constexpr int kThreads = 8;
    constexpr int kPerThread = 20000;
    std::vector<std::vector<uint32_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&taken, t] {
            taken[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) taken[t].push_back(nextActionId());
        });
    }
    for (auto& thread : threads) thread.join();

    std::vector<uint32_t> all;
    for (const auto& ids : taken) {
        // Each thread sees its own ids rising.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        all.insert(all.end(), ids.begin(), ids.end());
    }
    std::sort(all.begin(), all.end());
    // No id lost or given twice: exactly 4 .. 3 + 8 * 20000.
    ASSERT_EQ(all.size(), size_t{kThreads * kPerThread});
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 4u + i);
    EXPECT_EQ(factory.createAction()->getId(), 4u + kThreads * kPerThread);
}

}  // namespace
}  // namespace zerivo::nerbo
