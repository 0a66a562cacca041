// Crash events of the registration: the 11102-11105 texts and ids for each kind of crash
// description, the sender's answers, the crash capturer's module names and log lines, and, end to
// end, a child that registered with the test library as a module and crashed in it, after which
// the next registration (another child) sends 11104 for the report it left.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/DataRoot.h"
#include "sdk/native/NerboSDK.h"
#include "sdk/native/SdkIdentity.h"
#include "sdk/public/TesqoEventReporterUGC.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"
#include "sdk/tests/support/SdkTestChild.h"
#include "telemetry/crash/CrashLog.h"
#include "telemetry/crash/CrashSDK.h"
#include "telemetry/crash/PosixCrashCapture.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "telemetry/event_report/TesqoEventReportRegistry.h"
#include "telemetry/tests/StatServerEnv.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using avbase::mirdle::TesqoEventReport;
using zanfo::ZanfoVideoSDKInfo;
using zerivo::nerbo::NerboSDK;
using zerivo::nerbo::SdkIdentity;
using CrashEventRecords = std::vector<std::map<std::string, std::string>>;

// Checks crash reporting first inside this process and then across processes. The fixture
// initialises the NerboSDK singleton with a report object's id; its tests pass in made-up crash
// descriptions or send directly, and read the results from the local server. The end-to-end test
// starts two children, each running one disabled test: the first faults in the test module, the
// second registers on the same data root and reports what was left there. The root reaches them
// through the environment variable named here.
constexpr const char* kCrashEventsRoot = "ZANFO_SDK_CRASH_EVENTS_ROOT";
constexpr const char* kCrashEventsTestModule = "crashmod";
// These two statuses let the parent tell a child that stopped before the fault from one that died
// of the signal.
constexpr int kCrashEventsNotRegistered = 90;
constexpr int kCrashEventsNoLibrary = 91;
constexpr int kCrashEventsRuns = 20;

// Names and ids are fixed, so the expected event text differs only by the type and by whether the
// two first indexes agree.
umb_crash::CrashDescInfo CrashEventsDesc(int32_t type, int32_t captureResult, int32_t appFirst,
                                         int32_t moduleFirst) {
    umb_crash::CrashDescInfo info;
    info.crashModule = "libcrashmod.so";
    info.crashType = type;
    info.logName = "crash.log";
    info.captureResult = captureResult;
    info.crashId = "0123456789abcdef0123456789abcdef";
    info.stackId = "fedcba9876543210fedcba9876543210";
    info.appFirstIndex = appFirst;
    info.moduleFirstIndex = moduleFirst;
    return info;
}

class SdkCrashEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(env_.server.ok());
        // The report object comes before Init, which takes its id.
        report_ = TesqoEventReport::CreateEventReport({});
        ASSERT_EQ(
            NerboSDK::GetInstance().Init(ZanfoVideoSDKInfo::rootPath(), false, report_->GetId()),
            zerivo::nerbo::NerboInitResult::kInitialised);
    }
    void TearDown() override {
        // NerboSDK is a singleton: without this reset the next Init would answer kAlreadyDone and
        // keep the id of a report that is released on the next line.
        NerboSDK::GetInstance().ResetForTesting();
        TesqoEventReport::Release(report_);
        TesqoEventReport::SetGlobalStatCacheDir("");
        // Both waits end before the fixture's members are destroyed, so releases still under way
        // have the server in env_ to talk to.
        EXPECT_TRUE(avbase::mirdle::TesqoEventReportRegistry::Get().WaitForReleases(30000));
        EXPECT_TRUE(zanfo_test::StatServerEnv::WaitForReleaseThreads());
    }
    void Flush() {
        // Queued events are passed on first, then the stat manager is flushed; the other way round
        // they could miss the flush.
        report_->FlushQueuedEvents();
        ASSERT_NE(report_->GetStatManager(), nullptr);
        report_->GetStatManager()->Flush();
    }

    zanfo_test::StatServerEnv env_;
    TesqoEventReport* report_ = nullptr;
};

TEST_F(SdkCrashEventsTest, EachKindOfCrashHasItsEventAndText) {
    // afterCapture chooses the pair 11102/11103 or 11104/11105, and a captureResult of 0 the first
    // of the pair, anything else here the second. matchExactly is 1 when both indexes are equal,
    // even at -1: {false, 1, -1, 4} gives 11105 with 0, {false, 2, -1, -1} gives 11105 with 1.
    const struct {
        bool afterCapture;
        int32_t captureResult;
        int32_t appFirst, moduleFirst;
        const char* eventId;
        const char* matchExactly;
    } cases[] = {
        {true, 0, 0, 0, "11102", "1"},    {true, 1, 0, 2, "11103", "0"},
        {false, 0, 3, 3, "11104", "1"},   {false, 1, -1, 4, "11105", "0"},
        {false, 2, -1, -1, "11105", "1"},
    };
    int32_t type = 0;
    for (const auto& c : cases) {
        NerboSDK::GetInstance().ReportCrashEvent(
            c.afterCapture, CrashEventsDesc(type++, c.captureResult, c.appFirst, c.moduleFirst));
    }
    Flush();
    ASSERT_TRUE(env_.WaitForRecords(std::size(cases), 30000, "nerbo"));
    const CrashEventRecords records = env_.Records("nerbo");
    // An exact count, so an extra record fails and the indexing below stays in range.
    ASSERT_EQ(records.size(), std::size(cases));
    // Starts again from 0 to follow the types given out while sending. Records are compared by
    // position, so they have to arrive in the order they were sent.
    type = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].at("e"), cases[i].eventId);
        EXPECT_EQ(records[i].at("args"),
                  "type=" + std::to_string(type++) +
                      "&crashModule=libcrashmod.so&crashId=0123456789abcdef0123456789abcdef"
                      "&stackId=fedcba9876543210fedcba9876543210&matchExactly=" +
                      cases[i].matchExactly + "&umb=1&module=Pelmora");
    }
}

TEST_F(SdkCrashEventsTest, SendAnswersByReportIdAndLogsTheResult) {
    testkit::UmbLogCapture log;
    NerboSDK& sdk = NerboSDK::GetInstance();
    EXPECT_EQ(sdk.sendReportEvent(11102, "a=1", 1), 0);
    EXPECT_TRUE(log.Contains("sendReportEvent: eventId=11102, data{a=1}, ret=0", "NerboSDK"));

    // A report id with no report object behind it sends nothing and answers 0; a negative one -1.
    sdk.ResetForTesting();
    ASSERT_EQ(sdk.Init(ZanfoVideoSDKInfo::rootPath(), false, 1 << 30),
              zerivo::nerbo::NerboInitResult::kInitialised);
    EXPECT_EQ(sdk.sendReportEvent(11102, "b=2", 1), 0);
    sdk.ResetForTesting();
    ASSERT_EQ(sdk.Init(ZanfoVideoSDKInfo::rootPath(), false, -1),
              zerivo::nerbo::NerboInitResult::kInitialised);
    EXPECT_EQ(sdk.sendReportEvent(11102, "c=3", 1), -1);
    EXPECT_TRUE(log.Contains("data{c=3}, ret=-1", "NerboSDK"));
    // A second Init without a reset is refused, and the id stays -1 instead of becoming 7.
    EXPECT_EQ(sdk.Init(ZanfoVideoSDKInfo::rootPath(), false, 7),
              zerivo::nerbo::NerboInitResult::kAlreadyDone);
    EXPECT_EQ(sdk.GetReportId(), -1);
}

TEST(SdkCrashModules, TheCapturerWatchesItsNameTheToolkitImageAndAddedNames) {
    // An empty name is not listed and a repeated one is listed once. The whole list is compared
    // below, so a name added earlier in this process and still held would fail the test.
    SdkIdentity::AddCrashModule("");
    SdkIdentity::AddCrashModule("extra_module");
    SdkIdentity::AddCrashModule("extra_module");
    // On Linux this link points to the running executable, whatever name it was started by.
    const std::string image = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    // The toolkit is linked into the test executable, or loaded as libzanfo.so.0.
    const std::string holder = SdkIdentity::ImageModuleName();
    EXPECT_TRUE(holder == image || holder == "zanfo") << holder;
    const std::vector<std::string> expected = {"TesqoSDK_Pelmora", holder, "extra_module"};
    EXPECT_EQ(SdkIdentity::CrashModuleNames(), expected);
}

// The children: a crash run registers with the test library added and faults in it; a next run
// registers against the parent's server and flushes until released.
TEST(SdkCrashEventsChild, DISABLED_CrashInTestModule) {
    // The variable comes from the parent; a run by hand without it fails here, before anything is
    // registered.
    const char* root = std::getenv(kCrashEventsRoot);
    ASSERT_NE(root, nullptr);
    // Set before registration, so that what the crash leaves lands under the directory the parent
    // searches.
    platform::SetDataRoot(root);
    zanfo_sdk_test::UseClosedDestinations();
    // Sanitizer run-times install fault handlers of their own; start from the defaults.
    for (int sig : umb_crash::SignalInterruptCapture::kSignals) signal(sig, SIG_DFL);
    // Added ahead of registerSDK, because the check after it wants this module among those of the
    // started crash SDK.
    SdkIdentity::AddCrashModule(kCrashEventsTestModule);
#ifdef ZANFO_CRASHMOD_LIB
    // Lazy binding: the library's thread-naming functions, unused by this fault, stay unresolved.
    void* library = dlopen(ZANFO_CRASHMOD_LIB, RTLD_LAZY | RTLD_LOCAL);
#else
    void* library = nullptr;
#endif
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        // _exit ends the child at once with this status, without returning to gtest or running
        // exit handlers.
        _exit(kCrashEventsNoLibrary);
    }
    auto fault = reinterpret_cast<void (*)()>(dlsym(library, "crashmod_null_write"));
    if (fault == nullptr) _exit(kCrashEventsNoLibrary);
    // The optional holds an error, so a value means that registration failed.
    if (ZanfoVideoSDKInfo::registerSDK().has_value()) _exit(kCrashEventsNotRegistered);
    std::shared_ptr<umb_crash::CrashSDK> crash = NerboSDK::GetInstance().GetCrashSDK();
    // Checked before the fault because an unwatched crash would also end in SIGSEGV, and the
    // parent's status check could not tell the difference.
    if (!crash || !crash->IsStarted() || crash->GetModules().count(kCrashEventsTestModule) == 0) {
        _exit(kCrashEventsNotRegistered);
    }
    fault();
    // Reached only if the fault returns; the normal exit then fails the parent's check for a
    // signal.
    _exit(0);
}

TEST(SdkCrashEventsChild, DISABLED_NextStart) {
    const char* root = std::getenv(kCrashEventsRoot);
    ASSERT_NE(root, nullptr);
    platform::SetDataRoot(root);
    ASSERT_TRUE(zanfo_sdk_test::UseServerFromEnvironment());
    ASSERT_EQ(ZanfoVideoSDKInfo::registerSDK(), std::nullopt);
    // Keeps this process flushing until the parent lets it go, so the event has time to leave.
    zanfo_sdk_test::FlushUntilReleasedThenExit(
        ZanfoVideoSDKInfo::reportForInit()->getEventReportId());
}

// The report files a crash left under the data root (the crash folders' "logs").
std::vector<std::string> CrashEventsReports(const std::string& root) {
    std::vector<std::string> reports;
    std::error_code error;
    // With an error_code the iterator becomes the end iterator on failure instead of throwing, so
    // a missing root yields an empty list.
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && it->path().parent_path().filename() == "logs") {
            reports.push_back(it->path().string());
        }
    }
    return reports;
}

TEST(SdkCrashEvents, TheNextStartReportsTheCrashOfARegisteredModule) {
#ifndef ZANFO_CRASHMOD_LIB
    GTEST_SKIP() << "the faulting test library is not built";
#endif
    // One server serves all the runs, so records of earlier runs are still there and each run has
    // to find its own by crash id.
    zanfo_test::StatServerEnv env;
    ASSERT_TRUE(env.server.ok());
    for (int run = 0; run < kCrashEventsRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // A fresh root for each run, so exactly one report is expected in it.
        testkit::TempDir root{"sdk_crash_events"};
        zanfo_sdk_test::ChildEnvironment vars = {{kCrashEventsRoot, root.path()}};
        {
            zanfo_sdk_test::SdkTestChild crash("sdk_crash_events_test.cpp",
                                               "SdkCrashEventsChild.DISABLED_CrashInTestModule",
                                               vars, root.File("crash.log"));
            const int status = crash.Wait();
            // Capturing must not swallow the crash: the process still has to die of SIGSEGV.
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status << "\n"
                                                                            << crash.Output();
        }
        const std::vector<std::string> reports = CrashEventsReports(root.path());
        ASSERT_EQ(reports.size(), 1u);
        // The crash id is the MD5 of the report's path. printf adds no newline, which would change
        // the digest, and the first 32 characters of the md5sum output are the digest itself.
        const testkit::CommandResult md5 =
            testkit::RunCommand("printf %s " + testkit::ShellQuote(reports[0]) + " | md5sum");
        ASSERT_TRUE(md5.ok());
        const std::string crashId = md5.output.substr(0, 32);

        const zanfo_sdk_test::ChildEnvironment server = zanfo_sdk_test::ServerEnvironment(env);
        vars.insert(server.begin(), server.end());
        zanfo_sdk_test::SdkTestChild next("sdk_crash_events_test.cpp",
                                          "SdkCrashEventsChild.DISABLED_NextStart", vars,
                                          root.File("next.log"));
        std::map<std::string, std::string> found;
        // The event is sent by another process, so its arrival is polled for.
        const bool arrived = testkit::WaitUntil(
            [&] {
                for (const auto& record : env.EventRecords("11104", "nerbo")) {
                    // The ampersands on both sides make the whole field match, not a part of a
                    // longer value.
                    if (record.at("args").find("&crashId=" + crashId + "&") != std::string::npos) {
                        found = record;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(30));
        // Released and waited for before the arrival is asserted, so a missing event still ends
        // the child and its output can be shown.
        next.Release();
        const int status = next.Wait();
        ASSERT_TRUE(arrived) << next.Output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << next.Output();
        const std::string args = found.at("args");
        // The first signal type and equal first indexes: the fault was placed in the module
        // itself.
        EXPECT_NE(args.find("type=0&"), std::string::npos) << args;
        EXPECT_NE(args.find("&matchExactly=1&umb=1&module=Pelmora"), std::string::npos) << args;
    }
    // No crash event goes out of a run that did not crash.
    EXPECT_TRUE(env.EventRecords("11105", "nerbo").empty());
}

}  // namespace
