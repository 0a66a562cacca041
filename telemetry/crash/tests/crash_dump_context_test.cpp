// The dump context: module names in their base form, the double-buffered module set under
// concurrent writers and readers, the crash claim, the one set-up and the crash common parameters.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/PlatformUtils.h"
#include "platform/AppInfo.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashLog.h"

namespace {

using namespace umb_crash;

// The context is one object for the whole process, so each test starts from a reset and must put
// back what it changed. The fixture also collects crash log lines, which lets a test check the
// reason for a refusal and not just its return value.
class CrashDumpContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::AppInfo::Clear();
        // The fixed image name makes the starting set known: "libzanfo.so" is stored in base form
        // as "zanfo", and the expected sets below count on it.
        Context().ResetForTesting("libzanfo.so");
        // The sink captures this fixture, so it has to be removed before the fixture is destroyed.
        // The lock is there because some tests call the context from several threads, and any of
        // them may log.
        SetCrashLogSink([this](int32_t level, const char*, const char* message) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(level, message);
        });
    }
    void TearDown() override {
        // Removing the sink first means that nothing logged by the two resets below can reach a
        // fixture that is about to go away.
        SetCrashLogSink({});
        platform::AppInfo::Clear();
        // Later tests in the same process get the real module name back instead of the made-up
        // one.
        Context().ResetForTesting(avbase::util::GetModuleName());
    }
    static CrashDumpContext& Context() { return CrashDumpContext::GetInstance(); }
    // Both the level and the whole message must match; part of a message is not enough.
    bool Logged(int32_t level, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [l, m] : lines_) {
            if (l == level && m == message) return true;
        }
        return false;
    }

    std::mutex mutex_;
    std::vector<std::pair<int32_t, std::string>> lines_;
};

TEST(CrashDumpModuleNameTest, BaseFormDropsLibSoAndVersions) {
    // The directory goes first, then ".so" with what follows it, then the prefix "lib":
    // "/usr/lib/x86_64-linux-gnu/libfoo.so.1.2.3" ends as "foo". A suffix counts just when ".so"
    // ends the name or a numeric version follows, so "libfoo.sox" loses its prefix alone and
    // "foo.so.x" stays whole. The prefix is case-sensitive, and "lib" and "lib.so" stay as they
    // are, since stripping them would leave no name.
    const std::map<std::string, std::string> cases = {
        {"libzanfo.so.0", "zanfo"},
        {"libzanfo.so", "zanfo"},
        {"/usr/lib/x86_64-linux-gnu/libfoo.so.1.2.3", "foo"},
        {"zanfo", "zanfo"},
        {"libfoo", "foo"},
        {"LibFoo", "LibFoo"},
        {"libfoo.sox", "foo.sox"},
        {"foo.so.x", "foo.so.x"},
        {"libc.so.6", "c"},
        {"lib", "lib"},
        {"lib.so", "lib.so"},
        {"", ""},
    };
    for (const auto& [name, base] : cases) EXPECT_EQ(ModuleBaseName(name), base) << name;
}

TEST_F(CrashDumpContextTest, ModuleSetStartsWithTheImageBaseName) {
    using Names = std::set<std::string>;
    EXPECT_EQ(Context().GetModules(), Names{"zanfo"});
    Context().ResetForTesting("libfoo");
    EXPECT_EQ(Context().GetModules(), Names{"foo"});
    Context().ResetForTesting("LibFoo");
    EXPECT_EQ(Context().GetModules(), Names{"LibFoo"});
    // An empty image name gives an empty set, not a set holding one empty name.
    Context().ResetForTesting("");
    EXPECT_EQ(Context().GetModules(), Names{});
}

TEST_F(CrashDumpContextTest, AddedModulesMatchImageNamesInBaseForm) {
    // "libugc.so.3" is stored as "ugc", and "zanfo" is already there as the image name. A
    // duplicate counts as success and adds nothing, so three names remain.
    EXPECT_TRUE(Context().AddModules({"libugc.so.3", "beta", "zanfo"}));
    EXPECT_EQ(Context().GetModules(), (std::set<std::string>{"beta", "ugc", "zanfo"}));
    // The name asked for is brought to base form too, so a full path or another version suffix
    // finds the same entry.
    EXPECT_TRUE(Context().ContainsModule("libzanfo.so.0"));
    EXPECT_TRUE(Context().ContainsModule("/opt/app/libugc.so"));
    // Whole names are compared, not prefixes: "ugcx" does not match "ugc", and "libbeta2.so"
    // becomes "beta2", which is not "beta".
    EXPECT_FALSE(Context().ContainsModule("ugcx"));
    EXPECT_FALSE(Context().ContainsModule("libbeta2.so"));

    auto copy = std::make_unique<CrashDumpContext::ModuleList>();
    // The copy goes into storage owned by the caller and keeps the sorted order, so index 0 is
    // "beta", 1 is "ugc" and 2 is "zanfo".
    Context().CopyModules(copy.get());
    ASSERT_EQ(copy->count, 3u);
    EXPECT_EQ(copy->Name(0), "beta");
    EXPECT_EQ(copy->Name(2), "zanfo");
    EXPECT_TRUE(copy->Contains("libugc.so.3"));
}

TEST_F(CrashDumpContextTest, BadModuleNamesAreRefusedOthersAdded) {
    // A name of exactly kMaxModuleNameBytes characters is already too long.
    const std::string too_long(CrashDumpContext::kMaxModuleNameBytes, 'n');
    // One refused name makes the whole call return false, yet the good names of the same call are
    // still added. The explicit length 3 keeps the NUL inside the string; without it the literal
    // would end at "a", which is a valid name.
    EXPECT_FALSE(Context().AddModules({"", too_long, std::string("a\0b", 3), "ok"}));
    EXPECT_EQ(Context().GetModules(), (std::set<std::string>{"ok", "zanfo"}));
    EXPECT_TRUE(Logged(kCrashLogError, "AddModules: refused module name of 0 bytes"));

    std::set<std::string> many;
    // Counting from 100 gives every name three digits, so the set's text order is also the number
    // order, m100 up to m169.
    for (int i = 0; i < 70; ++i) many.insert("m" + std::to_string(100 + i));
    // With "zanfo" and "ok" already stored, 70 more names do not fit. The set fills up to
    // kMaxModules and the call returns false; names stored earlier are not pushed out, and m100,
    // the first in order, still finds room.
    EXPECT_FALSE(Context().AddModules(many));
    const auto names = Context().GetModules();
    EXPECT_EQ(names.size(), CrashDumpContext::kMaxModules);
    EXPECT_TRUE(names.count("zanfo") && names.count("ok") && names.count("m100"));
}

// A writer's k-th name; the padding makes a torn copy show as a name that is not one of these.
std::string DumpContextWriterName(int writer, int k) {
    // Writer 1 with k = 2 gives "w1-2-" followed by 42 times 'c'. Length and letter both change
    // with k, so bytes mixed from two names cannot equal either of them. The reader's check parses
    // this same format, so the two must change together.
    return "w" + std::to_string(writer) + "-" + std::to_string(k) + "-" +
           std::string(40 + k, static_cast<char>('a' + k));
}

// Four writers add their names in order and republish them while eight readers copy the set:
// every copy is one published state (sorted, whole names, each writer's names a prefix of its
// sequence) and a reader's copies never shrink.
TEST_F(CrashDumpContextTest, ReadersSeeOldOrNewSetUnderConcurrentWriters) {
    constexpr int kWriters = 4;
    constexpr int kReaders = 8;
    constexpr int kNames = 15;
    constexpr int kRepublish = 200;
    // Writers wait until this reaches kReaders, so the first additions happen while all readers
    // are already copying.
    std::atomic<int> ready{0};
    std::atomic<int> writers_left{kWriters};
    std::atomic<uint64_t> copies{0};
    std::atomic<int> bad{0};
    std::string first_bad;
    std::mutex bad_mutex;

    // Judges one copy and keeps the first problem it finds. The caller passes its own previous
    // size, because growth can be compared only within one reader's sequence of copies.
    auto check = [&](const std::vector<std::string>& names, size_t* previous) {
        std::string why;
        std::map<int, std::set<int>> seen;
        for (size_t i = 0; i < names.size() && why.empty(); ++i) {
            // Strictly smaller is required, so a name that appears twice is caught here as well.
            if (i > 0 && !(names[i - 1] < names[i])) why = "not sorted at " + names[i];
            if (names[i] == "zanfo") continue;
            int w = -1;
            int k = -1;
            // Parsing the two numbers is not enough, as damaged padding would still scan. The name
            // is therefore built again from w and k and compared in full.
            if (std::sscanf(names[i].c_str(), "w%d-%d-", &w, &k) != 2 || w < 0 || w >= kWriters ||
                k < 0 || k >= kNames || names[i] != DumpContextWriterName(w, k)) {
                why = "torn name " + names[i];
            } else {
                seen[w].insert(k);
            }
        }
        for (const auto& [w, ks] : seen) {
            // The numbers of one writer form a prefix exactly when the largest plus one equals how
            // many there are: {0, 1, 2} gives 3 and 3, while {0, 2} gives 3 and 2 and shows that
            // name 1 is missing.
            if (why.empty() && *ks.rbegin() + 1 != static_cast<int>(ks.size())) {
                why = "writer " + std::to_string(w) + " not a prefix";
            }
        }
        if (why.empty() && names.size() < *previous) why = "set shrank";
        *previous = names.size();
        // The thread that raises the counter from 0 is the one that stores its text, so later
        // failures do not overwrite the first. The main thread reads the text after the joins.
        if (!why.empty() && bad.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> lock(bad_mutex);
            first_bad = why;
        }
    };

    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        // The index is captured by value because the loop variable changes while the thread runs.
        threads.emplace_back([&, r] {
            auto list = std::make_unique<CrashDumpContext::ModuleList>();
            size_t previous = 0;
            ready.fetch_add(1);
            // The body runs at least once even if the writers have already finished, and the lower
            // bound on copies after the joins depends on that.
            do {
                std::vector<std::string> names;
                // Even readers use the copy into a caller's list and odd ones the returned set, so
                // both ways of reading run against the same writers.
                if (r % 2 == 0) {
                    Context().CopyModules(list.get());
                    // The names become strings of their own here, since the next round fills the
                    // same list again.
                    for (uint32_t i = 0; i < list->count; ++i) names.emplace_back(list->Name(i));
                } else {
                    const auto set = Context().GetModules();
                    names.assign(set.begin(), set.end());
                }
                check(names, &previous);
                copies.fetch_add(1);
            } while (writers_left.load() > 0);
        });
    }
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            while (ready.load() < kReaders) std::this_thread::yield();
            // Adding in rising k, one call per name, is what entitles a reader to expect a prefix
            // of the sequence.
            for (int k = 0; k < kNames; ++k)
                EXPECT_TRUE(Context().AddModules({DumpContextWriterName(w, k)}));
            // These names are already present, so the contents no longer change, but the calls
            // must still succeed while readers copy.
            for (int i = 0; i < kRepublish; ++i) {
                EXPECT_TRUE(Context().AddModules({DumpContextWriterName(w, i % kNames)}));
            }
            writers_left.fetch_sub(1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0) << first_bad;
    EXPECT_GE(copies.load(), static_cast<uint64_t>(kReaders));
    // The image name and 4 * 15 writer names make 61. A smaller number would mean that one
    // writer's update had overwritten another's.
    EXPECT_EQ(Context().GetModules().size(), 1u + kWriters * kNames);
}

TEST_F(CrashDumpContextTest, FirstCrashTypeOwnsTheCrash) {
    // The two clock readings enclose the first claim alone, so the stored time must not be moved
    // by the later calls.
    const uint64_t before = NowMs();
    EXPECT_TRUE(BeginCrashHandling(0));
    const uint64_t after = NowMs();
    // Type 0 holds the claim, so type 2 is turned away, while a repeated call with type 0 is let
    // through again.
    EXPECT_FALSE(BeginCrashHandling(2));
    EXPECT_TRUE(BeginCrashHandling(0));
    // The refused call is counted too, which makes three.
    EXPECT_EQ(Context().GetCrashCount(), 3u);
    EXPECT_GE(Context().GetFirstCrashTimeMs(), before);
    EXPECT_LE(Context().GetFirstCrashTimeMs(), after);
    // The claim silenced the crash log.
    EXPECT_TRUE(IsCrashLogDisabled());
    CRASH_LOG(kCrashLogFatal, "after the claim");
    EXPECT_FALSE(Logged(kCrashLogFatal, "after the claim"));

    // Type -1 (a diagnostic payload) claims like any other.
    Context().ResetForTesting("libzanfo.so");
    // The reset above released the claim held by type 0. As type 0 is refused after this call, -1
    // is a real owner here and cannot also stand for "not claimed yet".
    EXPECT_TRUE(BeginCrashHandling(-1));
    EXPECT_FALSE(BeginCrashHandling(0));
    EXPECT_TRUE(BeginCrashHandling(-1));
}

TEST_F(CrashDumpContextTest, RacingHandlersOfTwoTypesLetOneTypeThrough) {
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    // Each thread writes its own element without a lock. That is allowed for int elements, but not
    // for std::vector<bool>, where neighbours share bits of one word.
    std::vector<int> result(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            result[i] = BeginCrashHandling(i % 2 == 0 ? 0 : 2) ? 1 : 0;
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    // Either type may win the race, so the first result sets the expectation: if thread 0 got
    // through, the other even threads did too and the odd ones did not, or the reverse.
    const int even = result[0];
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(result[i], i % 2 == 0 ? even : 1 - even) << i;
    EXPECT_EQ(Context().GetCrashCount(), static_cast<uint64_t>(kThreads));
}

// The app name, app version and uid differ from what the tests supply as platform answers, so a
// result shows which source it came from. The empty sdkType exercises the full version without a
// suffix.
CrashSDKConfig DumpContextConfig() {
    CrashSDKConfig c;
    c.crashAppId = "4312";
    c.sdkVersion = "2.1.0";
    c.sdkSubVer = "lite";
    c.sdkBuildId = "b77";
    c.sdkBuildTime = "2024-01-02";
    c.sdkType = "";
    c.appName = "custom.app";
    c.appVersion = "0.9";
    c.uid = "custom-uid";
    c.sdkName = "zanfo";
    c.module = "ugc";
    return c;
}

TEST_F(CrashDumpContextTest, CommonParamsBeforeTheSetUp) {
    using Params = std::map<std::string, std::string>;
    // Parameters without a value are left out before set-up, whereas GetSdkInfoParams below
    // returns its four keys with empty values.
    EXPECT_EQ(GetCrashCommonParams(), (Params{{"crash_sdk_version", kCrashSdkVersion}}));
    Context().SetAppState(2);
    EXPECT_EQ(GetCrashCommonParams(),
              (Params{{"crash_sdk_version", kCrashSdkVersion}, {"app_status", "background"}}));
    EXPECT_EQ(
        GetSdkInfoParams(),
        (Params{
            {"sdk_name", ""}, {"sdk_version", ""}, {"sdk_build_id", ""}, {"sdk_build_time", ""}}));
    EXPECT_FALSE(Context().IsSetUp());
    // The sub-version has a default even when no configuration was given.
    EXPECT_EQ(Context().GetConfig().sdkSubVer, "release");
    EXPECT_EQ(Context().GetIdentity().pid, avbase::util::GetProcessId());
}

TEST_F(CrashDumpContextTest, SetUpOnceWithSubstitutions) {
    int launch_calls = 0;
    int32_t launch_pid = 0;
    int64_t launch_seconds = 0;
    const LaunchRecordsWriter writer = [&](int32_t pid, int64_t seconds) {
        ++launch_calls;
        launch_pid = pid;
        launch_seconds = seconds;
    };
    // Both version keys hold the same text, so the expected app version does not depend on which
    // of them is read.
    platform::AppInfo::Set(platform::kAppIdentifierKey, "com.example.video");
    platform::AppInfo::Set(platform::kAppShortVersionKey, "3.2");
    platform::AppInfo::Set(platform::kAppVersionKey, "3.2");
    // A non-empty device id and the platform's app name and version take precedence over the
    // configured uid, appName and appVersion.
    ASSERT_TRUE(setupCrashInfo(DumpContextConfig(), "device-9", "session-1", writer));
    EXPECT_TRUE(Context().IsSetUp());
    const CrashDumpContext::Identity& id = Context().GetIdentity();
    EXPECT_EQ(id.config.uid, "device-9");
    EXPECT_EQ(id.config.appName, "com.example.video");
    EXPECT_EQ(id.config.appVersion, "3.2");
    EXPECT_EQ(id.fullVersion, "2.1.0");  // empty sdkType
    EXPECT_EQ(id.sessionId, "session-1");
    EXPECT_EQ(id.deviceModel, avbase::util::GetHardwareModel());
    EXPECT_EQ(id.osVersion, avbase::util::GetOsVersion());
    EXPECT_EQ(launch_calls, 1);
    EXPECT_EQ(launch_pid, avbase::util::GetProcessId());
    // The writer receives whole seconds cut down from milliseconds: 1700000000999 would arrive as
    // 1700000000.
    EXPECT_EQ(launch_seconds, static_cast<int64_t>(GetLaunchTimeMs() / 1000));

    CrashSDKConfig other = DumpContextConfig();
    other.sdkVersion = "9.9.9";
    // The second call is refused before it changes anything: the first version stays and the
    // launch writer is not called again.
    EXPECT_FALSE(setupCrashInfo(other, "device-2", "session-2", writer));
    EXPECT_TRUE(Logged(kCrashLogError, "CAN NOT SETUP MULTI TIMES!!"));
    EXPECT_EQ(Context().GetConfig().sdkVersion, "2.1.0");
    EXPECT_EQ(launch_calls, 1);

    Context().SetAppState(1);
    // After set-up an empty sdk_type is reported as an empty value and not left out.
    const std::map<std::string, std::string> expected = {
        {"crash_sdk_version", kCrashSdkVersion},
        {"sdk_name", "zanfo"},
        {"sdk_version", "2.1.0"},
        {"sdk_build_id", "b77"},
        {"sdk_build_time", "2024-01-02"},
        {"dravik_id", "4312"},
        {"sdk_type", ""},
        {"app_pkg_name", "com.example.video"},
        {"app_version", "3.2"},
        {"crash_user_id", "device-9"},
        {"crash_session_id", "session-1"},
        {"app_status", "foreground"},
    };
    EXPECT_EQ(GetCrashCommonParams(), expected);
    CrashDumpContext::ParamView views[CrashDumpContext::kMaxCommonParams];
    // The capacity limits the result: three views are written and 3 is returned, although more
    // parameters exist. They come in the context's own order, not sorted by key as in the map,
    // where "app_pkg_name" would be first.
    EXPECT_EQ(Context().GetCrashCommonParamViews(views, 3), 3u);
    EXPECT_EQ(views[0].key, "crash_sdk_version");
    EXPECT_EQ(views[2].value, "2.1.0");
}

TEST_F(CrashDumpContextTest, EmptyPlatformAnswersKeepTheConfiguredValues) {
    CrashSDKConfig config = DumpContextConfig();
    config.sdkType = "pro";
    // The fixture cleared the platform's answers and the device id is empty, so each of the three
    // values falls back to the configuration and logs a notice. The launch writer may be omitted.
    ASSERT_TRUE(setupCrashInfo(config, "", "s"));
    const CrashDumpContext::Identity& id = Context().GetIdentity();
    EXPECT_EQ(id.config.uid, "custom-uid");
    EXPECT_EQ(id.config.appName, "custom.app");
    EXPECT_EQ(id.config.appVersion, "0.9");
    // A non-empty type is appended to the version after a dash.
    EXPECT_EQ(id.fullVersion, "2.1.0-pro");
    EXPECT_TRUE(Logged(kCrashLogNotice, "Can not get deviceId, use custom value: custom-uid"));
    EXPECT_TRUE(
        Logged(kCrashLogNotice, "Can not get appid from util, use custom value: custom.app"));
    EXPECT_TRUE(
        Logged(kCrashLogNotice, "Can not get app version from util, use custom value: 0.9"));
}

}  // namespace
