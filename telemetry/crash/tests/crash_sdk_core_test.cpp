// The crash core: one set-up and one upload thread per process, the crash switch, registration
// with its events and the capture's start and stop, and crashes driven through a test capture as
// the report writer would: invalid descriptions, callbacks only for the instances that list the
// module, uploads only of written reports, and the crash deadline while the upload hangs.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/EnvManager.h"
#include "engine/base/FileUtils.h"
#include "engine/base/UniqueFd.h"
#include "platform/DataRoot.h"
#include "platform/NoDestructor.h"
#include "telemetry/crash/CrashCapture.h"
#include "telemetry/crash/CrashDescInfo.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashFiles.h"
#include "telemetry/crash/CrashLog.h"
#include "telemetry/crash/CrashSDK.h"
#include "telemetry/crash/CrashSDKCore.h"
#include "telemetry/crash/CrashStat.h"
#include "telemetry/crash/CrashUploader.h"
#include "testing/StatRecorder.h"
#include "testing/TestKit.h"

namespace {

using namespace umb_crash;
using namespace std::chrono_literals;

// A loopback listener that takes connections into its backlog and never answers them; closing it
// resets them.
class CrashCoreSilentServer {
  public:
    CrashCoreSilentServer() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (!fd_ || bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(fd_.get(), 16) != 0 ||
            getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            fd_.reset();
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    bool ok() const { return fd_.valid(); }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/upload"; }
    // A connection waits in the backlog.
    bool HasConnection() const {
        pollfd ready = {fd_.get(), POLLIN, 0};
        return poll(&ready, 1, 0) == 1;
    }
    void Close() { fd_.reset(); }

  private:
    avbase::util::UniqueFd fd_;
    int port_ = 0;
};

// Holds every post unanswered until Release, which answers them 500.
class CrashCoreParkingClient : public CrashNetworkClient {
  public:
    void Post(const std::string&, const std::string&, std::string, Done done) override {
        std::lock_guard<std::mutex> lock(mutex_);
        parked_.push_back(std::move(done));
    }
    bool HasPost() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !parked_.empty();
    }
    void Release() {
        std::vector<Done> parked;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            parked.swap(parked_);
        }
        for (Done& done : parked) done(500, "released");
    }

  private:
    std::mutex mutex_;
    std::vector<Done> parked_;
};

// As the platform capture would be, with the crash handling reduced to calling the callback.
class CrashCoreTestCapture : public CrashCapture {
  public:
    bool Start() override {
        ++starts;
        return start_result.load();
    }
    void Stop() override { ++stops; }
    void OnLastDetach() override { ++last_detaches; }

    void Fire(const CrashFileRecord& record, int32_t type, const std::string& module,
              const CrashStackMatch& match, uint32_t capture_result) const {
        ASSERT_TRUE(IsInited());
        GetCallback()(record, type, module, match, capture_result);
    }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> last_detaches{0};
    std::atomic<bool> start_result{true};
};

struct CrashCoreLog {
    std::mutex mutex;
    std::vector<std::string> lines;

    bool Has(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
};

// Never destroyed: threads of the core may still log while the process exits.
CrashCoreLog& CrashCoreLines() {
    static platform::NoDestructor<CrashCoreLog> log;
    return *log;
}

// Callbacks in the order they ran, by the instance's module name.
struct CrashCoreCalls {
    std::mutex mutex;
    std::vector<std::pair<std::string, CrashDescInfo>> calls;

    CrashSDK::CrashCallback For(const std::string& name) {
        return [this, name](const CrashDescInfo& info) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(name, info);
        };
    }
    std::vector<std::string> Names() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> names;
        for (const auto& call : calls) names.push_back(call.first);
        return names;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
};

CrashSDKConfig CrashCoreConfig(const std::string& module) {
    CrashSDKConfig config;
    config.crashAppId = "app-1";
    config.sdkVersion = "3.1";
    config.sdkName = "sdk-name";
    config.appVersion = "9.9";
    config.uid = "user-1";
    config.module = module;
    return config;
}

size_t CrashCoreThreadCount(const std::string& name) {
    const std::vector<std::string> names = testkit::ThreadNames();
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

// A stored report of `bytes` bytes named for `crash_time`.
CrashFileRecord CrashCoreReport(uint64_t crash_time, size_t bytes) {
    CrashFileRecord record = CrashFileRecord::ForNewCrash(crash_time);
    EXPECT_TRUE(testkit::WriteFileText(record.filePath, std::string(bytes, 'r')));
    return record;
}

CrashStackMatch CrashCoreMatch() {
    CrashStackMatch match;
    match.appFirstIndex = 3;
    match.moduleFirstIndex = 1;
    match.stackDeep = 12;
    match.crashTag = "00000000000012ab";
    match.crashMsg = "libfoo.so.1";
    match.stackId = Md5Text("frames");
    return match;
}

class CrashSDKCoreTest : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        root_ = new testkit::TempDir("crash_core");
        platform::SetDataRoot(root_->path());
        SetCrashLogSink([](int32_t, const char*, const char* message) {
            std::lock_guard<std::mutex> lock(CrashCoreLines().mutex);
            CrashCoreLines().lines.emplace_back(message);
        });
        auto& env = avbase::EnvManager::GetInstance();
        for (int32_t e = 0; e < 4; ++e) {  // statistics go to a closed loopback port
            env.SetBusinessLogConfig(
                e, "base", avbase::BusinessLogConfig("proj", "common", "127.0.0.1:1", ""));
            env.SetDefaultTokenEndpoint(e, "https://127.0.0.1:1");
        }
        // The first set-up's upload thread finds a stored report and waits for its answer until
        // the suite ends, so that it is still there when the tests count threads.
        parking_ = std::make_shared<CrashCoreParkingClient>();
        CrashUploadSettings settings;
        settings.url = "https://127.0.0.1:1/upload";
        settings.timeout = 600s;
        settings.client = parking_;
        SetCrashUploadSettings(settings);
        ASSERT_TRUE(setupRootDir());
        CrashCoreReport(1700000000, 4096);
        CrashSDK::Create(CrashCoreConfig("suite"));
        ASSERT_TRUE(CrashSDKCore::GetInstance().IsSetUp());
        ASSERT_TRUE(testkit::WaitUntil([] { return parking_->HasPost(); }));
        EXPECT_EQ(CrashCoreThreadCount("BaseCrsh-Upload"), 1u);
        // Fresh reports of the tests go to a closed port and fail at once.
        settings.client = nullptr;
        SetCrashUploadSettings(settings);
    }

    static void TearDownTestSuite() {
        parking_->Release();
        EXPECT_TRUE(
            testkit::WaitUntil([] { return CrashCoreThreadCount("BaseCrsh-Upload") == 0; }));
        parking_.reset();
        SetCrashLogSink({});
        platform::SetDataRoot("");
        delete root_;
    }

  protected:
    void SetUp() override {
        CrashSDKCore::GetInstance().ResetForTesting();
        CrashSDKCore::GetInstance().SetCrashWorkerDeadline(0ms);
        SetCrashCaptureFactory([capture = capture_] { return capture; });
        std::lock_guard<std::mutex> lock(CrashCoreLines().mutex);
        CrashCoreLines().lines.clear();
    }

    void TearDown() override {
        for (const auto& instance : instances_) instance->Stop();
        CrashSDKCore::GetInstance().ResetForTesting();
        SetCrashCaptureFactory({});
        avbase::EnvManager::GetInstance().SetOption("umb_crash_switch", "true");
    }

    std::shared_ptr<CrashSDK> Make(const std::string& module) {
        instances_.push_back(CrashSDK::Create(CrashCoreConfig(module)));
        return instances_.back();
    }

    // A started instance listing `modules`, with a recording callback unless `callback` is false.
    std::shared_ptr<CrashSDK> Started(const std::string& name,
                                      const std::vector<std::string>& modules,
                                      bool callback = true) {
        auto instance = Make(name);
        for (const std::string& module : modules) EXPECT_TRUE(instance->AddModule(module));
        if (callback) instance->SetCrashCallback(calls_.For(name));
        EXPECT_TRUE(instance->Start());
        return instance;
    }

    static inline testkit::TempDir* root_ = nullptr;
    static inline std::shared_ptr<CrashCoreParkingClient> parking_;
    testkit::StatRecorder recorder_;
    std::shared_ptr<CrashCoreTestCapture> capture_ = std::make_shared<CrashCoreTestCapture>();
    std::vector<std::shared_ptr<CrashSDK>> instances_;
    CrashCoreCalls calls_;
};

TEST_F(CrashSDKCoreTest, SecondCreateSetsUpNothingAgainAndStartsNoSecondThread) {
    Make("first");
    ASSERT_TRUE(CrashSDKCore::GetInstance().IsSetUp());
    Make("second");
    EXPECT_EQ(recorder_.Events(kCrashEventLastRun).size(), 1u);
    EXPECT_EQ(CrashSDKCore::GetInstance().GetCapture(), capture_);
    // The suite's first set-up started both threads; the upload thread still waits for its answer.
    EXPECT_LE(CrashCoreThreadCount("BaseCrsh-Upload"), 1u);
    EXPECT_EQ(CrashCoreThreadCount("BaseCrsh-Crash"), 1u);
}

TEST_F(CrashSDKCoreTest, CrashSwitchOffLeavesTheCoreNotSetUp) {
    avbase::EnvManager::GetInstance().SetOption("umb_crash_switch", "false");
    auto instance = Make("off");
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(CrashCoreLines().Has("crash capture is close"));
    EXPECT_FALSE(CrashSDKCore::GetInstance().IsSetUp());
    EXPECT_TRUE(instance->AddModule("zanfo"));
    EXPECT_FALSE(instance->Start());
    EXPECT_FALSE(instance->IsStarted());
    EXPECT_EQ(capture_->starts.load(), 0);
    EXPECT_TRUE(recorder_.Events(kCrashEventModuleStart).empty());
    // Switched on again, the next Create sets up and the instance starts.
    avbase::EnvManager::GetInstance().SetOption("umb_crash_switch", "true");
    Make("on");
    EXPECT_TRUE(instance->Start());
}

TEST_F(CrashSDKCoreTest, CaptureInitKeepsTheFirstCallback) {
    CrashCoreTestCapture capture;
    EXPECT_FALSE(capture.StartIfInited());
    capture.StopIfInited();
    EXPECT_EQ(capture.starts.load() + capture.stops.load(), 0);
    int first = 0;
    int second = 0;
    capture.Init([&first](const CrashFileRecord&, int32_t, const std::string&,
                          const CrashStackMatch&, uint32_t) { ++first; });
    capture.Init([&second](const CrashFileRecord&, int32_t, const std::string&,
                           const CrashStackMatch&, uint32_t) { ++second; });
    capture.Fire({}, 0, "m", {}, 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(capture.StartIfInited());
    // Without a platform capture installed the inert one starts and stops successfully.
    SetCrashCaptureFactory({});
    std::shared_ptr<CrashCapture> inert = CreateCrashCapture({});
    ASSERT_NE(inert, nullptr);
    EXPECT_TRUE(inert->StartIfInited());
    inert->StopIfInited();
}

TEST_F(CrashSDKCoreTest, RegistrationStartsAndStopsTheCaptureAndSendsModuleEvents) {
    auto a = Make("mod-a");
    auto b = Make("mod-b");
    enum Op { kAdd, kStart, kStop, kFailCapture };
    struct Step {
        Op op;
        std::shared_ptr<CrashSDK> instance;
        std::string module;  // kAdd
        bool result;         // kAdd, kStart
        int starts, stops, attached, module_starts, module_stops;
    };
    const Step steps[] = {
        {kAdd, a, "", false, 0, 0, 0, 0, 0},
        {kAdd, a, "libcoretab.so.2", true, 0, 0, 0, 0, 0},
        {kAdd, a, "libcoretab.so.2", false, 0, 0, 0, 0, 0},
        {kStart, a, "", true, 1, 0, 1, 1, 0},  // first registrant starts the capture
        {kAdd, a, "late", false, 1, 0, 1, 1, 0},
        {kStart, a, "", true, 1, 0, 1, 1, 0},  // already started: no second 20102
        {kStart, b, "", true, 1, 0, 2, 2, 0},
        {kStop, a, "", true, 1, 0, 1, 2, 1},  // one left: the capture keeps running
        {kStop, a, "", true, 1, 0, 1, 2, 1},  // stopped already: nothing
        {kStop, b, "", true, 1, 1, 0, 2, 2},  // last registrant stops it
        {kAdd, a, "late", true, 1, 1, 0, 2, 2},
        {kFailCapture, a, "", false, 2, 1, 0, 2, 2},  // the capture cannot start
        {kStart, a, "", true, 3, 1, 1, 3, 2},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (step.op) {
            case kAdd:
                EXPECT_EQ(step.instance->AddModule(step.module), step.result);
                break;
            case kStart:
                EXPECT_EQ(step.instance->Start(), step.result);
                EXPECT_TRUE(step.instance->IsStarted());
                break;
            case kStop:
                step.instance->Stop();
                EXPECT_FALSE(step.instance->IsStarted());
                break;
            case kFailCapture:
                capture_->start_result = false;
                EXPECT_FALSE(step.instance->Start());
                EXPECT_FALSE(step.instance->IsStarted());
                capture_->start_result = true;
                break;
        }
        EXPECT_EQ(capture_->starts.load(), step.starts);
        EXPECT_EQ(capture_->stops.load(), step.stops);
        EXPECT_EQ(capture_->GetAttachCount(), step.attached);
        EXPECT_EQ(recorder_.Events(kCrashEventModuleStart).size(), size_t(step.module_starts));
        EXPECT_EQ(recorder_.Events(kCrashEventModuleStop).size(), size_t(step.module_stops));
    }
    EXPECT_EQ(capture_->last_detaches.load(), 1);
    for (const auto& event : recorder_.Events(kCrashEventModuleStart)) {
        EXPECT_EQ(event.fields.at("module"), "crash");
        EXPECT_TRUE(event.fields.at("module_name") == "mod-a" ||
                    event.fields.at("module_name") == "mod-b");
    }
    // The started instance's modules reached the dump context in their base form, and stay.
    a->Stop();
    EXPECT_TRUE(CrashDumpContext::GetInstance().ContainsModule("coretab"));
    EXPECT_TRUE(CrashDumpContext::GetInstance().ContainsModule("late"));
}

TEST_F(CrashSDKCoreTest, InvalidDescriptionCallsNothingAndValidOnesReachTheNextStart) {
    Started("listens", {"foo"});
    const std::string desc = recordsPath(kCrashDescFile);
    // No module: nothing written, nothing called.
    capture_->Fire(CrashFileRecord::ForNewCrash(1700000100), 0, "", CrashCoreMatch(), 1);
    EXPECT_FALSE(avbase::util::PathExists(desc));
    // A record that names no file: the description is written but invalid.
    capture_->Fire(CrashFileRecord(), 0, "foo", CrashCoreMatch(), 1);
    EXPECT_TRUE(avbase::util::PathExists(desc));
    // A valid crash is served before OnCrash returns; only it is called back.
    const CrashFileRecord record = CrashFileRecord::ForNewCrash(1700000200);
    capture_->Fire(record, 2, "libfoo.so.1", CrashCoreMatch(), 1);
    ASSERT_EQ(calls_.Names(), std::vector<std::string>{"listens"});
    const CrashStackMatch match = CrashCoreMatch();
    const CrashDescInfo expected = MakeCrashDescInfo(record, 2, "libfoo.so.1", &match, 1);
    EXPECT_EQ(calls_.calls[0].second, expected);
    EXPECT_TRUE(expected.IsValid());
    // Not uploaded (captureResult 1): no 20106.
    EXPECT_TRUE(recorder_.Events(kCrashEventUpload).empty());
    // The next start reads it in its set-up, before Create returns.
    CrashSDKCore::GetInstance().ResetForTesting();
    auto next = Make("next");
    EXPECT_EQ(next->GetLastCrashInfo(), expected);
    EXPECT_FALSE(avbase::util::PathExists(desc));
}

TEST_F(CrashSDKCoreTest, OnlyStartedInstancesListingTheModuleAreCalledInOrder) {
    std::vector<std::shared_ptr<CrashSDK>> wanted = {
        Started("base-form", {"foo"}),
        Started("full-name", {"bar", "libfoo.so.1"}),
        Started("third", {"foo"}),
    };
    Started("other", {"bar"});
    Started("no-callback", {"foo"}, false);
    auto stopped = Started("stopped", {"foo"});
    stopped->Stop();
    std::sort(wanted.begin(), wanted.end());  // the core keeps them in address order
    std::vector<std::string> order;
    for (const auto& instance : wanted) order.push_back(instance->GetModuleName());

    capture_->Fire(CrashFileRecord::ForNewCrash(1700000300), 0, "libfoo.so.1", CrashCoreMatch(), 1);
    EXPECT_EQ(calls_.Names(), order);
    // A module nobody lists: no callback, the description is still written.
    avbase::util::RemovePath(recordsPath(kCrashDescFile));
    capture_->Fire(CrashFileRecord::ForNewCrash(1700000400), 0, "libbaz.so", CrashCoreMatch(), 1);
    EXPECT_EQ(calls_.Count(), order.size());
    EXPECT_TRUE(avbase::util::PathExists(recordsPath(kCrashDescFile)));
}

TEST_F(CrashSDKCoreTest, DeadlinePassesWhileTheUploadHangsAndTheReportStays) {
    Started("listens", {"foo"});
    CrashCoreSilentServer silent;
    ASSERT_TRUE(silent.ok());
    CrashUploadSettings settings = GetCrashUploadSettings();
    const CrashUploadSettings saved = settings;
    settings.url = silent.Url();
    SetCrashUploadSettings(settings);
    CrashSDKCore::GetInstance().SetCrashWorkerDeadline(50ms);
    const CrashFileRecord record = CrashCoreReport(1700000500, 3000);

    std::atomic<bool> returned{false};
    std::thread fault([&] {
        capture_->Fire(record, 0, "foo", CrashCoreMatch(), 0);
        returned = true;
    });
    EXPECT_TRUE(testkit::WaitUntil([&] { return returned.load(); }))
        << "OnCrash waited past its deadline";
    // The upload cannot end while the server holds its connection: the worker is still in it.
    EXPECT_TRUE(testkit::WaitUntil([&] { return silent.HasConnection(); }));
    EXPECT_EQ(calls_.Count(), 0u);
    silent.Close();
    fault.join();
    ASSERT_TRUE(testkit::WaitUntil([&] { return calls_.Count() == 1; }));
    SetCrashUploadSettings(saved);
    ASSERT_TRUE(testkit::WaitUntil([&] { return !recorder_.Events(kCrashEventUpload).empty(); }));
    const auto uploads = recorder_.Events(kCrashEventUpload);
    EXPECT_EQ(uploads[0].fields.at("log_name"), record.fileName);
    EXPECT_EQ(uploads[0].fields.at("upload_success"), "0");
    // The report is kept for the next start's upload, the description for its set-up.
    EXPECT_TRUE(avbase::util::PathExists(record.filePath));
    CrashSDKCore::GetInstance().ResetForTesting();
    auto next = Make("next");
    EXPECT_EQ(next->GetLastCrashInfo().logName, record.fileName);
    EXPECT_EQ(next->GetLastCrashInfo().captureResult, 0);
}

}  // namespace
