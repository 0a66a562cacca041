/*
 * Tests the file sink below the log manager by giving PersistentLogMessageObserver ready-made
 * lines, then does the same for the unnamed mapped files and the lock on their own. Dispatch hands
 * over a line, the persist executor does its work in the background, and WaitForPersistExecutor is
 * the point after which a test may look at the results. PersistGate blocks that executor to force
 * the cases where lines pile up. Dropping the last reference with Finish ends the sink, so its
 * folder has to be asked for beforehand. The fixture supplies the module folder and collects the
 * closed sessions through callbacks guarded by its mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/FileUtils.h"
#include "engine/base/PathUtils.h"
#include "engine/core/log/AdaptiveMutex.h"
#include "engine/core/log/LogLineCodec.h"
#include "engine/core/log/MappedLogFile.h"
#include "engine/core/log/PersistentLogMessageObserver.h"
#include "engine/core/log/SessionConfig.h"
#include "engine/core/tests/log_test_util.h"

namespace umb_logger {
namespace {

using test::StoredLines;

// The fixed time makes stored text predictable: "[", 23 characters of time, "]" and the body, so
// 25 bytes come before each body.
LogMessage Line(std::string body, int32_t level = kLevelInfo) {
    LogMessage line;
    line.level = level;
    line.module = kModuleFramework;
    line.local_time = "2024-05-06 07:08:09.010";
    line.body = std::move(body);
    return line;
}

// Holds the persist executor inside a task until released, so that lines queue up meanwhile.
// The state is shared with the task, which may still be waking up when the gate is gone.
class PersistGate {
  public:
    // Returns only once the executor is inside the task, so whatever is dispatched afterwards is
    // certain to find it busy. Waiting for the executor while the gate is held would get nowhere,
    // because the task occupies it.
    PersistGate() : state_(std::make_shared<State>()) {
        GetPersistLooper().post(
            [state = state_] {
                // The predicates make both waits immune to spurious wakeups and to a notify that
                // comes before the wait, since the flags are set under the same mutex.
                std::unique_lock lock(state->mutex);
                state->entered = true;
                state->cv.notify_all();
                state->cv.wait(lock, [&] { return state->released; });
            },
            {"Gate", kPersistGroup});
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [this] { return state_->entered; });
    }
    ~PersistGate() { Release(); }
    // May be called more than once; the destructor calls it again without harm. It does not wait
    // for the task to leave.
    void Release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->cv.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

// The callbacks handed to a sink capture this fixture, so a test has to finish its sink before it
// returns.
class LogSinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(root_.path().empty());
        // The space manager is a process-wide instance. Bytes counted by an earlier test would
        // otherwise count against this one's quota and spoil the checks on moduleBytes.
        PersistentSpaceManager::Instance().ResetCountersForTesting();
        module_folder_ = root_.path() + "/umb_logger/shortvideo";
    }

    std::shared_ptr<PersistentLogMessageObserver> MakeSink(uint32_t encoding_version = 1) {
        PersistentLogMessageObserver::Settings settings;
        settings.module = kModuleFramework;
        settings.level = kLevelVerbose;
        settings.config_encoding_version = encoding_version;
        settings.business_write_quota = 20971520;
        // The folder is looked up by callback when the sink needs it, possibly on the executor's
        // thread, hence the lock. A test can thus change the folder after the sink exists.
        settings.module_folder = [this] {
            std::lock_guard lock(mutex_);
            return module_folder_;
        };
        settings.on_session_closed = [this](uint32_t module, const std::string& folder) {
            std::lock_guard lock(mutex_);
            closed_.emplace_back(module, folder);
        };
        auto sink = PersistentLogMessageObserver::Create(std::move(settings));
        sink->SetBusinessSessionId("BIZ-1");
        return sink;
    }
    // Drops the test's reference and waits until the sink has finished on the persist executor.
    static void Finish(std::shared_ptr<PersistentLogMessageObserver>& sink) {
        // The caller's own pointer is cleared, so no sink is left to ask afterwards. A failed wait
        // is recorded as a fatal failure but leaves this helper only; the calling test goes on.
        sink.reset();
        ASSERT_TRUE(WaitForPersistExecutor(60000));
    }
    void SetModuleFolder(std::string folder) {
        std::lock_guard lock(mutex_);
        module_folder_ = std::move(folder);
    }
    std::vector<std::string> SessionFolders() {
        std::vector<std::string> out;
        for (const auto& n : test::ListNames(root_.path() + "/umb_logger/shortvideo",
                                             avbase::util::kListDirectories)) {
            out.push_back(root_.path() + "/umb_logger/shortvideo/" + n);
        }
        return out;
    }

    testkit::TempDir root_;
    std::mutex mutex_;
    std::string module_folder_;
    std::vector<std::pair<uint32_t, std::string>> closed_;
};

// Follows a sink through its normal life: folder creation, rotation, settings and the closing
// summary. The folder listing is taken before and after the end to show that files prepared ahead
// do not appear in either.
TEST_F(LogSinkTest, FirstLineCreatesTheSessionFolderAndLinesRotateIntoTheNextFile) {
    testkit::StatRecorder stats;
    auto sink = MakeSink();
    std::vector<std::string> sent;
    const std::string pad(900, 'p');
    // Lines take 933 to 935 bytes with the newline, 373890 in all, which is more than one file of
    // 204800 bytes and less than two.
    for (int i = 0; i < 400; ++i) {  // ~370 KB: two files
        sent.push_back("[2024-05-06 07:08:09.010]line " + std::to_string(i) + " " + pad);
        sink->Dispatch(Line("line " + std::to_string(i) + " " + pad));
    }
    ASSERT_TRUE(WaitForPersistExecutor(60000));
    const std::string folder = sink->sessionFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(avbase::util::GetParentDir(folder), root_.path() + "/umb_logger/shortvideo");
    // The files opened ahead meanwhile have no name yet: the live folder shows the written ones.
    EXPECT_EQ(test::ListNames(folder, avbase::util::kListFiles),
              (std::vector<std::string>{"0_0.log", "1_0.log", "cfg.txt", "lockfile"}));
    Finish(sink);

    EXPECT_EQ(test::ListNames(folder, avbase::util::kListFiles),
              (std::vector<std::string>{"0_0.log", "1_0.log", "cfg.txt", "lockfile"}));
    EXPECT_EQ(StoredLines(folder), sent);
    // The first file ends with the last line that fit; the rest of it is zero bytes.
    const std::string first = testkit::ReadFileText(folder + "/0_0.log");
    // The unused part of a file is zeros, so strlen finds the end of its text. 219 lines fit,
    // using 204655 bytes and leaving 145.
    const size_t used = std::strlen(first.c_str());
    // The space left must be smaller than the shortest line, which proves that the sink did not
    // rotate too early.
    EXPECT_GT(used + sent[0].size() + 1, PersistentLogMessageObserver::kFileSize);
    EXPECT_EQ(first.find_first_not_of('\0', used), std::string::npos);

    SessionConfig cfg;
    ASSERT_TRUE(ReadSessionConfig(folder + "/cfg.txt", &cfg));
    EXPECT_EQ(cfg.install_id, "install-1");
    EXPECT_EQ(cfg.stat_session_id, "stat-session-1");
    EXPECT_EQ(cfg.business_session_id, "BIZ-1");

    // The end of the sink reports its summary; no upload, so no hand-off.
    const auto ended = stats.Events(20001);
    ASSERT_EQ(ended.size(), 1u);
    // Sizes are in KiB: two whole files give 2 * 204800 / 1024 = 400, unused space included, and
    // the quota gives 20971520 / 1024 = 20480. That fsize equals the number of lines sent is a
    // coincidence.
    EXPECT_EQ(ended[0].fields, (std::map<std::string, std::string>{{"module", "logger"},
                                                                   {"biz", "shortvideo"},
                                                                   {"bizid", "BIZ-1"},
                                                                   {"fsize", "400"},
                                                                   {"upload", "0"},
                                                                   {"quota", "1"},
                                                                   {"dirsuc", "1"},
                                                                   {"bizwq", "20480"}}));
    EXPECT_TRUE(closed_.empty());
}

// The upload switch and the app ids are set before the first line, since that line leads to the
// folder and its cfg.txt. The hand-over is checked after Finish because it happens when the sink
// ends.
TEST_F(LogSinkTest, UploadableSessionIsHandedOverWhenTheSinkEnds) {
    auto sink = MakeSink();
    sink->SetUploadEnabled(true);
    sink->SetAppIds({"app1", "app2"});
    sink->Dispatch(Line("one"));
    ASSERT_TRUE(WaitForPersistExecutor(60000));
    const std::string folder = sink->sessionFolder();
    Finish(sink);
    ASSERT_EQ(closed_.size(), 1u);
    EXPECT_EQ(closed_[0].first, kModuleFramework);
    EXPECT_EQ(closed_[0].second, folder);
    SessionConfig cfg;
    ASSERT_TRUE(ReadSessionConfig(folder + "/cfg.txt", &cfg));
    EXPECT_TRUE(cfg.upload);
    EXPECT_EQ(cfg.app_ids, "app1,app2");
}

// Runs the same two lines through several encoding versions. StoredLines returns the text as it is
// in the file, so it is decoded here with the version under test.
TEST_F(LogSinkTest, StoredLinesUseTheSessionsEncodingAndAreCut) {
    struct Case {
        uint32_t version;
        bool decodes;
    };
    for (const Case& c : {Case{1, true}, Case{2, true}, Case{3, true}, Case{9, false}}) {
        SCOPED_TRACE(c.version);
        // A folder of its own per case: session folder names are unique per millisecond only.
        SetModuleFolder(root_.path() + "/v" + std::to_string(c.version));
        auto sink = MakeSink(c.version);
        sink->Dispatch(Line("short line"));
        // With its 25 bytes in front this line is 60025 bytes long and has to be cut to a quarter
        // of a file, 51200 bytes.
        sink->Dispatch(Line(std::string(60000, 'L')));
        ASSERT_TRUE(WaitForPersistExecutor(60000));
        const std::string folder = sink->sessionFolder();
        Finish(sink);
        const auto lines = StoredLines(folder);
        SessionConfig cfg;
        ASSERT_TRUE(ReadSessionConfig(folder + "/cfg.txt", &cfg));
        EXPECT_EQ(cfg.encoding_version, c.version);
        if (!c.decodes) {
            // The folder and cfg.txt still exist and name the unknown version, although no line
            // was written.
            EXPECT_TRUE(lines.empty()) << "an unknown encoding stores nothing";
            continue;
        }
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(DecodeLogLine(lines[0], c.version), "[2024-05-06 07:08:09.010]short line");
        const std::string cut = DecodeLogLine(lines[1], c.version);
        // The limit applies to the plain text including the time, because it is the decoded length
        // that comes to 51200 in the versions that decode.
        EXPECT_EQ(cut.size(), PersistentLogMessageObserver::kFileSize / 4);
        EXPECT_EQ(cut.substr(0, 26), "[2024-05-06 07:08:09.010]L");
        if (c.version == 2) {
            EXPECT_EQ(lines[0], EncodeLogLine("[2024-05-06 07:08:09.010]short line", 2));
        }
    }
}

// Covers a folder that cannot be made at first: lines wait in memory, the oldest are given up
// beyond 3000, and the rest are written in order once a later attempt succeeds.
TEST_F(LogSinkTest, SinkWithoutAFolderKeepsTheNewest3000LinesUntilTheFolderCanBeMade) {
    testkit::StatRecorder stats;
    // A regular file where the module folder should be: the folder cannot be created.
    const std::string blocker = root_.path() + "/blocked";
    ASSERT_TRUE(avbase::util::WriteFile(blocker, "x", 1, false));
    SetModuleFolder(blocker + "/shortvideo");
    auto sink = MakeSink();
    {
        PersistGate gate;  // all lines arrive while the executor is busy: one write task
        // At 37 bytes or fewer each, these lines stay under 129500 bytes in all. That is less than
        // a file's worth, the amount at which the dispatching thread makes the folder itself, so
        // the one write task remains the only attempt and one failure is reported.
        for (int i = 0; i < 3500; ++i) sink->Dispatch(Line("queued " + std::to_string(i)));
    }
    ASSERT_TRUE(WaitForPersistExecutor(60000));
    EXPECT_TRUE(sink->sessionFolder().empty());
    const auto failures = stats.Events(20005);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].aggregated);
    EXPECT_EQ(failures[0].fields.at("lpath"), blocker + "/shortvideo");
    EXPECT_EQ(failures[0].fields.at("exist"), "0");
    EXPECT_EQ(failures[0].metrics, (std::map<std::string, double>{{"pv", 1.0}}));
    EXPECT_EQ(failures[0].period_ms, 1800000u);
    EXPECT_EQ(failures[0].count_limit, 0xFFFFFFFFu);

    // The sink was not stopped by the failure. The next line makes it ask for the folder again,
    // and this time the path can be created.
    SetModuleFolder(root_.path() + "/umb_logger/shortvideo");
    sink->Dispatch(Line("after"));
    ASSERT_TRUE(WaitForPersistExecutor(60000));
    const std::string folder = sink->sessionFolder();
    ASSERT_FALSE(folder.empty());
    Finish(sink);
    const auto lines = StoredLines(folder);
    ASSERT_EQ(lines.size(), 3001u);
    // 3500 lines minus the 3000 kept means that numbers 0 to 499 were dropped, so 500 is the
    // oldest left and index 2999 holds number 3499.
    EXPECT_EQ(lines.front(), "[2024-05-06 07:08:09.010]queued 500");
    EXPECT_EQ(lines[2999], "[2024-05-06 07:08:09.010]queued 3499");
    EXPECT_EQ(lines.back(), "[2024-05-06 07:08:09.010]after");
}

// Deleting the folder does not disturb a file that is already mapped, so the loss goes unnoticed
// until the sink needs another file. It must then stop for good, report the loss once and release
// the bytes it had counted.
TEST_F(LogSinkTest, SessionFolderRemovedWhileWritingStopsTheSink) {
    testkit::StatRecorder stats;
    auto sink = MakeSink();
    sink->Dispatch(Line("first"));
    ASSERT_TRUE(WaitForPersistExecutor(60000));
    const std::string folder = sink->sessionFolder();
    ASSERT_TRUE(avbase::util::RemovePath(folder));
    const std::string pad(1000, 'z');
    // A line takes 1026 bytes, so 199 of them fit after "first" and the next one asks for a new
    // file. 400 rounds are therefore plenty, and the loop ends early once the sink has stopped.
    for (int i = 0; i < 400 && !sink->stopped();
         ++i) {  // fills the open file, then needs a new one
        sink->Dispatch(Line(pad));
        // Pausing now and then lets the executor catch up, so that stopped() can turn true while
        // the loop is still running.
        if (i % 50 == 0) WaitForPersistExecutor(60000);
    }
    ASSERT_TRUE(WaitForPersistExecutor(60000));
    EXPECT_TRUE(sink->stopped());
    EXPECT_FALSE(sink->CanWrite());
    EXPECT_EQ(PersistentSpaceManager::Instance().moduleBytes(kModuleFramework), 0u)
        << "the lost folder's closed file no longer counts against the module";
    sink->Dispatch(Line("dropped"));
    Finish(sink);
    EXPECT_FALSE(avbase::util::PathExists(folder)) << "a stopped sink does not make it again";
    const auto lost = stats.Events(20006);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].fields.at("dlost"), "1");
    EXPECT_EQ(lost[0].fields.at("exist"), "0");
    EXPECT_EQ(lost[0].fields.at("fsize"), "");
    EXPECT_TRUE(closed_.empty());
}

// Shows the guarantee that matters if the process dies: when Dispatch returns, the line is already
// in a mapped file, even though no background task has run since the sink was made.
TEST_F(LogSinkTest, ReturnedLinesAreInTheFilesWhileThePersistExecutorIsBusy) {
    auto sink = MakeSink();
    std::vector<std::string> sent;
    const std::string pad(500, 'b');
    std::string folder;
    {
        PersistGate gate;  // no write task can run: the writer makes the folder and the files
        // Bodies and framing add up to 534890 bytes, which is more than two files of 204800 and
        // less than three.
        for (int i = 0; i < 1000; ++i) {  // ~530 KB: three files
            const std::string body = "busy " + std::to_string(i) + " " + pad;
            sent.push_back("[2024-05-06 07:08:09.010]" + body);
            sink->Dispatch(Line(body));
        }
        folder = sink->sessionFolder();
        ASSERT_FALSE(folder.empty()) << "a file's worth of waiting lines makes the folder";
        // The files are read while the gate still holds the executor, so nothing but the
        // dispatching thread can have put the lines there.
        EXPECT_EQ(StoredLines(folder), sent) << "a returned line is in a mapped file";
        SessionConfig cfg;
        EXPECT_TRUE(ReadSessionConfig(folder + "/cfg.txt", &cfg));
        EXPECT_EQ(cfg.business_session_id, "BIZ-1");
    }
    sink->Dispatch(Line("last"));
    sent.push_back("[2024-05-06 07:08:09.010]last");
    Finish(sink);
    EXPECT_EQ(StoredLines(folder), sent);
    // Files opened ahead but never written leave nothing behind.
    EXPECT_EQ(test::ListNames(folder, avbase::util::kListFiles),
              (std::vector<std::string>{"0_0.log", "1_0.log", "2_0.log", "cfg.txt", "lockfile"}));
    // The last file also keeps its full size; ending the sink does not shorten it to the text it
    // holds.
    for (const auto& file : test::LogFiles(folder)) {
        EXPECT_EQ(avbase::util::GetFileSize(file), PersistentLogMessageObserver::kFileSize);
    }
}

TEST_F(LogSinkTest, SizeThresholdIsReportedOnceReachedWithoutHoldingTheSink) {
    PersistentLogMessageObserver::Settings settings;
    settings.module = kModuleFramework;
    settings.level = kLevelVerbose;
    settings.session_size_threshold = 50000;
    settings.module_folder = [this] {
        std::lock_guard lock(mutex_);
        return module_folder_;
    };
    std::atomic<int> reached{0};
    // A shared_ptr in the callback would make the sink own itself through its settings, and Finish
    // could then never end it. The callback refers to this pointer and to the counter by
    // reference, so both have to outlive the sink.
    std::weak_ptr<PersistentLogMessageObserver> weak;
    settings.on_session_size_reached = [&] {
        // A renewal may log: the sink must take the line here, not deadlock on itself.
        if (reached.fetch_add(1) == 0) {
            // Only the first call dispatches a line. The session is still above the threshold
            // afterwards, so logging on each call could set off the callback again and again.
            if (auto sink = weak.lock()) sink->Dispatch(Line("renewal asked"));
        }
    };
    auto sink = PersistentLogMessageObserver::Create(std::move(settings));
    weak = sink;
    const std::string pad(974, 'r');  // lines of 1000 bytes with "[" time "]" and "\n"
    // 49 lines of 1000 bytes stay below 50000. The line after the check brings the total to
    // exactly 50000, which shows that reaching the threshold is enough.
    for (int i = 0; i < 49; ++i) sink->Dispatch(Line(pad));
    ASSERT_TRUE(WaitForPersistExecutor(60000));
    EXPECT_EQ(sink->sessionBytes(), 49000u);
    EXPECT_EQ(reached.load(), 0);
    sink->Dispatch(Line(pad));
    ASSERT_TRUE(WaitForPersistExecutor(60000));
    EXPECT_GE(reached.load(), 1);
    const std::string folder = sink->sessionFolder();
    Finish(sink);
    const auto lines = StoredLines(folder);
    // 50 padded lines and the one from the callback, which comes last because it was dispatched in
    // answer to the fiftieth.
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines.back(), "[2024-05-06 07:08:09.010]renewal asked");
}

TEST_F(LogSinkTest, WithoutAStatisticsManagerNothingIsReportedAndWritingWorks) {
    // Makes sure that no recorder of an earlier test is still in place, as this test would then
    // prove nothing.
    ASSERT_EQ(umb_stat::GetCommonStatManager(), nullptr);
    auto sink = MakeSink();
    sink->SetLevel(kLevelSensitive);  // admits level 0: the sink itself must keep it out
    sink->Dispatch(Line("plain"));
    sink->Dispatch(Line("secret", kLevelSensitive));
    ASSERT_TRUE(WaitForPersistExecutor(60000));
    const std::string folder = sink->sessionFolder();
    Finish(sink);
    EXPECT_EQ(StoredLines(folder), (std::vector<std::string>{"[2024-05-06 07:08:09.010]plain"}));
    SessionConfig cfg;
    ASSERT_TRUE(ReadSessionConfig(folder + "/cfg.txt", &cfg));
    // Without a statistics manager the install id is stored empty and the session is written all
    // the same.
    EXPECT_EQ(cfg.install_id, "");
}

constexpr uint64_t kMappedTestFileSize = 204800;

// Returns the names in whatever order the listing gives. The callers expect one name at most, so
// nothing is sorted.
std::vector<std::string> FileNamesIn(const std::string& folder) {
    return avbase::util::ListDirectory(folder, avbase::util::kListFiles);
}

// A file made ahead without a name is not in its folder until it is named, keeps what was
// written into it before, and leaves nothing when it is closed unnamed.
TEST(MappedLogFileTest, UnnamedFileShowsOnlyOnceNamedWithItsTextAndOtherwiseVanishes) {
    testkit::TempDir dir("mapped_log_file");
    // Starts as true so that the check after a successful open proves that OpenUnnamed itself
    // wrote false.
    bool unsupported = true;
    MappedLogFile used;
    if (!used.OpenUnnamed(dir.path(), kMappedTestFileSize, &unsupported)) {
        ASSERT_TRUE(unsupported) << "fails only where unnamed files do not exist";
        GTEST_SKIP() << "no unnamed files on this file system";
    }
    EXPECT_FALSE(unsupported);
    MappedLogFile unused;
    ASSERT_TRUE(unused.OpenUnnamed(dir.path(), kMappedTestFileSize, &unsupported));
    EXPECT_TRUE(FileNamesIn(dir.path()).empty());

    // One append before the naming and one after it must land in the same file, one behind the
    // other.
    ASSERT_TRUE(used.Append("first line", "\n"));
    ASSERT_TRUE(used.LinkAs(dir.File("3_0.log")));
    ASSERT_TRUE(used.Append("second line", "\n"));
    EXPECT_FALSE(unused.LinkAs(dir.File("3_0.log"))) << "a name already taken";
    // Closing the file that failed to get its name must neither leave an entry behind nor touch
    // the 3_0.log that already exists.
    unused.Close();
    used.Close();

    EXPECT_EQ(FileNamesIn(dir.path()), std::vector<std::string>{"3_0.log"});
    const std::string text = testkit::ReadFileText(dir.File("3_0.log"));
    ASSERT_EQ(text.size(), kMappedTestFileSize);
    // The two lines take 11 + 12 = 23 bytes, so the 24th must be the first of the zeros that fill
    // the file up to its full size.
    EXPECT_EQ(text.substr(0, 24), "first line\nsecond line\n" + std::string(1, '\0'));
}

// This is the case the sink relies on to notice a lost folder: naming a file has to fail there and
// must not bring the folder back.
TEST(MappedLogFileTest, UnnamedFileOfARemovedFolderCannotBeNamed) {
    testkit::TempDir dir("mapped_log_file");
    const std::string folder = dir.File("session");
    ASSERT_TRUE(avbase::util::MakeDirs(folder));
    bool unsupported = false;
    MappedLogFile file;
    if (!file.OpenUnnamed(folder, kMappedTestFileSize, &unsupported))
        GTEST_SKIP() << "no unnamed files here";
    ASSERT_TRUE(avbase::util::RemovePath(folder));
    EXPECT_FALSE(file.LinkAs(folder + "/0_0.log"));
    EXPECT_FALSE(avbase::util::PathExists(folder));
    // Set to true beforehand, so the final check shows that the failed call cleared it. A caller
    // can then tell a lost folder from a file system that lacks unnamed files.
    bool missing_unsupported = true;
    EXPECT_FALSE(file.OpenUnnamed(folder, kMappedTestFileSize, &missing_unsupported));
    EXPECT_FALSE(missing_unsupported) << "a missing folder is no lack of support";
}

// Eight threads add to one counter under the lock; now and then the holder sleeps, so that the
// others give up spinning and sleep too, and must be woken by the unlocks that follow.
TEST(AdaptiveMutexTest, EveryIncrementSurvivesContentionAndSleepingWaiters) {
    struct Shared {
        AdaptiveMutex mutex;
        // A plain long on purpose: if two threads were ever inside the lock together, increments
        // could be lost and the total would fall short. GUARDED_BY is for static analysis and does
        // nothing at run time.
        long counter GUARDED_BY(mutex) = 0;
    } shared;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < kRounds; ++i) {
                shared.mutex.lock();
                ++shared.counter;
                // The holder sleeps while it owns the lock, in rounds 0, 4000, 8000, 12000 and
                // 16000. With eight threads that makes 40 pauses of at least 2 ms, long enough to
                // outlast a short spin. A lost wakeup would leave a thread asleep and the join
                // below hanging.
                if (i % 4000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                shared.mutex.unlock();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // No other thread is left after the joins. Taking the lock once more keeps to the rule
    // declared on the counter and shows that the mutex was left free.
    shared.mutex.lock();
    // 8 * 20000 = 160000 increments are expected.
    EXPECT_EQ(shared.counter, long{kThreads} * kRounds);
    shared.mutex.unlock();
}

}  // namespace
}  // namespace umb_logger
