// The token manager and token request against the local token service (token_route.py), which
// checks every request the way the service does (parameter order as parse_qsl reads it, AuthInfo
// by hashlib.md5) and answers scripted failures, bad answers and fresh tokens.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "engine/base/EnvManager.h"
#include "engine/base/FileUtils.h"
#include "engine/base/TimeUtils.h"
#include "telemetry/stat/StsTokenApi.h"
#include "telemetry/stat/StsTokenManager.h"
#include "telemetry/tests/support/SteppedTokenScheduler.h"
#include "telemetry/tests/support/TelemetryTestServer.h"
#include "testing/TestKit.h"

namespace umb_stat {
namespace {

constexpr const char* kClientKey = "k3y-0f-the-t3sts";

bool Valid(StsTokenData data) {
    return IsStsTokenDataValid(&data);
}

// What a manager's registered listeners heard.
class Outcomes {
  public:
    void Ready(StsTokenData* data) {
        std::lock_guard lock(mutex_);
        ++ready_;
        last_ = data ? *data : StsTokenData();
        cv_.notify_all();
    }
    void Fail(StsTokenFailReason reason) {
        std::lock_guard lock(mutex_);
        ++fail_;
        last_reason_ = reason;
        cv_.notify_all();
    }
    bool WaitReady(int count) {
        return Wait([&] { return ready_ >= count; });
    }
    bool WaitFail(int count) {
        return Wait([&] { return fail_ >= count; });
    }
    int ready() {
        std::lock_guard lock(mutex_);
        return ready_;
    }
    int fail() {
        std::lock_guard lock(mutex_);
        return fail_;
    }
    StsTokenData last() {
        std::lock_guard lock(mutex_);
        return last_;
    }
    int last_reason() {
        std::lock_guard lock(mutex_);
        return last_reason_;
    }
    void Register(StsTokenManager& manager, uint64_t key) {
        manager.AddListener(
            key, [this](StsTokenData* d) { Ready(d); }, [this](StsTokenFailReason r) { Fail(r); });
    }

  private:
    template <typename F>
    bool Wait(F done) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(30), done);
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    int ready_ = 0;
    int fail_ = 0;
    int last_reason_ = -1;
    StsTokenData last_;
};

class StatTokenManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        server_.InstallTls();
        auto& env = avbase::EnvManager::GetInstance();
        env.SetStsClientKey(kClientKey);
        ASSERT_TRUE(
            env.SetDefaultTokenEndpoint(env.GetGlobalEnv(), "https://" + server_.TokenHost()));
        ASSERT_TRUE(server_.Control(std::string(R"({"state": {"token_client_key": ")") +
                                    kClientKey + "\"}}"));
    }
    void TearDown() override { avbase::EnvManager::GetInstance().SetStsClientKey(""); }

    std::shared_ptr<StsTokenManager> Make(const std::string& dir = "") {
        return CreateStsTokenManager(false, "Nerbo", "client-1", dir.empty() ? dir_.path() : dir);
    }
    // Status answered to each token request so far.
    std::vector<int> Statuses() {
        std::vector<int> out;
        auto requests = server_.Requests("token");
        for (auto& r : requests.GetArray()) out.push_back(r["answer"]["status"].GetInt());
        return out;
    }
    std::string TokenFile() { return dir_.path() + "/.sts/Nerbo_sts.txt"; }

    // A manager whose tasks and back-off clock the test steps (stepped_).
    std::shared_ptr<StsTokenManager> MakeStepped() {
        auto manager = Make();
        manager->SetScheduler(stepped_);
        return manager;
    }
    // Runs the manager's due tasks until none is due and no request awaits its answer; false
    // when an answer never came.
    bool Settle(StsTokenManager& manager) {
        for (;;) {
            stepped_->RunDue();
            if (!manager.IsRequestUnderWay()) return true;
            if (!stepped_->WaitForDue()) return false;
        }
    }
    // Settles and moves the stepped clock from task to task until done() holds; false when
    // nothing is left to run first.
    template <typename Done>
    bool StepUntil(StsTokenManager& manager, Done done) {
        for (;;) {
            if (!Settle(manager)) return false;
            if (done()) return true;
            if (!stepped_->AdvanceToNext()) return false;
        }
    }

    zanfo_test::TelemetryTestServer server_;
    std::shared_ptr<zanfo_test::SteppedTokenScheduler> stepped_ =
        std::make_shared<zanfo_test::SteppedTokenScheduler>();
    testkit::TempDir dir_{"stat_token"};
};

TEST_F(StatTokenManagerTest, RequestCarriesTheParametersTheServiceChecks) {
    auto manager = Make();
    Outcomes outcomes;
    outcomes.Register(*manager, 1);
    manager->RequestStsTokenData({});
    ASSERT_TRUE(outcomes.WaitReady(1));
    EXPECT_TRUE(Valid(outcomes.last()));
    const StsTokenData last = outcomes.last();
    EXPECT_FALSE(IsStsTokenDataExpired(&last, false));
    EXPECT_EQ(outcomes.last().AccessKeyId, "STS.1");

    // The server refuses (400) a query whose keys are out of byte order, a wrong AuthInfo (md5 of
    // ClientId|key|AuthTimestamp), a stale time or a reused nonce; 200 means every check passed.
    ASSERT_EQ(Statuses(), std::vector<int>({200}));
    auto requests = server_.Requests("token");
    const auto& query = requests[0]["query"];
    std::vector<std::string> keys;
    for (auto& pair : query.GetArray()) keys.push_back(pair[0].GetString());
    const std::vector<std::string> expected = {
        "Action",           "AppVersion",   "AuthInfo",  "AuthTimestamp",   "BusinessType",
        "ClientId",         "DeviceModel",  "Format",    "SignatureMethod", "SignatureNonce",
        "SignatureVersion", "TerminalType", "Timestamp", "Version"};
    EXPECT_EQ(keys, expected);
    EXPECT_STREQ(query[4][1].GetString(), "Nerbo");
    EXPECT_STREQ(query[5][1].GetString(), "client-1");
    const std::string path = requests[0]["path"].GetString();
    EXPECT_EQ(path.rfind("/?Action=AssumeGrxRoleV2&", 0), 0u) << path;
    EXPECT_NE(path.find("%3A"), std::string::npos) << "colons of Timestamp are encoded: " << path;
}

TEST_F(StatTokenManagerTest, WrongClientKeyIsRefusedByTheService) {
    ASSERT_TRUE(server_.Control(R"({"state": {"token_client_key": "another-key-0000"}})"));
    auto manager = MakeStepped();
    Outcomes outcomes;
    outcomes.Register(*manager, 1);
    manager->RequestStsTokenData({});
    ASSERT_TRUE(StepUntil(*manager, [&] { return outcomes.fail() >= 1; }));
    EXPECT_EQ(Statuses(), std::vector<int>({400, 400, 400, 400}));
    EXPECT_EQ(outcomes.ready(), 0);
}

TEST_F(StatTokenManagerTest, ConcurrentRequestsForOneHostMakeOneGet) {
    // Two business types whose token host is the same share one manager.
    auto first = CreateStsTokenManager(true, "Nerbo", "client-1", dir_.path());
    auto second = CreateStsTokenManager(true, "base", "client-2", dir_.path());
    ASSERT_EQ(first, second);
    EXPECT_EQ(second->GetBusinessType(), "Nerbo");

    ASSERT_TRUE(server_.Control(R"({"token": [{"delay": 0.3}]})"));
    Outcomes a, b;
    a.Register(*first, 1);
    b.Register(*first, 2);
    std::atomic<int> direct{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 100; ++i) {
        threads.emplace_back([&] { first->RequestStsTokenData([&](StsTokenData*) { ++direct; }); });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(a.WaitReady(1));
    ASSERT_TRUE(b.WaitReady(1));
    EXPECT_EQ(server_.Count("token"), 1);
    EXPECT_EQ(a.last().AccessKeyId, b.last().AccessKeyId);

    // A valid, unexpired record serves the next caller at once, without a request.
    testkit::Gate served;
    first->RequestStsTokenData([&](StsTokenData* data) {
        if (IsStsTokenDataValid(data)) served.Open();
    });
    EXPECT_TRUE(served.Wait());
    EXPECT_EQ(server_.Count("token"), 1);
}

// Retries wait out the back-off (1 s, 2 s, 4 s, each within a fifth either way), measured on
// the stepped clock.
TEST_F(StatTokenManagerTest, FourFailuresMakeThreeBackedOffRetriesAndOneFailNotice) {
    ASSERT_TRUE(server_.Control(
        R"({"token": [{"status": 500}, {"status": 500}, {"status": 503}, {"status": 500}]})"));
    auto manager = MakeStepped();
    Outcomes outcomes;
    outcomes.Register(*manager, 1);
    const int64_t start = stepped_->NowMs();
    manager->RequestStsTokenData({});
    ASSERT_TRUE(StepUntil(*manager, [&] { return outcomes.fail() >= 1; }));
    const int64_t given_up = stepped_->NowMs();
    EXPECT_GE(given_up - start, (1000 + 2000 + 4000) * 4 / 5);
    EXPECT_LE(given_up - start, (1000 + 2000 + 4000) * 6 / 5);
    EXPECT_EQ(outcomes.last_reason(), 0);
    EXPECT_EQ(Statuses(), std::vector<int>({500, 500, 503, 500}));
    EXPECT_EQ(outcomes.ready(), 0);

    // The next request starts a new count once the fourth delay (8 s) has passed and, answered,
    // delivers; asks in between start nothing of their own. The token it gets is already
    // expired, so the next ask needs the service again.
    ASSERT_TRUE(server_.Control(R"({"state": {"token_lifetime": -60}})"));
    manager->RequestStsTokenData({});
    manager->RequestStsTokenData({});
    ASSERT_TRUE(Settle(*manager));
    EXPECT_EQ(manager->GetAttemptCount(), 4u);
    ASSERT_TRUE(StepUntil(*manager, [&] { return outcomes.ready() >= 1; }));
    EXPECT_GE(stepped_->NowMs() - given_up, 8000 * 4 / 5);
    EXPECT_EQ(Statuses(), std::vector<int>({500, 500, 503, 500, 200}));
    EXPECT_EQ(outcomes.fail(), 1);

    // A success starts the schedule again: that ask goes out at once, without the clock moving.
    ASSERT_TRUE(Settle(*manager));
    const int64_t delivered_at = stepped_->NowMs();
    manager->RequestStsTokenData({});
    ASSERT_TRUE(Settle(*manager));
    EXPECT_EQ(manager->GetAttemptCount(), 6u);
    EXPECT_EQ(stepped_->NowMs(), delivered_at);
    EXPECT_EQ(Statuses(), std::vector<int>({500, 500, 503, 500, 200, 200}));
}

TEST_F(StatTokenManagerTest, AForeignCaAlwaysFailsEvenWithTheTrustAllFallback) {
    server_.InstallForeignCa();
    auto manager = MakeStepped();
    manager->SetTrustAllFallback(true);
    manager->SetDebugLog(true);
    Outcomes outcomes;
    outcomes.Register(*manager, 1);
    testing::internal::CaptureStderr();
    manager->RequestStsTokenData({});
    const bool failed = StepUntil(*manager, [&] { return outcomes.fail() >= 1; });
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed);
    // Four attempts, each a TLS failure; none reached the server's HTTP layer.
    size_t attempts = 0;
    for (size_t at = log.find("OnRequestFail [code: -2]"); at != std::string::npos;
         at = log.find("OnRequestFail [code: -2]", at + 1)) {
        ++attempts;
    }
    EXPECT_EQ(attempts, 4u) << log;
    EXPECT_NE(log.find("token request failed (status -2, 4 in a row)"), std::string::npos) << log;
    EXPECT_EQ(server_.Count("token"), 0);
    EXPECT_EQ(outcomes.ready(), 0);

    // Later requests still verify: a second round fails the same way.
    manager->RequestStsTokenData({});
    ASSERT_TRUE(StepUntil(*manager, [&] { return outcomes.fail() >= 2; }));
    EXPECT_EQ(server_.Count("token"), 0);
}

// 100 events a second for five minutes against a certificate that is refused, each event asking
// for a token the way an uploader does (unless its ask is still open): the attempts follow the
// back-off, not the events; once the certificate is trusted, the next scheduled attempt delivers.
TEST_F(StatTokenManagerTest, RefusedTlsIsTriedOnTheBackOffAndDeliversOnceTrusted) {
    server_.InstallForeignCa();
    auto manager = MakeStepped();
    bool asking = false;
    int delivered = 0, given_up = 0;
    manager->AddListener(
        1,
        [&](StsTokenData* data) {
            asking = false;
            if (IsStsTokenDataValid(data)) ++delivered;
        },
        [&](StsTokenFailReason) {
            asking = false;
            ++given_up;
        });
    constexpr int64_t kEventMs = 10;  // 100 events/s
    auto event = [&] {
        if (!asking) {
            asking = true;
            manager->RequestStsTokenData({});
        }
        return Settle(*manager);
    };
    for (int64_t t = 0; t < 5 * 60 * 1000; t += kEventMs) {
        ASSERT_TRUE(event()) << "at " << t << " ms";
        stepped_->Advance(kEventMs);
    }
    const uint64_t refused = manager->GetAttemptCount();
    RecordProperty("attempts_in_5_min", static_cast<int>(refused));
    EXPECT_LE(refused, 20u);
    EXPECT_GE(refused, 8u);  // 1 s doubling, at most a fifth longer: the 8th starts by 153 s
    EXPECT_GE(given_up, 1);
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(server_.Count("token"), 0);

    server_.InstallTls();
    const int64_t trusted_at = stepped_->NowMs();
    while (delivered == 0 && stepped_->NowMs() - trusted_at <= 2 * StsTokenBackoff::kMaxDelayMs) {
        ASSERT_TRUE(event());
        stepped_->Advance(kEventMs);
    }
    ASSERT_EQ(delivered, 1);
    EXPECT_LE(stepped_->NowMs() - trusted_at, StsTokenBackoff::kMaxDelayMs + kEventMs);
    EXPECT_EQ(manager->GetAttemptCount(), refused + 1);
    EXPECT_EQ(server_.Count("token"), 1);
}

TEST_F(StatTokenManagerTest, NoFailListenerNoRetry) {
    ASSERT_TRUE(server_.Control(R"({"token": [{"status": 500}]})"));
    auto manager = Make();
    manager->RequestStsTokenData({});
    ASSERT_TRUE(testkit::WaitUntil([&] { return Statuses() == std::vector<int>({500}); }));
    // A retry would follow at once.
    EXPECT_FALSE(testkit::WaitUntil([&] { return server_.Count("token") > 1; },
                                    std::chrono::milliseconds(700)));
}

TEST_F(StatTokenManagerTest, WithoutAClientKeyNothingIsSent) {
    avbase::EnvManager::GetInstance().SetStsClientKey("");
    auto manager = MakeStepped();
    Outcomes outcomes;
    outcomes.Register(*manager, 1);
    manager->RequestStsTokenData({});
    ASSERT_TRUE(StepUntil(*manager, [&] { return outcomes.fail() >= 1; }));
    EXPECT_EQ(server_.Count("token"), 0);
}

TEST_F(StatTokenManagerTest, TokenFileIsPrivateAndServesTheNextProcess) {
    StsTokenData got;
    {
        auto manager = Make();
        Outcomes outcomes;
        outcomes.Register(*manager, 1);
        manager->RequestStsTokenData({});
        ASSERT_TRUE(outcomes.WaitReady(1));
        got = outcomes.last();
        ASSERT_TRUE(
            testkit::WaitUntil([&] { return !testkit::ReadFileText(TokenFile()).empty(); }));
    }
    struct stat st {};
    ASSERT_EQ(::stat(TokenFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir_.path() + "/.sts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    // One line of Base64 of the token text, members in order (read back with Python).
    const auto decoded = testkit::RunCommand(
        "python3 -c 'import base64,json,sys; "
        "d=json.loads(base64.b64decode(open(sys.argv[1]).read(),"
        " validate=True)); print(\" \".join(d.keys())); print(d[\"AccessKeySecret\"])' " +
        testkit::ShellQuote(TokenFile()));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.output, "AccessKeyId AccessKeySecret Expiration SecurityToken\n" +
                                  got.AccessKeySecret + "\n");

    // A new manager (a restart) takes the record from the file, without a request.
    auto restarted = Make();
    testkit::Gate served;
    StsTokenData seen;
    restarted->RequestStsTokenData([&](StsTokenData* data) {
        seen = *data;
        served.Open();
    });
    ASSERT_TRUE(served.Wait());
    EXPECT_EQ(seen.SecurityToken, got.SecurityToken);
    EXPECT_EQ(seen.expiration, got.expiration);
    EXPECT_EQ(server_.Count("token"), 1);
}

TEST_F(StatTokenManagerTest, CorruptTokenFileIsIgnoredAndReplaced) {
    const std::vector<std::string> contents = {
        "", "not base64 at all!", "bm90IGpzb24=", /* "not json" */
        "eyJBY2Nlc3NLZXlJZCI6MX0=", /* {"AccessKeyId":1} */ std::string(5000, 'A')};
    int gets = 0;
    for (const auto& content : contents) {
        SCOPED_TRACE(content.substr(0, 20));
        ::mkdir((dir_.path() + "/.sts").c_str(), 0700);
        ASSERT_TRUE(testkit::WriteFileText(TokenFile(), content));
        auto manager = Make();
        Outcomes outcomes;
        outcomes.Register(*manager, 1);
        manager->RequestStsTokenData({});
        ASSERT_TRUE(outcomes.WaitReady(1))
            << testkit::ReadFileText(server_.dir() + "/requests.jsonl");
        EXPECT_TRUE(Valid(outcomes.last()));
        EXPECT_EQ(server_.Count("token"), ++gets);
        ASSERT_TRUE(testkit::WaitUntil([&] {
            StsTokenData stored;
            return StsTokenDataFromText(&stored, testkit::ReadFileText(TokenFile()), true) ==
                       StsTokenTextResult::kOk &&
                   stored.SecurityToken == outcomes.last().SecurityToken;
        }));
    }
}

TEST_F(StatTokenManagerTest, BadAnswersLeaveNoUsableRecordAndNoFile) {
    const char* answers[] = {
        R"({"kind": "not_json"})",
        R"({"kind": "bad_base64"})",
        R"({"kind": "no_result"})",
        R"({"kind": "inner_text", "text": "[1,2"})",
        R"({"kind": "token", "token": {"AccessKeyId": "a", "AccessKeySecret": "b"}})",
        R"({"kind": "token", "token": {"AccessKeyId": "a", "AccessKeySecret": "b",
             "SecurityToken": "c", "Expiration": "2030-01-01T00:00:0"}})"};
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        testkit::TempDir dir("stat_token_bad");
        ASSERT_TRUE(server_.Control(std::string(R"({"token": [)") + answer + "]}"));
        auto manager = Make(dir.path());
        manager->SetScheduler(stepped_);
        Outcomes outcomes;
        outcomes.Register(*manager, 1);
        manager->RequestStsTokenData({});
        // Not retried (the request itself succeeded); listeners hear of a record that is unusable.
        ASSERT_TRUE(StepUntil(*manager, [&] { return outcomes.ready() >= 1; }));
        EXPECT_FALSE(Valid(outcomes.last()));
        EXPECT_FALSE(avbase::util::PathExists(dir.path() + "/.sts/Nerbo_sts.txt"));
        EXPECT_EQ(manager->GetAttemptCount(), 1u);
        // The next request asks again, after the first back-off delay, and gets a token.
        const int64_t answered = stepped_->NowMs();
        manager->RequestStsTokenData({});
        ASSERT_TRUE(StepUntil(*manager, [&] { return outcomes.ready() >= 2; }));
        EXPECT_TRUE(Valid(outcomes.last()));
        EXPECT_GE(stepped_->NowMs() - answered, StsTokenBackoff::kFirstDelayMs * 4 / 5);
        EXPECT_EQ(manager->GetAttemptCount(), 2u);
    }
}

TEST_F(StatTokenManagerTest, DebugLinesShowNoSecrets) {
    testing::internal::CaptureStderr();
    StsTokenData fetched;
    {
        auto manager = Make();
        manager->SetDebugLog(true);
        Outcomes outcomes;
        outcomes.Register(*manager, 1);
        manager->RequestStsTokenData({});
        ASSERT_TRUE(outcomes.WaitReady(1));
        fetched = outcomes.last();
        manager->RequestStsTokenData({});  // served from the record, logged

        auto preset = CreateStsTokenManager(false, "Nerbo", "client-1", "");
        preset->SetDebugLog(true);
        preset->SetEnableStsTokenApi(false);
        Outcomes presets;
        presets.Register(*preset, 1);
        preset->PresetStsTokenData("LTAIpresetKeyId", "presetSecretValue", "presetSecurityToken",
                                   0);
        ASSERT_TRUE(presets.WaitReady(1));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("StsTokenManager"), std::string::npos);
    EXPECT_NE(log.find("LTAI***"), std::string::npos) << log;
    for (const std::string& secret :
         {std::string("LTAIpresetKeyId"), std::string("presetSecretValue"),
          std::string("presetSecurityToken"), fetched.AccessKeySecret, fetched.SecurityToken,
          std::string(kClientKey)}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
}

TEST_F(StatTokenManagerTest, PresetCredentialsOnlyWithoutTheTokenService) {
    auto manager = Make();
    manager->PresetStsTokenData("id", "secret", "token", 0);
    EXPECT_FALSE(Valid(manager->GetStsTokenDataCopy()));  // service on: ignored

    manager->SetEnableStsTokenApi(false);
    Outcomes outcomes;
    outcomes.Register(*manager, 1);
    const uint64_t now = static_cast<uint64_t>(avbase::util::CurrentTimeSeconds(0));
    manager->PresetStsTokenData("id", "secret", "token", 0);
    ASSERT_TRUE(outcomes.WaitReady(1));
    EXPECT_GE(outcomes.last().expiration, now + 31536000);
    EXPECT_LE(outcomes.last().expiration, now + 31536000 + 5);
    manager->PresetStsTokenData("id", "secret", "token", 1234);
    ASSERT_TRUE(outcomes.WaitReady(2));
    EXPECT_EQ(outcomes.last().expiration, 1234u);
    // Neither a request nor a token file.
    EXPECT_EQ(server_.Count("token"), 0);
    EXPECT_FALSE(avbase::util::PathExists(TokenFile()));
}

TEST_F(StatTokenManagerTest, AnExpiredTokenIsAskedForAgain) {
    ASSERT_TRUE(server_.Control(R"({"state": {"token_lifetime": -60}})"));
    auto manager = Make();
    Outcomes outcomes;
    outcomes.Register(*manager, 1);
    manager->RequestStsTokenData({});
    ASSERT_TRUE(outcomes.WaitReady(1));
    const StsTokenData first = outcomes.last();
    EXPECT_TRUE(Valid(first));
    EXPECT_TRUE(IsStsTokenDataExpired(&first, false));
    ASSERT_TRUE(server_.Control(R"({"state": {"token_lifetime": 3600}})"));
    manager->RequestStsTokenData({});
    ASSERT_TRUE(outcomes.WaitReady(2));
    const StsTokenData second = outcomes.last();
    EXPECT_FALSE(IsStsTokenDataExpired(&second, false));
    EXPECT_EQ(server_.Count("token"), 2);
}

TEST_F(StatTokenManagerTest, WithoutACacheFolderNoTokenFile) {
    auto manager = CreateStsTokenManager(false, "Nerbo", "client-1", "");
    EXPECT_EQ(manager->GetStsFilePath(), "");
    Outcomes outcomes;
    outcomes.Register(*manager, 1);
    manager->RequestStsTokenData({});
    ASSERT_TRUE(outcomes.WaitReady(1));
    EXPECT_TRUE(Valid(outcomes.last()));
    EXPECT_FALSE(avbase::util::PathExists(".sts"));
    EXPECT_EQ(Make()->GetStsFilePath(), TokenFile());
}

TEST_F(StatTokenManagerTest, DestroyingOneManagerCancelsNoneOfAnothersTasks) {
    // Same business type, different managers (as a flush and a retry strategy may have).
    auto keeper = CreateStsTokenManager(false, "Nerbo", "client-1", "");
    keeper->SetEnableStsTokenApi(false);
    Outcomes outcomes;
    outcomes.Register(*keeper, 1);
    keeper->PresetStsTokenData("id", "secret", "token", 0);
    ASSERT_TRUE(outcomes.WaitReady(1));
    constexpr int kAsks = 300;
    std::atomic<int> served{0};
    std::thread asker([&] {
        for (int i = 0; i < kAsks; ++i)
            keeper->RequestStsTokenData([&](StsTokenData*) { ++served; });
    });
    for (int i = 0; i < 100; ++i) {
        auto passing = CreateStsTokenManager(false, "Nerbo", "client-2", "");
        passing->RequestStsTokenData({});
    }
    asker.join();
    EXPECT_TRUE(testkit::WaitUntil([&] { return served == kAsks; })) << served << " of " << kAsks;
}

TEST_F(StatTokenManagerTest, DestroyedWhileTheAnswerIsUnderWay) {
    ASSERT_TRUE(server_.Control(R"({"token": [{"delay": 0.5}]})"));
    Outcomes outcomes;
    {
        auto manager = Make();
        outcomes.Register(*manager, 1);
        manager->RequestStsTokenData({});
        ASSERT_TRUE(testkit::WaitUntil([&] { return server_.Count("token") == 1; }));
    }
    // The late answer reaches nothing.
    ASSERT_TRUE(testkit::WaitUntil([&] { return Statuses() == std::vector<int>({200}); }));
    EXPECT_EQ(outcomes.ready(), 0);
}

// The schedule itself: delays double from 1 s to 5 min, each within a fifth either way and never
// above 5 min; asks before the delay has passed wait; a success starts again.
TEST(StatTokenBackoffTest, DelaysDoubleWithinJitterUpToFiveMinutes) {
    for (uint32_t seed : {1u, 2u, 3u, 99u}) {
        StsTokenBackoff backoff(seed);
        EXPECT_EQ(backoff.WaitMs(0), 0);
        int64_t now = 0;
        for (int failure = 1; failure <= 16; ++failure) {
            const int64_t nominal =
                std::min<int64_t>(StsTokenBackoff::kFirstDelayMs << std::min(failure - 1, 20),
                                  StsTokenBackoff::kMaxDelayMs);
            const int64_t delay = backoff.OnFailure(now);
            EXPECT_GE(delay, nominal * 4 / 5) << "failure " << failure;
            EXPECT_LE(delay, std::min(nominal * 6 / 5, StsTokenBackoff::kMaxDelayMs));
            EXPECT_EQ(backoff.WaitMs(now), delay);
            EXPECT_EQ(backoff.WaitMs(now + delay / 2), delay - delay / 2);
            now += delay;
            EXPECT_EQ(backoff.WaitMs(now), 0);
        }
        backoff.OnSuccess();
        EXPECT_EQ(backoff.WaitMs(now), 0);
        EXPECT_LE(backoff.OnFailure(now), StsTokenBackoff::kFirstDelayMs * 6 / 5);
    }
}

}  // namespace
}  // namespace umb_stat
