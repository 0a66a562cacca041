// The process-wide sticker and effect counter: its first value, and unique ids under contention.
// A file of its own, so that nothing in its process draws an id before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "api/edit/objects/ZanfoStickerIDGenerator.h"

namespace zanfo {
namespace {

TEST(StickerIDGeneratorTest, StartsAt65536AndHandsOutUniqueIdsAcrossThreads) {
    EXPECT_EQ(ZanfoStickerIDGenerator::CurrentId(), 65536u);
    EXPECT_EQ(ZanfoStickerIDGenerator::GenerateNextId(), 65537u);
    EXPECT_EQ(ZanfoStickerIDGenerator::CurrentId(), 65537u);

    constexpr size_t kThreads = 8;
    constexpr size_t kPerThread = 2000;
    std::vector<std::vector<uint64_t>> drawn(kThreads);
    {
        std::vector<std::jthread> threads;
        for (size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&ids = drawn[t]] {
                ids.reserve(kPerThread);
                for (size_t i = 0; i < kPerThread; ++i)
                    ids.push_back(ZanfoStickerIDGenerator::GenerateNextId());
            });
        }
    }
    std::vector<uint64_t> all;
    for (const std::vector<uint64_t>& ids : drawn) {
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        all.insert(all.end(), ids.begin(), ids.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // Every value from 65538 on was handed out exactly once.
    EXPECT_EQ(all.front(), 65538u);
    EXPECT_EQ(all.back(), 65537u + kThreads * kPerThread);
    EXPECT_EQ(ZanfoStickerIDGenerator::CurrentId(), all.back());
}

}  // namespace
}  // namespace zanfo
