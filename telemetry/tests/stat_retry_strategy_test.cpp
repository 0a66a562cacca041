// The retry strategy and the flush strategy without credentials (every upload is refused): files
// of full batches, records kept when files cannot be written, expiry, unreadable files set aside,
// refused resends back to idle, saving at destruction, bounded caches, and send results that find
// only living strategies.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/base/FileUtils.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/async/TaskLooper.h"
#include "telemetry/stat/RetryFile.h"
#include "telemetry/stat/RetryStatStrategy.h"
#include "telemetry/stat/StatRecordFile.h"
#include "telemetry/stat/StatStrategy.h"
#include "telemetry/stat/StrategyRegistry.h"
#include "testing/TestKit.h"

namespace umb_stat {
namespace {

using Call = std::tuple<StatPriority, uint64_t, bool>;

// Collects upload calls from whichever thread makes them, and hands out copies under the same
// lock. Its callback holds a plain pointer to this object, so the Listener must outlive the
// strategies that got it.
class Listener {
  public:
    UploadListener Get() {
        return [this](StatPriority p, uint64_t seq, bool fromRetry) {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.emplace_back(p, seq, fromRetry);
        };
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

  private:
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// Numbers the records from first + 1, so Records(1, 10) gives the single record 11 and consecutive
// calls can continue without gaps or repeats. The value holds a space and a grave accent, which
// must survive the file format.
std::vector<StatRecord> Records(size_t n, size_t first = 0) {
    std::vector<StatRecord> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i].params = {{"stat_log_seq", std::to_string(first + i + 1)}, {"v", "x y`z"}};
    }
    return out;
}

// Base for tests without a server. The null token manager makes uploads fail at once, so the tests
// see where refused data ends up: memory, files or the drop counter.
class RetryStrategyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        executor_ = avbase::async_task::CreateTaskLooper("BaseStat", 1, 0);
        ASSERT_TRUE(executor_.looper);
        manager_.businessType = "Nerbo";
        // One batch on the retry side, and so the most records in one file; the counts in the
        // tests below are built on ten.
        config_.maxBufferCount = 10;
    }
    void TearDown() override { executor_.cancel("BaseStat-Flush-7", 5000); }

    // Uses config_ as it stands at the call, so a test that needs another limit sets it first.
    // Saving in the background needs the executor set here.
    std::shared_ptr<RetryStatStrategy> MakeRetry(const std::string& folder) {
        auto retry = RetryStatStrategy::Create(manager_, nullptr, config_, nullptr, folder, 7);
        retry->SetTaskExecutor(executor_);
        retry->SetUploadListener(listener_.Get());
        return retry;
    }
    // Everything posted so far on the executor has run.
    void Drain() {
        // The flag is shared with the task, so the task can still set it if the wait times out and
        // Drain has returned. A failed ASSERT here ends Drain, not the test that called it.
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto task =
            executor_.post([done] { *done = true; }, avbase::async_task::TaskTag("drain", "test"));
        ASSERT_NE(task, nullptr);
        ASSERT_TRUE(testkit::WaitUntil([&] { return done->load(); }));
    }
    std::string Folder(StatPriority p) {
        return dir_.path() + "/.retry_record/Nerbo/" +
               (p == StatPriority::kHigh ? "high/" : "low/");
    }
    std::vector<std::string> Files(StatPriority p) {
        auto names = avbase::util::ListDirectory(Folder(p), avbase::util::kListFiles);
        SortRetryFileNames(&names);
        return names;
    }

    testkit::TempDir dir_{"stat_retry"};
    avbase::async_task::TaskLooperHandle executor_;
    StatManagerConfig manager_;
    StatStrategyConfig config_;
    Listener listener_;
};

TEST_F(RetryStrategyTest, FullBatchesGoToFilesAndUnwritableRecordsStayInMemory) {
    auto retry = MakeRetry(dir_.path());
    retry->OnLogUploadFail(StatPriority::kLow, Records(10));
    Drain();
    EXPECT_TRUE(Files(StatPriority::kLow).empty());  // not more than one batch yet
    EXPECT_EQ(retry->FailedRecordCount(StatPriority::kLow), 10u);
    // The eleventh record makes more than one batch, so the posted save writes all of them, cut by
    // ten: one file of 10 and one of 1.
    retry->OnLogUploadFail(StatPriority::kLow, Records(1, 10));
    Drain();
    auto names = Files(StatPriority::kLow);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(HasSuffix(names[0], ".rec"));
    auto first = LoadFailRecordVec(Folder(StatPriority::kLow) + names[0]);
    auto second = LoadFailRecordVec(Folder(StatPriority::kLow) + names[1]);
    ASSERT_EQ(first.size(), 10u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].params.at("v"), "x y`z");
    EXPECT_EQ(second[0].params.at("stat_log_seq"), "11");
    EXPECT_EQ(retry->FailedRecordCount(StatPriority::kLow), 0u);

    // A file standing where the folder should be: nothing can be written, nothing is lost.
    testkit::TempDir blocked("stat_retry_blocked");
    // With a plain file of that name in the way, the folders cannot be made and writing fails. A
    // failed save must put the records back, as the same 25 are expected in files once the path is
    // free.
    ASSERT_TRUE(testkit::WriteFileText(blocked.File(".retry_record"), "not a folder"));
    auto stuck = MakeRetry(blocked.path());
    stuck->OnLogUploadFail(StatPriority::kHigh, Records(25));
    Drain();
    stuck->ForceSaveFailRecord(true);
    EXPECT_EQ(stuck->FailedRecordCount(StatPriority::kHigh), 25u);
    ASSERT_TRUE(avbase::util::RemoveFile(blocked.File(".retry_record")));
    stuck->ForceSaveFailRecord(true);
    EXPECT_EQ(stuck->FailedRecordCount(StatPriority::kHigh), 0u);
    size_t saved = 0;
    const std::string high = blocked.path() + "/.retry_record/Nerbo/high/";
    for (const auto& name : avbase::util::ListDirectory(high, avbase::util::kListFiles)) {
        saved += LoadFailRecordVec(high + name).size();
    }
    EXPECT_EQ(saved, 25u);
}

TEST_F(RetryStrategyTest, UnwritableRawBufferWaitsInMemoryUntilItCanBeWritten) {
    testkit::TempDir blocked("stat_retry_raw");
    ASSERT_TRUE(testkit::WriteFileText(blocked.File(".retry_record"), "x"));
    auto retry = MakeRetry(blocked.path());
    const std::string bytes = "compressed-bytes";
    // 300 stands for the size before compression and 16 is the length of the bytes; both end up in
    // the file name, where LoadFailRawBuffer checks them. Nothing is decoded on the way in, so
    // plain text will do here.
    retry->OnLogUploadFail(StatPriority::kHigh, 300, bytes.size(),
                           reinterpret_cast<const unsigned char*>(bytes.data()));
    Drain();
    EXPECT_EQ(retry->PendingRawCount(), 1u);
    ASSERT_TRUE(avbase::util::RemoveFile(blocked.File(".retry_record")));
    retry->ForceSaveFailRecord(true);
    EXPECT_EQ(retry->PendingRawCount(), 0u);
    const std::string high = blocked.path() + "/.retry_record/Nerbo/high/";
    auto names = avbase::util::ListDirectory(high, avbase::util::kListFiles);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(HasSuffix(names[0], "_300_16_.raw")) << names[0];
    EXPECT_EQ(testkit::ReadFileText(high + names[0]), bytes);
}

TEST_F(RetryStrategyTest, MemoryIsBoundedWhenFilesCannotBeWritten) {
    testkit::TempDir blocked("stat_retry_cap");
    ASSERT_TRUE(testkit::WriteFileText(blocked.File(".retry_record"), "x"));
    auto retry = MakeRetry(blocked.path());
    const size_t cap = RetryStatStrategy::kMemoryCapBatches * config_.maxBufferCount;
    // Sends 150 records in all. What fits under the cap stays and the rest is counted as dropped,
    // so the sums below need a cap of at most 150, that is kMemoryCapBatches of at most 15.
    for (int i = 0; i < 15; ++i) retry->OnLogUploadFail(StatPriority::kLow, Records(10, i * 10));
    Drain();
    EXPECT_EQ(retry->FailedRecordCount(StatPriority::kLow), cap);
    EXPECT_EQ(retry->DroppedRecordCount(), 150 - cap);
}

// With the executor blocked and the folder writable, a sender that would push memory past the cap
// has to write files itself. The test then checks that each record is in the files exactly once,
// so neither a loss nor a double write passes.
TEST_F(RetryStrategyTest, BurstBeyondTheMemoryCapGoesToFilesAndKeepsEveryRecord) {
    config_.saveTimeBudgetMs = 0;  // every budgeted save stops after its first file
    auto retry = MakeRetry(dir_.path());
    // The executor is held, so no posted save helps: the senders must write the excess.
    testkit::Gate release;
    // The task refers to release on the stack, so the gate must be opened before the test ends;
    // Drain would also wait behind it until then.
    ASSERT_NE(
        executor_.post([&release] { release.Wait(); }, avbase::async_task::TaskTag("hold", "test")),
        nullptr);
    constexpr size_t kThreads = 4;
    constexpr size_t kBatches = 60;
    // Mostly single batches, now and then a whole cache at once (a spill or a leaving flush).
    std::atomic<size_t> next{0};
    std::vector<std::thread> senders;
    for (size_t t = 0; t < kThreads; ++t) {
        senders.emplace_back([&retry, &next] {
            for (size_t b = 0; b < kBatches; ++b) {
                // Each thread sends 45 batches of 10 and 15 of 150, which is 2700 records, or
                // 10800 from all four. fetch_add reserves a range of numbers per batch, so no two
                // threads use the same one.
                const size_t n = b % 4 == 3 ? 150 : 10;
                retry->OnLogUploadFail(StatPriority::kLow, Records(n, next.fetch_add(n)));
            }
        });
    }
    for (auto& sender : senders) sender.join();
    const size_t total = next.load();
    const size_t cap = RetryStatStrategy::kMemoryCapBatches * config_.maxBufferCount;
    // Checked while the executor is still blocked, so the bound was kept by the senders alone.
    EXPECT_LE(retry->FailedRecordCount(StatPriority::kLow), cap);
    release.Open();
    Drain();
    // A forced save ignores the zero time budget and writes the rest in one call.
    retry->ForceSaveFailRecord(true);
    EXPECT_EQ(retry->DroppedRecordCount(), 0u);
    std::vector<int> seen(total + 1, 0);
    for (const auto& name : Files(StatPriority::kLow)) {
        for (const auto& record : LoadFailRecordVec(Folder(StatPriority::kLow) + name)) {
            const size_t seq = std::stoul(record.params.at("stat_log_seq"));
            ASSERT_TRUE(seq >= 1 && seq <= total) << seq;
            ++seen[seq];
        }
    }
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), static_cast<long>(total));
}

TEST_F(RetryStrategyTest, RetryFilesStayUnderTheFolderCapOldestFirst) {
    // One batch of ten records with seven-digit sequence numbers gives files of one size.
    auto probe = MakeRetry(dir_.path());
    // Numbers 1000001 to 1000080 all have seven digits, so each file of ten has the same length,
    // and string order is number order further down.
    probe->OnLogUploadFail(StatPriority::kHigh, Records(10, 1000000));
    probe->ForceSaveFailRecord(true);
    ASSERT_EQ(Files(StatPriority::kHigh).size(), 1u);
    const uint64_t fileBytes =
        avbase::util::GetFileSize(Folder(StatPriority::kHigh) + Files(StatPriority::kHigh)[0]);
    ASSERT_GT(fileBytes, 0u);
    probe.reset();

    testkit::TempDir capped("stat_retry_folder_cap");
    // Room for three and a half files: with files of 400 bytes the cap is 1400, three take 1200
    // and a fourth would need 1600. Eight written files thus leave three and evict five.
    config_.retryFolderMaxBytes = 3 * fileBytes + fileBytes / 2;
    auto retry = MakeRetry(capped.path());
    const std::string low = capped.path() + "/.retry_record/Nerbo/low/";
    const std::string high = capped.path() + "/.retry_record/Nerbo/high/";
    for (size_t b = 0; b < 8; ++b) {
        // Alternating priorities show that low and high share one cap and that the oldest file
        // goes first whichever folder it is in.
        retry->OnLogUploadFail(b % 2 ? StatPriority::kHigh : StatPriority::kLow,
                               Records(10, 1000000 + b * 10));
        retry->ForceSaveFailRecord(true);
    }
    // Records lost with an evicted file do not count as dropped; the two counters are separate.
    EXPECT_EQ(retry->DroppedRecordCount(), 0u);
    EXPECT_EQ(retry->EvictedFileCount(), 5u);
    std::vector<std::string> seqs;
    uint64_t bytes = 0;
    for (const std::string& folder : {low, high}) {
        for (const auto& name : avbase::util::ListDirectory(folder, avbase::util::kListFiles)) {
            bytes += avbase::util::GetFileSize(folder + name);
            for (const auto& record : LoadFailRecordVec(folder + name)) {
                seqs.push_back(record.params.at("stat_log_seq"));
            }
        }
    }
    EXPECT_LE(bytes, config_.retryFolderMaxBytes);
    std::sort(seqs.begin(), seqs.end());
    ASSERT_EQ(seqs.size(), 30u);  // the newest three batches
    EXPECT_EQ(seqs.front(), "1000051");
    EXPECT_EQ(seqs.back(), "1000080");

    // A file that could never fit is refused like an unwritable one: kept in memory up to the cap.
    config_.retryFolderMaxBytes = fileBytes / 2;
    testkit::TempDir tiny("stat_retry_folder_tiny");
    auto refused = MakeRetry(tiny.path());
    refused->OnLogUploadFail(StatPriority::kLow, Records(10, 1000000));
    refused->ForceSaveFailRecord(true);
    EXPECT_EQ(refused->FailedRecordCount(StatPriority::kLow), 10u);
    EXPECT_EQ(refused->EvictedFileCount(), 0u);
}

TEST_F(RetryStrategyTest, ResendWithNothingFiledTellsTheListenerFromRetry) {
    auto retry = MakeRetry(dir_.path());
    // An empty folder counts as a finished resend, so the listener hears fromRetry with the number
    // passed in.
    retry->ReSendData(false, StatPriority::kHigh, 42);
    Drain();
    // The priority is kept along with the number: this call passes kLow, yet the listener hears
    // kHigh and 42 again.
    retry->ReSendData(true, StatPriority::kLow, 0);  // sequence 0 keeps the last one
    Drain();
    EXPECT_EQ(listener_.Calls(), (std::vector<Call>{{StatPriority::kHigh, 42, true},
                                                    {StatPriority::kHigh, 42, true}}));
    // No cache folder: no file work at all.
    auto none = MakeRetry("");
    EXPECT_EQ(none->RetryFolder(StatPriority::kLow), "");
    EXPECT_EQ(none->MakeRetryFilePath(StatPriority::kLow, 1, 1, true), "");
    none->OnLogUploadFail(StatPriority::kLow, Records(11));
    none->OnLogUploadFail(StatPriority::kLow, 10, 5,
                          reinterpret_cast<const unsigned char*>("abcde"));
    Drain();
    EXPECT_EQ(none->FailedRecordCount(StatPriority::kLow), 11u);
    EXPECT_FALSE(avbase::util::PathExists(dir_.path() + "/.retry_record/Nerbo/low"));
}

TEST_F(RetryStrategyTest, ExpiredFilesGoUnreadableOnesAreSetAsideRefusedResendIsIdle) {
    const std::string low = Folder(StatPriority::kLow);
    ASSERT_TRUE(avbase::util::MakeDirs(low));
    const int64_t now = avbase::util::CurrentTimeMillis(0);
    const std::string young = std::to_string(now - 1000);
    const std::string newest = std::to_string(now);
    // Names carry milliseconds, so 1000 is one second after the epoch and long expired, and a name
    // without a time counts as 0 and expires too.
    ASSERT_TRUE(testkit::WriteFileText(low + "1000_0_.rec", "a=1"));       // ancient
    ASSERT_TRUE(testkit::WriteFileText(low + "nounderscore.rec", "a=1"));  // time 0
    ASSERT_TRUE(testkit::WriteFileText(low + young + "_1_.rec", "a=2"));
    // The file has the five bytes its name claims, so the size check passes and decoding is what
    // fails.
    ASSERT_TRUE(testkit::WriteFileText(low + newest + "_2_10_5_.raw", "abcde"));  // not LZ4
    ASSERT_TRUE(testkit::WriteFileText(low + newest + "_3_.rec", "no fields"));   // no record
    auto retry = MakeRetry(dir_.path());
    // One call works through the folder: it deletes the expired files, sets aside the two it
    // cannot read and hands over the young one, whose upload is refused.
    retry->ReSendData(false, StatPriority::kLow, 9);
    Drain();
    auto names = Files(StatPriority::kLow);
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = {young + "_1_.rec", newest + "_2_10_5_.raw.bad",
                                     newest + "_3_.rec.bad"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    // The readable file was handed over, refused (no credentials), and left for later.
    EXPECT_EQ(retry->ResendState(), RetryStatStrategy::kResendIdle);
    EXPECT_EQ(testkit::ReadFileText(low + young + "_1_.rec"), "a=2");
    EXPECT_TRUE(listener_.Calls().empty());  // files are still waiting
    retry->ReSendData(false, StatPriority::kLow, 10);
    Drain();
    EXPECT_EQ(retry->ResendState(), RetryStatStrategy::kResendIdle);
}

TEST_F(RetryStrategyTest, RecordFileLargerThanOneBatchIsCutBeforeItIsResent) {
    config_.maxCacheBytes = 10000;  // batches of at most 10000 record bytes
    const std::string low = Folder(StatPriority::kLow);
    ASSERT_TRUE(avbase::util::MakeDirs(low));
    const std::string name = std::to_string(avbase::util::CurrentTimeMillis(0) - 5000) + "_0_.rec";
    std::vector<StatRecord> records(3);
    for (size_t i = 0; i < 3; ++i) {
        // Each record is 6003 bytes (two key letters, one digit, 6000 characters). Two make 12006,
        // more than the 10000 a batch may hold, so the file is cut after one record.
        records[i].params = {{"n", std::to_string(i)}, {"v", std::string(6000, 'a' + i)}};
    }
    std::ostringstream text;
    WriteStatRecords(text, records, false);
    ASSERT_TRUE(testkit::WriteFileText(low + name, text.str()));
    auto retry = MakeRetry(dir_.path());
    retry->ReSendData(false, StatPriority::kLow, 1);
    Drain();
    auto names = Files(StatPriority::kLow);
    ASSERT_EQ(names.size(), 2u);
    // The head keeps the old name, and the tail gets a new one that sorts after it. The tail of
    // 12006 bytes is left whole at this point, although it is over the limit too.
    EXPECT_EQ(names[0], name);
    auto head = LoadFailRecordVec(low + names[0]);
    auto tail = LoadFailRecordVec(low + names[1]);
    ASSERT_EQ(head.size(), 1u);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(head[0].params, records[0].params);
    EXPECT_EQ(tail[0].params, records[1].params);
    EXPECT_EQ(tail[1].params, records[2].params);
}

TEST_F(RetryStrategyTest, DestructionSavesRecordsInMemory) {
    auto retry = MakeRetry(dir_.path());
    retry->OnLogUploadFail(StatPriority::kHigh, Records(5));
    // Five records are below a batch and are not filed by themselves; the destructor writes them
    // before reset returns, so no Drain is needed.
    retry.reset();
    auto names = Files(StatPriority::kHigh);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(LoadFailRecordVec(Folder(StatPriority::kHigh) + names[0]).size(), 5u);
}

// Adds a flush strategy to the retry fixture. It has no token manager either, so the batches it
// takes from its cache are refused at once.
class FlushStrategyTest : public RetryStrategyTest {
  protected:
    std::shared_ptr<StatStrategy> MakeFlush(const StatStrategyConfig& config) {
        auto flush = StatStrategy::Create(manager_, nullptr, config, nullptr, 7);
        flush->SetTaskExecutor(executor_);
        flush->SetUploadListener(listener_.Get());
        return flush;
    }
};

TEST_F(FlushStrategyTest, RefusedBatchGoesBackToTheCacheAndFullOnesToTheRetrySide) {
    StatStrategyConfig config;
    // Thirty records make a flush due, forty make a full batch. The gap between them lets a
    // refused batch be either partial or full.
    config.maxCacheCount = 30;
    config.maxBufferCount = 40;
    config.flushIntervalMs = 600000;
    config.maxCacheBytes = 1 << 20;
    auto retry = MakeRetry(dir_.path());
    auto flush = MakeFlush(config);
    flush->SetRetryStatStrategy(retry);
    for (int i = 0; i < 29; ++i) flush->AddStatRecord({{"k", std::to_string(i)}}, i);
    EXPECT_EQ(flush->CachedRecordCount(), 29u);
    const uint32_t bytes = flush->CachedBytes();
    EXPECT_EQ(bytes, 29u + 10u + 19u * 2u);  // "k" plus one or two digits each
    EXPECT_NE(flush->FirstRecordTime(), 0u);
    // The batch of 30 is below 40, so it goes back into the cache instead of to the retry side. k
    // and 29 add 3 bytes: 77 become 80.
    flush->AddStatRecord({{"k", "29"}}, 29);  // the 30th is due at once, and refused
    EXPECT_EQ(flush->CachedRecordCount(), 30u);
    EXPECT_EQ(flush->CachedBytes(), bytes + 3u);
    EXPECT_EQ(flush->FirstRecordTime(), 0u);  // nothing stayed behind the batch
    EXPECT_FALSE(flush->IsFlushing());
    EXPECT_EQ(retry->FailedRecordCount(StatPriority::kLow), 0u);

    // A forced flush of a full cache hands a full batch to the retry side (memory or files).
    auto held = [&] {
        // Drains first, so no record is on its way between memory and a file while being counted.
        Drain();
        size_t n = retry->FailedRecordCount(StatPriority::kLow);
        for (const auto& name : Files(StatPriority::kLow)) {
            n += LoadFailRecordVec(Folder(StatPriority::kLow) + name).size();
        }
        return n;
    };
    // The last argument keeps these from starting a flush, so the cache grows to 45 records; a
    // batch of 40 leaves and 5 stay.
    for (int i = 30; i < 45; ++i) {
        flush->AddStatRecordToCache(StatRecord{{{"k", "x"}}, 0, 0}, i, false);
    }
    flush->TryFlush(false, true);
    EXPECT_EQ(held(), 40u);
    EXPECT_EQ(flush->CachedRecordCount(), 5u);

    // Leaving hands the rest over too.
    flush.reset();
    EXPECT_EQ(held(), 45u);
}

TEST_F(FlushStrategyTest, LargeRecordsSpillByBytesWhenUploadsAreRefused) {
    StatStrategyConfig config;
    config.maxCacheCount = 30;
    config.maxBufferCount = 40;
    config.maxCacheBytes = 10000;  // packages of 40000 bytes, batches of 20000
    config.flushIntervalMs = 600000;
    auto retry = MakeRetry(dir_.path());
    auto flush = MakeFlush(config);
    flush->SetRetryStatStrategy(retry);
    for (int i = 0; i < 100; ++i) {
        // Each record is over maxCacheBytes on its own, so bytes, not the count of 30, decide when
        // batches leave.
        flush->AddStatRecord({{"n", std::to_string(i)}, {"v", std::string(15000, 'x')}}, i);
    }
    EXPECT_LE(flush->CachedBytes(), 2u * StatStrategy::kCacheCapBatches * 20000u + 15000u);
    Drain();
    size_t held = flush->CachedRecordCount() + retry->FailedRecordCount(StatPriority::kLow);
    for (const auto& name : Files(StatPriority::kLow)) {
        held += LoadFailRecordVec(Folder(StatPriority::kLow) + name).size();
    }
    EXPECT_EQ(held, 100u);
}

TEST_F(FlushStrategyTest, EmptyForcedFlushLeavesNoBatchInFlight) {
    auto flush = MakeFlush(StatStrategyConfig{});
    flush->SetRetryStatStrategy(MakeRetry(dir_.path()));
    // An empty batch gets no send result, so a flag set for it would have nothing to clear it.
    flush->TryFlush(false, true);
    EXPECT_FALSE(flush->IsFlushing());
}

TEST_F(FlushStrategyTest, SendResultsReachOnlyTheLivingStrategyOfTheirId) {
    auto first = MakeFlush(StatStrategyConfig{});
    first->SetRetryStatStrategy(MakeRetry(dir_.path()));
    // The callback gets an id as its user parameter instead of a pointer, so a late result for a
    // strategy that is gone finds nothing in the registry and is ignored.
    const uint64_t old_id = first->id();
    first.reset();
    auto second = MakeFlush(StatStrategyConfig{});
    // The test keeps no reference to this temporary, so the retry call expected at the end relies
    // on the flush strategy keeping it alive.
    second->SetRetryStatStrategy(MakeRetry(dir_.path()));
    EXPECT_NE(second->id(), old_id);
    StatStrategy::OnLogSendDone("nerbo", 0, 10, 5, "id", nullptr, nullptr,
                                StrategyRegistry::ToUserParam(old_id));
    Drain();
    EXPECT_TRUE(listener_.Calls().empty());
    StatStrategy::OnLogSendDone("nerbo", 0, 10, 5, "id", nullptr, nullptr,
                                StrategyRegistry::ToUserParam(second->id()));
    Drain();
    // The flush strategy's delivery, then the retry side's "nothing left".
    EXPECT_EQ(listener_.Calls(),
              (std::vector<Call>{{StatPriority::kLow, 0, false}, {StatPriority::kLow, 0, true}}));
}

// Holds the strategy's lock from the test, as a flush or a send result does on another thread.
class LockHolder : public StatStrategy {
  public:
    using StatStrategy::Lock;
    static std::shared_ptr<LockHolder> Make(const StatManagerConfig& manager,
                                            const StatStrategyConfig& config) {
        // StatStrategy::Create would build the base type, so this subclass makes itself and must
        // run Setup before anyone uses it.
        auto strategy = std::make_shared<LockHolder>(manager, config);
        strategy->Setup();
        return strategy;
    }
    LockHolder(const StatManagerConfig& manager, const StatStrategyConfig& config)
        : StatStrategy(PassKey{}, manager, nullptr, config, nullptr, 7) {}
};

TEST_F(FlushStrategyTest, SendersDoNotWaitForTheLockAndTheHolderTakesTheirRecordsIn) {
    StatStrategyConfig config;
    config.maxCacheCount = 30;
    config.maxBufferCount = 40;
    config.flushIntervalMs = 600000;
    auto strategy = LockHolder::Make(manager_, config);
    auto retry = MakeRetry(dir_.path());
    strategy->SetRetryStatStrategy(retry);
    std::mutex gate;
    // Two locks are at work: the holder thread takes the strategy's lock and then waits for gate,
    // which the test keeps closed until the sender has had its chance.
    std::unique_lock<std::mutex> closed(gate);
    std::atomic<bool> held{false};
    std::thread holder([&] {
        LockHolder::Lock lock(*strategy);
        held = true;
        std::lock_guard<std::mutex> wait(gate);
    });
    ASSERT_TRUE(testkit::WaitUntil([&] { return held.load(); }));
    auto sending = std::async(std::launch::async, [&] {
        for (int i = 0; i < 45; ++i) strategy->AddStatRecord({{"k", std::to_string(i)}}, i);
    });
    // Must be read before the gate opens, since afterwards a sender that had waited for the lock
    // would finish too.
    const bool returned = sending.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    closed.unlock();
    holder.join();
    sending.wait();
    EXPECT_TRUE(returned);  // the sender never waited for the holder
    // Taken in by the holder as it let go, flushed as if sent one by one: no uploader is ready,
    // so full batches went to the retry side and the rest stayed cached.
    Drain();
    size_t kept = strategy->CachedRecordCount() + retry->FailedRecordCount(StatPriority::kLow);
    for (const auto& name : Files(StatPriority::kLow)) {
        kept += LoadFailRecordVec(Folder(StatPriority::kLow) + name).size();
    }
    EXPECT_EQ(strategy->CachedRecordCount(), 5u);
    EXPECT_EQ(kept, 45u);
}

TEST_F(FlushStrategyTest, TeardownSavesEverythingWhateverTheSaveTimeBudget) {
    config_.saveTimeBudgetMs = 0;  // every other save stops after its first file
    auto filed = [&] {
        size_t n = 0;
        for (const auto& name : Files(StatPriority::kLow)) {
            n += LoadFailRecordVec(Folder(StatPriority::kLow) + name).size();
        }
        return n;
    };
    auto retry = MakeRetry(dir_.path());
    // More than one batch, so a save is posted, but the zero budget ends it after one file of ten,
    // leaving 15.
    retry->OnLogUploadFail(StatPriority::kLow, Records(25));
    Drain();
    EXPECT_EQ(filed(), 10u);
    EXPECT_EQ(retry->FailedRecordCount(StatPriority::kLow), 15u);
    auto flush = MakeFlush(StatStrategyConfig{});
    flush->SetRetryStatStrategy(retry);
    // Stays below the default limits, so these 20 remain cached until the reset. Then 10 filed, 15
    // held and 20 cached make 45.
    for (int i = 25; i < 45; ++i) flush->AddStatRecord({{"stat_log_seq", std::to_string(i)}}, i);
    ASSERT_EQ(flush->CachedRecordCount(), 20u);
    // Leaving, the flush strategy writes its cache and all the retry side still held.
    flush.reset();
    EXPECT_EQ(retry->FailedRecordCount(StatPriority::kLow), 0u);
    EXPECT_EQ(filed(), 45u);
    // The retry side's own last save writes all too.
    retry->OnLogUploadFail(StatPriority::kLow, Records(25, 45));
    Drain();
    retry.reset();
    EXPECT_EQ(filed(), 70u);
}

// A flush strategy whose state lock the test holds, as a long flush or file write would.
class HeldFlushStrategy : public StatStrategy {
  public:
    using StatStrategy::StatStrategy;
    static std::shared_ptr<HeldFlushStrategy> Create(const StatManagerConfig& manager,
                                                     const StatStrategyConfig& config) {
        auto strategy =
            std::make_shared<HeldFlushStrategy>(PassKey{}, manager, nullptr, config, nullptr, 7);
        strategy->Setup();
        return strategy;
    }
    // Keeps the lock across calls, which a scoped lock cannot do; the annotations are for Clang's
    // thread safety analysis. LetGo unlocks the mutex itself, so the test calls Flush afterwards
    // to have the queue taken in.
    void Hold() ACQUIRE(mutex_) { mutex_.lock(); }
    void LetGo() RELEASE(mutex_) { mutex_.unlock(); }
};

TEST_F(FlushStrategyTest, BurstWhileTheLockIsHeldIsBoundedAndKeepsEveryRecord) {
    auto retry = MakeRetry(dir_.path());
    StatStrategyConfig config;
    config.flushIntervalMs = 600000;
    auto flush = HeldFlushStrategy::Create(manager_, config);
    flush->SetTaskExecutor(executor_);
    flush->SetRetryStatStrategy(retry);
    constexpr size_t kThreads = 4;
    constexpr size_t kPerThread = 2000;
    // Taken before the threads start, so none of the 8000 records can enter the cache while they
    // send; they go to the queue or to the retry side.
    flush->Hold();
    std::vector<std::thread> senders;
    for (size_t t = 0; t < kThreads; ++t) {
        senders.emplace_back([&flush, t] {
            for (size_t i = 0; i < kPerThread; ++i) {
                const uint64_t seq = t * kPerThread + i + 1;
                flush->AddStatRecord({{"stat_log_seq", std::to_string(seq)}}, seq);
            }
        });
    }
    for (auto& sender : senders) sender.join();
    // The queue stayed bounded although no record could be taken in: the excess went to the
    // retry side.
    const size_t queueCap = StatStrategy::kQueueCapBatches * config.maxBufferCount;
    // Senders may check the length at the same moment and each add one more, hence the allowance
    // of one record per thread.
    EXPECT_LE(flush->QueuedRecordCount(), queueCap + kThreads);
    flush->LetGo();
    flush->Flush(true);
    EXPECT_EQ(flush->QueuedRecordCount(), 0u);
    // The order matters: the flush strategy hands its cache to the retry side, posted saves
    // finish, and the last save files what is left.
    flush.reset();
    Drain();
    retry->ForceSaveFailRecord(true);
    EXPECT_EQ(retry->DroppedRecordCount(), 0u);
    std::vector<int> seen(kThreads * kPerThread + 1, 0);
    for (const auto& name : Files(StatPriority::kLow)) {
        for (const auto& record : LoadFailRecordVec(Folder(StatPriority::kLow) + name)) {
            const size_t seq = std::stoul(record.params.at("stat_log_seq"));
            ASSERT_TRUE(seq >= 1 && seq < seen.size()) << seq;
            ++seen[seq];
        }
    }
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), static_cast<long>(seen.size() - 1));
}

TEST_F(FlushStrategyTest, OversizedRecordIsDroppedAndCounted) {
    auto retry = MakeRetry(dir_.path());
    auto flush = MakeFlush(StatStrategyConfig{});
    flush->SetRetryStatStrategy(retry);
    // The key adds one byte to a value of exactly the limit, so the record is one byte too large.
    flush->AddStatRecord({{"v", std::string(StatStrategy::kMaxRecordBytes, 'x')}}, 1);
    flush->AddStatRecord({{"k", "small"}}, 2);
    EXPECT_EQ(flush->OversizedRecordCount(), 1u);
    EXPECT_EQ(flush->CachedRecordCount(), 1u);
    EXPECT_EQ(flush->CachedBytes(), 6u);
    flush.reset();
    Drain();
    // The one record left is either in memory or alone in a file, so adding a count of records to
    // a count of files still gives 1.
    EXPECT_EQ(retry->FailedRecordCount(StatPriority::kLow) + Files(StatPriority::kLow).size(), 1u);
}

}  // namespace
}  // namespace umb_stat
