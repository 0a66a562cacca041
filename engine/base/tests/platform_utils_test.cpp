/*
 * Checks the small platform helpers: app and device facts, usage counters, MD5 and folders, and
 * the named locks. Pure functions are tested with fixed inputs, while facts about the machine are
 * compared with another source or only checked for their form. App information and counters
 * outlive a single test, so the tests clear the former and measure the latter as a difference. The
 * lock tests use a separate name for each scenario, so that one cannot disturb another.
 */
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/base/NamedLock.h"
#include "engine/base/PlatformUtils.h"
#include "engine/base/UMBUtilsPosix.h"
#include "platform/AppInfo.h"
#include "platform/DataRoot.h"

namespace avbase::util {
namespace {

TEST(PlatformUtils, EqualsIgnoreCase) {
    EXPECT_TRUE(EqualsIgnoreCase("False", "false"));
    EXPECT_FALSE(EqualsIgnoreCase("false", "false "));
    EXPECT_TRUE(EqualsIgnoreCase("", ""));
}

TEST(PlatformUtils, AppVersionJoinsShortVersionAndBuildWhenTheyDiffer) {
    struct Case {
        const char* short_version;
        const char* build;
        const char* expected;
    };
    for (const Case& c :
         {Case{"1.2", "1.2", "1.2"}, Case{"1.2", "45", "1.2(45)"}, Case{nullptr, "45", "45"}}) {
        // Without this the case with no short version would still see the "1.2" of the case before
        // it and give "1.2(45)" instead of "45".
        platform::AppInfo::Clear();
        if (c.short_version) platform::AppInfo::Set(platform::kAppShortVersionKey, c.short_version);
        platform::AppInfo::Set(platform::kAppVersionKey, c.build);
        EXPECT_EQ(GetAppVersion(), c.expected);
    }
    platform::AppInfo::Clear();
    platform::AppInfo::Set(platform::kAppNameKey, "Plain");
    EXPECT_EQ(GetAppName(), "Plain");
    // Once both names are set, the display name wins over the plain one.
    platform::AppInfo::Set(platform::kAppDisplayNameKey, "Shown");
    EXPECT_EQ(GetAppName(), "Shown");
    platform::AppInfo::Clear();
}

TEST(PlatformUtils, CpuArchTable) {
    EXPECT_EQ(CpuArchFromType(12, 9), "ARMV7");
    // 0x100000C is 12 with bit 24 set, so the whole type value has to be matched, not just its low
    // byte. In the same way 99 with subtype 9 shows that a known subtype alone selects nothing.
    EXPECT_EQ(CpuArchFromType(0x100000C, 2), "ARM64E");
    EXPECT_EQ(CpuArchFromType(0x1000007, 3), "X86-64");
    EXPECT_EQ(CpuArchFromType(99, 9), "unSupport");
    EXPECT_NE(GetCpuArch(), "");
}

TEST(PlatformUtils, DeviceFacts) {
    EXPECT_EQ(DeviceTypeForModel("Handheld Phone"), "phone");
    EXPECT_EQ(DeviceTypeForModel("Tablet 10"), "pad");
    // A model that is not recognised, even an empty one, counts as a phone.
    EXPECT_EQ(DeviceTypeForModel("Standard PC (Q35 + ICH9, 2009)"), "phone");
    EXPECT_EQ(DeviceTypeForModel(""), "phone");
    // regex_match must cover the whole string, so a version with a suffix after the third number
    // would fail.
    EXPECT_TRUE(std::regex_match(GetOsVersion(), std::regex(R"(\d+\.\d+\.\d+)")));
    EXPECT_EQ(GetCpuCoreCount(), std::to_string(std::thread::hardware_concurrency()));
    EXPECT_NE(GetMemoryFootprintKb(), ~uint64_t{0});
    EXPECT_EQ(GetBatteryLevel(), -1.0);  // monitoring is off by default
    // The module holding the code: the test executable, as the libraries are linked statically.
    EXPECT_EQ(GetModuleName(), std::filesystem::read_symlink("/proc/self/exe").filename());
}

TEST(PlatformUtils, UsageCountersCountAndIgnoreBadIndexes) {
    // Other code in the process may already have counted requests, so only the difference is
    // checked.
    const uint64_t before = GetUsageCounter(kUsageHttpRequests);
    IncrementUsageCounter(kUsageHttpRequests);
    IncrementUsageCounter(99);
    EXPECT_EQ(GetUsageCounter(kUsageHttpRequests), before + 1);
    EXPECT_EQ(GetUsageCounter(99), 0u);
}

TEST(UMBUtils, Md5AndFolders) {
    EXPECT_EQ(UMBUtilsPosix::MD5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(UMBUtilsPosix::MD5String(""), "d41d8cd98f00b204e9800998ecf8427e");
    // A null pointer gives an empty string, while an empty string has a real digest, so the two
    // stay distinguishable.
    EXPECT_EQ(UMBUtilsPosix::MD5String(nullptr), "");
    EXPECT_EQ(UMBUtilsPosix::RootCacheDirt().value_or(""), platform::CachesDir());
    EXPECT_FALSE(UMBUtilsPosix::bundlePath().empty());
}

TEST(NamedLock, ExclusiveLocksExcludeEachOtherUntilDestroyed) {
    auto first = std::make_unique<NamedLock>("/logs/a/lockfile", 1);
    NamedLock second("/logs/a/lockfile", 1);
    EXPECT_TRUE(first->TryLock());
    EXPECT_TRUE(first->TryLock());  // re-entrant
    bool elsewhere = false;
    EXPECT_FALSE(second.TryLock(&elsewhere));
    EXPECT_TRUE(elsewhere);
    first.reset();  // one destruction frees the name, however often it was taken
    // The flag is still true from the refused attempt and is reset so that the last check speaks
    // for this attempt alone.
    elsewhere = false;
    EXPECT_TRUE(second.TryLock(&elsewhere));
    EXPECT_FALSE(elsewhere);
}

TEST(NamedLock, SharedNeverFailsButBlocksExclusive) {
    NamedLock exclusive("/logs/b/lockfile", 1);
    ASSERT_TRUE(exclusive.TryLock());
    // The rule depends on the order: a shared lock is granted even while an exclusive one is held,
    // but an exclusive lock is refused once a shared one exists.
    NamedLock shared("/logs/b/lockfile", 0);
    EXPECT_TRUE(shared.TryLock());
    NamedLock other_name("/logs/c/lockfile", 1);
    EXPECT_TRUE(other_name.TryLock());
    {
        NamedLock late("/logs/d/lockfile", 0);
        ASSERT_TRUE(late.TryLock());
        NamedLock exclusive_d("/logs/d/lockfile", 1);
        EXPECT_FALSE(exclusive_d.TryLock());
    }
}

TEST(NamedLock, ManyThreadsOneHolderAtATime) {
    std::atomic<int> inside{0}, max_inside{0}, wins{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                NamedLock lock("/logs/race/lockfile", 1);
                if (!lock.TryLock()) continue;
                ++wins;
                int now = ++inside;
                int seen = max_inside.load();
                // A failed exchange loads the current maximum into seen, so the loop ends when
                // this thread has stored its value or another has stored one at least as large.
                while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
                }
                // Must come before the lock is destroyed at the end of the iteration. Otherwise
                // the next holder could enter while this one is still counted, and the maximum
                // would reach 2 with a correct lock.
                --inside;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(max_inside.load(), 1);
    EXPECT_GT(wins.load(), 0);
}

}  // namespace
}  // namespace avbase::util
