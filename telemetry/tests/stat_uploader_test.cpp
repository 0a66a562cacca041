// The log uploader against the local log and token server: one token request however many uploads
// wait for it, records posted as one group of logs in key order, tags, expired tokens refused,
// release, and debug lines without secrets.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/TimeUtils.h"
#include "telemetry/stat/LogCUploader.h"
#include "telemetry/stat/StsTokenData.h"
#include "telemetry/stat/StsTokenManager.h"
#include "telemetry/tests/StatServerEnv.h"
#include "testing/TestKit.h"

namespace umb_stat {
namespace {

// Collects the result code of each SendDone call. Reports come in on other threads while a test
// polls, so Get copies the vector under the lock and the caller compares its own copy.
struct Results {
    std::mutex mutex;
    std::vector<int32_t> codes;
    std::vector<int32_t> Get() {
        std::lock_guard<std::mutex> lock(mutex);
        return codes;
    }
};

// userParam is the fixture's results_, handed over as a raw pointer in Make, so no report may come
// once the fixture is gone. TearDown waits for that reason.
void SendDone(const char*, int32_t result, size_t, size_t, const char*, const char*,
              const unsigned char*, void* userParam) {
    auto* results = static_cast<Results*>(userParam);
    std::lock_guard<std::mutex> lock(results->mutex);
    results->codes.push_back(result);
}

// The input is a std::map, so keys are already sorted before the uploader sees them: {"b", "a",
// "c"} is stored as a, b, c. The order in which the records are given is kept.
std::vector<StatRecord> Batch(std::vector<std::map<std::string, std::string>> maps) {
    std::vector<StatRecord> out;
    for (auto& m : maps) out.push_back(StatRecord{std::move(m), 0, 0});
    return out;
}

class UploaderTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(env_.server.ok()); }
    // Released producers flush on their own threads; none may report after the test.
    void TearDown() override {
        EXPECT_TRUE(testkit::WaitUntil([] {
            for (const auto& name : testkit::ThreadNames()) {
                // rfind(x, 0) == 0 is a prefix test, so numbered or suffixed thread names match
                // too. Linux keeps 15 characters of a thread name, which is exactly the length of
                // "BaseStat-Releas"; a longer string here would match nothing.
                if (name.rfind("BaseGrx-Flush", 0) == 0 || name.rfind("BaseStat-Releas", 0) == 0) {
                    return false;
                }
            }
            return true;
        }));
        std::lock_guard<std::mutex> lock(results_.mutex);  // orders the last report before us
    }

    std::shared_ptr<LogCUploader> Make(std::shared_ptr<StsTokenManager> tokens,
                                       bool debugLog = false, int32_t packageBytes = 245760) {
        LogCUploader::Settings s;
        s.endpoint = "https://" + env_.server.LogEndpoint();
        s.project = zanfo_test::StatServerEnv::kProject;
        s.logstore = "nerbo";
        s.logBytesPerPackage = packageBytes;
        s.logCountPerPackage = 240;
        s.packageTimeoutMs = 10000;
        // Room for two packages: 491520 bytes by default, 2000 when a test passes 1000. The factor
        // is widened to 64 bits before it multiplies.
        s.maxBufferBytes = 2 * int64_t{packageBytes};
        s.debugLog = debugLog;
        auto uploader = LogCUploader::Create(s, std::move(tokens), &SendDone, &results_);
        // Set before the refresh below, which may lead to a producer at once; set later, the count
        // could miss it. The lambda holds its own reference to the counter, so a late call does
        // not touch the fixture.
        uploader->SetInstanceReadyCallback([ready = ready_] { ++*ready; });
        uploader->RefreshStsToken(true);  // as a strategy does right after creating it
        return uploader;
    }
    // A token manager that only uses the credentials given to it.
    std::shared_ptr<StsTokenManager> Preset(const std::string& id, const std::string& secret,
                                            const std::string& token, int64_t lifetime_s) {
        auto tokens = CreateStsTokenManager(false, "Nerbo", "client", dir_.path());
        // Must come before the preset: a manager that still uses the token service ignores preset
        // credentials.
        tokens->SetEnableStsTokenApi(false);
        EXPECT_TRUE(env_.server.AddKey(id, secret));
        // The expiration is an absolute time in seconds, so a lifetime of 2 given at second 100
        // becomes 102.
        tokens->PresetStsTokenData(
            id, secret, token,
            static_cast<uint64_t>(avbase::util::CurrentTimeSeconds(0) + lifetime_s));
        return tokens;
    }

    // Declared first and so destroyed last: the server outlives the other members.
    zanfo_test::StatServerEnv env_;
    testkit::TempDir dir_{"stat_uploader"};
    Results results_;
    std::shared_ptr<std::atomic<int>> ready_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(UploaderTest, ManyUploadsBeforeTheTokenAskOnceThenLogsGoOutInKeyOrder) {
    // The one-second delay keeps the uploader without credentials while the calls below are made.
    // Make has already asked for the token, so the single request counted later covers that ask
    // and every refused upload.
    ASSERT_TRUE(env_.server.Control(R"({"token": [{"delay": 1}]})"));
    auto tokens = CreateStsTokenManager(false, "Nerbo", "client", dir_.path());
    auto uploader = Make(tokens);
    const auto batch =
        Batch({{{"b", "2"}, {"a", "1"}, {"c", "3"}}, {{"z", "last"}}, {{"k", "v=`\n"}, {"e", ""}}});
    // False means the batch was not taken and stays the caller's to send again. None of these 50
    // copies may turn up later: the server must see one request with three logs.
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(uploader->Upload(batch));
    EXPECT_FALSE(uploader->Upload(10, 5, reinterpret_cast<const unsigned char*>("abcde")));
    // Not ready yet: kept for the producer, so that its first group carries it.
    EXPECT_TRUE(uploader->AddGrxTag("early", "e"));
    ASSERT_TRUE(testkit::WaitUntil([&] { return ready_->load() == 1; }));
    EXPECT_EQ(env_.server.Count("token"), 1);

    EXPECT_FALSE(uploader->AddGrxTag("", "v"));
    EXPECT_FALSE(uploader->AddGrxTag("k", ""));
    EXPECT_TRUE(uploader->AddGrxTag("tag", "v"));
    EXPECT_FALSE(uploader->SetUploadSpeedLimit(0));
    EXPECT_TRUE(uploader->SetUploadSpeedLimit(10 << 20));
    EXPECT_TRUE(uploader->Upload(batch));
    // An empty batch counts as taken but posts nothing, so the request count below stays at one.
    EXPECT_TRUE(uploader->Upload({}));
    ASSERT_TRUE(env_.server.WaitForCount("log", 1));
    ASSERT_TRUE(testkit::WaitUntil([&] { return !results_.Get().empty(); }));
    EXPECT_EQ(results_.Get(), std::vector<int32_t>{0});

    rapidjson::Document logs = env_.server.Requests("log");
    ASSERT_EQ(logs.Size(), 1u);
    const auto& group = logs[0]["group"];
    ASSERT_EQ(group["logs"].Size(), 3u);
    std::vector<std::vector<std::string>> keys;
    for (const auto& log : group["logs"].GetArray()) {
        keys.emplace_back();
        for (const auto& pair : log["contents"].GetArray())
            keys.back().push_back(pair[0].GetString());
    }
    EXPECT_EQ(keys, (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"z"}, {"e", "k"}}));
    // Third log, second pair, value: "e" sorts before "k", so index 1 is "k". The backtick and
    // newline must arrive unchanged, and the empty value of "e" must not drop its key.
    EXPECT_EQ(std::string(group["logs"][2]["contents"][1][1].GetString()), "v=`\n");
    std::vector<std::pair<std::string, std::string>> tags;
    for (const auto& tag : group["tags"].GetArray()) {
        // Other tags in the group are skipped, so the comparison covers just the two added here,
        // in the order they were added.
        if (tag[0] == "early" || tag[0] == "tag")
            tags.emplace_back(tag[0].GetString(), tag[1].GetString());
    }
    EXPECT_EQ(tags,
              (std::vector<std::pair<std::string, std::string>>{{"early", "e"}, {"tag", "v"}}));
    EXPECT_TRUE(logs[0]["problems"].Empty());
    // A forced refresh with a valid token hands it over again: only the credentials change.
    uploader->RefreshStsToken(true);
    EXPECT_TRUE(uploader->Upload(Batch({{{"after", "refresh"}}})));
    ASSERT_TRUE(env_.server.WaitForCount("log", 2));
    EXPECT_EQ(ready_->load(), 1);
    EXPECT_EQ(env_.server.Count("token"), 1);
}

TEST_F(UploaderTest, ExpiredTokenRefusesUploadsAlthoughTheProducerExists) {
    auto tokens = Preset("AKIDexpire", "secret-expire", "token-expire", 2);
    auto uploader = Make(tokens);
    ASSERT_TRUE(testkit::WaitUntil([&] { return ready_->load() == 1; }));
    EXPECT_TRUE(uploader->Upload(Batch({{{"a", "1"}}})));
    // Read after the token was made, so it is never earlier than the real expiry. If the token was
    // made at second 100 and this runs at 101, the token ends at 102, expiry is 103 and the wait
    // ends after 104000 ms.
    const int64_t expiry = avbase::util::CurrentTimeSeconds(0) + 2;
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return avbase::util::CurrentTimeMillis(0) > (expiry + 1) * 1000; },
                           std::chrono::seconds(10)));
    EXPECT_FALSE(uploader->Upload(Batch({{{"a", "2"}}})));
    // Readiness tells that a producer exists, not that its token is still good. The expiry is
    // checked on each upload, in both overloads.
    EXPECT_TRUE(uploader->IsInstanceReady());
    EXPECT_FALSE(uploader->Upload(10, 5, reinterpret_cast<const unsigned char*>("abcde")));
}

TEST_F(UploaderTest, SpeedLimitKeptForALaterProducerAndReleaseStopsEverything) {
    auto tokens = CreateStsTokenManager(false, "Nerbo", "client", dir_.path());
    tokens->SetEnableStsTokenApi(false);
    auto uploader = Make(tokens);
    // False here because there is no producer yet; the first test gets true for a positive limit
    // once one is ready.
    EXPECT_FALSE(uploader->SetUploadSpeedLimit(500));
    ASSERT_TRUE(env_.server.AddKey("AKIDlater", "secret-later"));
    // Expiration 0 does not mean expired: the manager puts in a time one year ahead.
    tokens->PresetStsTokenData("AKIDlater", "secret-later", "token-later", 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return ready_->load() == 1; }));
    EXPECT_TRUE(uploader->Upload(Batch({{{"a", "1"}}})));

    uploader->ReleaseInstance();
    EXPECT_FALSE(uploader->IsInstanceReady());
    EXPECT_FALSE(uploader->Upload(Batch({{{"a", "2"}}})));
    EXPECT_FALSE(uploader->AddGrxTag("k", "v"));
    EXPECT_FALSE(uploader->SetNtpTimeOffset(5));
    StsTokenData data{"AKIDlater", "secret-later", "", 4102444800, "token-later"};
    // Usable credentials handed straight to a released uploader must not bring up a new producer,
    // so the ready count stays at 1.
    uploader->OnStsTokenDataReady(&data);
    EXPECT_FALSE(uploader->IsInstanceReady());
    EXPECT_EQ(ready_->load(), 1);
    // The released producer still delivered what it held.
    ASSERT_TRUE(env_.server.WaitForCount("log", 1));
    ASSERT_TRUE(testkit::WaitUntil([&] { return !results_.Get().empty(); }));
    // One code only: the batch refused after the release leaves no report.
    EXPECT_EQ(results_.Get(), std::vector<int32_t>{0});
}

TEST_F(UploaderTest, DebugLinesNeverShowSecretOrToken) {
    // Capture starts before the manager exists and is read after the inner scope has destroyed it
    // and the uploader, so lines written while they are set up and torn down are searched too.
    testing::internal::CaptureStderr();
    {
        auto tokens = Preset("AKIDdebug", "SECRET-not-for-logs", "TOKEN-not-for-logs", 3600);
        auto uploader = Make(tokens, true);
        ASSERT_TRUE(testkit::WaitUntil([&] { return ready_->load() == 1; }));
        EXPECT_TRUE(uploader->Upload(Batch({{{"a", "1"}}})));
        uploader->RefreshStsToken(true);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Shows that debug lines were written at all; on an empty log the searches below would pass
    // without proving anything.
    EXPECT_NE(err.find("LogCUploader OnStsTokenDataReady"), std::string::npos);
    EXPECT_EQ(err.find("SECRET-not-for-logs"), std::string::npos);
    EXPECT_EQ(err.find("TOKEN-not-for-logs"), std::string::npos);
    EXPECT_EQ(err.find("AKIDdebug"), std::string::npos);
}

// A batch larger than one package, whose later logs the producer would refuse once the earlier
// ones filled its buffer, is taken whole as one group, or refused whole while the producer is full:
// never in part, which would send its first logs now and again with the refused batch later.
TEST_F(UploaderTest, BatchIsTakenWholeOrNotAtAll) {
    // Holds the answer to the first post for 1.5 s. The refusal checked below has to happen within
    // that time, while the first group still fills the buffer.
    ASSERT_TRUE(env_.server.Control(R"({"log": [{"status": 200, "delay": 1.5}]})"));
    auto uploader = Make(Preset("AKIDwhole", "whole-secret", "tok", 3600), false, 1000);
    ASSERT_TRUE(testkit::WaitUntil([&] { return ready_->load() == 1; }));
    std::mt19937 random(7);
    auto noise = [&random] {
        std::string text(1500, ' ');
        // Gives codes 33 to 122, printable ASCII without the space. The fixed seed makes the text
        // the same on every run.
        for (char& c : text) c = static_cast<char>('!' + random() % 90);
        return text;  // does not compress: the group stays larger than the buffer
    };
    // The two noise values alone take 3000 bytes against a buffer of 2000, so log 3 is the one
    // that would be lost if logs were taken singly.
    EXPECT_TRUE(uploader->Upload(
        Batch({{{"n", "1"}, {"v", noise()}}, {{"n", "2"}, {"v", noise()}}, {{"n", "3"}}})));
    ASSERT_TRUE(env_.server.WaitForCount("log", 1));
    // Held by the server: the producer is full, so the next batch is refused whole.
    EXPECT_FALSE(uploader->Upload(Batch({{{"n", "4"}, {"v", noise()}}, {{"n", "5"}}})));
    // The first report follows the delayed answer and marks the buffer as free again, so the same
    // kind of batch is now accepted.
    ASSERT_TRUE(testkit::WaitUntil([&] { return !results_.Get().empty(); }));
    EXPECT_TRUE(uploader->Upload(Batch({{{"n", "4"}, {"v", noise()}}, {{"n", "5"}}})));
    ASSERT_TRUE(env_.server.WaitForCount("log", 2));
    ASSERT_TRUE(testkit::WaitUntil([&] { return results_.Get().size() == 2; }));
    // Leaves time for a stray third post to show up before the requests are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::vector<std::vector<std::string>> posted;
    rapidjson::Document logs = env_.server.Requests("log");
    for (const auto& request : logs.GetArray()) {
        posted.emplace_back();
        for (const auto& log : request["group"]["logs"].GetArray()) {
            for (const auto& pair : log["contents"].GetArray()) {
                if (std::string(pair[0].GetString()) == "n") {
                    posted.back().push_back(pair[1].GetString());
                }
            }
        }
    }
    // Logs 4 and 5 appear once, together: the refused attempt sent nothing, and the accepted one
    // was not split.
    EXPECT_EQ(posted, (std::vector<std::vector<std::string>>{{"1", "2", "3"}, {"4", "5"}}));
    EXPECT_EQ(results_.Get(), (std::vector<int32_t>{0, 0}));
}

}  // namespace
}  // namespace umb_stat
