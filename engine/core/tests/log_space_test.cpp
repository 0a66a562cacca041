/*
 * Checks how PersistentSpaceManager deletes stored log sessions by age and total size, and how it
 * counts the bytes this process wrote per module. The fixture starts the log manager on a
 * temporary root, and most tests lay out session folders whose names carry their age, run an
 * elimination pass and look at which folders are left. Recorded bytes and folders on disk are
 * separate inputs: RecordLogFileFinish feeds the counters behind CanWrite, while file lengths and
 * folder times decide what is deleted. The manager is a process-wide singleton, so its counters
 * are reset around each test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/base/NamedLock.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/log/SessionConfig.h"
#include "engine/core/tests/log_test_util.h"

namespace umb_logger {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr int64_t kDay = 24 * 3600;

class LogSpaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test goes on with an empty
        // data root, the value StopLogManager uses to reset it.
        ASSERT_FALSE(root_.path().empty());
        test::StartLogManagerAt(root_.path());
        // Taken once, so that all folder names of a test are measured from the same second and
        // their order is fixed.
        now_ = avbase::util::CurrentTimeSeconds(0);
    }
    void TearDown() override {
        PersistentSpaceManager::Instance().ResetCountersForTesting();
        test::StopLogManager();
    }

    // A session folder `age` seconds old holding one sparse log file of `bytes` bytes, and a
    // cfg.txt when `cfg` is given.
    std::string MakeSession(uint32_t module, const std::string& name, uint64_t bytes,
                            const SessionConfig* cfg = nullptr) {
        const std::string folder =
            LogManager::GetInstance().GetGlobalConfig().GetModuleFolder(module) + "/" + name;
        EXPECT_TRUE(avbase::util::MakeDirs(folder));
        const std::string file = folder + "/0_0.log";
        EXPECT_TRUE(avbase::util::WriteFile(file, "", 0, false));
        // Extends the empty file to its length without writing data, so sessions of 20 or 30 MiB
        // are quick to make. The tests compare file lengths, not occupied disk blocks.
        EXPECT_EQ(::truncate(file.c_str(), static_cast<off_t>(bytes)), 0);
        if (cfg) {
            EXPECT_TRUE(WriteSessionConfig(folder + "/cfg.txt", *cfg));
        }
        return folder;
    }
    // The number after the last underscore is the session's time in seconds, and the rest is the
    // same in each name. Two sessions of one module therefore need different ages, or they would
    // share a folder.
    std::string Name(int64_t age_seconds) const {
        return "4242_20240101T000000000Z_" + std::to_string(now_ - age_seconds);
    }
    static uint64_t SizeOnRecord(const std::vector<PersistentSpaceManager::Session>& sessions) {
        uint64_t total = 0;
        for (const auto& s : sessions) total += avbase::util::GetFileSize(s.path + "/0_0.log");
        return total;
    }

    testkit::TempDir root_;
    int64_t now_ = 0;
};

TEST_F(LogSpaceTest, EliminationRemovesExpiredAndThenOldestSessionsUntilWithinTheLimit) {
    testkit::StatRecorder stats;
    PersistentSpaceManager& space = PersistentSpaceManager::Instance();
    SessionConfig old_cfg;
    old_cfg.business_session_id = "OLD";
    old_cfg.app_ids = "a1,a2";
    old_cfg.upload = true;
    SessionConfig cfg;
    cfg.business_session_id = "BIG";

    // The seven sessions add up to 77 MiB against a limit of 50 MiB. Deleting from the oldest
    // leaves 76, 75, 55 and then 35 MiB, so the pass stops after no_cfg and the three youngest
    // stay.
    const std::string no_time = MakeSession(0, "no-time-in-name", 1 * kMiB);
    const std::string expired = MakeSession(0, Name(15 * kDay), 1 * kMiB, &old_cfg);
    const std::string big = MakeSession(kModuleFramework, Name(10 * kDay), 20 * kMiB, &cfg);
    const std::string no_cfg = MakeSession(5, Name(9 * kDay), 20 * kMiB);
    const std::string kept1 = MakeSession(kModuleFramework, Name(5 * kDay), 15 * kMiB, &cfg);
    const std::string kept2 = MakeSession(0, Name(2 * kDay), 15 * kMiB, &cfg);
    const std::string kept3 = MakeSession(kModuleFramework, Name(1 * kDay), 5 * kMiB, &cfg);

    const auto all = space.ListSessions(PersistentSpaceManager::kAllModules);
    std::vector<std::string> order;
    for (const auto& s : all) order.push_back(s.path);
    EXPECT_EQ(order, (std::vector<std::string>{no_time, expired, big, no_cfg, kept1, kept2, kept3}))
        << "oldest first; a name without a time counts as oldest";
    EXPECT_EQ(all[0].time, 0);
    EXPECT_EQ(all[2].module, kModuleFramework);
    EXPECT_EQ(space.ListSessions(kModuleFramework).size(), 3u);
    EXPECT_TRUE(space.ListSessions(99).empty());

    // Bytes this process wrote into the big session: its module may not write any more.
    space.RecordLogFileFinish(kModuleFramework, 21 * kMiB, big);
    // 21 MiB on record is over the module's quota. The other tests show that 15 MiB is still
    // within it.
    EXPECT_FALSE(space.CanWrite(kModuleFramework));

    space.EliminateLogsAsync();
    // The pass runs on the persist executor, so the folders and counters may be examined only
    // after this wait.
    ASSERT_TRUE(WaitForPersistExecutor(60000));
    EXPECT_FALSE(space.eliminationRunning());

    const auto left = space.ListSessions(PersistentSpaceManager::kAllModules);
    order.clear();
    for (const auto& s : left) order.push_back(s.path);
    EXPECT_EQ(order, (std::vector<std::string>{kept1, kept2, kept3}));
    EXPECT_LE(SizeOnRecord(left), space.totalSizeLimit());
    EXPECT_TRUE(space.CanWrite(kModuleFramework)) << "deleting the session returned its quota";
    EXPECT_EQ(space.moduleBytes(kModuleFramework), 0u);

    // One event per deleted folder that had a cfg.txt, in deletion order.
    const auto events = stats.Events(20004);
    // Four folders were deleted, but no_time and no_cfg had no cfg.txt, which leaves the expired
    // one and the big one to report.
    ASSERT_EQ(events.size(), 2u);
    // Sizes are in KiB: 1024 is the 1 MiB file and 51200 the 50 MiB limit. 20160 minutes are 14
    // days, so the folder of 15 days is expired. It is marked oversized too, because the total was
    // still above the limit when its turn came.
    EXPECT_EQ(events[0].fields, (std::map<std::string, std::string>{{"module", "logger"},
                                                                    {"biz", "common"},
                                                                    {"bizid", "OLD"},
                                                                    {"appids", "a1,a2"},
                                                                    {"fsize", "1024"},
                                                                    {"upload", "1"},
                                                                    {"oversz", "1"},
                                                                    {"expire", "1"},
                                                                    {"slimit", "51200"},
                                                                    {"etime", "20160"}}));
    EXPECT_EQ(events[1].fields.at("bizid"), "BIG");
    EXPECT_EQ(events[1].fields.at("biz"), "shortvideo");
    // Ten days is within the 14, so this folder went for its size alone.
    EXPECT_EQ(events[1].fields.at("expire"), "0");
    EXPECT_EQ(events[1].fields.at("oversz"), "1");
    EXPECT_EQ(events[1].fields.count("traceid"), 0u);
    EXPECT_EQ(events[1].priority, umb_stat::StatPriority::kLow);
}

TEST_F(LogSpaceTest, FolderLockedByALiveSinkIsSkippedButCounted) {
    const std::string locked = MakeSession(0, Name(20 * kDay), 30 * kMiB);
    const std::string next = MakeSession(0, Name(16 * kDay), 1 * kMiB);
    const std::string young = MakeSession(0, Name(1 * kDay), 30 * kMiB);
    // Held until the test body ends, so the lock covers the whole elimination pass.
    avbase::util::NamedLock held(locked + "/lockfile", 1);
    ASSERT_TRUE(held.TryLock());

    EXPECT_EQ(PersistentSpaceManager::Instance().EliminateLogs(), 1u);
    EXPECT_TRUE(avbase::util::IsDirectory(locked));
    EXPECT_FALSE(avbase::util::PathExists(next));
    // 61 MiB in all; the locked folder's 30 MiB count as handled, which leaves 30 MiB: the young
    // session stays.
    EXPECT_TRUE(avbase::util::IsDirectory(young));
}

TEST_F(LogSpaceTest, FolderLockedByASinkOfAnotherProcessIsNeverDeleted) {
    const std::string expired = MakeSession(0, Name(20 * kDay), 1 * kMiB);
    // Another process holds the folder's lockfile, as its live sink would.
    const std::string lockfile = expired + "/lockfile";
    // One pipe carries the child's verdict on the lock to the parent, the other keeps the child
    // alive: its read returns at end of file. For that, the child must first close its own copy of
    // the write end.
    int locked[2];
    int release[2];
    ASSERT_EQ(::pipe2(locked, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // only async-signal-safe calls here
        ::close(locked[0]);
        ::close(release[1]);
        const int fd = ::open(lockfile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        // Tells the parent whether the lock was really taken. Without this answer the parent could
        // run the elimination before the lock exists.
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
        (void)!::write(locked[1], &ok, 1);
        char byte;
        (void)!::read(release[0], &byte, 1);  // returns once the parent closes its end
        ::_exit(0);
    }
    ::close(locked[1]);
    ::close(release[0]);
    char ok = 0;
    ASSERT_EQ(::read(locked[0], &ok, 1), 1);
    ::close(locked[0]);
    EXPECT_EQ(ok, '1');

    EXPECT_EQ(PersistentSpaceManager::Instance().EliminateLogs(), 0u);
    EXPECT_TRUE(avbase::util::IsDirectory(expired)) << "expired, but another process writes it";

    ::close(release[1]);
    int status = 0;
    // The lock goes away when the child exits and its descriptor is closed. Waiting for the exit
    // makes sure that the second pass finds the folder free.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(PersistentSpaceManager::Instance().EliminateLogs(), 1u);
    EXPECT_FALSE(avbase::util::PathExists(expired));
}

TEST_F(LogSpaceTest, FoldersRemovedBehindTheLoggersBackReturnTheirQuota) {
    PersistentSpaceManager& space = PersistentSpaceManager::Instance();
    const std::string gone = MakeSession(kModuleFramework, Name(kDay), 1 * kMiB);
    // Half a day instead of a whole one gives this session a folder of its own.
    const std::string kept = MakeSession(kModuleFramework, Name(kDay / 2), 1 * kMiB);
    space.RecordLogFileFinish(kModuleFramework, 18 * kMiB, gone);
    space.RecordLogFileFinish(kModuleFramework, 3 * kMiB, kept);
    ASSERT_FALSE(space.CanWrite(kModuleFramework));

    ASSERT_TRUE(avbase::util::RemovePath(gone));  // say, by the user clearing old logs
    // Nothing is deleted, yet the pass notices that the folder is gone and gives back its 18 MiB:
    // 21 MiB on record become 3.
    EXPECT_EQ(space.EliminateLogs(), 0u) << "within the limits: nothing to delete";
    EXPECT_EQ(space.moduleBytes(kModuleFramework), 3 * kMiB);
    EXPECT_EQ(space.processBytes(), 3 * kMiB);
    EXPECT_TRUE(space.CanWrite(kModuleFramework));
    EXPECT_TRUE(avbase::util::IsDirectory(kept));
}

TEST_F(LogSpaceTest, NothingIsDeletedWithinTheLimits) {
    // 40 MiB is below the 50 MiB limit and 13 days below the 14 of the expiry, so neither reason
    // applies.
    const std::string a = MakeSession(0, Name(13 * kDay), 20 * kMiB);
    const std::string b = MakeSession(kModuleFramework, Name(kDay), 20 * kMiB);
    EXPECT_EQ(PersistentSpaceManager::Instance().EliminateLogs(), 0u);
    EXPECT_TRUE(avbase::util::IsDirectory(a));
    EXPECT_TRUE(avbase::util::IsDirectory(b));
}

TEST_F(LogSpaceTest, CountersOnlyShrinkForSessionsThisProcessRecorded) {
    PersistentSpaceManager& space = PersistentSpaceManager::Instance();
    // These paths don't exist on disk: the counters go by the path text alone. 15 and 6 MiB make
    // 21, which is over the quota, and removing the second session brings module 2 back to 15.
    space.RecordLogFileFinish(2, 15 * kMiB, "/x/s1");
    space.RecordLogFileFinish(2, 6 * kMiB, "/x/s2");
    space.RecordLogFileFinish(kModuleCount, 6 * kMiB, "/x/s3");  // out of range: ignored
    EXPECT_EQ(space.moduleBytes(2), 21 * kMiB);
    EXPECT_EQ(space.processBytes(), 21 * kMiB);
    EXPECT_FALSE(space.CanWrite(2));
    // A module number out of range has no quota and may not write.
    EXPECT_FALSE(space.CanWrite(kModuleCount));
    space.RecordSessionRemoved("/x/unknown");  // written by an earlier process
    EXPECT_EQ(space.moduleBytes(2), 21 * kMiB);
    space.RecordSessionRemoved("/x/s2");
    EXPECT_EQ(space.moduleBytes(2), 15 * kMiB);
    EXPECT_TRUE(space.CanWrite(2));
    space.RecordSessionRemoved("/x/s2");  // once only
    EXPECT_EQ(space.processBytes(), 15 * kMiB);
}

}  // namespace
}  // namespace umb_logger
