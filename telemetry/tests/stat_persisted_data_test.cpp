// The persisted uuid and sequence records and their registry: files checked with Python's base64
// and json, restarts made by forked children that exit cleanly or are killed.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/FileUtils.h"
#include "engine/base/TextEncoding.h"
#include "engine/base/tests/support/TestSupport.h"
#include "telemetry/stat/PersistentDataRegistry.h"
#include "testing/TestKit.h"

namespace umb_stat {
namespace {

using Status = PersistentData::LoadStatus;

// The JSON text inside a record file, decoded by Python (strict Base64); "" when it fails.
std::string DecodedFile(const std::string& path) {
    auto result = testkit::RunCommand(
        "python3 -c 'import base64,sys; sys.stdout.write(base64.b64decode(open(sys.argv[1]).read(),"
        " validate=True).decode())' " +
        testkit::ShellQuote(path) + " 2>/dev/null");
    return result.ok() ? result.output : "";
}

// Python's Base64 of a text.
std::string PythonBase64(const std::string& text) {
    auto result = testkit::RunCommand(
        "python3 -c 'import base64,sys; sys.stdout.write(base64.b64encode(sys.argv[1].encode())"
        ".decode())' " +
        testkit::ShellQuote(text));
    return result.output;
}

class StatPersistedDataTest : public ::testing::Test {
  protected:
    struct Pair {
        std::shared_ptr<ImmutableData> immutable;
        std::shared_ptr<MutableData> mutable_data;
    };
    Pair Acquire(const std::string& business = "Nerbo", const std::string& dir = "-") {
        Pair pair;
        PersistentDataRegistry::Acquire(business, dir == "-" ? dir_.path() : dir, &pair.immutable,
                                        &pair.mutable_data);
        return pair;
    }
    void Release(const std::string& business = "Nerbo", const std::string& dir = "-") {
        PersistentDataRegistry::Release(business, dir == "-" ? dir_.path() : dir);
    }
    std::string SeqFile() { return dir_.path() + "/.mutable_data/Nerbo_config.txt"; }
    std::string UuidFile() { return dir_.path() + "/.immutable_data/Nerbo_config.txt"; }

    testkit::TempDir dir_{"stat_persisted"};
};

TEST_F(StatPersistedDataTest, SequencesStartAtOneAndContinueAfterACleanRestart) {
    {
        Pair pair = Acquire();
        ASSERT_TRUE(pair.mutable_data);
        EXPECT_EQ(pair.mutable_data->GetLoadStatus(), Status::kNoFile);
        EXPECT_EQ(pair.mutable_data->NextSequence(0), 1u);
        EXPECT_EQ(pair.mutable_data->NextSequence(0), 2u);
        EXPECT_EQ(pair.mutable_data->NextSequence(0), 3u);
        EXPECT_EQ(pair.mutable_data->NextSequence(1), 1u);
        EXPECT_EQ(pair.mutable_data->NextSequence(2), 0u);
        EXPECT_EQ(pair.mutable_data->NextSequence(-1), 0u);
        // While the record lives, the file holds a ceiling at or above every number issued.
        const std::string live = DecodedFile(SeqFile());
        unsigned long long low = 0, high = 0;
        ASSERT_EQ(std::sscanf(live.c_str(), "{\"low_seq\":%llu,\"high_seq\":%llu}", &low, &high), 2)
            << live;
        EXPECT_GE(low, 3u);
        EXPECT_GE(high, 1u);
        Release();
    }
    // Released: the exact numbers, one line of standard Base64 of the compact object.
    EXPECT_EQ(testkit::ReadFileText(SeqFile()), PythonBase64(R"({"low_seq":3,"high_seq":1})"));
    struct stat st {};
    ASSERT_EQ(::stat(SeqFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    Pair again = Acquire();
    EXPECT_EQ(again.mutable_data->GetLoadStatus(), Status::kLoaded);
    EXPECT_EQ(again.mutable_data->NextSequence(0), 4u);
    EXPECT_EQ(again.mutable_data->NextSequence(1), 2u);
    Release();
}

// Children take numbers and are killed at a random moment (or, the last, exit cleanly); every
// number any of them handed out is unique, and the next process continues above all of them.
TEST_F(StatPersistedDataTest, SequencesAreNeverReissuedAfterAKill) {
    std::mt19937 random(12345);
    std::set<uint64_t> issued_low, issued_high;
    uint64_t max_low = 0;
    for (int round = 0; round < 8; ++round) {
        const bool clean = round == 7;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            std::shared_ptr<ImmutableData> immutable;
            std::shared_ptr<MutableData> data;
            PersistentDataRegistry::Acquire("Nerbo", dir_.path(), &immutable, &data);
            immutable->SetUuidIfEmpty("CHILD-" + std::to_string(round));
            for (int i = 0; clean ? i < 10 : true; ++i) {
                uint64_t pair[2] = {data->NextSequence(0), i % 3 == 0 ? data->NextSequence(1) : 0};
                if (::write(fds[1], pair, sizeof(pair)) != sizeof(pair)) ::_exit(3);
            }
            immutable.reset();
            data.reset();
            PersistentDataRegistry::Release("Nerbo", dir_.path());
            ::_exit(0);
        }
        ::close(fds[1]);
        const size_t wanted = clean ? 10 : 1 + random() % 300;
        std::vector<uint64_t> numbers;
        auto read_pairs = [&](size_t limit) {
            uint64_t pair[2];
            while (numbers.size() / 2 < limit &&
                   ::read(fds[0], pair, sizeof(pair)) == sizeof(pair)) {
                numbers.push_back(pair[0]);
                numbers.push_back(pair[1]);
            }
        };
        read_pairs(wanted);
        if (!clean) ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        read_pairs(SIZE_MAX);  // what the child wrote before it died
        ::close(fds[0]);
        for (size_t i = 0; i < numbers.size(); i += 2) {
            EXPECT_TRUE(issued_low.insert(numbers[i]).second) << "low " << numbers[i] << " twice";
            max_low = std::max(max_low, numbers[i]);
            if (numbers[i + 1] != 0) {
                EXPECT_TRUE(issued_high.insert(numbers[i + 1]).second)
                    << "high " << numbers[i + 1] << " twice";
            }
        }
        if (clean) {
            ASSERT_EQ(numbers.size(), 20u);
        }
    }
    Pair pair = Acquire();
    // The first child's uuid, written before it was killed, stayed the installation's.
    EXPECT_EQ(pair.immutable->GetUuid(), "CHILD-0");
    // The last child exited cleanly: no gap after its last number.
    EXPECT_EQ(pair.mutable_data->NextSequence(0), max_low + 1);
    EXPECT_GT(pair.mutable_data->NextSequence(1), *issued_high.rbegin());
    Release();
}

TEST_F(StatPersistedDataTest, UuidIsSetOnceAndWrittenAtOnce) {
    {
        Pair pair = Acquire();
        EXPECT_EQ(pair.immutable->GetUuid(), "");
        EXPECT_EQ(pair.immutable->SetUuidIfEmpty(""), "");
        EXPECT_EQ(pair.immutable->SetUuidIfEmpty("UUID-1"), "UUID-1");
        EXPECT_EQ(DecodedFile(UuidFile()), R"({"uuid":"UUID-1"})");
        EXPECT_EQ(pair.immutable->SetUuidIfEmpty("UUID-2"), "UUID-1");
        Release();
    }
    EXPECT_EQ(DecodedFile(UuidFile()), R"({"uuid":"UUID-1"})");
    Pair pair = Acquire();
    EXPECT_EQ(pair.immutable->GetLoadStatus(), Status::kLoaded);
    EXPECT_EQ(pair.immutable->GetUuid(), "UUID-1");
    Release();
}

TEST_F(StatPersistedDataTest, UuidIsOnDiskWhileTheRecordLives) {
    Pair pair = Acquire();
    pair.immutable->SetUuidIfEmpty("UUID-LIVE");
    EXPECT_TRUE(
        testkit::WaitUntil([&] { return DecodedFile(UuidFile()) == R"({"uuid":"UUID-LIVE"})"; }));
    Release();
}

TEST_F(StatPersistedDataTest, CorruptFilesLoadAsEmptyLogALineAndAreReplaced) {
    struct Case {
        std::string content;
        bool sequence;  // the sequence file, else the uuid file
        Status status;
        uint64_t next_low, next_high;
        std::string uuid;
    };
    const std::vector<Case> cases = {
        {"", true, Status::kCorrupt, 1, 1, ""},
        {"!!!! not base64", true, Status::kCorrupt, 1, 1, ""},
        {PythonBase64("not json"), true, Status::kCorrupt, 1, 1, ""},
        {PythonBase64("[1,2]"), true, Status::kCorrupt, 1, 1, ""},
        {PythonBase64(R"({"low_seq":-5,"high_seq":7})"), true, Status::kLoaded, 1, 8, ""},
        {PythonBase64(R"({"low_seq":"3","high_seq":2.5})"), true, Status::kLoaded, 1, 1, ""},
        {zanfo_test::RandomBytes(1 << 20), true, Status::kCorrupt, 1, 1, ""},
        {PythonBase64("{}"), false, Status::kLoaded, 0, 0, ""},
        {PythonBase64(R"({"uuid":5})"), false, Status::kLoaded, 0, 0, ""},
        {PythonBase64(R"({"uuid":"x")"), false, Status::kCorrupt, 0, 0, ""},
        {zanfo_test::RandomBytes(4096), false, Status::kCorrupt, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40));
        testkit::TempDir dir("stat_persisted_bad");
        const std::string folder =
            dir.path() + (c.sequence ? "/.mutable_data" : "/.immutable_data");
        ASSERT_TRUE(avbase::util::MakeDirs(folder));
        const std::string file = folder + "/Nerbo_config.txt";
        ASSERT_TRUE(testkit::WriteFileText(file, c.content));
        testing::internal::CaptureStderr();
        Pair pair = Acquire("Nerbo", dir.path());
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(pair.immutable && pair.mutable_data);
        PersistentData& record = c.sequence ? static_cast<PersistentData&>(*pair.mutable_data)
                                            : static_cast<PersistentData&>(*pair.immutable);
        EXPECT_EQ(record.GetLoadStatus(), c.status);
        EXPECT_EQ(log.find("is not a saved record") != std::string::npos,
                  c.status == Status::kCorrupt)
            << log;
        if (c.sequence) {
            EXPECT_EQ(pair.mutable_data->NextSequence(0), c.next_low);
            EXPECT_EQ(pair.mutable_data->NextSequence(1), c.next_high);
        } else {
            EXPECT_EQ(pair.immutable->GetUuid(), c.uuid);
            pair.immutable->SetUuidIfEmpty("FRESH");
        }
        pair = Pair();
        Release("Nerbo", dir.path());
        // The next save replaced the bad file with a good one.
        const std::string saved = DecodedFile(file);
        if (c.sequence) {
            EXPECT_EQ(saved, "{\"low_seq\":" + std::to_string(c.next_low) +
                                 ",\"high_seq\":" + std::to_string(c.next_high) + "}");
        } else {
            EXPECT_EQ(saved, R"({"uuid":"FRESH"})");
        }
    }
}

TEST_F(StatPersistedDataTest, RegistryKeysByThePairAndCountsUsers) {
    // Joined with "|" these two pairs would read the same; they are different pairs. The second
    // cache folder is relative: work inside the test folder so that it lands there.
    const std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    Pair a = Acquire("Ner|bo", dir_.path() + "/x");
    Pair b = Acquire("Ner", "bo|" + dir_.path() + "/x");
    ASSERT_TRUE(a.mutable_data && b.mutable_data);
    EXPECT_NE(a.mutable_data, b.mutable_data);
    EXPECT_EQ(a.mutable_data->NextSequence(0), 1u);
    EXPECT_EQ(b.mutable_data->NextSequence(0), 1u);
    Release("Ner|bo", dir_.path() + "/x");
    Release("Ner", "bo|" + dir_.path() + "/x");
    // The last holder of a pair writes its numbers as it goes: let that happen in the test folder.
    a = Pair{};
    b = Pair{};
    EXPECT_TRUE(avbase::util::PathExists(dir_.path() + "/bo|" + dir_.path() +
                                         "/x/.mutable_data/Ner_config.txt"));
    ASSERT_EQ(::chdir(cwd.c_str()), 0);

    // Two users of one pair share it; the pair outlives the first release.
    Pair first = Acquire();
    Pair second = Acquire();
    EXPECT_EQ(first.mutable_data, second.mutable_data);
    EXPECT_EQ(first.immutable, second.immutable);
    EXPECT_EQ(PersistentDataRegistry::UserCount("Nerbo", dir_.path()), 2);
    Release();
    EXPECT_EQ(PersistentDataRegistry::UserCount("Nerbo", dir_.path()), 1);
    Release();
    EXPECT_EQ(PersistentDataRegistry::UserCount("Nerbo", dir_.path()), 0);
    Release();  // one too many: nothing happens

    // An empty business type gets nothing and leaves the handles as they are.
    Pair none;
    PersistentDataRegistry::Acquire("", dir_.path(), &none.immutable, &none.mutable_data);
    EXPECT_FALSE(none.immutable);
    EXPECT_FALSE(none.mutable_data);
}

TEST_F(StatPersistedDataTest, WithoutACacheFolderNothingIsWrittenAndEveryRunStartsAfresh) {
    for (int run = 0; run < 2; ++run) {
        Pair pair = Acquire("Nerbo", "");
        EXPECT_EQ(pair.mutable_data->NextSequence(0), 1u);
        EXPECT_EQ(pair.immutable->GetFilePath(), "");
        EXPECT_EQ(pair.mutable_data->GetDirPath(), "");
        Release("Nerbo", "");
    }
    EXPECT_TRUE(avbase::util::ListDirectory(dir_.path(), avbase::util::kListEverything).empty());
}

TEST_F(StatPersistedDataTest, BurstsReserveLargerBlocksWithinABound) {
    Pair pair = Acquire();
    constexpr uint64_t kIssued = 20000;
    // Decoded in process: the file is read after every number.
    auto ceiling = [this] {
        unsigned long long low = 0, high = 0;
        const std::string text =
            avbase::util::Base64Decode(testkit::ReadFileText(SeqFile()).c_str());
        EXPECT_EQ(std::sscanf(text.c_str(), "{\"low_seq\":%llu,\"high_seq\":%llu}", &low, &high),
                  2);
        return static_cast<uint64_t>(low);
    };
    uint64_t last = 0;
    size_t writes = 0;
    for (uint64_t i = 1; i <= kIssued; ++i) {
        ASSERT_EQ(pair.mutable_data->NextSequence(0), i);
        const uint64_t now = ceiling();
        ASSERT_GE(now, i);  // written before the number left
        ASSERT_LT(now, i + MutableData::kMaxReserveBlock);
        if (now != last) ++writes;
        last = now;
    }
    // Doubling blocks: a few dozen writes instead of one per kReserveBlock numbers.
    EXPECT_LT(writes, kIssued / MutableData::kReserveBlock / 4);
    pair = Pair();
    Release();
}

TEST_F(StatPersistedDataTest, AnUnwritableFolderKeepsTheValuesInMemory) {
    const std::string blocked = dir_.path() + "/file";
    ASSERT_TRUE(testkit::WriteFileText(blocked, "a file, not a folder"));
    testing::internal::CaptureStderr();
    Pair pair = Acquire("Nerbo", blocked);
    for (uint64_t i = 1; i <= 3 * MutableData::kReserveBlock; ++i) {
        ASSERT_EQ(pair.mutable_data->NextSequence(0), i);
    }
    pair = Pair();
    Release("Nerbo", blocked);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("values kept in memory"), std::string::npos) << log;
    EXPECT_EQ(testkit::ReadFileText(blocked), "a file, not a folder");
}

TEST_F(StatPersistedDataTest, ConcurrentCallersGetUniqueNumbersAndOneUuid) {
    Pair pair = Acquire();
    constexpr int kThreads = 8, kEach = 2000;
    std::vector<std::vector<uint64_t>> got(kThreads);
    std::vector<std::string> uuids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            uuids[t] = pair.immutable->SetUuidIfEmpty("UUID-" + std::to_string(t));
            for (int i = 0; i < kEach; ++i)
                got[t].push_back(pair.mutable_data->NextSequence(t % 2));
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<uint64_t> low, high;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(uuids[t], uuids[0]);
        EXPECT_TRUE(std::is_sorted(got[t].begin(), got[t].end()));
        (t % 2 ? high : low).insert(got[t].begin(), got[t].end());
    }
    EXPECT_EQ(low.size(), size_t{kThreads / 2 * kEach});
    EXPECT_EQ(*low.rbegin(), uint64_t{kThreads / 2 * kEach});
    EXPECT_EQ(high.size(), size_t{kThreads / 2 * kEach});
    Release();
}

// Ahead-reservation tasks are queued here and run when the test says, standing in for the
// "BaseStat" thread.
class SteppedPoster {
  public:
    MutableData::Poster poster() {
        return [this](std::function<void()> task) { tasks_.push_back(std::move(task)); };
    }
    size_t RunAll() {
        std::vector<std::function<void()>> tasks;
        tasks.swap(tasks_);
        for (auto& task : tasks) task();
        return tasks.size();
    }
    size_t queued() const { return tasks_.size(); }

  private:
    std::vector<std::function<void()>> tasks_;
};

// The low and high ceilings the file holds, decoded in process.
std::pair<uint64_t, uint64_t> Ceilings(const std::string& path) {
    unsigned long long low = 0, high = 0;
    const std::string text = avbase::util::Base64Decode(testkit::ReadFileText(path).c_str());
    EXPECT_EQ(std::sscanf(text.c_str(), "{\"low_seq\":%llu,\"high_seq\":%llu}", &low, &high), 2)
        << text;
    return {low, high};
}

// Once a block is on disk, callers take numbers from memory: every write of the file comes from
// the queued ahead task, and the ceiling stays above each number handed out.
TEST_F(StatPersistedDataTest, CallersTakeNumbersFromMemoryWhileTheNextBlockIsWrittenAhead) {
    SteppedPoster background;
    auto data = std::make_shared<MutableData>("Nerbo", dir_.path(), 900, background.poster());
    ASSERT_EQ(data->NextSequence(0), 1u);  // nothing reserved yet: this caller writes
    ASSERT_EQ(data->NextSequence(1), 1u);
    auto on_disk = Ceilings(SeqFile());
    size_t ahead_writes = 0;
    for (uint64_t i = 2; i <= 20000; ++i) {
        ASSERT_EQ(data->NextSequence(0), i);
        const auto now = Ceilings(SeqFile());
        ASSERT_EQ(now, on_disk) << "the caller of number " << i << " wrote the file";
        ASSERT_GE(now.first, i);
        if (background.queued() > 0) {
            ahead_writes += background.RunAll();
            on_disk = Ceilings(SeqFile());
            ASSERT_GT(on_disk.first, i) << "the ahead task reserved nothing";
            EXPECT_EQ(on_disk.second, now.second);  // the other priority's ceiling kept
        }
    }
    EXPECT_GT(ahead_writes, 0u);
    EXPECT_LT(ahead_writes, 20000 / MutableData::kReserveBlock);
    data.reset();
    EXPECT_EQ(Ceilings(SeqFile()), std::make_pair(uint64_t{20000}, uint64_t{1}));
}

// With the "BaseStat" thread stalled, an exhausted block is written by the caller before the
// number leaves; the late ahead task never lowers the ceiling on disk.
TEST_F(StatPersistedDataTest, AnExhaustedBlockIsWrittenByTheCallerBeforeTheNumberLeaves) {
    SteppedPoster stalled;
    auto data = std::make_shared<MutableData>("Nerbo", dir_.path(), 901, stalled.poster());
    uint64_t highest_ceiling = 0;
    for (uint64_t i = 1; i <= 5 * MutableData::kMaxReserveBlock; ++i) {
        ASSERT_EQ(data->NextSequence(1), i);
        const uint64_t ceiling = Ceilings(SeqFile()).second;
        ASSERT_GE(ceiling, i);
        highest_ceiling = std::max(highest_ceiling, ceiling);
    }
    EXPECT_GT(stalled.queued(), 0u);
    stalled.RunAll();
    EXPECT_GE(Ceilings(SeqFile()).second, highest_ceiling);
    EXPECT_EQ(data->NextSequence(1), 5 * MutableData::kMaxReserveBlock + 1);
}

// A pair re-acquired while the old record still goes (its last user on another thread): the
// old record's exact last numbers never replace the newer record's ceiling.
TEST_F(StatPersistedDataTest, AnOldRecordGoingLateKeepsTheNewerCeiling) {
    SteppedPoster unused;
    auto old_record = std::make_shared<MutableData>("Nerbo", dir_.path(), 902, unused.poster());
    for (uint64_t i = 1; i <= 10; ++i) ASSERT_EQ(old_record->NextSequence(0), i);
    auto new_record = std::make_shared<MutableData>("Nerbo", dir_.path(), 903, unused.poster());
    const uint64_t taken = new_record->NextSequence(0);
    EXPECT_GT(taken, 10u);
    old_record.reset();
    EXPECT_GE(Ceilings(SeqFile()).first, taken);
    new_record.reset();
    EXPECT_EQ(Ceilings(SeqFile()).first, taken);  // the last record to go writes its exact number
}

// Child side of the kill loop: takes numbers of both priorities from the real "BaseStat"
// thread's blocks and appends each to its log file as it leaves, then tells the parent.
TEST(StatSequenceKillChild, DISABLED_TakeNumbers) {
    const char* dir = std::getenv("ZANFO_TEST_SEQ_DIR");
    const char* log = std::getenv("ZANFO_TEST_SEQ_LOG");
    ASSERT_TRUE(dir && log);
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::shared_ptr<ImmutableData> immutable;
    std::shared_ptr<MutableData> data;
    PersistentDataRegistry::Acquire("Nerbo", dir, &immutable, &data);
    std::vector<std::thread> threads;
    for (int priority = 0; priority < 2; ++priority) {
        threads.emplace_back([&data, fd, priority] {
            for (;;) {
                const std::string line = "SEQ " + std::to_string(priority) + " " +
                                         std::to_string(data->NextSequence(priority)) + "\n";
                if (::write(fd, line.data(), line.size()) < 0) return;
                if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return;
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

// Processes killed with SIGKILL at random points, most of them while an ahead-write is under way
// or queued: no number of either priority is ever handed out twice.
TEST_F(StatPersistedDataTest, KilledProcessesNeverReuseANumber) {
    ASSERT_EQ(::setenv("ZANFO_TEST_SEQ_DIR", dir_.path().c_str(), 1), 0);
    std::mt19937 random(777);
    std::set<uint64_t> issued[2];
    size_t duplicates = 0, total = 0;
    for (int round = 0; round < 40; ++round) {
        const std::string log = dir_.path() + "/taken-" + std::to_string(round) + ".txt";
        ASSERT_EQ(::setenv("ZANFO_TEST_SEQ_LOG", log.c_str(), 1), 0);
        {
            zanfo_test::ChildProcess child(
                {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                 "--gtest_filter=StatSequenceKillChild.DISABLED_TakeNumbers"});
            ASSERT_TRUE(child.running());
            const size_t wanted = 1 + random() % 20000;
            for (size_t seen = 0; seen < wanted;) {
                const std::string line = child.ReadLine(std::chrono::seconds(60));
                ASSERT_FALSE(line.empty()) << "round " << round << ": the child stopped";
                if (line.rfind("SEQ ", 0) == 0) ++seen;
            }
        }  // SIGKILLed here
        // Every number the child handed out before it died, seen by the parent or not.
        std::istringstream lines(testkit::ReadFileText(log));
        for (std::string line; std::getline(lines, line);) {
            int priority = 0;
            unsigned long long number = 0;
            if (std::sscanf(line.c_str(), "SEQ %d %llu", &priority, &number) != 2) continue;
            ASSERT_TRUE(priority == 0 || priority == 1) << line;
            ++total;
            if (!issued[priority].insert(number).second) ++duplicates;
        }
    }
    ::unsetenv("ZANFO_TEST_SEQ_LOG");
    ::unsetenv("ZANFO_TEST_SEQ_DIR");
    RecordProperty("numbers_taken", static_cast<int>(total));
    EXPECT_EQ(duplicates, 0u);
    Pair pair = Acquire();
    EXPECT_GT(pair.mutable_data->NextSequence(0), *issued[0].rbegin());
    EXPECT_GT(pair.mutable_data->NextSequence(1), *issued[1].rbegin());
    Release();
}

TEST(StatAppendCharTest, AppendsWhetherOrNotTheTextEndsWithIt) {
    EXPECT_EQ(AppendChar("a/b/", '/'), "a/b//");
    EXPECT_EQ(AppendChar("a/b", '/'), "a/b/");
    EXPECT_EQ(AppendChar("", '/'), "/");
}

}  // namespace
}  // namespace umb_stat
