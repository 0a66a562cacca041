// Crash events end to end: a child process with the real core and capture faults in its own
// executable; the next start (another child) finds in the crash record what the crash worker saved
// at the fault: 20104, the long 20105 with match level 3 and 20106 for a crash of a registered
// module, 20104 and the short 20105 alone when no registered module is on the stack.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/EnvManager.h"
#include "platform/DataRoot.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashFiles.h"
#include "telemetry/crash/CrashSDK.h"
#include "telemetry/crash/CrashSDKConfig.h"
#include "telemetry/crash/CrashStat.h"
#include "telemetry/crash/CrashUploader.h"
#include "telemetry/crash/PosixCrashCapture.h"
#include "telemetry/crash/tests/support/CrashChildren.h"
#include "testing/StatRecorder.h"
#include "testing/TestKit.h"

// POSIX leaves this declaration to the program. It is handed to the spawn call so that the child
// sees the variables set just before.
extern char** environ;

namespace {

using namespace umb_crash;

// The child gets its role from the environment: with the module variable it crashes, without it it
// acts as the next start and needs the output path.
constexpr const char* kEventsChildRoot = "ZANFO_CRASH_EVENTS_ROOT";
constexpr const char* kEventsChildOut = "ZANFO_CRASH_EVENTS_OUT";
constexpr const char* kEventsChildModule = "ZANFO_CRASH_EVENTS_MODULE";  // set: fault
constexpr const char* kEventsChildFault = "ZANFO_CRASH_EVENTS_FAULT";    // "throw": uncaught
// An ordinary exit with this code shows the parent that the child never reached the fault, since
// the parent expects death by a signal.
constexpr int kEventsChildNotStarted = 90;

// Statistics and uploads go to a closed loopback port: nothing leaves the machine.
void EventsLoopbackDestinations() {
    auto& env = avbase::EnvManager::GetInstance();
    env.SetOption("umb_crash_switch", "true");
    // Each index from 0 to 3 gets the loopback addresses, so it does not matter which of them is
    // in use.
    for (int32_t e = 0; e < 4; ++e) {
        env.SetBusinessLogConfig(e, "base",
                                 avbase::BusinessLogConfig("proj", "common", "127.0.0.1:1", ""));
        env.SetDefaultTokenEndpoint(e, "https://127.0.0.1:1");
    }
    CrashUploadSettings settings;
    settings.url = "https://127.0.0.1:1/upload";
    settings.timeout = std::chrono::seconds(5);
    SetCrashUploadSettings(settings);
}

// Both launches use this same configuration, as two starts of one application would.
CrashSDKConfig EventsConfig() {
    CrashSDKConfig config;
    config.crashAppId = "app-events";
    config.sdkName = "events";
    config.sdkVersion = "1.0";
    config.module = "events";
    return config;
}

// The faults, in this executable's own code: a null write, an uncaught exception.
__attribute__((noinline, no_sanitize("undefined"))) void EventsNullWrite() {
    // The volatile pointer forces a real load, so the compiler cannot see that it is null and drop
    // or replace the write. Keeping the function out of line gives the fault a frame of its own in
    // this executable, and the attribute stops the undefined behaviour sanitizer from reporting
    // the write first.
    static volatile int* volatile target = nullptr;
    *target = 1;
}

__attribute__((noinline)) void EventsThrow() {
    throw std::runtime_error("events exploded");
}

// A crash run (the module variable names the registered module) faults after the core's set-up.
// A next start only sets the statistics up and sends the last run's events to a recorder, whose
// events it writes out.
TEST(CrashEventsChild, DISABLED_Launch) {
    // An ordinary test run skips this case because of its disabled name; the parent starts it with
    // a filter and the flag that also runs disabled tests.
    const char* root = std::getenv(kEventsChildRoot);
    ASSERT_NE(root, nullptr);
    platform::SetDataRoot(root);
    EventsLoopbackDestinations();
    if (const char* module = std::getenv(kEventsChildModule)) {
        // Sanitizer run-times install fault handlers of their own; start from the defaults.
        for (int sig : SignalInterruptCapture::kSignals) signal(sig, SIG_DFL);
        // Has to follow the reset to default handlers, which would otherwise remove the handlers
        // installed here.
        InstallPosixCrashCapture();
        std::shared_ptr<CrashSDK> sdk = CrashSDK::Create(EventsConfig());
        // The module is registered before the start, so it is already known when the fault comes.
        // _exit leaves at once with a normal exit status, which the parent can tell from a crash.
        if (!sdk->AddModule(module) || !sdk->Start()) _exit(kEventsChildNotStarted);
        const char* fault = std::getenv(kEventsChildFault);
        // The parent always sets this variable for a crash run, with empty text for the null
        // write, so the content has to be compared and not just its presence.
        if (fault != nullptr && std::string(fault) == "throw") {
            // An exception that leaves a thread's start function calls std::terminate, which
            // aborts the process, so the join does not return and the null write below is not
            // reached.
            std::thread(EventsThrow).join();  // past gtest's own exception handling
        }
        EventsNullWrite();
        return;
    }
    const char* out = std::getenv(kEventsChildOut);
    ASSERT_NE(out, nullptr);
    // The folders come first because the last run's state is read from them.
    ASSERT_TRUE(setupRootDir());
    CrashStat::Setup();
    // The device and session ids come from the statistics, so CrashStat::Setup must have run
    // before this call.
    setupCrashInfo(EventsConfig(), CrashStat::GetDeviceId(), CrashStat::GetSessionId(),
                   writeLaunchRecords);
    readLastRunState();
    // The recorder has to exist before the events are sent, or it would miss them.
    testkit::StatRecorder recorder;
    CrashStat::SendLastRunEvent();
    std::ostringstream text;
    for (const auto& e : recorder.Events()) {
        // Each event is a line with its id followed by one key=value line per field; the parent
        // parses this text back into events.
        text << "event " << e.id << "\n";
        for (const auto& [key, value] : e.fields) text << key << "=" << value << "\n";
    }
    ASSERT_TRUE(testkit::WriteFileText(out, text.str()));
}

using EventsFields = std::map<std::string, std::string>;
using EventsList = crash_test::StatEvents;

EventsList EventsParse(const std::string& text) {
    return crash_test::ParseStatEvents(text);
}

// Empty text and a minus sign both fail, so an index of -1, meaning no frame was found, does not
// pass as a number.
bool EventsIsNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// One root folder serves all launches of a test: what the crashing child leaves there is what the
// next child reads.
class CrashEventsTest : public ::testing::Test {
  protected:
    // Runs one launch of the child with `env` set; its wait status.
    int Launch(const std::map<std::string, std::string>& env) {
        setenv(kEventsChildRoot, root_.path().c_str(), 1);
        for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
        std::vector<std::string> args = {
            "/proc/self/exe", "--zanfo_test_file=crash_events_test.cpp",
            "--gtest_also_run_disabled_tests", "--gtest_filter=CrashEventsChild.*"};
        std::vector<char*> argv;
        // The pointers refer to the text inside args, which therefore must stay unchanged until
        // the spawn. The list has to end with a null pointer.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string err = dir_.File("err.txt");
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The order matters: stdout is opened on the file first and stderr is then pointed at it.
        // The other way round, stderr would go to the parent's own stdout.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        // The error comes back as the return value. The child has its own copy of the environment
        // from here on, so the parent may clear the variables.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        unsetenv(kEventsChildRoot);
        // A module variable left behind would turn the next launch into another crash run.
        for (const auto& entry : env) unsetenv(entry.first.c_str());
        EXPECT_EQ(spawned, 0);
        // Without a child there is nothing to wait for. As a wait status on Linux, -1 counts
        // neither as a normal exit nor as death by a signal, so the callers' checks fail on it.
        if (spawned != 0) return -1;
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        output_ = testkit::ReadFileText(err);
        return status;
    }

    // A crash run registering `module`, which must die of `signal`, then the next start's events
    // after its 20101.
    EventsList CrashThenNextStart(const std::string& module, const std::string& fault = "",
                                  int signal = SIGSEGV) {
        const int crashed = Launch({{kEventsChildModule, module}, {kEventsChildFault, fault}});
        // The child must die of the original signal even though the capture handled it first; a
        // normal return or the not-started code fails here, and the child's output is shown.
        EXPECT_TRUE(WIFSIGNALED(crashed) && WTERMSIG(crashed) == signal) << crashed << "\n"
                                                                         << output_;
        const std::string out = dir_.File("events.txt");
        // No module variable this time, so the child takes the path that collects the last run's
        // events.
        const int next = Launch({{kEventsChildOut, out}});
        EXPECT_TRUE(WIFEXITED(next) && WEXITSTATUS(next) == 0) << next << "\n" << output_;
        EventsList events = EventsParse(testkit::ReadFileText(out));
        EXPECT_FALSE(events.empty());
        // An EXPECT does not stop the function, and front() on an empty list would be undefined.
        if (events.empty()) return events;
        EXPECT_EQ(events.front().first, kCrashEventLastRun);
        // With the last-run event removed, callers find the begin event at index 0.
        events.erase(events.begin());
        return events;
    }

    size_t ReportCount() {
        size_t count = 0;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(root_.path() + "/Application Support")) {
            // A report is a regular file whose direct parent folder is named "logs", whatever
            // folders lie above it. The iterator throws if the starting folder is missing, so a
            // launch must have created it.
            count += entry.path().parent_path().filename() == "logs" && entry.is_regular_file();
        }
        return count;
    }

    testkit::TempDir root_{"crash_events_root"};
    testkit::TempDir dir_{"crash_events_out"};
    std::string output_;
};

TEST_F(CrashEventsTest, CrashOfARegisteredModuleSendsBeginLongHandleAndUpload) {
    // Parent and child run the same executable, so the name read here is the one the child's stack
    // frames belong to.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    struct Case {
        const char* fault;
        int signal;
        const char* crashType;
        std::string detail;
        const char* typeDetail;
    };
    // On Linux the null write gives "Code: 11, SubCode: 1": SIGSEGV at an address that is not
    // mapped. The uncaught exception ends in SIGABRT and is reported with its type name and text
    // instead of signal codes.
    const Case cases[] = {
        {"", SIGSEGV, "0",
         "Code: " + std::to_string(SIGSEGV) + ", SubCode: " + std::to_string(SEGV_MAPERR),
         "EXC_BAD_ACCESS (SIGSEGV)"},
        {"throw", SIGABRT, "2", "name: std::runtime_error, reason: events exploded",
         "EXC_CRASH (SIGABRT)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crashType);
        // Without this the report of the first case would still be there and the count of one
        // would fail in the second.
        std::filesystem::remove_all(root_.path() + "/Application Support");
        const EventsList events = CrashThenNextStart(exe, c.fault, c.signal);
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].first, kCrashEventBegin);
        EXPECT_EQ(events[1].first, kCrashEventHandle);
        EXPECT_EQ(events[2].first, kCrashEventUpload);

        const EventsFields& begin = events[0].second;
        EXPECT_EQ(begin.at("crash_type"), c.crashType);
        EXPECT_EQ(begin.at("crash_detail"), c.detail);

        // The first frame inside the application lies in the registered executable: level 3.
        const EventsFields& handle = events[1].second;
        EXPECT_EQ(handle.at("crash_type"), c.crashType);
        EXPECT_EQ(handle.at("match_level"), "3");
        EXPECT_EQ(handle.at("handle_success"), "1");
        EXPECT_EQ(handle.at("module_first_index"), handle.at("app_first_index"));
        EXPECT_TRUE(EventsIsNumber(handle.at("module_first_index")));
        EXPECT_TRUE(EventsIsNumber(handle.at("stack_deep")));
        EXPECT_EQ(handle.at("stack_id").size(), 32u);
        // Searching backwards from position 0 is a test for "starts with": for a module index of 3
        // the stack text must begin with "3,".
        EXPECT_EQ(handle.at("stack").rfind(handle.at("module_first_index") + ",", 0), 0u)
            << handle.at("stack");
        EXPECT_EQ(handle.at("crash_type_detail"), c.typeDetail);
        // Fourteen characters are a date and time without separators, as in 20231114221320. The
        // upload event below carries its crash time as a plain number.
        EXPECT_EQ(handle.at("launch_time").size(), 14u);
        EXPECT_EQ(handle.at("crash_time").size(), 14u);
        EXPECT_TRUE(EventsIsNumber(handle.at("handle_cost")));
        const std::string log_name = handle.at("log_name");
        // Zero is the answer for a name without a readable time, so any other value shows that the
        // name has the report layout.
        EXPECT_NE(CrashTimeFromFileName(log_name), 0u) << log_name;

        const EventsFields& upload = events[2].second;
        EXPECT_EQ(upload.at("log_name"), log_name);
        EXPECT_EQ(upload.at("upload_success"), "0");  // the closed port
        EXPECT_TRUE(EventsIsNumber(upload.at("crash_time")));
        EXPECT_EQ(ReportCount(), 1u) << "the report stays for the next upload";
    }
}

TEST_F(CrashEventsTest, CrashWithoutARegisteredModuleSendsBeginAndTheShortHandle) {
    // This name is registered but lies on no frame, so there is nothing to match and the match
    // level is 0.
    const EventsList events = CrashThenNextStart("libnot-on-the-stack.so");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, kCrashEventBegin);
    EXPECT_EQ(events[0].second.at("crash_type"), "0");
    const EventsFields& handle = events[1].second;
    EXPECT_EQ(events[1].first, kCrashEventHandle);
    EXPECT_EQ(handle.at("crash_type"), "0");
    EXPECT_EQ(handle.at("match_level"), "0");
    EXPECT_EQ(handle.at("handle_success"), "1");
    EXPECT_EQ(handle.at("log_name"), "");
    // The short form leaves the stack keys out altogether, whereas log_name is present with empty
    // text.
    EXPECT_EQ(handle.count("app_first_index"), 0u);
    EXPECT_EQ(handle.count("stack_id"), 0u);
    // A crash outside the registered modules leaves no report behind, which fits the empty log
    // name and the absence of an upload event.
    EXPECT_EQ(ReportCount(), 0u);
}

}  // namespace
