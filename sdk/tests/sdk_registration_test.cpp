// Registration against the local log server: the folders and events of the first registerSDK in a
// process (in a child process, since 11001 goes out once per process), an error for a root folder
// that cannot be made and the retry after, the identity registration hands to the native side,
// and the constant identity.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AppInfo.h"
#include "platform/DataRoot.h"
#include "sdk/native/NerboSDK.h"
#include "sdk/native/NerboSDKInfo.h"
#include "sdk/native/SdkIdentity.h"
#include "sdk/native/TesqoMirdleReporter.h"
#include "sdk/public/TesqoBase.h"
#include "sdk/public/TesqoEventReporterUGC.h"
#include "sdk/public/TesqoSDKInfo.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"
#include "sdk/tests/support/SdkTestChild.h"
#include "telemetry/crash/CrashLog.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "telemetry/tests/StatServerEnv.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using zanfo::ZanfoVideoSDKInfo;
using zerivo::nerbo::NerboSDK;
using zerivo::nerbo::NerboSDKInfo;
using RegistrationRecords = std::vector<std::map<std::string, std::string>>;

// Runs registration against a local log server and checks the folders it makes, the events it
// sends and the identity it hands on. One test starts a disabled test of this file as a child
// process, gives it the server and the data root through environment variables, and counts the
// child's events after a marker has arrived. The fixture tests register within the test process
// itself, where the SDK, AppInfo and the user id are shared state that has to be undone after each
// test. The remaining tests need no server: they look at constants, printed text and stored
// settings.
constexpr const char* kRegistrationChildRoot = "ZANFO_SDK_REGISTRATION_ROOT";
constexpr const char* kRegistrationUser = "registration-user-7";
// Sent by the tests themselves after the events under examination, so that its arrival tells when
// counting may begin.
constexpr uint32_t kRegistrationMarker = 19999;

std::string RegistrationMachine() {
    utsname name{};
    uname(&name);
    return name.machine;
}

// Polls the server for up to 30 seconds and returns false on a timeout instead of failing, so the
// caller can still clean up before it asserts.
bool RegistrationWaitFor(zanfo_test::StatServerEnv& env, const std::string& id) {
    return testkit::WaitUntil([&] { return !env.EventRecords(id, "nerbo").empty(); },
                              std::chrono::seconds(30));
}

// Returns 0 for a missing path and for anything that is not a folder, so both fail a comparison
// with 0755. The mask 07777 drops the file type but keeps the set-id and sticky bits, which would
// therefore show up as a difference.
mode_t RegistrationMode(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
    return info.st_mode & 07777;
}

// The child: the first and a second registerSDK of its process, then a marker event behind them,
// flushed until the parent has what it wants.
TEST(SdkRegistrationChild, DISABLED_RegisterTwice) {
    const char* root = std::getenv(kRegistrationChildRoot);
    ASSERT_NE(root, nullptr);
    // The root and the server have to be in place before registerSDK, which makes its folders
    // under the one and sends its events to the other.
    platform::SetDataRoot(root);
    ASSERT_TRUE(zanfo_sdk_test::UseServerFromEnvironment());
    // Fixes the modes the parent checks: a folder requested with 0777 becomes 0755 under this
    // mask, while an inherited mask of 077 would leave it 0700.
    umask(022);
    ZanfoVideoSDKInfo::setUserId(kRegistrationUser);
    ASSERT_EQ(ZanfoVideoSDKInfo::registerSDK(), std::nullopt);
    ASSERT_TRUE(NerboSDK::GetInstance().IsInitialised());
    const int64_t id = ZanfoVideoSDKInfo::reportForInit()->getEventReportId();
    ASSERT_EQ(ZanfoVideoSDKInfo::registerSDK(), std::nullopt);
    // The second call must keep the same report object. The marker is sent on this id, and it only
    // stands behind the second call's events if both belong to one report.
    EXPECT_EQ(ZanfoVideoSDKInfo::reportForInit()->getEventReportId(), id);
    zerivo::nerbo::TesqoMirdleReporter::SendEventById(id, kRegistrationMarker, "marker", 0);
    zanfo_sdk_test::FlushUntilReleasedThenExit(id);
}

TEST(SdkRegistration, FirstCallMakesTheFoldersAndSendsEachEventOnce) {
    zanfo_test::StatServerEnv env;
    ASSERT_TRUE(env.server.ok());
    testkit::TempDir root{"registration_child"};
    zanfo_sdk_test::ChildEnvironment vars = zanfo_sdk_test::ServerEnvironment(env);
    vars[kRegistrationChildRoot] = root.path();
    zanfo_sdk_test::SdkTestChild child("sdk_registration_test.cpp",
                                       "SdkRegistrationChild.DISABLED_RegisterTwice", vars,
                                       root.File("child.log"));
    ASSERT_TRUE(child.started());
    // Kept in a variable rather than asserted here, so that the child is released and waited for
    // even when the marker never came. Its output then helps to explain the failure.
    const bool marked = RegistrationWaitFor(env, std::to_string(kRegistrationMarker));
    // Events of one report object arrive in order: an 11101 of the second call comes before the
    // marker.
    child.Release();
    const int status = child.Wait();
    ASSERT_TRUE(marked) << child.Output();
    // The child's own assertions count too: a failed one gives a non-zero exit status, and a crash
    // makes WIFEXITED false.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.Output();

    const std::string base = root.path() + "/Caches/com.zanfo.nerbo";
    EXPECT_EQ(RegistrationMode(base + "/crash"), 0755);
    EXPECT_EQ(RegistrationMode(base + "/umb_stat"), 0755);

    const RegistrationRecords init = env.EventRecords("11001", "nerbo");
    const RegistrationRecords start = env.EventRecords("11101", "nerbo");
    // The child registered twice, so a size of 1 shows that the second call sent neither event
    // again.
    ASSERT_EQ(init.size(), 1u);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].at("args"), "result=1&umb=1&module=Pelmora");
    for (const auto& record : {init[0], start[0]}) {
        SCOPED_TRACE(record.at("e"));
        // A missing key becomes "?" and fails as an ordinary mismatch; a bare at() would throw and
        // end the test before the other fields are compared.
        EXPECT_EQ(record.count("av") ? record.at("av") : "?", ZanfoVideoSDKInfo::version());
        EXPECT_EQ(record.count("md") ? record.at("md") : "?", "sdk");
        EXPECT_EQ(record.count("uid") ? record.at("uid") : "?", kRegistrationUser);
        EXPECT_EQ(record.count("dm") ? record.at("dm") : "?", RegistrationMachine());
    }
}

// Gives each test its own log server and resets the process-wide state in TearDown, which runs
// while env_ still exists. Without the reset, a later test would find the SDK already initialised
// and could not observe a first registration.
class SdkRegistrationTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(env_.server.ok()); }
    void TearDown() override {
        NerboSDK::GetInstance().ResetForTesting();
        platform::AppInfo::Clear();
        ZanfoVideoSDKInfo::setUserId("");
    }
    zanfo_test::StatServerEnv env_;
};

TEST_F(SdkRegistrationTest, AFileWhereAFolderGoesFailsUntilItIsRemoved) {
    const std::string rootPath = ZanfoVideoSDKInfo::rootPath();
    ASSERT_EQ(rootPath, platform::CachesDir() + "/com.zanfo.nerbo");
    ASSERT_TRUE(platform::EnsureDataFolders());
    // The rows also show the order in which folders are made. A file at the root already stops
    // crash/, so that folder is named; with a file at umb_stat, the crash folder succeeds and the
    // error names umb_stat/.
    const struct {
        std::string file;   // a regular file here
        std::string named;  // the folder the error names
    } cases[] = {
        {rootPath, rootPath + "/crash/"},
        {rootPath + "/umb_stat", rootPath + "/umb_stat/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The second case needs the root as a real folder, since the first case had a file there
        // and removed it.
        std::filesystem::create_directories(std::filesystem::path(c.file).parent_path());
        ASSERT_TRUE(testkit::WriteFileText(c.file, "in the way"));
        const std::optional<zanfo::ZanfoError> error = ZanfoVideoSDKInfo::registerSDK();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain, zanfo::kZanfoNerboErrorDomain);
        EXPECT_EQ(error->code, zanfo::kZanfoRegisterFolderError);
        EXPECT_NE(error->description.find(c.named), std::string::npos) << error->description;
        // A failed attempt must leave nothing half started: the SDK stays uninitialised and has no
        // crash SDK, so a later call can begin again.
        EXPECT_FALSE(NerboSDK::GetInstance().IsInitialised());
        EXPECT_EQ(NerboSDK::GetInstance().GetCrashSDK(), nullptr);
        // Clears the way for the next case and, after the last one, for the retry below.
        ASSERT_EQ(std::remove(c.file.c_str()), 0);
    }
    EXPECT_EQ(ZanfoVideoSDKInfo::registerSDK(), std::nullopt);
    EXPECT_TRUE(NerboSDK::GetInstance().IsInitialised());
    EXPECT_NE(NerboSDK::GetInstance().GetCrashSDK(), nullptr);
    EXPECT_EQ(ZanfoVideoSDKInfo::registerSDK(), std::nullopt);  // done: nothing more

    // Events of one report object arrive in order: the marker comes after every 11101.
    const int64_t id = ZanfoVideoSDKInfo::reportForInit()->getEventReportId();
    zerivo::nerbo::TesqoMirdleReporter::SendEventById(id, kRegistrationMarker, "marker", 0);
    auto report = avbase::mirdle::TesqoEventReport::FindEventReport(id);
    ASSERT_TRUE(report);
    // The report's queue is flushed before the manager; the other way round, events still waiting
    // in the report could miss the manager's flush.
    report->FlushQueuedEvents();
    ASSERT_NE(report->GetStatManager(), nullptr);
    report->GetStatManager()->Flush();
    ASSERT_TRUE(RegistrationWaitFor(env_, std::to_string(kRegistrationMarker)));
    const RegistrationRecords start = env_.EventRecords("11101", "nerbo");
    // registerSDK ran four times here: two failures, one success and one repeat. Only the success
    // may have sent 11101.
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].at("args"), "result=1&umb=1&module=Pelmora");
}

TEST_F(SdkRegistrationTest, TheUserIdOrAFreshUuidGoesOnlyToTheNativeIdentity) {
    // The generated id is 32 lower-case hex digits without dashes.
    const std::regex uuid("[0-9a-f]{32}");
    ZanfoVideoSDKInfo::setUserId("");
    ASSERT_EQ(ZanfoVideoSDKInfo::registerSDK(), std::nullopt);
    const std::string first = NerboSDKInfo::GetInstance().GetUserId();
    ASSERT_EQ(ZanfoVideoSDKInfo::registerSDK(), std::nullopt);
    const std::string second = NerboSDKInfo::GetInstance().GetUserId();
    EXPECT_TRUE(std::regex_match(first, uuid)) << first;
    EXPECT_TRUE(std::regex_match(second, uuid)) << second;
    // The identity is handed over on every registerSDK, even when the SDK is already initialised,
    // and without a user id each call generates a new one.
    EXPECT_NE(first, second);
    // The generated id is not written back, so the public side still reports that no user was set.
    EXPECT_EQ(ZanfoVideoSDKInfo::userId(), "");

    ZanfoVideoSDKInfo::setUserId("app-user");
    platform::AppInfo::Set(platform::kAppIdentifierKey, "com.example.app");
    platform::AppInfo::Set(platform::kAppVersionKey, "77");
    ASSERT_EQ(ZanfoVideoSDKInfo::registerSDK(), std::nullopt);
    // Held by reference, so the checks below see what each later registration changes.
    const NerboSDKInfo& info = NerboSDKInfo::GetInstance();
    EXPECT_EQ(info.GetUserId(), "app-user");
    EXPECT_EQ(ZanfoVideoSDKInfo::userId(), "app-user");
    EXPECT_EQ(info.GetModule(), "nerbo_pro");
    EXPECT_EQ(info.GetVersion(), ZanfoVideoSDKInfo::version());
    EXPECT_EQ(info.GetBundleId(), "com.example.app");
    EXPECT_EQ(info.GetAppVersion(), "77");  // no short version: the build version
    platform::AppInfo::Set(platform::kAppShortVersionKey, "7.1");
    ASSERT_EQ(ZanfoVideoSDKInfo::registerSDK(), std::nullopt);
    EXPECT_EQ(info.GetAppVersion(), "7.1");
    platform::AppInfo::Clear();
    ASSERT_EQ(ZanfoVideoSDKInfo::registerSDK(), std::nullopt);
    EXPECT_EQ(info.GetAppVersion(), "7.1");  // neither: the field keeps its value
    // Unlike the app version, the bundle id does not keep its old value: it becomes empty once the
    // key is gone.
    EXPECT_EQ(info.GetBundleId(), "");

    // 1 << 20 is 1048576 characters; the id must arrive whole, without being cut to some buffer
    // size.
    const std::string huge(size_t{1} << 20, 'u');
    ZanfoVideoSDKInfo::setUserId(huge);
    ASSERT_EQ(ZanfoVideoSDKInfo::registerSDK(), std::nullopt);
    EXPECT_EQ(info.GetUserId(), huge);
}

TEST_F(SdkRegistrationTest, OneOfConcurrentCallersInitialisesTheOthersReturnAtOnce) {
    constexpr int kThreads = 8;
    testkit::Gate go;
    // Sized before the threads start, so each one writes only its own element and the vector never
    // reallocates under them.
    std::vector<zerivo::nerbo::NerboInitResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run.
        threads.emplace_back([&, i] {
            go.Wait();
            results[i] = nerbo_TesqoInit(ZanfoVideoSDKInfo::rootPath(), false, -1);
        });
    }
    // Opened only after all eight threads exist, so that their calls overlap as far as possible.
    go.Open();
    for (std::thread& thread : threads) thread.join();
    using zerivo::nerbo::NerboInitResult;
    EXPECT_EQ(std::count(results.begin(), results.end(), NerboInitResult::kInitialised), 1);
    // A caller that arrives during the work gets kUnderWay and one that arrives after it gets
    // kAlreadyDone. How many get which depends on scheduling, so only the set of allowed answers
    // is checked.
    for (NerboInitResult result : results) {
        EXPECT_TRUE(result == NerboInitResult::kInitialised ||
                    result == NerboInitResult::kUnderWay ||
                    result == NerboInitResult::kAlreadyDone);
    }
    EXPECT_TRUE(NerboSDK::GetInstance().IsInitialised());
}

TEST_F(SdkRegistrationTest, CrashCapturerLinesGoToTheProductLogModule) {
    // Has to exist before registerSDK, since the first two checks look for lines written during
    // registration.
    testkit::UmbLogCapture log;
    ASSERT_EQ(ZanfoVideoSDKInfo::registerSDK(), std::nullopt);
    EXPECT_TRUE(log.Contains("InitCrash: crashAppId nerbosdk-linux", "NerboSDK"));
    EXPECT_TRUE(log.Contains("sendReportEvent: eventId=11101, data{result=1&umb=1&module=Pelmora}",
                             "NerboSDK"));
    umb_crash::CrashLogPrint(umb_crash::kCrashLogError, "Here.cpp:1", "failed %d", 7);
    umb_crash::CrashLogPrint(umb_crash::kCrashLogInfo, "Here.cpp:2", "went on");
    std::vector<umb_logger::LogLine> lines;
    for (const umb_logger::LogLine& line : log.Lines()) {
        // Keeps only the two lines printed just above; registration has put lines of its own into
        // the same capture.
        if (line.body.find("Here.cpp:") != std::string::npos) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, umb_logger::kLevelError);
    EXPECT_EQ(lines[0].module, umb_logger::kModuleFramework);
    EXPECT_NE(lines[0].body.find("[NerboSDK]Here.cpp:1: failed 7"), std::string::npos)
        << lines[0].body;
    // Crash log information is stored at debug level, and its text follows the place without a
    // space, while the error line above has ": " between place and text.
    EXPECT_EQ(lines[1].level, umb_logger::kLevelDebug);
    EXPECT_NE(lines[1].body.find("[NerboSDK]Here.cpp:2:went on"), std::string::npos)
        << lines[1].body;
}

TEST(SdkIdentityValues, ConstantsHaveTheirForms) {
    using zerivo::nerbo::SdkIdentity;
    const std::regex version(R"(\d+\.\d+\.\d+)");
    struct Case {
        const char* name;
        std::string value;
        std::regex form;
    };
    const Case cases[] = {
        {"ZanfoVideoSDKInfo::version", ZanfoVideoSDKInfo::version(), version},
        {"SdkIdentity::Version", SdkIdentity::Version(), version},
        {"SdkIdentity::BuildId", SdkIdentity::BuildId(), std::regex(R"(\d{8})")},
        // yymmddHHMMSS: a month, a day, an hour, a minute and a second in range.
        {"SdkIdentity::BuildTime", SdkIdentity::BuildTime(),
         std::regex(R"(\d\d(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01])([01]\d|2[0-3])[0-5]\d[0-5]\d)")},
        {"TesqoSDKInfo::commitId", zanfo::TesqoSDKInfo::commitId(),
         std::regex("umb:[0-9a-f]{7}\\|core:[0-9a-f]{7}")},
        {"TesqoSDKInfo::componentId", zanfo::TesqoSDKInfo::componentId(), std::regex(R"(\d{6})")},
    };
    // regex_match requires the whole value to fit the form, so extra text before or after it fails
    // too.
    for (const Case& c : cases) {
        EXPECT_TRUE(std::regex_match(c.value, c.form)) << c.name << ": " << c.value;
    }
    EXPECT_EQ(zanfo::TesqoSDKInfo::version(), SdkIdentity::Version());
    EXPECT_EQ(zanfo::TesqoSDKInfo::buildId(), SdkIdentity::BuildId());
    EXPECT_EQ(zanfo::TesqoBase::SDKVersion(), SdkIdentity::Version());
    EXPECT_EQ(zanfo::TesqoBase::SDKBuildId(), SdkIdentity::BuildId());
    EXPECT_EQ(zanfo::TesqoBase::SDKBuildTime(), SdkIdentity::BuildTime());
    EXPECT_EQ(zanfo::TesqoSDKInfo::componentName(), "ugc");
    EXPECT_EQ(ZanfoVideoSDKInfo::module(), "nerbo_pro");
    // Two calls must return the same instance.
    EXPECT_EQ(zanfo::TesqoBase::sharedInstance(), zanfo::TesqoBase::sharedInstance());
    EXPECT_NE(zanfo::TesqoBase::EnvironmentManager(), nullptr);

    // The version code orders versions as their parts do.
    const std::string v = ZanfoVideoSDKInfo::version();
    int major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(v.c_str(), "%d.%d.%d", &major, &minor, &patch), 3);
    // Version 2.3.4 gives 20304. The order holds while minor and patch stay below 100: 1.2.100
    // would give 10300, the same as 1.3.0.
    EXPECT_EQ(ZanfoVideoSDKInfo::versionCode(), major * 10000 + minor * 100 + patch);
}

TEST(SdkIdentityValues, PrintSDKInfoWritesTheIdentityLines) {
    // Capturing has to begin before the call, and the whole text is then compared, so an extra
    // line on stderr would fail the test.
    testing::internal::CaptureStderr();
    ZanfoVideoSDKInfo::printSDKInfo();
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::string rule = "-----Zanfo Video SDK info-----\n";
    // Each label is padded to 20 characters so that the values line up. The three commit lines and
    // the build id line are expected to have no value after the padding.
    EXPECT_EQ(printed, rule + "version:            " + ZanfoVideoSDKInfo::version() +
                           "\nmodule:             nerbo_pro\ntesqoCommitId:      \n"
                           "mediaCoreCommitId:  \nvideoSDKCommitId:   \nvideoSDKBuildId:    \n" +
                           rule);
}

// The order of the rows matters: null follows a stored text, which shows that null clears the old
// value instead of leaving it.
TEST(SdkIdentityValues, IntegrationWayStoresTheTextOrEmpty) {
    const struct {
        const char* given;
        const char* read;
    } cases[] = {
        {"static-link", "static-link"}, {nullptr, ""}, {"", ""}, {"pkg-config", "pkg-config"}};
    for (const auto& c : cases) {
        zanfo::TesqoBase::setIntegrationWay(c.given);
        EXPECT_EQ(zanfo::TesqoBase::IntegrationWay(), c.read) << (c.given ? c.given : "null");
    }
    // Leaves the process-wide setting empty for whatever test runs next.
    zanfo::TesqoBase::setIntegrationWay(nullptr);
}

TEST(SdkIdentityValues, BundlePathAndDeviceInfoFlag) {
    // No resource folder beside the test executable: nothing to answer until a path is set.
    EXPECT_EQ(ZanfoVideoSDKInfo::sdkBundlePath(), "");
    testkit::TempDir dir{"registration_bundle"};
    ZanfoVideoSDKInfo::setSDKBundlePath(dir.path());
    EXPECT_EQ(ZanfoVideoSDKInfo::sdkBundlePath(), dir.path());

    // The flag is off until someone sets it, and it is switched off again at the end because it is
    // shared by the whole process.
    EXPECT_FALSE(ZanfoVideoSDKInfo::deviceInfoUpload());
    ZanfoVideoSDKInfo::setDeviceInfoUpload(true);
    EXPECT_TRUE(ZanfoVideoSDKInfo::deviceInfoUpload());
    ZanfoVideoSDKInfo::setDeviceInfoUpload(false);
}

}  // namespace
