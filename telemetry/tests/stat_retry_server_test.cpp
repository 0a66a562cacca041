// Delivery against the local log server: batches the server refuses end up in retry files (record
// files whose values decode with Python's urllib, a full batch as one raw file equal to the
// refused body), and after a restart with the server answering they are resent byte for byte,
// deleted, and the listener hears fromRetry.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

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
constexpr char kRetryKeyId[] = "AKIDretry";
constexpr char kRetrySecret[] = "retry-secret";
const std::string kTricky = "a`b=c%d e\n+\xE4\xB8\xAD~";

// Runs a flush and a retry strategy against the local server. Start and Stop stand for a process
// start and end: strategies and tokens are rebuilt, while the server, the executor and the folder
// stay, so files from before Stop are found again after the next Start.
class RetryServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        server_.InstallTls();
        ASSERT_TRUE(server_.AddKey(kRetryKeyId, kRetrySecret));
        executor_ = avbase::async_task::CreateTaskLooper("BaseStat", 1, 0);
        manager_.businessType = "Nerbo";
        manager_.grxEndPoint = "https://" + server_.LogEndpoint();
        manager_.grxProject = "p";
        manager_.grxLogStore = "nerbo";
        // A batch is full at 120 records, the number the first test sends in one go to get a raw
        // file. The ten-minute interval keeps the timer out of the way, so batches leave by count
        // or by a forced flush.
        flush_config_.maxCacheCount = 120;
        flush_config_.maxBufferCount = 120;
        flush_config_.maxCacheBytes = 1 << 20;
        flush_config_.flushIntervalMs = 600000;
        retry_config_ = flush_config_;
        retry_config_.flushIntervalMs = 30000;
    }
    // The listener uses mutex_ and calls_, which are declared after the strategies and so would be
    // destroyed before them; the strategies have to go here first. The flush strategy leads
    // because it hands its leftovers to the retry side.
    void TearDown() override {
        flush_.reset();
        retry_.reset();
        executor_.cancel("BaseStat-Flush-3", 5000);
    }

    void Start() {
        tokens_ = CreateStsTokenManager(false, "Nerbo", "client", dir_.path());
        // The token is preset with an hour to live and the token API is off, so no request for
        // credentials is needed before an upload.
        tokens_->SetEnableStsTokenApi(false);
        tokens_->PresetStsTokenData(
            kRetryKeyId, kRetrySecret, "security-token",
            static_cast<uint64_t>(avbase::util::CurrentTimeSeconds(0)) + 3600);
        retry_ =
            RetryStatStrategy::Create(manager_, tokens_, retry_config_, nullptr, dir_.path(), 3);
        flush_ = StatStrategy::Create(manager_, tokens_, flush_config_, nullptr, 3);
        flush_->SetRetryStatStrategy(retry_);
        // The cast gives both pointers one type, as a braced list in a for loop needs.
        for (StatStrategy* s : {static_cast<StatStrategy*>(retry_.get()), flush_.get()}) {
            s->SetTaskExecutor(executor_);
            s->SetUploadListener([this](StatPriority p, uint64_t seq, bool fromRetry) {
                std::lock_guard<std::mutex> lock(mutex_);
                calls_.emplace_back(p, seq, fromRetry);
            });
        }
    }
    void Stop() {
        flush_.reset();
        retry_.reset();
        tokens_.reset();
    }
    void Add(uint64_t seq, const std::string& value) {
        flush_->AddStatRecord({{"stat_log_seq", std::to_string(seq)}, {"v", value}}, seq);
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::string Low() { return dir_.path() + "/.retry_record/Nerbo/low/"; }
    std::vector<std::string> Files() {
        auto names = avbase::util::ListDirectory(Low(), avbase::util::kListFiles);
        SortRetryFileNames(&names);
        return names;
    }
    // Contents of every log of a recorded request.
    static std::vector<std::map<std::string, std::string>> Logs(const rapidjson::Value& request) {
        std::vector<std::map<std::string, std::string>> out;
        // A request without a decoded group gives an empty list, so the size checks in the tests
        // fail instead of rapidjson asserting.
        if (!request.HasMember("group") || !request["group"].IsObject()) return out;
        for (const auto& log : request["group"]["logs"].GetArray()) {
            std::map<std::string, std::string> fields;
            for (const auto& pair : log["contents"].GetArray()) {
                fields[pair[0].GetString()] = pair[1].GetString();
            }
            out.push_back(std::move(fields));
        }
        return out;
    }

    zanfo_test::TelemetryTestServer server_;
    testkit::TempDir dir_{"stat_retry_server"};
    avbase::async_task::TaskLooperHandle executor_;
    StatManagerConfig manager_;
    StatStrategyConfig flush_config_;
    StatStrategyConfig retry_config_;
    std::shared_ptr<StsTokenManager> tokens_;
    std::shared_ptr<RetryStatStrategy> retry_;
    std::shared_ptr<StatStrategy> flush_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

TEST_F(RetryServerTest, RefusedBatchesAreFiledAndResentAfterRestart) {
    // Six refusals cover two batches, each tried three times.
    ASSERT_TRUE(server_.Control(R"({"log": [{"status": 500}, {"status": 500}, {"status": 500},
                                           {"status": 500}, {"status": 500}, {"status": 500}]})"));
    Start();
    // A small batch: three attempts, then dropped and kept as records.
    for (uint64_t seq = 1; seq <= 5; ++seq) Add(seq, kTricky + std::to_string(seq));
    flush_->TryFlush(false, true);
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return retry_->FailedRecordCount(StatPriority::kLow) == 5; }));
    EXPECT_EQ(server_.Count("log"), 3);
    // A full batch: dropped and kept as the compressed body the server refused.
    for (uint64_t seq = 6; seq <= 125; ++seq) Add(seq, "full " + std::to_string(seq));
    // Records 6 to 125 are 120 and set off the upload by themselves, without TryFlush. The five
    // earlier records are still in memory, fewer than a batch, so the raw file is alone in the
    // folder until ForceSaveFailRecord writes them.
    ASSERT_TRUE(testkit::WaitUntil([&] { return Files().size() == 1; }));
    EXPECT_EQ(server_.Count("log"), 6);
    retry_->ForceSaveFailRecord(true);
    std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 2u);
    const std::string raw_name = files[0];
    const std::string rec_name = files[1];
    ASSERT_TRUE(HasSuffix(raw_name, ".raw")) << raw_name;
    ASSERT_TRUE(HasSuffix(rec_name, ".rec")) << rec_name;
    const std::string raw_bytes = testkit::ReadFileText(Low() + raw_name);

    rapidjson::Document refused = server_.Requests("log");
    ASSERT_TRUE(refused.IsArray());
    ASSERT_EQ(refused.Size(), 6u);
    // Requests 3 to 5 are the three attempts of the second batch: the same compressed bytes each
    // time, and those are what the raw file keeps.
    for (rapidjson::SizeType i = 3; i < 6; ++i) {
        EXPECT_EQ(testkit::ReadFileText(refused[i]["body_file"].GetString()), raw_bytes);
    }
    EXPECT_EQ(Logs(refused[3]).size(), 120u);
    // Each value of the record file unquotes (Python) to what was posted.
    const auto sent = Logs(refused[0]);
    ASSERT_EQ(sent.size(), 5u);
    // Prints one JSON object per line of the record file, so the records can be compared with the
    // posted logs in order.
    const auto py = testkit::RunCommand(
        "python3 -c \"import sys,json,urllib.parse;"
        "print(json.dumps([{k: urllib.parse.unquote(v) for k, v in (p.split('=', 1) for p in "
        "l.split('\\`'))} for l in open(sys.argv[1], encoding='utf-8').read().split('\\n')]))\" " +
        testkit::ShellQuote(Low() + rec_name));
    ASSERT_TRUE(py.ok());
    rapidjson::Document decoded;
    decoded.Parse(py.output.c_str());
    ASSERT_TRUE(decoded.IsArray());
    ASSERT_EQ(decoded.Size(), 5u);
    for (rapidjson::SizeType i = 0; i < 5; ++i) {
        std::map<std::string, std::string> fields;
        for (const auto& m : decoded[i].GetObject())
            fields[m.name.GetString()] = m.value.GetString();
        EXPECT_EQ(fields, sent[i]);
        EXPECT_EQ(fields.at("v"), kTricky + std::to_string(i + 1));
    }
    // A dropped batch is not reported: the listener hears of deliveries, not of attempts.
    EXPECT_TRUE(Calls().empty());

    // Restart with the server answering: one new batch, then both files, newest first.
    Stop();
    // Clearing also empties the recorded requests, so the three counted below are all from after
    // the restart.
    ASSERT_TRUE(server_.Control(R"({"clear": true})"));
    ASSERT_TRUE(server_.AddKey(kRetryKeyId, kRetrySecret));
    Start();
    Add(126, "after restart");
    flush_->TryFlush(false, true);
    // The call with fromRetry set comes last, once no file is left, so waiting for it covers both
    // resends.
    ASSERT_TRUE(testkit::WaitUntil([&] {
        auto calls = Calls();
        return !calls.empty() && std::get<2>(calls.back());
    }));
    // The files get no calls of their own; the single retry call carries the sequence number of
    // the batch that started the resend.
    EXPECT_EQ(Calls(), (std::vector<Call>{{StatPriority::kLow, 126, false},
                                          {StatPriority::kLow, 126, true}}));
    EXPECT_TRUE(Files().empty());
    rapidjson::Document resent = server_.Requests("log");
    // Request 0 is the new batch, 1 the record file and 2 the raw file, whose body goes out as
    // stored, without being compressed again.
    ASSERT_EQ(resent.Size(), 3u);
    ASSERT_EQ(Logs(resent[0]).size(), 1u);
    EXPECT_EQ(Logs(resent[1]), sent);
    EXPECT_EQ(testkit::ReadFileText(resent[2]["body_file"].GetString()), raw_bytes);
    for (const auto& request : resent.GetArray()) {
        EXPECT_EQ(request["answer"]["status"].GetInt(), 200);
        EXPECT_TRUE(request["problems"].Empty());
    }
}

TEST_F(RetryServerTest, DroppedResendKeepsItsFileAndReturnsToIdle) {
    Start();
    // Puts a record on the retry side directly, without an upload, so the server script below
    // starts with the new batch.
    retry_->OnLogUploadFail(StatPriority::kLow, {StatRecord{{{"stat_log_seq", "1"}}, 0, 0}});
    retry_->ForceSaveFailRecord(true);
    ASSERT_EQ(Files().size(), 1u);
    const std::string filed = Files()[0];
    // The new batch is delivered; the resend of the file is refused three times and dropped.
    ASSERT_TRUE(server_.Control(R"({"log": [{"status": 200}, {"status": 500}, {"status": 500},
                                           {"status": 500}]})"));
    Add(2, "new");
    flush_->TryFlush(false, true);
    ASSERT_TRUE(server_.WaitForCount("log", 4));
    // The server counts the fourth request before the strategy has dealt with its answer, so both
    // states must be waited for before the files and calls are checked.
    ASSERT_TRUE(testkit::WaitUntil([&] {
        return retry_->ResendState() == RetryStatStrategy::kResendIdle && !retry_->IsFlushing();
    }));
    // The same name is still there, and no retry call was made because a file still waits.
    EXPECT_EQ(Files(), std::vector<std::string>{filed});
    EXPECT_EQ(Calls(), (std::vector<Call>{{StatPriority::kLow, 2, false}}));
    // The next delivered batch sends it again, and this time it goes.
    Add(3, "next");
    flush_->TryFlush(false, true);
    // The script is used up, so the server accepts both the batch and the file. File and listener
    // are waited for separately because they change at different moments.
    ASSERT_TRUE(testkit::WaitUntil([&] { return Files().empty(); }));
    ASSERT_TRUE(testkit::WaitUntil([&] { return Calls().size() == 3; }));
    EXPECT_EQ(Calls().back(), (Call{StatPriority::kLow, 3, true}));
}

}  // namespace
}  // namespace umb_stat
