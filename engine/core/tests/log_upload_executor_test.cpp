/*
 * Checks the upload of stored log sessions: which folders a task selects, what is sent for them,
 * when the upload moves on, and what becomes of a folder afterwards. Tests write session folders,
 * start a task through UploadExecutor or LogManager, and read the sent records from the observer's
 * journal. After each file the upload flushes and waits for an answer that confirms the last
 * record; the observer gives it by itself or the test does so by hand. The executor, log manager,
 * settings and environment are process-wide, so the fixture resets them and waits for idleness
 * before taking anything down.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/base/EnvManager.h"
#include "engine/base/PathUtils.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogSinkRegistry.h"
#include "engine/core/log/LogUploadSession.h"
#include "engine/core/log/LogUploadSettings.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/PersistentLogMessageObserver.h"
#include "engine/core/log/PersistentSpaceManager.h"
#include "engine/core/log/SessionFolderLock.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/tests/log_test_util.h"
#include "engine/core/tests/log_upload_test_util.h"

namespace umb_logger {
namespace {

using test::MakeConfig;
using test::MakeSessionFolder;

// An upper bound for waits, not a delay. It has to stay above the 6500 ms session deadline that
// one test below lets run out.
constexpr int64_t kWaitMs = 30000;

std::vector<std::string> Numbered(const std::string& prefix, int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back(prefix + " line " + std::to_string(i));
    return lines;
}

// Runs each test on its own data root with default upload settings and an observer that confirms
// flushes by itself. Tests that need control over the answers replace it with UseObserver(false).
class LogUploadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(root_.path().empty());
        // Drops options that an earlier test may have set, such as the logger switch, before the
        // log manager starts.
        avbase::EnvManager::ResetForTesting();
        test::StartLogManagerAt(root_.path());
        SetLogUploadSettings(LogUploadSettings{});
        UseObserver(true);
    }
    // The order matters: a running pass has to end before the observer is taken away, and the
    // sinks have to finish while the data root is still set. The temporary directory goes last,
    // with the fixture itself.
    void TearDown() override {
        EXPECT_TRUE(Executor().WaitIdleForTesting(kWaitMs));
        Executor().GetQueue().Clear();
        LogManager::GetInstance().SetObserver(nullptr);
        test::EndAllSessions();
        test::StopLogManager();
        SetLogUploadSettings(LogUploadSettings{});
        avbase::EnvManager::ResetForTesting();
    }
    // Installs a new observer in place of the old one. Call it before taking a reference to the
    // journal or starting an upload, since both belong to the observer of that moment. With
    // auto_drain false, each flush stays open until the test calls Answer on the current manager.
    void UseObserver(bool auto_drain) {
        observer_ = std::make_shared<test::TestObserver>(&common_, auto_drain);
        LogManager::GetInstance().SetObserver(observer_);
    }
    UploadExecutor& Executor() { return UploadExecutor::GetInstance(); }
    bool WaitIdle() { return Executor().WaitIdleForTesting(kWaitMs); }
    // Blocks the persist executor until the returned gate opens.
    std::shared_ptr<testkit::Gate> BlockPersistExecutor() {
        auto gate = std::make_shared<testkit::Gate>();
        // Opened from inside the task, so the caller returns only when the executor is really
        // occupied and not while the task is still queued.
        auto started = std::make_shared<testkit::Gate>();
        GetPersistLooper().post(
            [gate, started] {
                // The gates are captured as shared pointers, so they outlive the caller. The wait
                // is bounded to keep a test that ends early from blocking the executor for good.
                started->Open();
                gate->Wait(std::chrono::seconds(60));
            },
            {"TestGate", kUploadGroup});
        EXPECT_TRUE(started->Wait());
        return gate;
    }

    testkit::TempDir root_;
    testkit::StatRecorder common_;
    // Declared after common_, whose address it holds, so it is destroyed first.
    std::shared_ptr<test::TestObserver> observer_;
};

TEST_F(LogUploadTest, ClosedSessionIsSentFileByFileInNameOrderThenDeleted) {
    const SessionConfig cfg = MakeConfig("inst-1", "biz-1", "proc-1", "trace-1");
    const int64_t now = avbase::util::CurrentTimeSeconds(0);
    // The file names tell numeric order from text order: by number they run 1_9, 2_1, 10_0, while
    // as text "10_0.log" would come first. notes.txt is no log file and must not be sent.
    const std::string folder = MakeSessionFolder(kModuleFramework, now, &cfg,
                                                 {{"2_1.log", Numbered("b", 3)},
                                                  {"10_0.log", Numbered("c", 2)},
                                                  {"1_9.log", Numbered("a", 4)},
                                                  {"notes.txt", {"ignored"}}});
    // The 5000 bytes needn't match the real files. They are booked under the folder's path, and
    // deleting the folder after the upload has to give them back.
    PersistentSpaceManager::Instance().RecordLogFileFinish(kModuleFramework, 5000, folder);
    ASSERT_EQ(PersistentSpaceManager::Instance().moduleBytes(kModuleFramework), 5000u);

    Executor().UploadClosedSession(kModuleFramework, folder);
    ASSERT_TRUE(WaitIdle());

    std::vector<std::string> expected_lines = Numbered("a", 4);
    for (const auto& l : Numbered("b", 3)) expected_lines.push_back(l);
    for (const auto& l : Numbered("c", 2)) expected_lines.push_back(l);
    EXPECT_EQ(observer_->journal->Lines(), expected_lines);
    // One record for each of the 4 + 3 + 2 = 9 lines, between two records that open the task and
    // two that close it: 13 in all.
    std::vector<uint32_t> expected_ids = {710201, 710202};
    expected_ids.insert(expected_ids.end(), 9, 710203);
    expected_ids.insert(expected_ids.end(), {710204, 710205});
    EXPECT_EQ(observer_->journal->Ids(), expected_ids);

    const auto events = observer_->journal->Events();
    const std::vector<uint32_t> common_ids = {11, 13, 8, 9, 7, 18, 15};
    const std::vector<std::string> custom = {"sdkname", "sdk_version"};
    for (const test::SentEvent& e : events) {
        EXPECT_EQ(e.fields.at("biz_type"), "shortvideo");
        EXPECT_EQ(e.fields.at("install_uuid"), "inst-1");
        EXPECT_EQ(e.fields.at("b_sesid"), "biz-1");
        EXPECT_EQ(e.fields.at("p_sesid"), "proc-1");
        EXPECT_EQ(e.fields.at("traceid"), "trace-1");
        // A line record is kept small: the five fields checked above and one more, with no common
        // or custom parameters. The task fields below are found only on the four task records.
        if (e.id == 710203) {
            EXPECT_TRUE(e.common.empty());
            EXPECT_TRUE(e.custom.empty());
            EXPECT_EQ(e.fields.size(), 6u);
            continue;
        }
        EXPECT_EQ(e.common, common_ids);
        EXPECT_EQ(e.custom, custom);
        EXPECT_EQ(e.fields.at("task_type"), "session");
        EXPECT_EQ(e.fields.at("task_btm_sec"), "0");
        EXPECT_EQ(e.fields.at("task_etm_sec"), "0");
        EXPECT_EQ(e.fields.at("logger_v"), "0.1.0");
        EXPECT_EQ(e.fields.at("appid_list"), "app1,app2");
        EXPECT_EQ(e.fields.at("useNtp"), "1");
        EXPECT_EQ(e.fields.at("isNtpValid"), "0");
        EXPECT_EQ(e.fields.at("ntp"), "-42");
        // The duration depends on the clock, so only its sign can be checked.
        EXPECT_GE(std::stoll(e.fields.at("task_duration")), 0);
        // Only white list tasks carry the filter text.
        EXPECT_EQ(e.fields.count("task_white_filter"), 0u);
        // The opening records are sent before a line has been read, so the count of 9 appears only
        // on the two closing ones.
        if (e.id == 710201 || e.id == 710202) {
            EXPECT_EQ(e.fields.count("task_log_line"), 0u);
        } else {
            EXPECT_EQ(e.fields.at("task_log_line"), "9");
        }
    }
    // One flush per file.
    EXPECT_EQ(observer_->journal->FlushCount(), 3u);

    // Start and end reach the common manager; the folder and its bytes are gone; the manager too.
    const auto started = common_.Events(20002);
    const auto ended = common_.Events(20003);
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(started[0].fields.at("bizid"), "biz-1");
    EXPECT_EQ(ended[0].fields.at("traceid"), "trace-1");
    EXPECT_FALSE(test::Exists(folder));
    EXPECT_EQ(PersistentSpaceManager::Instance().moduleBytes(kModuleFramework), 0u);
    // One manager served the pass and was destroyed with it.
    EXPECT_EQ(observer_->created.load(), 1);
    EXPECT_EQ(observer_->destroyed.load(), 1);
    EXPECT_FALSE(Executor().HasStatManager());
}

TEST_F(LogUploadTest, LoggerManagerIsConfiguredForTheLoggerStore) {
    LogManager::GetInstance().GetGlobalConfig();
    const SessionConfig cfg = MakeConfig("i", "b", "p", "");
    // No log files at all, so the records below come from the task itself and not from lines.
    const std::string folder = MakeSessionFolder(2, 100, &cfg, {});
    Executor().UploadClosedSession(2, folder);
    ASSERT_TRUE(WaitIdle());
    // This reference serves both passes: the second manager writes its configuration into the same
    // journal, where it is read again below.
    auto& j = *observer_->journal;
    EXPECT_EQ(j.config.businessType, "logger");
    EXPECT_EQ(j.config.grxLogStore, "logger");
    EXPECT_EQ(j.config.argsKey, "");
    EXPECT_EQ(j.config.minPriority, 0);
    EXPECT_TRUE(j.config.enableStsTokenApi);
    EXPECT_TRUE(j.config.autoInsertEventId);
    EXPECT_FALSE(j.config.useGrxTagsSendPublicParam);
    EXPECT_EQ(j.config.cachePath, LogManager::GetInstance().GetGlobalConfig().GetLogFolder());
    // With default settings, the destination comes from the environment.
    const auto destination = avbase::EnvManager::GetInstance().GetLoggerLogConfig();
    ASSERT_NE(destination, nullptr);
    EXPECT_EQ(j.config.grxEndPoint, destination->GetEndpoint());
    EXPECT_EQ(j.config.grxProject, destination->GetProject());
    ASSERT_NE(j.options, nullptr);
    EXPECT_EQ(j.options->countScale(), 1000u);
    EXPECT_EQ(j.options->intervalScale(), 6u);
    EXPECT_EQ(j.options->maxMemoryRetryCount(), 0xFFFFFFFFu);
    EXPECT_TRUE(j.options->ignoreEnvStatSwitch());
    ASSERT_TRUE(j.getter);
    const auto& global = LogManager::GetInstance().GetGlobalConfig();
    EXPECT_EQ(j.getter({"sdkname", umb_stat::CustomParamKind::kString}), global.GetSdkName());
    EXPECT_EQ(j.getter({"sdk_version", umb_stat::CustomParamKind::kString}),
              global.GetSdkVersion());
    // Parameter names are matched with their case, and a name that isn't known gets an empty
    // answer.
    EXPECT_EQ(j.getter({"SDKNAME", umb_stat::CustomParamKind::kString}), "");

    // Without a trace id there is no "traceid"; module 0 is "common". The empty folder sends the
    // four task events and succeeds.
    EXPECT_EQ(j.Ids(), (std::vector<uint32_t>{710201, 710202, 710204, 710205}));
    for (const auto& e : j.Events()) {
        EXPECT_EQ(e.fields.count("traceid"), 0u);
        EXPECT_EQ(e.fields.count("task_log_line"), 0u);
        EXPECT_EQ(e.fields.at("biz_type"), "live");
    }
    EXPECT_FALSE(test::Exists(folder));

    // A settings destination replaces the environment's.
    LogUploadSettings settings;
    settings.endpoint = "logs.test.example";
    settings.project = "proj";
    SetLogUploadSettings(settings);
    // Settings are read for each new pass, so this folder goes to the new destination without a
    // restart of the log manager.
    const std::string second = MakeSessionFolder(0, 100, &cfg, {{"0_0.log", {"x"}}});
    Executor().UploadClosedSession(0, second);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(j.config.grxEndPoint, "logs.test.example");
    EXPECT_EQ(j.config.grxProject, "proj");
    EXPECT_EQ(j.Events().back().fields.at("biz_type"), "common");
    // A new manager for the new pass.
    EXPECT_EQ(observer_->created.load(), 2);
    EXPECT_EQ(observer_->destroyed.load(), 2);
}

TEST_F(LogUploadTest, FoldersWithoutReadableConfigurationOrInUseAreNeitherSentNorDeleted) {
    const SessionConfig cfg = MakeConfig("i", "b", "p", "t");
    // The last argument keeps apart folders that share module 3 and time 100.
    const std::string no_cfg = MakeSessionFolder(3, 100, nullptr, {{"0_0.log", {"x"}}}, "A");
    const std::string held = MakeSessionFolder(3, 100, &cfg, {{"0_0.log", {"y"}}}, "B");
    const std::string other_process = MakeSessionFolder(3, 100, &cfg, {{"0_0.log", {"z"}}}, "C");
    const std::string missing = root_.File("no/such/folder");

    // Stands for a sink of this process that still writes the folder. It is held until the test
    // body ends, so both upload attempts meet it.
    SessionFolderLock live(held);
    ASSERT_TRUE(live.TryLock());
    // Another process holds the third folder's lockfile.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // The child keeps its copies of all pipe ends, so closing the parent's end would not wake it:
    // it stays until a byte is written to the release pipe.
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open((other_process + "/lockfile").c_str(), O_RDWR | O_CREAT, 0644);
        const bool ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        char c = ok ? '1' : '0';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has tried the lock, so the uploads can't start before the folder is
    // really held.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');

    for (const std::string& f : {no_cfg, held, other_process, missing}) {
        Executor().UploadClosedSession(3, f);
    }
    ASSERT_TRUE(WaitIdle());
    // A datetime task over the module also passes them by.
    LogManager::GetInstance().Upload({3}, 1, 200);
    ASSERT_TRUE(WaitIdle());
    (void)!write(release[1], "x", 1);
    waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

    // Not even the opening records were sent, so a folder is judged before its upload starts.
    EXPECT_TRUE(observer_->journal->Events().empty());
    EXPECT_TRUE(common_.Events(20002).empty());
    for (const std::string& f : {no_cfg, held, other_process}) {
        EXPECT_TRUE(test::Exists(f + "/0_0.log")) << f;
    }
    // Asking for a folder that doesn't exist must not create it either.
    EXPECT_FALSE(test::Exists(missing));
}

TEST_F(LogUploadTest, DebugMarkerMovesUploadedFoldersToTheBackup) {
    ASSERT_TRUE(LogManager::GetInstance().SetUploadDebugMarker(true));
    const SessionConfig cfg = MakeConfig("i", "b", "p", "t");
    const std::string folder = MakeSessionFolder(1, 100, &cfg, {{"0_0.log", {"kept"}}});
    Executor().UploadClosedSession(1, folder);
    ASSERT_TRUE(WaitIdle());
    // The moved folder keeps its own name below the backup directory.
    const std::string backup = LogManager::GetInstance().GetGlobalConfig().GetLogFolder() +
                               "/umb_logger/umb_logger_backup/" +
                               avbase::util::GetLastComponent(folder);
    EXPECT_FALSE(test::Exists(folder));
    EXPECT_EQ(test::StoredLines(backup).size(), 1u);
    // With the marker off, the next upload deletes its folder again. The last check makes sure
    // that no copy was put beside the first one.
    ASSERT_TRUE(LogManager::GetInstance().SetUploadDebugMarker(false));
    const std::string second = MakeSessionFolder(1, 101, &cfg, {{"0_0.log", {"gone"}}});
    Executor().UploadClosedSession(1, second);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(test::Exists(second));
    EXPECT_FALSE(test::Exists(backup.substr(0, backup.rfind('/')) + "/" +
                              avbase::util::GetLastComponent(second)));
}

TEST_F(LogUploadTest, OnlyAConfirmationCoveringTheLastRecordAdvances) {
    UseObserver(false);
    const SessionConfig cfg = MakeConfig("i", "b", "p", "t");
    const std::string folder = MakeSessionFolder(
        3, 100, &cfg, {{"0_0.log", Numbered("a", 3)}, {"1_0.log", Numbered("b", 2)}});
    Executor().UploadClosedSession(3, folder);
    auto& j = *observer_->journal;
    // The first file is flushed, and without an answer the second one must wait.
    ASSERT_TRUE(testkit::WaitUntil([&] { return j.FlushCount() == 1; }));
    test::RecordingLoggerManager* m = observer_->current();
    ASSERT_NE(m, nullptr);
    const uint64_t last = m->last();
    EXPECT_EQ(last, 5u);  // 710201, 710202, three lines
    // An older batch drained, and a not-drained answer for the last one: no advance.
    m->Answer(last - 1, true);
    m->Answer(last, false);
    // Lets the executor work through both answers first. Without this wait, a count of three lines
    // might only mean that it hadn't got to them yet.
    ASSERT_TRUE(WaitForPersistExecutor(kWaitMs));
    EXPECT_EQ(j.Lines().size(), 3u);
    // The not-drained answer counted as delivered: the next drained answer advances.
    m->Answer(0, true);
    ASSERT_TRUE(testkit::WaitUntil([&] { return j.FlushCount() == 2; }));
    EXPECT_EQ(j.Lines().size(), 5u);
    // The second file needs a confirmation of its own before the folder is deleted.
    m->Answer(m->last(), true);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(test::Exists(folder));
    EXPECT_EQ(common_.Events(20003).size(), 1u);
}

TEST_F(LogUploadTest, UnansweredFlushesRepeatOnTheScheduleUntilTheDeadline) {
    UseObserver(false);
    LogUploadSettings settings;
    // Shrinks a schedule minute to 60 ms, so 5, 10, 20, 30 and 30 minutes become the gaps expected
    // below.
    settings.retry_minute_ms = 60;
    // The five gaps add up to 5700 ms, so six flushes fit in before the deadline, while one more
    // gap of 1800 ms would pass it.
    settings.session_deadline_ms = 6500;
    SetLogUploadSettings(settings);
    const SessionConfig cfg = MakeConfig("i", "b", "p", "t");
    const std::string stuck = MakeSessionFolder(3, 100, &cfg, {{"0_0.log", {"never confirmed"}}});
    Executor().UploadClosedSession(3, stuck);
    auto& j = *observer_->journal;
    ASSERT_TRUE(testkit::WaitUntil([&] { return j.FlushCount() >= 6; }));
    std::vector<int64_t> gaps;
    {
        // The flush times are written by another thread, and the executor may still add to them
        // while they are read here.
        std::lock_guard lock(j.mutex);
        for (size_t i = 1; i < 6; ++i) {
            gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(j.flushes[i] -
                                                                                 j.flushes[i - 1])
                               .count());
        }
    }
    const int64_t expected[] = {300, 600, 1200, 1800, 1800};
    // The persist looper may run a task up to its granularity early.
    for (size_t i = 0; i < 5; ++i) EXPECT_GE(gaps[i], expected[i] - 20) << i;
    // An upper bound for the first gap only. Larger gaps may stretch on a busy machine, so they
    // are checked from below.
    EXPECT_LT(gaps[0], 600);  // the schedule starts at five "minutes", not later
    EXPECT_TRUE(test::Exists(stuck));

    // Meanwhile a further folder waits; the deadline ends the stuck one, failed, and it follows.
    const std::string next = MakeSessionFolder(3, 101, &cfg, {{"0_0.log", {"next"}}});
    Executor().UploadClosedSession(3, next);
    ASSERT_TRUE(testkit::WaitUntil([&] { return j.Lines().size() == 2; }));
    ASSERT_TRUE(WaitForPersistExecutor(kWaitMs));  // the file's end events are recorded
    // Fetched only now, when the second folder is in flight and its records are complete. An id
    // read earlier might not cover the last record, and such an answer doesn't advance the upload.
    test::RecordingLoggerManager* m = observer_->current();
    ASSERT_NE(m, nullptr);
    m->Answer(m->last(), true);
    ASSERT_TRUE(WaitIdle());
    // A session that ran into its deadline keeps its files, although its line was sent once.
    EXPECT_TRUE(test::Exists(stuck + "/0_0.log"));
    EXPECT_FALSE(test::Exists(next));
    EXPECT_EQ(j.Lines(), (std::vector<std::string>{"never confirmed", "next"}));
    // Only the delivered folder reports an end, not the one that ran into the deadline.
    EXPECT_TRUE(common_.Events(20003).size() == 1u);
}

TEST_F(LogUploadTest, TwoRunRequestsStartOnePass) {
    UseObserver(false);
    const SessionConfig cfg = MakeConfig("i", "b", "p", "t");
    const std::string first = MakeSessionFolder(3, 100, &cfg, {{"0_0.log", {"first"}}}, "A");
    const std::string second = MakeSessionFolder(3, 100, &cfg, {{"0_0.log", {"second"}}}, "B");
    // Holds the executor so that both folders and both run requests are in place before a pass can
    // begin.
    auto gate = BlockPersistExecutor();
    Executor().GetQueue().AddSessionTask({3}, first);
    Executor().GetQueue().AddSessionTask({3}, second);
    Executor().ExecuteUploadTask();
    Executor().ExecuteUploadTask();
    gate->Open();
    auto& j = *observer_->journal;
    ASSERT_TRUE(testkit::WaitUntil([&] { return j.FlushCount() == 1; }));
    ASSERT_TRUE(WaitForPersistExecutor(kWaitMs));
    // One folder is in flight, the other waits in the queue.
    EXPECT_EQ(j.Lines().size(), 1u);
    EXPECT_EQ(Executor().GetQueue().size(), 1u);
    EXPECT_TRUE(Executor().busy());
    observer_->current()->Answer(observer_->current()->last(), true);
    ASSERT_TRUE(testkit::WaitUntil([&] { return j.FlushCount() == 2; }));
    observer_->current()->Answer(observer_->current()->last(), true);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(test::Exists(first));
    EXPECT_FALSE(test::Exists(second));
}

TEST_F(LogUploadTest, TimeRangesSelectFoldersAndEmptyRangesPassToTheNextTask) {
    const SessionConfig cfg = MakeConfig("i", "b", "p", "t");
    // The times sit on the edges of the range from 1000 to 2000: both ends are included, and 2001
    // is the first time beyond. The folder of module 4 has a fitting time but belongs to a module
    // that isn't asked for.
    const std::string at_begin = MakeSessionFolder(1, 1000, &cfg, {{"0_0.log", {"1000"}}});
    const std::string at_end = MakeSessionFolder(2, 2000, &cfg, {{"0_0.log", {"2000"}}});
    const std::string after = MakeSessionFolder(2, 2001, &cfg, {{"0_0.log", {"2001"}}});
    const std::string other_module = MakeSessionFolder(4, 1500, &cfg, {{"0_0.log", {"1500"}}});
    // All three requests are made while the executor is held, so the two that select nothing come
    // before the one that does and must not end the pass.
    auto gate = BlockPersistExecutor();
    LogManager::GetInstance().Upload({2, 1}, 0, 5000);     // begin 0: nothing
    LogManager::GetInstance().Upload({2, 1}, 1000, 1000);  // empty range: nothing
    LogManager::GetInstance().Upload({2, 1}, 1000, 2000);
    gate->Open();
    ASSERT_TRUE(WaitIdle());
    // Modules in ascending order, folder times within [begin, end].
    EXPECT_EQ(observer_->journal->Lines(), (std::vector<std::string>{"1000", "2000"}));
    EXPECT_FALSE(test::Exists(at_begin));
    EXPECT_FALSE(test::Exists(at_end));
    EXPECT_TRUE(test::Exists(after));
    EXPECT_TRUE(test::Exists(other_module));
    for (const auto& e : observer_->journal->Events()) {
        // Line records carry no task fields.
        if (e.id == 710203) continue;
        EXPECT_EQ(e.fields.at("task_type"), "datetime");
        EXPECT_EQ(e.fields.at("task_btm_sec"), "1000");
        EXPECT_EQ(e.fields.at("task_etm_sec"), "2000");
    }
    // A crash task covers every module.
    LogManager::GetInstance().UploadCrash(1, 3000);
    ASSERT_TRUE(WaitIdle());
    // The range from 1 to 3000 takes in both folders left over, which makes four lines with the
    // two sent before.
    EXPECT_FALSE(test::Exists(after));
    EXPECT_FALSE(test::Exists(other_module));
    EXPECT_EQ(observer_->journal->Lines().size(), 4u);
}

TEST_F(LogUploadTest, LoggerSwitchOffUploadsNothing) {
    const SessionConfig cfg = MakeConfig("i", "b", "p", "t");
    const int64_t now = avbase::util::CurrentTimeSeconds(0);
    // UploadUnsent is given no time range, and a folder one minute old is among those it picks up
    // once the switch is on again.
    const std::string folder = MakeSessionFolder(3, now - 60, &cfg, {{"0_0.log", {"x"}}});
    avbase::EnvManager::GetInstance().SetOption("umb_logger_switch", "false");
    LogManager::GetInstance().Upload({3}, 1, now);
    LogManager::GetInstance().UploadCrash(1, now);
    LogManager::GetInstance().UploadUnsent({3});
    Executor().UploadClosedSession(3, folder);
    // Checked without waiting: with the switch off, the requests are turned away at once and not
    // kept for later.
    EXPECT_EQ(Executor().GetQueue().size(), 0u);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(observer_->journal->Events().empty());
    EXPECT_TRUE(test::Exists(folder + "/0_0.log"));
    // The same folder is now sent, so the refused requests did it no harm.
    avbase::EnvManager::GetInstance().SetOption("umb_logger_switch", "true");
    LogManager::GetInstance().UploadUnsent({3});
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(test::Exists(folder));
}

TEST_F(LogUploadTest, WhiteAndUnsentTasksSelectByTheSessionConfiguration) {
    SessionConfig a = MakeConfig("inst-a", "biz-a", "proc-a", "tr-a");
    SessionConfig b = MakeConfig("inst-b", "biz-b", "proc-b", "tr-b");
    SessionConfig not_flagged = MakeConfig("inst-a", "biz-c", "proc-c", "tr-c");
    // The white list task sends this session all the same, whereas the unsent task goes by the
    // flag.
    not_flagged.upload = false;
    const std::string fa = MakeSessionFolder(5, 1000, &a, {{"0_0.log", {"a"}}}, "A");
    const std::string fb = MakeSessionFolder(5, 1000, &b, {{"0_0.log", {"b"}}}, "B");
    const std::string fc = MakeSessionFolder(5, 1000, &not_flagged, {{"0_0.log", {"c"}}}, "C");
    const std::string late = MakeSessionFolder(5, 2000, &a, {{"0_0.log", {"late"}}}, "D");
    const std::string no_cfg = MakeSessionFolder(5, 1000, nullptr, {{"0_0.log", {"n"}}}, "E");
    // Keeps the folder in use through both tasks. For the unsent task the lock is the only thing
    // that holds it back, since its configuration has the upload flag.
    SessionFolderLock held(fb);
    ASSERT_TRUE(held.TryLock());

    auto& queue = Executor().GetQueue();
    // Entry end equal to the folder time does not select it; the process session must match.
    queue.AddWhiteTask(5, {{"inst-a", "", "", "", 500, 2000}, {"", "", "", "proc-x", 0, 3000}}, 1,
                       3000);
    Executor().ExecuteUploadTask();
    ASSERT_TRUE(WaitIdle());
    // The first entry matches install id inst-a with a time from 500 up to but not including 2000.
    // That takes A and C at 1000 and leaves D at 2000. No session has proc-x, so the second entry
    // adds nothing.
    EXPECT_EQ(observer_->journal->Lines(), (std::vector<std::string>{"a", "c"}));
    for (const auto& e : observer_->journal->Events()) {
        if (e.id != 710203) {
            // Each entry is its four texts and two times joined by "|", with a comma after it.
            // Empty texts stay as empty places.
            EXPECT_EQ(e.fields.at("task_white_filter"), "[inst-a||||500|2000,|||proc-x|0|3000,]");
        }
    }
    EXPECT_TRUE(test::Exists(fb + "/0_0.log"));  // locked: not selected
    EXPECT_TRUE(test::Exists(late));
    EXPECT_TRUE(test::Exists(no_cfg));

    // Unsent: the flagged, unlocked folders with a configuration.
    const std::string d = MakeSessionFolder(5, 1500, &not_flagged, {{"0_0.log", {"d"}}}, "F");
    // Of the folders left, "late" is flagged and free, "d" isn't flagged, "fb" is locked and
    // "no_cfg" has no configuration, so only "late" is sent.
    queue.AddUnsentTask({5}, 1, 3000);
    Executor().ExecuteUploadTask();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(observer_->journal->Lines(), (std::vector<std::string>{"a", "c", "late"}));
    EXPECT_TRUE(test::Exists(d));
    EXPECT_TRUE(test::Exists(fb));
}

TEST_F(LogUploadTest, DamagedFoldersLoseNothingAndStopNothing) {
    SessionConfig cfg = MakeConfig("i", "b", "p", "t");
    // Lines with zero bytes are torn, as is a last piece without "\n"; empty lines and the zero
    // fill are skipped.
    cfg.encoding_version = 1;
    // The four folders have times 100 to 103, and the checks on the first and last lines rely on
    // their being sent in that order.
    const std::string nul = MakeSessionFolder(6, 100, &cfg, {}, "A");
    const char raw[] = "good\n\nhead\0tail\n\0zero led\nlast\ntorn";
    // The explicit length keeps the zero bytes inside the text, which a plain C string would end
    // at. Of the pieces, only "good" and "last" end in a newline and hold no zero byte.
    testkit::WriteFileText(nul + "/0_0.log", std::string(raw, sizeof(raw) - 1));
    // An unknown encoding version decodes nothing.
    SessionConfig v9 = cfg;
    v9.encoding_version = 9;
    const std::string unknown = MakeSessionFolder(6, 101, &v9, {{"0_0.log", {"x", "y"}}}, "B");
    // A log file that cannot be read keeps the folder.
    const std::string unreadable =
        MakeSessionFolder(6, 102, &cfg, {{"0_0.log", {"r1"}}, {"1_0.log", {"r2"}}}, "C");
    ASSERT_EQ(chmod((unreadable + "/0_0.log").c_str(), 0), 0);
    // A user such as root can read the file whatever its mode, so the checks on an unreadable file
    // apply only if the mode has an effect.
    const bool can_read_anyway = access((unreadable + "/0_0.log").c_str(), R_OK) == 0;
    // Garbage configuration text still names the session (its fields stay empty).
    const std::string garbage = MakeSessionFolder(6, 103, nullptr, {{"0_0.log", {"g"}}}, "D");
    const char junk[] = "\xff\x00:::\n99:zz\n";
    // A cfg.txt that can't be understood still counts as a configuration, so this folder is sent
    // and deleted. A folder with no cfg.txt at all is left alone.
    testkit::WriteFileText(garbage + "/cfg.txt", std::string(junk, sizeof(junk) - 1));

    LogManager::GetInstance().Upload({6}, 1, 1000);
    ASSERT_TRUE(WaitIdle());
    const auto lines = observer_->journal->Lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              (std::vector<std::string>{"good", "last"}));
    EXPECT_FALSE(test::Exists(nul));
    EXPECT_FALSE(test::Exists(unknown));  // delivered: nothing of it was readable as a line
    if (!can_read_anyway) {
        EXPECT_TRUE(test::Exists(unreadable + "/1_0.log"));
        // The unreadable first file doesn't stop the second one from being sent, but the folder
        // stays because something in it wasn't delivered.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "r2"), lines.end());
    }
    EXPECT_EQ(lines.back(), "g");
    EXPECT_FALSE(test::Exists(garbage));
}

TEST_F(LogUploadTest, FolderVanishingMidUploadEndsItFailedAndThePassGoesOn) {
    UseObserver(false);
    const SessionConfig cfg = MakeConfig("i", "b", "p", "t");
    const std::string folder =
        MakeSessionFolder(4, 100, &cfg, {{"0_0.log", {"one"}}, {"1_0.log", {"two"}}});
    Executor().UploadClosedSession(4, folder);
    auto& j = *observer_->journal;
    ASSERT_TRUE(testkit::WaitUntil([&] { return j.FlushCount() == 1; }));
    // Removed while the first file waits for its answer, so the upload finds out only when it
    // turns to the second file.
    ASSERT_TRUE(avbase::util::RemovePath(folder));
    test::RecordingLoggerManager* m = observer_->current();
    m->Answer(m->last(), true);
    // The upload still flushes once more with the second file gone, and this flush needs its own
    // answer before the pass can end.
    ASSERT_TRUE(testkit::WaitUntil([&] { return j.FlushCount() == 2; }));
    m->Answer(m->last(), true);
    ASSERT_TRUE(WaitIdle());
    // "two" is never sent, yet the closing records are, so the receiver can see that the task
    // ended.
    EXPECT_EQ(j.Lines(), std::vector<std::string>{"one"});
    EXPECT_EQ(j.Ids().back(), 710205u);
    EXPECT_FALSE(Executor().HasStatManager());
}

TEST_F(LogUploadTest, RealLoggerSessionIsUploadedWhenClosedWithoutSensitiveLines) {
    // Connects the end of a session with the upload. This test makes no upload request of its own.
    LogManager::GetInstance().InstallUploadHooks();
    LogMessageController& controller = *LogManager::GetInstance().GetController(kModuleFramework);
    controller.GetConfig().SetConsoleEnabled(false);
    // Set to the level of the "secret" line, so the file level is not what keeps that line out of
    // the upload.
    controller.GetConfig().SetFileLevel(kLevelSensitive);
    controller.GetConfig().SetUploadEnabled(true);
    UmbLog(kLevelInfo, kModuleFramework, "u.cc", 1, "t", "first %d", 1);
    UmbLog(kLevelSensitive, kModuleFramework, "u.cc", 2, "t", "secret");
    UmbLog(kLevelError, kModuleFramework, "u.cc", 3, "t", "second");
    auto sink = std::dynamic_pointer_cast<PersistentLogMessageObserver>(
        LogSinkRegistry::Instance().GetFileSink(kModuleFramework, false));
    ASSERT_NE(sink, nullptr);
    // Lines are written on the persist executor, so the folder is read only once they have been
    // stored.
    ASSERT_TRUE(WaitForPersistExecutor(kWaitMs));
    const std::string folder = sink->sessionFolder();
    const std::vector<std::string> stored = test::StoredLines(folder);
    // Gives up the test's own reference, which would otherwise keep the sink alive past the end of
    // the session.
    sink.reset();
    controller.EndSession();
    // The order of the two waits matters: the sink first has to finish and hand over its folder.
    // Waiting for the upload first could find it idle because nothing had been requested yet.
    ASSERT_TRUE(WaitForPersistExecutor(kWaitMs));
    ASSERT_TRUE(WaitIdle());
    controller.GetConfig().SetUploadEnabled(false);
    const auto lines = observer_->journal->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("first 1"), std::string::npos);
    EXPECT_NE(lines[1].find("second"), std::string::npos);
    for (const auto& l : lines) EXPECT_EQ(l.find("secret"), std::string::npos);
    EXPECT_FALSE(test::Exists(folder));
    // An upload started by the hook has the same task type as one requested through
    // UploadClosedSession.
    EXPECT_EQ(observer_->journal->Events().front().fields.at("task_type"), "session");
}

}  // namespace
}  // namespace umb_logger
