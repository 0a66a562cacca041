/*
 * Exercises the getter that turns numeric parameter ids and app-defined custom parameters into the
 * text of a telemetry record. Most tests use a getter without persisted records and compare it
 * with platform helpers, the kernel's figures or values set by the test. Others give it a
 * temporary folder, where the uuid and the per-priority sequence numbers must outlive the getter
 * and even the process. Several tests run threads against one getter, and the last follows values
 * into the process-wide crash record.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/NetworkTypeTracker.h"
#include "engine/base/PlatformUtils.h"
#include "engine/base/StatManager.h"
#include "engine/base/TimeUtils.h"
#include "engine/base/tests/support/TestSupport.h"
#include "telemetry/stat/CrashRecord.h"
#include "telemetry/stat/ParamGetter.h"
#include "telemetry/stat/RecordTime.h"
#include "testing/TestKit.h"

namespace umb_stat {
namespace {

// Empty business type and folder give a getter with nothing persisted: its uuid is empty and its
// sequence number is 0, while computed values still work.
std::shared_ptr<ParamGetter> NoRecords() {
    return CreateParamGetter("", "");
}

// Checks only the 8-4-4-4-12 layout, which is 32 characters plus 4 dashes. It does not check that
// the other characters are hex digits.
bool LooksLikeUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Comparing the two flags rejects both a missing dash and a dash in the wrong place.
        if (dash != (text[i] == '-')) return false;
    }
    return true;
}

TEST(ParamGetterTest, ComputedValuesComeFromThePlatform) {
    auto getter = NoRecords();
    const struct {
        int32_t id;
        std::string value;
    } cases[] = {
        {kParamEventId, "unknown"},
        {kParamDFeat, "unknown"},
        {33, "unknown"},
        {-1, "unknown"},
        {kParamGpuInfo, ""},
        {kParamLogPrio, "1"},
        {kParamTt, avbase::util::GetDeviceType()},
        {kParamDm, avbase::util::GetHardwareModel()},
        {kParamOs, GetOsName()},
        {kParamTarPf, GetOsName()},
        {kParamOsv, avbase::util::GetOsVersion()},
        {kParamAppId, avbase::util::GetBundleId()},
        {kParamAppName, avbase::util::GetAppName()},
        {kParamAppVer, avbase::util::GetAppVersion()},
        {kParamCpuPro, avbase::util::GetCpuCoreCount()},
        {kParamCpuInfo, avbase::util::GetCpuArch()},
        {kParamOpenGlVer, ""},
        {kParamDb, avbase::util::GetDeviceModel()},
        {kParamDManu, avbase::util::GetDeviceManufacturer()},
        {kParamNt, avbase::util::GetNetworkTypeName()},
        {kParamAndroidSdkv, ""},
        {kParamStatLogVer, kStatLogVersion},
        {kParamProN, avbase::util::GetProcessName()},
#if defined(__x86_64__)
        {kParamCpuArch, "x86_64"},
#elif defined(__aarch64__)
        {kParamCpuArch, "aarch64"},
#endif
        // Without battery monitoring the level is -1.
        {kParamEleUsage, "-1.000000"},
    };
    for (const auto& c : cases) {
        // The second argument is the record's priority. The kParamLogPrio row expects "1" because
        // 1 is passed here.
        EXPECT_EQ(getter->GetParam(c.id, 1), c.value) << "id " << c.id;
    }
    // Without persisted records: no uuid, sequence 0.
    EXPECT_EQ(getter->GetParam(kParamUuid, 0), "");
    EXPECT_EQ(getter->GetParam(kParamInstallUuid, 0), "");
    EXPECT_EQ(getter->GetParam(kParamLogSeq, 0), "0");
}

TEST(ParamGetterTest, MemoryInMebibytesWithSixDecimals) {
    auto getter = NoRecords();
    const std::string total = getter->GetParam(kParamMemTotal, 0);
    const std::string used = getter->GetParam(kParamMemUsage, 0);
    // Seven characters from the dot onward mean the dot plus six decimals: "1024.000000" has size
    // 11 and its dot at 4.
    ASSERT_EQ(total.size() - total.find('.'), 7u) << total;
    ASSERT_EQ(used.size() - used.find('.'), 7u) << used;
    // Reference: the kernel's own figure.
    std::ifstream meminfo("/proc/meminfo");
    // The loop reads the first word of a line and skips the rest until it meets "MemTotal:", which
    // leaves the stream just before the number.
    std::string name;
    double kb = 0;
    while (meminfo >> name && name != "MemTotal:") meminfo.ignore(256, '\n');
    meminfo >> kb;
    ASSERT_GT(kb, 0);
    // The kernel reports kB, so dividing by 1024 gives MiB. The tolerance is one millionth of the
    // total, about 0.016 for 16384 MiB, which leaves room for rounding to six decimals.
    EXPECT_NEAR(std::stod(total), kb / 1024, kb / 1024 * 1e-6);
    EXPECT_GT(std::stod(used), 0);
    EXPECT_LT(std::stod(used), std::stod(total));
}

TEST(ParamGetterTest, TimeFollowsTheOffset) {
    auto getter = NoRecords();
    // The offset is in seconds while the timestamps are in milliseconds, so -100 shifts them by
    // -100000.
    getter->SetNtpTimeOffset(-100);
    // Reading the clock before and after the call brackets the result without assuming how long
    // the call takes.
    const int64_t before = avbase::util::CurrentTimeMillis(0);
    const uint64_t stm = std::stoull(getter->GetParam(kParamStm, 0));
    const int64_t after = avbase::util::CurrentTimeMillis(0);
    EXPECT_GE(static_cast<int64_t>(stm), before - 100000);
    EXPECT_LE(static_cast<int64_t>(stm), after - 100000);
    // A sender's stamp replaces the clock for records built inside its scope, offset included.
    {
        umb_stat::ScopedRecordTime outer(1700000000123);
        // 1700000000123 - 100000 = 1699999900123: the offset applies to a stamped time as well.
        EXPECT_EQ(getter->GetParam(kParamStm, 0), "1699999900123");
        {
            umb_stat::ScopedRecordTime unstamped(0);  // a held event: the clock again
            EXPECT_GE(std::stoll(getter->GetParam(kParamStm, 0)), before - 100000);
        }
        // Leaving the inner scope must bring back the outer stamp, not clear it.
        EXPECT_EQ(getter->GetParam(kParamStm, 0), "1699999900123");
    }
    EXPECT_GE(std::stoll(getter->GetParam(kParamStm, 0)), before - 100000);
}

TEST(ParamGetterTest, TimezoneHoursTruncateTowardZero) {
    const char* saved = std::getenv("TZ");
    // Copied now because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    const std::string old = saved ? saved : "";
    const struct {
        const char* tz;
        const char* hours;
    } cases[] = {{"IST-5:30", "5"}, {"XST3:30", "-3"}, {"UTC0", "0"}, {"ABC-14", "14"}};
    // POSIX TZ offsets count west of UTC as positive, so "IST-5:30" is UTC+5:30 and gives 5, while
    // "XST3:30" is UTC-3:30 and gives -3. Rounding down would give -4 for the latter.
    auto getter = NoRecords();
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        // Makes the C library reread TZ after the change.
        tzset();
        EXPECT_EQ(getter->GetParam(kParamTz, 0), c.hours) << c.tz;
    }
    // Unset and empty are restored differently: without TZ the system's zone applies, whereas an
    // empty TZ means UTC.
    if (saved) {
        setenv("TZ", old.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(ParamGetterTest, IdsAreFreshPerRecordAndSessionPerProcess) {
    auto getter = NoRecords();
    const std::string a = getter->GetParam(kParamLogId, 0);
    const std::string b = getter->GetParam(kParamLogId, 0);
    EXPECT_TRUE(LooksLikeUuid(a)) << a;
    EXPECT_NE(a, b);

    // Sized before the threads start and not resized afterwards, so each thread can write its own
    // element through a reference without a lock. The results are read only after the joins.
    std::vector<std::string> sessions(8);
    std::vector<std::thread> threads;
    for (auto& s : sessions) {
        threads.emplace_back([&s] { s = ParamGetter::GetProcessSessionId(); });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(LooksLikeUuid(sessions[0]));
    EXPECT_EQ(std::set<std::string>(sessions.begin(), sessions.end()).size(), 1u);
    EXPECT_EQ(getter->GetParam(kParamSid, 0), sessions[0]);
    // A separate getter reports the same session id, so the id belongs to the process and not to
    // the getter.
    EXPECT_EQ(NoRecords()->GetParam(kParamSid, 0), sessions[0]);
}

TEST(ParamGetterTest, PresetsAndKeyOverrides) {
    auto getter = NoRecords();
    getter->SetParamValue(kParamStatLogVer, "");  // an empty preset is no preset
    EXPECT_EQ(getter->GetParam(kParamStatLogVer, 0), kStatLogVersion);
    getter->SetParamValue(kParamStatLogVer, "9");
    getter->SetParamValue(kParamStatLogVer, "10");
    // The later preset replaces the earlier one.
    EXPECT_EQ(getter->GetParam(kParamStatLogVer, 0), "10");
    getter->SetParamValue(77, "x");  // ids without a source may be preset too
    EXPECT_EQ(getter->GetParamValue(77, 0), "x");

    EXPECT_EQ(getter->GetParamKey(kParamCpuUsage), "cpu_usage");
    EXPECT_EQ(getter->GetParamKey(kParamCpuArch), "cpu_arch");
    EXPECT_EQ(getter->GetParamKey(40), "");
    getter->SetParamKey(kParamCpuUsage, "cpu");
    EXPECT_EQ(getter->GetParamKey(kParamCpuUsage), "cpu");
    // An empty name removes the override, and the built-in key shows again.
    getter->SetParamKey(kParamCpuUsage, "");
    EXPECT_EQ(getter->GetParamKey(kParamCpuUsage), "cpu_usage");
    getter->SetParamKey(40, "forty");
    EXPECT_EQ(getter->GetParamKey(40), "forty");
}

TEST(ParamGetterTest, CustomParametersThroughTheHooks) {
    auto getter = NoRecords();
    const CustomParam str{"s", CustomParamKind::kString};
    const CustomParam num{"i", CustomParamKind::kInt};
    const CustomParam dbl{"d", CustomParamKind::kDouble};
    // A kind outside the named values is handled as a string: it goes to the string hook below and
    // does not count as numeric.
    const CustomParam odd{"o", static_cast<CustomParamKind>(7)};

    // With no hooks set, the text fallback serves only the string kind. Numeric kinds format zero
    // instead, while the typed getters below return the caller's own number.
    EXPECT_EQ(getter->GetCustomParamValue(str, "fb"), "fb");
    EXPECT_EQ(getter->GetCustomParamValue(num, "fb"), "0");
    EXPECT_EQ(getter->GetCustomParamValue(dbl, "fb"), "0.000000");
    EXPECT_EQ(getter->GetIntCustomParam(num, 42), 42);
    EXPECT_EQ(getter->GetDoubleCustomParam(dbl, 2.5), 2.5);

    getter->SetStringParamGetter(
        [](const CustomParam& p) { return p.name == "s" ? "" : "from-" + p.name; });
    getter->SetIntParamGetter([](const CustomParam&) { return -5; });
    getter->SetDoubleParamGetter([](const CustomParam&) { return 0.1; });
    EXPECT_EQ(getter->GetCustomParamValue(str, "fb"), "fb");  // empty result: fallback
    EXPECT_EQ(getter->GetCustomParamValue(odd, "fb"), "from-o");
    EXPECT_EQ(getter->GetCustomParamValue(num, "fb"), "-5");
    EXPECT_EQ(getter->GetCustomParamValue(dbl, "fb"), "0.100000");
    EXPECT_EQ(getter->GetIntCustomParam(num, 42), -5);
    // The typed getter passes the hook's double through exactly; only the text form is cut to six
    // decimals.
    EXPECT_EQ(getter->GetDoubleCustomParam(dbl, 2.5), 0.1);

    EXPECT_TRUE(ParamGetter::IsNumericCustomParam(num));
    EXPECT_TRUE(ParamGetter::IsNumericCustomParam(dbl));
    EXPECT_FALSE(ParamGetter::IsNumericCustomParam(str));
    EXPECT_FALSE(ParamGetter::IsNumericCustomParam(odd));
}

TEST(ParamGetterTest, AThrowingHookCountsAsNone) {
    auto getter = NoRecords();
    getter->SetStringParamGetter(
        [](const CustomParam&) -> std::string { throw std::runtime_error("app"); });
    // An int is thrown on purpose: a handler for std::exception alone would not catch it.
    getter->SetIntParamGetter([](const CustomParam&) -> int32_t { throw 5; });
    getter->SetDoubleParamGetter([](const CustomParam&) -> double { throw std::bad_alloc(); });
    testing::internal::CaptureStderr();
    // The newline in the name must appear as "?" in the log, as checked below, so that a name
    // cannot break the log line in two.
    EXPECT_EQ(getter->GetCustomParamValue({"s\n", CustomParamKind::kString}, "fb"), "fb");
    EXPECT_EQ(getter->GetCustomParamValue({"i", CustomParamKind::kInt}, "fb"), "0");
    EXPECT_EQ(getter->GetCustomParamValue({"d", CustomParamKind::kDouble}, "fb"), "0.000000");
    EXPECT_EQ(getter->GetIntCustomParam({"i", CustomParamKind::kInt}, 9), 9);
    EXPECT_EQ(getter->GetDoubleCustomParam({"d", CustomParamKind::kDouble}, 1.5), 1.5);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("custom parameter s?: its hook threw"), std::string::npos) << log;
}

TEST(ParamGetterTest, HooksMayBeReplacedWhileRecordsAreBuilt) {
    auto getter = NoRecords();
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> odd{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::string v =
                    getter->GetCustomParamValue({"k", CustomParamKind::kString}, "none");
                // "none" is a legal answer before the first hook is installed and after a hook is
                // cleared. Other text would mean that a reader saw a half-replaced hook.
                if (v != "a" && v != "b" && v != "none") ++odd;
                getter->GetDoubleCustomParam({"d", CustomParamKind::kDouble}, 0);
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        const std::string text = i % 2 ? "a" : "b";
        // The hook owns its copy of the text, so a reader still running it does not depend on the
        // loop's local string.
        getter->SetStringParamGetter([text](const CustomParam&) { return text; });
        getter->SetDoubleParamGetter([i](const CustomParam&) { return i; });
        // Clears the string hook on 20 of the 2000 rounds, so readers also meet the change from a
        // hook to none.
        if (i % 100 == 0) getter->SetStringParamGetter(nullptr);
    }
    // Must come before the joins, since the readers loop until they see it.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(odd, 0);
}

TEST(ParamGetterTest, MeasuredAndDynamicIds) {
    auto getter = NoRecords();
    for (int32_t id = -1; id < 40; ++id) {
        // The two groups differ: 23 and 25 are dynamic but not measured.
        EXPECT_EQ(ParamGetter::IsMeasuredParam(id), id == 21 || id == 22 || id == 24) << id;
        EXPECT_EQ(getter->IsDynamicParam(id), id >= 21 && id <= 25) << id;
    }
    // Filtering drops 3 but keeps the caller's order and the repeated 21.
    EXPECT_EQ(getter->FilterDynamicParams({25, 3, 21, 21}), (std::vector<int32_t>{25, 21, 21}));
    EXPECT_TRUE(getter->FilterDynamicParams({}).empty());
}

TEST(ParamGetterTest, UuidAndSequencesPersistPerFolder) {
    testkit::TempDir dir;
    std::string uuid;
    {
        auto getter = CreateParamGetter("Nerbo", dir.path());
        uuid = getter->GetParam(kParamUuid, 0);
        EXPECT_TRUE(LooksLikeUuid(uuid)) << uuid;
        EXPECT_EQ(getter->GetParam(kParamInstallUuid, 0), uuid);
        // A preset hides the stored uuid for kParamUuid only; kParamInstallUuid keeps reporting
        // the persisted one.
        getter->SetParamValue(kParamUuid, "device-7");
        EXPECT_EQ(getter->GetParam(kParamUuid, 0), "device-7");
        EXPECT_EQ(getter->GetParam(kParamInstallUuid, 0), uuid);

        EXPECT_EQ(getter->GetParam(kParamLogSeq, 1), "1");
        EXPECT_EQ(getter->GetParam(kParamLogSeq, 1), "2");
        // Priorities 0 and 1 count separately, so 0 starts at 1 although 1 has already reached 2.
        EXPECT_EQ(getter->GetParam(kParamLogSeq, 0), "1");
        EXPECT_EQ(getter->GetParam(kParamLogSeq, 2), "0");  // unknown priority changes nothing
        EXPECT_EQ(getter->GetParam(kParamLogSeq, -1), "0");

        // A second getter of the pair shares the counters; another business type does not.
        auto twin = CreateParamGetter("Nerbo", dir.path());
        EXPECT_EQ(twin->GetParam(kParamLogSeq, 1), "3");
        auto other = CreateParamGetter("base", dir.path());
        EXPECT_EQ(other->GetParam(kParamLogSeq, 1), "1");
        EXPECT_NE(other->GetParam(kParamUuid, 0), uuid);
    }
    // The pair was released and is read back from its files.
    auto again = CreateParamGetter("Nerbo", dir.path());
    // Priority 1 had issued 3 numbers, counting the twin's, and priority 0 had issued one. They
    // continue at 4 and 2 without a gap because the getters were released normally.
    EXPECT_EQ(again->GetParam(kParamLogSeq, 1), "4");
    EXPECT_EQ(again->GetParam(kParamLogSeq, 0), "2");
}

// Run in a child process by the test below: takes two high sequence numbers and the uuid of the
// folder named by the environment, releases the getter and reports.
TEST(ParamGetterTest, DISABLED_RestartChild) {
    const char* dir = std::getenv("ZANFO_PARAM_CHILD_DIR");
    ASSERT_NE(dir, nullptr);
    {
        // The inner scope releases the getter before "done" is printed, so the parent does not
        // stop reading until the records have been saved.
        auto getter = CreateParamGetter("Nerbo", dir);
        std::printf("uuid=%s\n", getter->GetParam(kParamUuid, 0).c_str());
        std::printf("install_uuid=%s\n", getter->GetParam(kParamInstallUuid, 0).c_str());
        // This number is taken and dropped, so each run uses two and prints the second.
        getter->GetParam(kParamLogSeq, 1);
        std::printf("seq=%s\n", getter->GetParam(kParamLogSeq, 1).c_str());
    }
    std::printf("done\n");
    // Output to a pipe is buffered in blocks, so it is flushed explicitly for the parent.
    std::fflush(stdout);
}

TEST(ParamGetterTest, UuidAndSequencesSurviveARestart) {
    testkit::TempDir dir;
    // The child inherits the environment, which is how it learns the folder.
    setenv("ZANFO_PARAM_CHILD_DIR", dir.path().c_str(), 1);
    std::vector<std::map<std::string, std::string>> runs;
    for (int run = 0; run < 3; ++run) {
        // Starts this same test binary again. The extra flag is needed because tests named
        // DISABLED_ are otherwise skipped.
        zanfo_test::ChildProcess child({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                        "--gtest_filter=ParamGetterTest.DISABLED_RestartChild"});
        std::map<std::string, std::string> seen;
        for (;;) {
            const std::string line = child.ReadLine(zanfo_test::kWaitTimeout);
            if (line.empty() || line == "done") break;
            const size_t eq = line.find('=');
            // Skips the test framework's bracketed progress lines. Its note about the filter also
            // contains "=", but lands under a key that is not looked up later.
            if (eq != std::string::npos && line.rfind("[", 0) != 0) {
                seen[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        runs.push_back(seen);
    }
    unsetenv("ZANFO_PARAM_CHILD_DIR");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(LooksLikeUuid(runs[0]["uuid"])) << runs[0]["uuid"];
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i]["uuid"], runs[0]["uuid"]) << "run " << i;
        EXPECT_EQ(runs[i]["install_uuid"], runs[0]["uuid"]) << "run " << i;
        // The printed numbers are 2, 4 and 6: each run continues where the previous one stopped.
        EXPECT_EQ(runs[i]["seq"], std::to_string(2 * (i + 1))) << "run " << i;
    }
}

TEST(ParamGetterTest, ConcurrentFirstUuidCallsAgree) {
    testkit::TempDir dir;
    auto getter = CreateParamGetter("Nerbo", dir.path());
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop changes it while the thread may still be
        // starting.
        threads.emplace_back([&, i] {
            // Odd threads ask for the uuid and even ones for the install uuid, so both routes race
            // to create it and must settle on the same one.
            seen[i] = getter->GetParam(i % 2 ? kParamUuid : kParamInstallUuid, 0);
            for (int k = 0; k < 100; ++k) getter->GetParam(kParamLogSeq, 0);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
    // 8 threads took 100 numbers each, so with none lost or repeated the next is 801.
    EXPECT_EQ(getter->GetParam(kParamLogSeq, 0), "801");
}

TEST(ParamGetterTest, MirrorsValuesIntoTheCrashRecordWhenAsked) {
    CrashRecord& record = CrashRecord::GetInstance();
    // The crash record is shared by the whole process, so it is reset here and again at the end to
    // keep this test's values away from others.
    record.ResetForTesting();
    // Only the ids and custom parameters listed here can be mirrored, and even those only after
    // the getter's switch is turned on below.
    record.Configure({kParamTt, kParamStatLogVer}, {{"tag", CustomParamKind::kString}});
    auto getter = NoRecords();
    getter->SetStringParamGetter([](const CustomParam&) { return "blue"; });

    getter->GetParamValue(kParamTt, 0);
    getter->GetCustomParamValue({"tag", CustomParamKind::kString}, "");
    EXPECT_TRUE(record.CollectValues().empty());

    getter->SetRecordParamsForCrash(true);
    // The mirrored entry uses the overridden key, hence "ver" in the expected map.
    getter->SetParamKey(kParamStatLogVer, "ver");
    const std::string tt = getter->GetParamValue(kParamTt, 0);
    getter->GetParamValue(kParamStatLogVer, 0);
    getter->GetParamValue(kParamOs, 0);  // not configured: not mirrored
    getter->GetCustomParamValue({"tag", CustomParamKind::kString}, "");
    const std::map<std::string, std::string> expected = {
        {"tt", tt}, {"ver", kStatLogVersion}, {"tag", "blue"}};
    EXPECT_EQ(record.CollectValues(), expected);
    record.ResetForTesting();
}

}  // namespace
}  // namespace umb_stat
