// Crash statistics: launches in child processes that end normally or are killed report the run
// before them in 20101, and the crash-time events a killed run saved reach the next start; the
// events' common parameters, their own values, handle_cost, the short 20105 and the detail cut.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/EnvManager.h"
#include "engine/base/FileUtils.h"
#include "platform/DataRoot.h"
#include "telemetry/crash/CrashDescInfo.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashFiles.h"
#include "telemetry/crash/CrashStat.h"
#include "telemetry/crash/tests/support/CrashChildren.h"
#include "telemetry/stat/CrashRecord.h"
#include "testing/StatRecorder.h"
#include "testing/TestKit.h"

// These tests check which statistics events crash reporting sends, and how what one run leaves
// behind reaches the next. The launch tests start this same test binary again as a child for each
// run, pass instructions in environment variables, and read back a text file holding the child's
// session id and recorded events. All launches of one test share a data root, so the files a run
// leaves there are the only link to the next. The remaining tests run in this process after a
// single set-up and inspect events through a recorder, either directly or after sending the saved
// crash record.
extern char** environ;

namespace {

using namespace umb_crash;

// The parent sets these just before spawning and removes them afterwards; the child test reads
// them with getenv. The names must be the same on both sides, which is why both use the constants.
constexpr const char* kCrashStatChildRoot = "ZANFO_CRASH_CHILD_ROOT";
constexpr const char* kCrashStatChildOut = "ZANFO_CRASH_CHILD_OUT";
constexpr const char* kCrashStatChildEnd = "ZANFO_CRASH_CHILD_END";      // "exit" or "kill"
constexpr const char* kCrashStatChildState = "ZANFO_CRASH_CHILD_STATE";  // "1", "0" or unset
constexpr const char* kCrashStatChildCrash = "ZANFO_CRASH_CHILD_CRASH";  // "1": crash-time events

// The common manager's destinations point at a closed loopback port: nothing leaves the machine.
void CrashStatLoopbackDestinations() {
    // Indexes 0 to 3 each get both destinations replaced, so whichever of these environments is
    // selected, its log host and token endpoint are local.
    auto& env = avbase::EnvManager::GetInstance();
    for (int32_t e = 0; e < 4; ++e) {
        env.SetBusinessLogConfig(e, "base",
                                 avbase::BusinessLogConfig("proj", "common", "127.0.0.1:1", ""));
        env.SetDefaultTokenEndpoint(e, "https://127.0.0.1:1");
    }
}

// The core's set-up order, as far as statistics and state files go.
void CrashStatSetUpLikeTheCore() {
    // Destinations are replaced before any set-up step has a chance to send. The helper returns
    // void because ASSERT_TRUE needs a plain return, and that return leaves this helper only.
    CrashStatLoopbackDestinations();
    ASSERT_TRUE(setupRootDir());
    CrashStat::Setup();
    CrashSDKConfig config;
    // The tests look for some of these values in the events: sdk_name must come back as "sdk-name"
    // unless an event brings its own.
    config.crashAppId = "app-1";
    config.sdkName = "sdk-name";
    config.sdkVersion = "3.1";
    config.sdkBuildId = "b7";
    config.sdkBuildTime = "20240101";
    config.module = "zanfo";
    // The ids are read from CrashStat, so this call has to follow CrashStat::Setup.
    // writeLaunchRecords is handed over as an argument and not called here.
    setupCrashInfo(config, CrashStat::GetDeviceId(), CrashStat::GetSessionId(), writeLaunchRecords);
}

using CrashStatEvent = std::pair<uint32_t, std::map<std::string, std::string>>;

// Each event becomes a line "event <id>" followed by one key=value line per field, for example
// "event 20101" and then "module=crash". Values are written without escaping, so a line break
// inside a value would start a new line in the text.
std::string CrashStatEventsText(const std::vector<testkit::StatRecorder::Event>& events) {
    std::ostringstream out;
    for (const auto& e : events) {
        out << "event " << e.id << "\n";
        for (const auto& [key, value] : e.fields) out << key << "=" << value << "\n";
    }
    return out.str();
}

// The reading side of CrashStatEventsText: the parent uses it on what the child wrote, so the two
// formats have to change together.
std::vector<CrashStatEvent> CrashStatParseEvents(const std::string& text) {
    return crash_test::ParseStatEvents(text);
}

// One launch in a child process: set-up, the last-run event sent to a recorder and written out,
// the state this run sets, optionally crash-time events, then a normal exit or SIGKILL.
TEST(CrashStatChild, DISABLED_Launch) {
    // The DISABLED_ prefix keeps this out of ordinary runs, where the variables are not set and
    // the assertion would fail. Only the flags passed by CrashStatLaunches::Run bring it to life.
    const char* root = std::getenv(kCrashStatChildRoot);
    const char* out = std::getenv(kCrashStatChildOut);
    ASSERT_TRUE(root && out);
    // The root has to be chosen before set-up, so that set-up finds the files left there by the
    // launch before.
    platform::SetDataRoot(root);
    CrashStatSetUpLikeTheCore();
    // What the last run left is read before this run sets its own state further down, and before
    // the event that reports it is sent.
    readLastRunState();
    std::string text = "session=" + CrashStat::GetSessionId() + "\n";
    {
        // The recorder lives only in this block. It picks up the last-run event and any events
        // saved by a killed run, while the crash-time events sent below fall outside it and are
        // left for the next launch.
        testkit::StatRecorder recorder;
        CrashStat::SendLastRunEvent();
        text += CrashStatEventsText(recorder.Events());
    }
    // The result is written before the state and the possible kill, because nothing after SIGKILL
    // would run.
    ASSERT_TRUE(testkit::WriteFileText(out, text));
    if (const char* state = std::getenv(kCrashStatChildState)) setAppState(std::atoi(state));
    if (std::getenv(kCrashStatChildCrash)) {
        // The order matters to the parent: the next launch must deliver these as begin, handle and
        // upload, with ids ending in 0, 1 and 2.
        CrashStat::SendCrashBeginEvent(0, "SIGSEGV at 0x0");
        CrashStat::SendCrashHandleEvent(0);
        CrashStat::SendCrashUploadEvent("x.crash", 1700000000, true);
    }
    // SIGKILL cannot be caught, so no exit handler runs and the alive marker stays behind. With
    // any other value the test returns and the process ends normally.
    if (std::string(std::getenv(kCrashStatChildEnd)) == "kill") raise(SIGKILL);
}

// One row of the launch table. The first three fields steer this run, while the last two are what
// it must report about the run before it, so they depend on the preceding row.
struct CrashStatLaunch {
    const char* state;  // what the run sets; null: nothing
    bool crash;
    bool killed;
    const char* exit_normal;  // what the run reports of the one before
    const char* app_status;
};

class CrashStatLaunches : public ::testing::Test {
  protected:
    // Runs one launch; its 20101 and whatever else reached its recorder, or empty.
    std::vector<CrashStatEvent> Run(const CrashStatLaunch& launch, std::string* session) {
        // The old output is removed first, so a child that dies before writing cannot pass off the
        // previous launch's text as its own.
        const std::string out = dir_.File("out.txt");
        avbase::util::RemoveFile(out);
        setenv(kCrashStatChildRoot, root_.path().c_str(), 1);
        setenv(kCrashStatChildOut, out.c_str(), 1);
        setenv(kCrashStatChildEnd, launch.killed ? "kill" : "exit", 1);
        // Unsetting matters as much as setting: the child inherits this process's environment, and
        // an absent state variable means that the run sets no state.
        launch.state ? setenv(kCrashStatChildState, launch.state, 1)
                     : unsetenv(kCrashStatChildState);
        launch.crash ? setenv(kCrashStatChildCrash, "1", 1) : unsetenv(kCrashStatChildCrash);
        // /proc/self/exe starts the same binary again. The filter picks the child test alone, and
        // the disabled-tests flag is needed for the filter to have any effect on it.
        std::vector<std::string> args = {"/proc/self/exe", "--zanfo_test_file=crash_stat_test.cpp",
                                         "--gtest_also_run_disabled_tests",
                                         "--gtest_filter=CrashStatChild.*"};
        std::vector<char*> argv;
        // argv points into the strings of args, so args must stay alive and unchanged until the
        // spawn. posix_spawn finds the end of the list by the null pointer.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's output is shown only when it ended otherwise than planned.
        const std::string err = dir_.File("err.txt");
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // This has to come after the open above: stderr becomes a copy of the already redirected
        // stdout, so both streams land in err.txt.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copy by now. Cleaning up before the spawn result is checked keeps
        // the early return from leaving the variables set.
        for (const char* var : {kCrashStatChildRoot, kCrashStatChildOut, kCrashStatChildEnd,
                                kCrashStatChildState, kCrashStatChildCrash}) {
            unsetenv(var);
        }
        EXPECT_EQ(spawned, 0);
        if (spawned != 0) return {};
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        // A planned kill must show as death by SIGKILL itself. A planned exit must have status 0,
        // so a failed assertion inside the child also surfaces here.
        const bool as_planned = launch.killed ? WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                                              : WIFEXITED(status) && WEXITSTATUS(status) == 0;
        EXPECT_TRUE(as_planned) << status << "\n" << testkit::ReadFileText(err);
        const std::string text = testkit::ReadFileText(out);
        // The first line must be "session=" plus the id. For "session=ab" the line break is at 10,
        // so substr(8, 2) gives "ab" and the events start at 11. A missing file or header yields
        // an empty list and leaves *session untouched.
        const size_t eol = text.find('\n');
        if (eol == std::string::npos || text.rfind("session=", 0) != 0) return {};
        *session = text.substr(8, eol - 8);
        return CrashStatParseEvents(text.substr(eol + 1));
    }
    bool AliveMarkerExists() {
        // Searches by name, so the test does not depend on where below the root the marker is
        // kept. A folder of that name counts as well as a file.
        return !testkit::RunCommand("find " + testkit::ShellQuote(root_.path()) +
                                    " -name .app_alive")
                    .output.empty();
    }

    // Kept for the whole test, so every launch sees its predecessors' files. The output files live
    // in a separate folder and do not mix with them.
    testkit::TempDir root_{"crash_launch_root"};
    testkit::TempDir dir_{"crash_launch_out"};
};

TEST_F(CrashStatLaunches, EachLaunchReportsTheRunBefore) {
    // State "1" is reported by the next launch as status 1, "0" as 2, and no state as 0. Row 1
    // sets "0" and is killed, so row 2 expects exit_normal "0" and app_status "2"; row 2 sets "1"
    // and is killed, so row 3 expects "0" and "1".
    const CrashStatLaunch launches[] = {
        {"1", false, false, "1", "0"},  // the first launch ever
        {"0", true, true, "1", "1"},    // killed in the background, after crash-time events
        {"1", false, true, "0", "2"},      {nullptr, false, false, "0", "1"},
        {nullptr, false, false, "1", "0"},  // the state file was garbage
    };
    int index = 0;
    for (const CrashStatLaunch& launch : launches) {
        SCOPED_TRACE(index);
        // Here index is still the number of the row about to run, so this block acts after row 2
        // was killed and before row 3 starts.
        if (index == 3) {
            // The killed run's marker replaced by a folder: still an abnormal end.
            const testkit::CommandResult found = testkit::RunCommand(
                "find " + testkit::ShellQuote(root_.path()) + " -name .app_alive");
            const std::string alive = found.output.substr(0, found.output.find('\n'));
            ASSERT_FALSE(alive.empty());
            ASSERT_TRUE(avbase::util::RemoveFile(alive));
            // The inner folder makes the marker a non-empty directory, which a plain unlink or
            // rmdir cannot remove. Row 3 ends normally, so the marker check below also demands
            // that this folder is gone afterwards.
            ASSERT_TRUE(avbase::util::MakeDirs(alive + "/inner"));
        }
        if (index == 4) {
            const testkit::CommandResult found = testkit::RunCommand(
                "find " + testkit::ShellQuote(root_.path()) + " -name .app_state");
            const std::string state = found.output.substr(0, found.output.find('\n'));
            ASSERT_FALSE(state.empty());
            // The number exceeds the signed 64-bit range and ends in a letter. Row 4 must treat it
            // as no state and report status 0, while the exit still counts as normal.
            ASSERT_TRUE(testkit::WriteFileText(state, "99999999999999999999x"));
        }
        // From here on index is one past the current row, so the check for 3 further down concerns
        // row 2, the launch that follows the killed row 1.
        ++index;
        std::string session;
        const std::vector<CrashStatEvent> events = Run(launch, &session);
        ASSERT_FALSE(events.empty());
        ASSERT_FALSE(session.empty());
        // A normal end removes the run's alive marker; a kill leaves it.
        EXPECT_EQ(AliveMarkerExists(), launch.killed);
        const auto& last_run = events.front().second;
        EXPECT_EQ(events.front().first, kCrashEventLastRun);
        EXPECT_EQ(last_run.at("last_exit_normal"), launch.exit_normal);
        EXPECT_EQ(last_run.at("last_app_status"), launch.app_status);
        EXPECT_EQ(last_run.at("module"), "crash");
        // The event describes the previous run but carries the session id of the run that sends
        // it.
        EXPECT_EQ(last_run.at("crash_session_id"), session);
        EXPECT_EQ(last_run.at("sdk_name"), "sdk-name");
        if (index != 3) continue;
        // The run before was killed after its crash-time events: they arrive now, from its
        // crash record, numbered under one id base.
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[1].first, kCrashEventBegin);
        EXPECT_EQ(events[2].first, kCrashEventHandle);
        EXPECT_EQ(events[3].first, kCrashEventUpload);
        // The ids share everything but the last character. If the first ends in "_0", dropping
        // that character and adding i - 1 gives "_1" for the handle event and "_2" for the upload
        // event.
        const std::string base = events[1].second.at("crash_stat_id");
        ASSERT_GT(base.size(), 30u);
        for (int i = 1; i <= 3; ++i) {
            const auto& fields = events[i].second;
            EXPECT_EQ(fields.at("crash_stat_id"),
                      base.substr(0, base.size() - 1) + std::to_string(i - 1));
            EXPECT_EQ(fields.at("module"), "crash");
            // The begin and handle events carry crash_type; the upload event, at i == 3, does not.
            EXPECT_EQ(fields.count("crash_type"), i == 3 ? 0u : 1u);
        }
        EXPECT_EQ(base.substr(base.size() - 2), "_0");
        EXPECT_EQ(events[1].second.at("crash_detail"), "SIGSEGV at 0x0");
        // Row 1 had set state "0", which is reported as 2 here just as in the last-run event.
        EXPECT_EQ(events[1].second.at("app_status"), "2");
        EXPECT_EQ(events[2].second.at("match_level"), "0");
        EXPECT_EQ(events[3].second.at("log_name"), "x.crash");
        EXPECT_EQ(events[3].second.at("crash_time"), "1700000000");
        EXPECT_EQ(events[3].second.at("upload_success"), "1");
        EXPECT_NE(events[1].second.at("crash_session_id"), session);  // the killed run's
    }
}

// In this process: the core's set-up once, under a data root that lives as long as the process.
class CrashStatEvents : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static testkit::TempDir root{"crash_stat_root"};
        platform::SetDataRoot(root.path());
        CrashStatSetUpLikeTheCore();
    }
};

TEST_F(CrashStatEvents, CommonParametersModuleAndOwnValues) {
    testkit::StatRecorder recorder;
    CrashStat::SendModuleStartEvent("mod-a");
    // Tests precedence with two keys: the caller's sdk_name replaces the common one, but its
    // module does not, and the event still says "crash".
    CrashStat::SendEvent(kCrashEventModuleStop, {{"module", "other"}, {"sdk_name", "own"}}, false);
    CrashStat::GetInstance().SendUploadResultEvent("r.crash", 5, false);
    CrashStat::SendMetricEvent("payload", true);
    const auto events = recorder.Events();
    ASSERT_EQ(events.size(), 4u);
    for (const auto& e : events) {
        EXPECT_EQ(e.fields.at("module"), "crash");
        EXPECT_EQ(e.fields.at("crash_session_id"), CrashStat::GetSessionId());
        EXPECT_FALSE(e.fields.at("crash_sdk_version").empty());
        EXPECT_EQ(e.priority, umb_stat::StatPriority::kHigh);
    }
    EXPECT_EQ(events[0].id, kCrashEventModuleStart);
    EXPECT_EQ(events[0].fields.at("module_name"), "mod-a");
    EXPECT_EQ(events[0].fields.at("sdk_name"), "sdk-name");
    EXPECT_EQ(events[1].fields.at("sdk_name"), "own");
    EXPECT_EQ(events[2].id, kCrashEventUploadResult);
    // Booleans travel as "0" and "1": the false passed for the upload gives "0", the true passed
    // for the metric gives "1".
    EXPECT_EQ(events[2].fields.at("upload_success"), "0");
    EXPECT_EQ(events[2].fields.at("crash_time"), "5");
    EXPECT_EQ(events[3].id, kCrashEventMetric);
    EXPECT_EQ(events[3].fields.at("crash_metric_data"), "payload");
    EXPECT_EQ(events[3].fields.at("from_notify"), "1");
}

TEST_F(CrashStatEvents, HandleEventsThroughTheCrashRecord) {
    umb_stat::CrashRecord& record = umb_stat::CrashRecord::GetInstance();
    // Starts from an empty record, so the count returned by Send below covers only the events of
    // this test.
    avbase::util::RemoveFile(record.GetCrashRecordPath());
    // Before any 20104 of this process: no handle_cost.
    CrashStat::SendCrashHandleEvent(1);
    // Longer than the detail limit on purpose: of the 5000 characters, 2048 must remain.
    CrashStat::SendCrashBeginEvent(2, std::string(5000, 'd'));
    CrashStackMatch exact;
    // Equal first indexes give match level 3. The copies below vary one field each: app index 1
    // against module index 3 gives level 2, and a module index of -1 gives level 1, the same as
    // passing no match at all.
    exact.appFirstIndex = exact.moduleFirstIndex = 3;
    exact.stackDeep = 9;
    exact.stackId = "sid";
    CrashStackMatch apart = exact;
    apart.appFirstIndex = 1;
    CrashStackMatch none = exact;
    none.moduleFirstIndex = -1;
    const CrashFileRecord file("r.crash", 7);
    // Three keys collide with fields the event fills itself and one is new, so the checks at the
    // end can tell which side wins for each.
    const CrashStat::Params extra = {
        {"crash_type", "x"}, {"handle_success", "9"}, {"stack_deep", "x"}, {"custom", "c"}};
    CrashStat::SendCrashHandleEvent(2, true, &exact, "frames", file, extra);
    CrashStat::SendCrashHandleEvent(2, false, &apart, "frames", file, {});
    CrashStat::SendCrashHandleEvent(2, true, &none, "frames", file, {});
    CrashStat::SendCrashHandleEvent(2, true, nullptr, "frames", file, {});

    testkit::StatRecorder recorder;
    // The recorder is created only now because the calls above save to the crash record. Send
    // delivers all six: the short handle event, the begin event and four full handle events.
    EXPECT_EQ(record.Send(), 6u);
    const auto events = recorder.Events();
    ASSERT_EQ(events.size(), 6u);
    const auto& shorter = events[0].fields;
    EXPECT_EQ(events[0].id, kCrashEventHandle);
    EXPECT_EQ(shorter.at("match_level"), "0");
    EXPECT_EQ(shorter.at("handle_success"), "1");
    EXPECT_EQ(shorter.at("log_name"), "");
    // Depends on no begin event having been sent earlier in this process, so a test that runs
    // before this one must not send any.
    EXPECT_EQ(shorter.count("handle_cost"), 0u);
    EXPECT_EQ(shorter.count("app_first_index"), 0u);
    EXPECT_EQ(shorter.count("stack_id"), 0u);

    EXPECT_EQ(events[1].id, kCrashEventBegin);
    EXPECT_EQ(events[1].fields.at("crash_detail"), std::string(2048, 'd'));

    // Expected values in the order of the four full calls. At level 1 the match details are
    // dropped: the third call's match still holds app index 3 and "sid", yet "0" and an empty id
    // are reported.
    const struct {
        const char* level;
        const char* app_first;
        const char* stack_id;
        const char* success;
    } handled[] = {
        {"3", "3", "sid", "1"}, {"2", "1", "sid", "0"}, {"1", "0", "", "1"}, {"1", "0", "", "1"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& f = events[2 + i].fields;
        EXPECT_EQ(events[2 + i].id, kCrashEventHandle);
        EXPECT_EQ(f.at("match_level"), handled[i].level);
        EXPECT_EQ(f.at("app_first_index"), handled[i].app_first);
        EXPECT_EQ(f.at("stack_id"), handled[i].stack_id);
        EXPECT_EQ(f.at("handle_success"), handled[i].success);
        EXPECT_EQ(f.at("log_name"), "r.crash");
        EXPECT_EQ(f.at("stack"), "frames");
        EXPECT_EQ(f.at("module"), "crash");
        // After a 20104: the cost in whole milliseconds.
        EXPECT_TRUE(!f.at("handle_cost").empty() &&
                    f.at("handle_cost").find_first_not_of("0123456789") == std::string::npos);
    }
    // The extra map replaces what comes before it and yields to what comes after.
    EXPECT_EQ(events[2].fields.at("crash_type"), "x");
    EXPECT_EQ(events[2].fields.at("custom"), "c");
    // The match's depth of 9 and the success argument win over the extra map's "x" and "9", while
    // its crash_type won over the event's own.
    EXPECT_EQ(events[2].fields.at("stack_deep"), "9");
    EXPECT_EQ(events[2].fields.at("handle_success"), "1");
    // Without an extra map, crash_type is the first argument of the call.
    EXPECT_EQ(events[3].fields.at("crash_type"), "2");
}

}  // namespace
