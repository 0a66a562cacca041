// The flush strategy against the local log server: due and delayed flushes, the delivery listener,
// dropped batches back into the cache and then to the retry side, log tags and NTP offset, and a
// burst while a batch hangs in flight that spills to the retry side instead of growing the cache,
// and unthrottled senders against a good server that lose nothing and never hold a flush back.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <rapidjson/document.h>

#include "engine/base/FileUtils.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/async/TaskLooper.h"
#include "telemetry/stat/RetryFile.h"
#include "telemetry/stat/RetryStatStrategy.h"
#include "telemetry/stat/StatStrategy.h"
#include "telemetry/stat/StsTokenManager.h"
#include "telemetry/tests/support/TelemetryTestServer.h"
#include "testing/TestKit.h"

namespace umb_stat {
namespace {

using Call = std::tuple<StatPriority, uint64_t, bool>;
constexpr char kKeyId[] = "AKIDflush";
constexpr char kSecret[] = "flush-secret";

// A flush strategy whose state lock the test can hold and let go of without taking in what senders
// queued meanwhile, as a holder does whose take-in loses the lock to a flushing thread.
class HeldStrategy : public StatStrategy {
  public:
    using StatStrategy::StatStrategy;
    static std::shared_ptr<HeldStrategy> Create(const StatManagerConfig& manager,
                                                std::shared_ptr<StsTokenManager> tokens,
                                                const StatStrategyConfig& config, uint32_t id) {
        auto strategy = std::make_shared<HeldStrategy>(PassKey{}, manager, std::move(tokens),
                                                       config, nullptr, id);
        strategy->Setup();
        return strategy;
    }
    void Hold() ACQUIRE(mutex_) { mutex_.lock(); }
    void LetGoWithoutTakingIn() RELEASE(mutex_) { mutex_.unlock(); }
};

// A flush strategy that opens `gone` once its destructor has finished, on whichever thread let go
// of the last reference (a delayed flush or the uploader's ready callback holds one for a moment).
class WatchedStrategy : public StatStrategy {
  public:
    using StatStrategy::StatStrategy;
    static std::shared_ptr<StatStrategy> Create(const StatManagerConfig& manager,
                                                std::shared_ptr<StsTokenManager> tokens,
                                                const StatStrategyConfig& config, uint32_t id,
                                                std::shared_ptr<testkit::Gate> gone) {
        std::shared_ptr<WatchedStrategy> strategy(
            new WatchedStrategy(PassKey{}, manager, std::move(tokens), config, nullptr, id),
            [gone](WatchedStrategy* s) {
                delete s;
                gone->Open();
            });
        strategy->Setup();
        return strategy;
    }
};

// The sequence numbers of every record the server took, read on from where the last update ended
// in its request journal (whole lines only): after a burst the listing over the control port is
// too large to fetch.
class ArrivedRecords {
  public:
    explicit ArrivedRecords(std::string journal) : journal_(std::move(journal)) {}

    // The records of the requests journaled since the last call; returns how many records in all.
    size_t Update() {
        std::ifstream in(journal_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string line;
        while (std::getline(in, line) && !in.eof()) {
            offset_ += line.size() + 1;
            rapidjson::Document request;
            request.Parse(line.c_str());
            if (request.HasParseError() || !request.HasMember("group") ||
                !request["group"].IsObject()) {
                continue;
            }
            for (const auto& log : request["group"]["logs"].GetArray()) {
                for (const auto& pair : log["contents"].GetArray()) {
                    if (std::string_view(pair[0].GetString()) != "stat_log_seq") continue;
                    ++copies_[std::strtoull(pair[1].GetString(), nullptr, 10)];
                    ++total_;
                }
            }
        }
        return total_;
    }
    // Copies that arrived of each sequence number.
    const std::map<uint64_t, int>& copies() const { return copies_; }

  private:
    const std::string journal_;
    uint64_t offset_ = 0;
    size_t total_ = 0;
    std::map<uint64_t, int> copies_;
};

class FlushServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        server_.InstallTls();
        ASSERT_TRUE(server_.AddKey(kKeyId, kSecret));
        executor_ = avbase::async_task::CreateTaskLooper("BaseStat", 1, 0);
        manager_.businessType = "Nerbo";
        manager_.grxEndPoint = "https://" + server_.LogEndpoint();
        manager_.grxProject = "p";
        manager_.grxLogStore = "nerbo";
        config_.maxCacheCount = 60;
        config_.maxBufferCount = 120;
        config_.maxCacheBytes = 1 << 20;
        config_.flushIntervalMs = 1000;
    }
    void TearDown() override {
        held_.reset();
        flush_.reset();
        retry_.reset();
        executor_.cancel("BaseStat-Flush-5", 5000);
    }

    enum class Kind { kPlain, kHeld, kWatched };
    void Start(Kind kind = Kind::kPlain) {
        tokens_ = CreateStsTokenManager(false, "Nerbo", "client", dir_.path());
        tokens_->SetEnableStsTokenApi(false);
        if (with_token_) {
            tokens_->PresetStsTokenData(
                kKeyId, kSecret, "security-token",
                static_cast<uint64_t>(avbase::util::CurrentTimeSeconds(0)) + 3600);
        }
        StatStrategyConfig retry_config = config_;
        retry_config.flushIntervalMs = 30000;
        retry_ =
            RetryStatStrategy::Create(manager_, tokens_, retry_config, nullptr, dir_.path(), 5);
        if (kind == Kind::kHeld) {
            held_ = HeldStrategy::Create(manager_, tokens_, config_, 5);
            flush_ = held_;
        } else if (kind == Kind::kWatched) {
            flush_ = WatchedStrategy::Create(manager_, tokens_, config_, 5, flush_gone_);
        } else {
            flush_ = StatStrategy::Create(manager_, tokens_, config_, nullptr, 5);
        }
        flush_->SetRetryStatStrategy(retry_);
        for (StatStrategy* s : {static_cast<StatStrategy*>(retry_.get()), flush_.get()}) {
            s->SetTaskExecutor(executor_);
            s->SetUploadListener([this](StatPriority p, uint64_t seq, bool fromRetry) {
                std::lock_guard<std::mutex> lock(mutex_);
                calls_.emplace_back(p, seq, fromRetry);
            });
        }
    }
    void Add(uint64_t seq) {
        flush_->AddStatRecord({{"stat_log_seq", std::to_string(seq)}, {"v", "x"}}, seq);
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    size_t LogCount(const rapidjson::Value& request) {
        return request.HasMember("group") && request["group"].IsObject()
                   ? request["group"]["logs"].Size()
                   : 0;
    }
    size_t FiledRecords() {
        const std::string low = dir_.path() + "/.retry_record/Nerbo/low/";
        size_t n = 0;
        for (const auto& name : avbase::util::ListDirectory(low, avbase::util::kListFiles)) {
            n += LoadFailRecordVec(low + name).size();
        }
        return n;
    }
    void Drain() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        ASSERT_NE(
            executor_.post([done] { *done = true; }, avbase::async_task::TaskTag("drain", "test")),
            nullptr);
        ASSERT_TRUE(testkit::WaitUntil([&] { return done->load(); }));
    }

    zanfo_test::TelemetryTestServer server_;
    testkit::TempDir dir_{"stat_flush_server"};
    avbase::async_task::TaskLooperHandle executor_;
    StatManagerConfig manager_;
    StatStrategyConfig config_;
    std::shared_ptr<StsTokenManager> tokens_;
    bool with_token_ = true;  // false: no token comes, so the uploader refuses every batch
    std::shared_ptr<RetryStatStrategy> retry_;
    std::shared_ptr<StatStrategy> flush_;
    std::shared_ptr<HeldStrategy> held_;
    std::shared_ptr<testkit::Gate> flush_gone_ = std::make_shared<testkit::Gate>();
    std::mutex mutex_;
    std::vector<Call> calls_;
};

TEST_F(FlushServerTest, CountAndAgeFlushesReachTheServerAndTheListener) {
    config_.flushIntervalMs = 1500;
    Start();
    flush_->SetGrxTags({{"pub", "tag-value"}});
    flush_->SetNtpTimeOffset(100);
    for (uint64_t seq = 1; seq <= 60; ++seq) Add(seq);  // the 60th is due at once
    ASSERT_TRUE(server_.WaitForCount("log", 1));
    ASSERT_TRUE(testkit::WaitUntil([&] { return Calls().size() >= 2; }));
    EXPECT_EQ(Calls(),
              (std::vector<Call>{{StatPriority::kLow, 60, false}, {StatPriority::kLow, 60, true}}));
    for (uint64_t seq = 61; seq <= 65; ++seq) Add(seq);  // due by age
    ASSERT_TRUE(server_.WaitForCount("log", 2));
    ASSERT_TRUE(testkit::WaitUntil([&] { return Calls().size() >= 4; }));
    EXPECT_EQ(Calls()[2], (Call{StatPriority::kLow, 65, false}));

    rapidjson::Document logs = server_.Requests("log");
    ASSERT_EQ(logs.Size(), 2u);
    EXPECT_EQ(LogCount(logs[0]), 60u);
    EXPECT_EQ(LogCount(logs[1]), 5u);
    // The age rule waited for the interval after the first of the five.
    EXPECT_GE(logs[1]["time"].GetDouble() - logs[0]["time"].GetDouble(), 1.4);
    for (const auto& request : logs.GetArray()) {
        EXPECT_EQ(request["answer"]["status"].GetInt(), 200);
        bool tagged = false;
        for (const auto& tag : request["group"]["tags"].GetArray()) {
            tagged = tagged || std::string(tag[0].GetString()) == "pub";
        }
        EXPECT_TRUE(tagged);
        const double shift =
            request["group"]["logs"][0]["time"].GetDouble() - request["time"].GetDouble();
        EXPECT_NEAR(shift, 100, 5);
    }
}

TEST_F(FlushServerTest, ForcedFlushCarriesRecordsQueuedWhileAnotherThreadHeldTheLock) {
    config_.flushIntervalMs = 600000;
    Start(Kind::kHeld);
    held_->Hold();
    std::thread sender([this] {
        for (uint64_t seq = 1; seq <= 3; ++seq) Add(seq);  // the lock is taken: all are queued
    });
    sender.join();
    held_->LetGoWithoutTakingIn();
    // The flush after the sends must not leave them to the delayed flush ten minutes on.
    flush_->TryFlush(false, true);
    ASSERT_TRUE(server_.WaitForCount("log", 1));
    rapidjson::Document logs = server_.Requests("log");
    ASSERT_EQ(logs.Size(), 1u);
    EXPECT_EQ(LogCount(logs[0]), 3u);
    ASSERT_TRUE(testkit::WaitUntil([&] { return Calls().size() >= 2; }));
    EXPECT_EQ(Calls(),
              (std::vector<Call>{{StatPriority::kLow, 3, false}, {StatPriority::kLow, 3, true}}));
    EXPECT_EQ(flush_->CachedRecordCount(), 0u);
}

TEST_F(FlushServerTest, DroppedSmallBatchGoesBackToTheCacheThenToTheRetrySide) {
    config_.maxMemoryRetryCount = 1;
    ASSERT_TRUE(server_.Control(R"({"log": [{"status": 500}, {"status": 500}, {"status": 500},
                                           {"status": 500}, {"status": 500}, {"status": 500}]})"));
    Start();
    for (uint64_t seq = 1; seq <= 5; ++seq) Add(seq);
    flush_->TryFlush(false, true);
    // First drop: back into the cache; the delayed flush sends it once more; the second drop
    // hands it to the retry side.
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return retry_->FailedRecordCount(StatPriority::kLow) == 5; },
                           std::chrono::seconds(30)));
    EXPECT_EQ(server_.Count("log"), 6);
    EXPECT_EQ(flush_->CachedRecordCount(), 0u);
    EXPECT_FALSE(flush_->IsFlushing());
    EXPECT_TRUE(Calls().empty());
}

TEST_F(FlushServerTest, BurstWhileABatchHangsSpillsFullBatchesToTheRetrySide) {
    config_.flushIntervalMs = 600000;
    ASSERT_TRUE(server_.Control(R"({"log": [{"action": "stall", "seconds": 20}]})"));
    Start();
    for (uint64_t seq = 1; seq <= 60; ++seq) Add(seq);
    ASSERT_TRUE(testkit::WaitUntil([&] { return flush_->UploadingRecordCount() == 60; }));
    for (uint64_t seq = 61; seq <= 2060; ++seq) Add(seq);
    const size_t cap = (StatStrategy::kCacheCapBatches + 1) * config_.maxBufferCount;
    EXPECT_LT(flush_->CachedRecordCount(), cap);
    EXPECT_TRUE(flush_->IsFlushing());
    Drain();
    // Nothing is lost: the cache, the retry side's memory and its files hold all 2000.
    EXPECT_EQ(flush_->CachedRecordCount() + retry_->FailedRecordCount(StatPriority::kLow) +
                  FiledRecords(),
              2000u);
    EXPECT_GT(FiledRecords(), 0u);
}

TEST_F(FlushServerTest, UnthrottledSendersLoseNothingWhileSavesRunOutOfTime) {
    // Every budgeted save of the retry side stops after its first file, as saves do on a busy
    // disk, and the statistics thread is busy all through the burst: batches spilled to the retry
    // side pile up beyond its memory cap.
    config_.saveTimeBudgetMs = 0;
    Start();
    testkit::Gate busy;
    ASSERT_NE(executor_.post([&busy] { busy.Wait(std::chrono::minutes(2)); },
                             avbase::async_task::TaskTag("busy", "test")),
              nullptr);
    constexpr uint64_t kThreads = 8;
    constexpr uint64_t kPerThread = 6000;  // a few seconds under AddressSanitizer
    std::vector<std::thread> senders;
    for (uint64_t t = 0; t < kThreads; ++t) {
        senders.emplace_back([this, t] {
            for (uint64_t i = 0; i < kPerThread; ++i) Add(t * kPerThread + i + 1);
        });
    }
    for (auto& sender : senders) sender.join();
    busy.Open();
    // Each delivered batch brings one retry file back, and each delivered file the next.
    ArrivedRecords arrived(server_.dir() + "/requests.jsonl");
    testkit::WaitUntilCount(
        [&] {
            flush_->TryFlush(false, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return arrived.Update();
        },
        kThreads * kPerThread, std::chrono::seconds(20));
    EXPECT_EQ(retry_->DroppedRecordCount(), 0u);
    size_t lost = 0;
    size_t duplicates = 0;
    for (uint64_t seq = 1; seq <= kThreads * kPerThread; ++seq) {
        const auto it = arrived.copies().find(seq);
        if (it == arrived.copies().end()) {
            ++lost;
            continue;
        }
        duplicates += static_cast<size_t>(it->second - 1);
    }
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(duplicates, 0u);
}

TEST_F(FlushServerTest, FlushDuringABurstReturnsWhileTheSendersGoOn) {
    constexpr uint64_t kThreads = 8;
    // Only a flush that takes in every sender's records until they stop lets a sender get here.
    constexpr uint64_t kMaxPerThread = 200000;
    const size_t queueCap = StatStrategy::kQueueCapBatches * config_.maxBufferCount;
    // Uploads taken, and uploads refused (every record taken in makes a flush due again).
    for (const bool withToken : {true, false}) {
        SCOPED_TRACE(withToken ? "uploads taken" : "uploads refused");
        with_token_ = withToken;
        Start();
        std::atomic<bool> flushed{false};
        std::atomic<uint64_t> next{0};
        std::atomic<size_t> mostQueued{0};
        std::vector<uint64_t> sent(kThreads, 0);
        std::vector<std::thread> senders;
        for (uint64_t t = 0; t < kThreads; ++t) {
            senders.emplace_back([&, t] {
                while (!flushed.load() && sent[t] < kMaxPerThread) {
                    Add(++next);
                    ++sent[t];
                    const size_t queued = flush_->QueuedRecordCount();
                    size_t most = mostQueued.load();
                    while (queued > most && !mostQueued.compare_exchange_weak(most, queued)) {
                    }
                }
            });
        }
        // Forced from another thread once the burst runs, as a session end does.
        const bool running = testkit::WaitUntil([&] { return next.load() >= 5000; });
        if (running) flush_->TryFlush(false, true);
        flushed = true;
        for (auto& sender : senders) sender.join();
        ASSERT_TRUE(running);
        EXPECT_LT(*std::max_element(sent.begin(), sent.end()), kMaxPerThread);
        // The queue stays within its bound (each sender adds one before it spills), and no
        // take-in took in more than was queued when it began.
        EXPECT_LE(mostQueued.load(), queueCap + kThreads);
        EXPECT_LE(flush_->MostTakenInOnce(), queueCap + kThreads);
        flush_.reset();
        retry_.reset();
        executor_.cancel("BaseStat-Flush-5", 5000);
    }
}

TEST_F(FlushServerTest, LargeRecordsLeaveInBatchesOfOneGroup) {
    // Packages of 40000 bytes: batches hold at most 20000 record bytes.
    config_.maxCacheBytes = 10000;
    config_.flushIntervalMs = 600000;
    ASSERT_TRUE(server_.Control(R"({"log": [{"status": 200, "delay": 1.5}]})"));
    Start();
    const std::string big(15000, 'b');
    flush_->AddStatRecord({{"stat_log_seq", "1"}, {"v", big}}, 1);  // due at once, held 1.5 s
    ASSERT_TRUE(testkit::WaitUntil([&] { return flush_->IsFlushing(); }));
    for (uint64_t seq = 2; seq <= 5; ++seq) {
        flush_->AddStatRecord({{"stat_log_seq", std::to_string(seq)}, {"v", big}}, seq);
    }
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(testkit::WaitUntil([&] { return !flush_->IsFlushing(); }));
        flush_->TryFlush(false, false);
    }
    size_t most = 0;
    ASSERT_TRUE(testkit::WaitUntil([&] {
        rapidjson::Document logs = server_.Requests("log");
        size_t total = 0;
        most = 0;
        for (const auto& request : logs.GetArray()) {
            total += LogCount(request);
            most = std::max(most, LogCount(request));
        }
        return total == 5;
    }));
    EXPECT_EQ(most, 1u);
    EXPECT_EQ(flush_->CachedRecordCount(), 0u);
}

TEST_F(FlushServerTest, SendersRacingTeardownLoseNothing) {
    config_.flushIntervalMs = 200;
    Start(Kind::kWatched);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    std::atomic<int> started{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([this, t, &started, strategy = flush_] {
            ++started;
            for (int i = 0; i < kPerThread; ++i) {
                const uint64_t seq = static_cast<uint64_t>(t * kPerThread + i + 1);
                strategy->AddStatRecord({{"stat_log_seq", std::to_string(seq)}}, seq);
                if (i == kPerThread / 2) strategy->TryFlush(false, true);
            }
        });
    }
    ASSERT_TRUE(testkit::WaitUntil([&] { return started.load() == kThreads; }));
    // The last reference goes away on whichever sender finishes last, or on a delayed flush or
    // ready callback that held it meanwhile; either way its destructor saves what is left.
    flush_.reset();
    for (auto& thread : senders) thread.join();
    ASSERT_TRUE(flush_gone_->Wait());
    retry_.reset();
    tokens_.reset();

    // Batches still in flight at teardown arrive at the server (and their files settle) after the
    // strategies are gone, so the union of files and server grows for a while. Files first: a
    // resend moves records from a file to the server, which records the request before it answers.
    const std::string low = dir_.path() + "/.retry_record/Nerbo/low/";
    auto seen = [&] {
        std::set<uint64_t> seqs;
        for (const auto& name : avbase::util::ListDirectory(low, avbase::util::kListFiles)) {
            for (const auto& record : LoadFailRecordVec(low + name)) {
                seqs.insert(std::stoull(record.params.at("stat_log_seq")));
            }
        }
        rapidjson::Document logs = server_.Requests("log");
        for (const auto& request : logs.GetArray()) {
            if (!request.HasMember("group") || !request["group"].IsObject()) continue;
            for (const auto& log : request["group"]["logs"].GetArray()) {
                for (const auto& pair : log["contents"].GetArray()) {
                    if (std::string(pair[0].GetString()) == "stat_log_seq") {
                        seqs.insert(std::stoull(pair[1].GetString()));
                    }
                }
            }
        }
        return seqs.size();
    };
    constexpr size_t kAll = static_cast<size_t>(kThreads) * kPerThread;
    EXPECT_TRUE(testkit::WaitUntilCount(seen, kAll, std::chrono::seconds(10)))
        << seen() << " of " << kAll << " records in files or at the server";
}

}  // namespace
}  // namespace umb_stat
