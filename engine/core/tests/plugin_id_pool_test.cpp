/*
 * Checks the pool that hands out numeric ids from a fixed range, the leases that return an id when
 * they are destroyed, and the log lines written on entering and leaving a scope. The pool tests
 * acquire and release in set orders, fill pools to their limit and take leases from several
 * threads. The log test captures the written lines and checks their level, tag and text.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/core/log/ScopedFunctionLog.h"
#include "engine/core/plugin/PluginIdPool.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

// Each step: release these indexes (relative to the base), then expect the next acquisitions.
struct PoolStep {
    // Signed, because a case may name an index below the base.
    std::vector<int32_t> release;
    std::vector<int32_t> expect;
};

TEST(PluginIdPoolTest, SequencesReuseTheSmallestReleasedIndexFirst) {
    // In the first case 8000, 8001 and 8002 go out, 8001 comes back, and the next two acquisitions
    // give 8001 and then the fresh 8003. In the second, 5 is released before 2 yet 2 is reused
    // first, so release order does not matter.
    const std::vector<std::vector<PoolStep>> cases = {
        {{{}, {0, 1, 2}}, {{1}, {1, 3}}},
        {{{}, {0, 1, 2, 3, 4, 5}}, {{5, 2}, {2, 5, 6}}},
        {{{}, {0, 1, 2}}, {{1, 1}, {1, 3}}},  // released twice, handed out once
        {{{}, {0}}, {{7, -3}, {1}}},          // ids never handed out are ignored
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        PluginIdPool pool(100, 8000);
        for (const PoolStep& step : cases[c]) {
            // All releases of a step happen before its acquisitions. Index -3 becomes 7997, below
            // the base, and must not enter the pool.
            for (int32_t index : step.release) pool.Release(8000 + index);
            for (int32_t index : step.expect) EXPECT_EQ(pool.Acquire(), 8000 + index) << c;
        }
    }
}

TEST(PluginIdPoolTest, FullPoolRefusesAndTheKindsDoNotOverlap) {
    PluginIdPool pool(3, 10);
    EXPECT_EQ(pool.Acquire(), 10);
    EXPECT_EQ(pool.Acquire(), 11);
    EXPECT_EQ(pool.Acquire(), 12);
    // The range 10 to 12 is used up, so the pool answers -1 until an id is released.
    EXPECT_EQ(pool.Acquire(), -1);
    EXPECT_EQ(pool.Acquire(), -1);
    pool.Release(11);
    EXPECT_EQ(pool.Acquire(), 11);

    struct Kind {
        PluginIdPool* pool;
        int32_t base;
        int32_t maximum;
    };
    // Keep these in ascending order of base, since the loop below compares a range only with the
    // one after it.
    const Kind kinds[] = {{&PluginIdPool::AudioRender(), 8000, 1000},
                          {&PluginIdPool::AudioProcess(), 9000, 1000},
                          {&PluginIdPool::AudioTracks(), 20000, 5000},
                          {&PluginIdPool::VideoTracks(), 25000, 5000}};
    for (size_t i = 0; i < std::size(kinds); ++i) {
        EXPECT_EQ(kinds[i].pool->base(), kinds[i].base);
        EXPECT_EQ(kinds[i].pool->maximum(), kinds[i].maximum);
        if (i + 1 < std::size(kinds)) {
            // Ranges may touch: 8000 + 1000 = 9000 is the first id of the next kind.
            EXPECT_LE(kinds[i].base + kinds[i].maximum, kinds[i + 1].base);
        }
    }
    // The last audio render id stays below the first audio process id.
    std::vector<PluginIdLease> leases;
    for (;;) {
        PluginIdLease lease(PluginIdPool::AudioRender());
        if (!lease.valid()) break;
        EXPECT_LT(lease.id(), 9000);
        // Keeping the lease holds its id. If it were destroyed here, the id would go back and the
        // loop would never see a full pool.
        leases.push_back(std::move(lease));
    }
    EXPECT_EQ(leases.size(), 1000u);
}

TEST(PluginIdPoolTest, LeasesFromManyThreadsNeverShareAnId) {
    PluginIdPool pool(64, 0);
    std::vector<std::thread> threads;
    std::vector<std::vector<int32_t>> seen(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&pool, &seen, t] {
            for (int round = 0; round < 200; ++round) {
                // Eight threads with two leases each hold at most 16 of the 64 ids, so the pool
                // does not run out. A duplicate goes into the thread's own slot, which needs no
                // lock.
                PluginIdLease a(pool);
                PluginIdLease b(pool);
                if (a.valid() && b.valid() && a.id() == b.id()) seen[t].push_back(a.id());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& dup : seen) EXPECT_TRUE(dup.empty());
    // Everything came back: the pool hands out 0 again.
    EXPECT_EQ(pool.Acquire(), 0);
}

void ScopedWork(int level, bool timed) {
    // The name comes from the string, while the "(int, bool)" expected in the log matches this
    // function's parameters.
    ZANFO_SCOPED_FUNCTION_LOG(scope, level, "scope_tag", "Worker::Run", timed);
}

TEST(ScopedFunctionLogTest, LevelsMapAndLinesCarryNameArgumentsAndCost) {
    struct Case {
        int32_t scope;
        int32_t level;
    };
    // Scope levels 2 to 6 map one to one, 7 is also an error, and values outside 2 to 7 map to
    // none.
    const Case cases[] = {
        {2, umb_logger::kLevelVerbose}, {3, umb_logger::kLevelDebug}, {4, umb_logger::kLevelInfo},
        {5, umb_logger::kLevelWarning}, {6, umb_logger::kLevelError}, {7, umb_logger::kLevelError},
        {8, umb_logger::kLevelNone},    {1, umb_logger::kLevelNone},  {-1, umb_logger::kLevelNone}};
    for (const Case& c : cases) EXPECT_EQ(ScopedFunctionLog::LogLevelOf(c.scope), c.level);

    testkit::UmbLogCapture log;
    // Levels 8 and 0 write neither line, even when timing is requested.
    ScopedWork(8, true);
    ScopedWork(0, false);
    EXPECT_TRUE(log.Lines().empty());

    ScopedWork(4, false);
    ScopedWork(5, true);
    const auto lines = log.Lines();
    // Two calls, each writing one Enter and one Return line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, umb_logger::kLevelInfo);
    EXPECT_EQ(lines[0].tag, "scope_tag");
    EXPECT_NE(lines[0].body.find("Worker::Run(int, bool) Enter"), std::string::npos)
        << lines[0].body;
    EXPECT_NE(lines[0].body.find("plugin_id_pool_test.cpp"), std::string::npos);
    EXPECT_TRUE(lines[1].body.ends_with("Worker::Run(int, bool) Return")) << lines[1].body;
    EXPECT_EQ(lines[2].level, umb_logger::kLevelWarning);
    // The measured time varies, so only the text around it is checked.
    EXPECT_NE(lines[3].body.find("Worker::Run(int, bool) Return, cost "), std::string::npos);
    EXPECT_TRUE(lines[3].body.ends_with("ms.")) << lines[3].body;
}

}  // namespace
}  // namespace zerivo::nerbo
