// The statistics manager against the local log and token server: destination, cache folder,
// filtering, sampling, record fields as the server receives them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <map>
#include <memory>
#include <set>
#include <string>

#include <rapidjson/document.h>

#include "engine/base/FileUtils.h"
#include "engine/base/StatManager.h"
#include "telemetry/stat/ParamGetter.h"
#include "telemetry/stat/RetryFile.h"
#include "telemetry/stat/StatManagerImpl.h"
#include "telemetry/stat/StatPipeline.h"
#include "telemetry/tests/StatServerEnv.h"

namespace {

using umb_stat::StatManagerConfig;
using umb_stat::StatManagerImpl;
using umb_stat::StatManagerOptions;
using umb_stat::StatPriority;

// Every test runs its managers against one server shared by the whole suite and reads back what
// that server received. SetUp clears the server before each test, while the temporary folder is
// new for each test because gtest builds a fresh fixture object every time. The usual path is
// Config, Init, SendStat, Flush, then WaitForRecords before Records is read, since the checks look
// at the receiving side rather than at the manager.
class StatManagerImplTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        umb_stat::InstallStatPipeline();
        env_ = new zanfo_test::StatServerEnv();
    }
    static void TearDownTestSuite() {
        delete env_;
        env_ = nullptr;
    }
    // A failed ASSERT here makes gtest skip the test body, so no test runs against a server that
    // did not start. The client key is set after the clear, and its JSON is pieced together from a
    // raw string, the key and a closing quote with two braces.
    void SetUp() override {
        ASSERT_TRUE(env_->server.ok());
        env_->server.Control(R"({"clear": true})");
        env_->server.Control(std::string(R"({"state": {"token_client_key": ")") +
                             zanfo_test::StatServerEnv::kClientKey + "\"}}");
    }

    // Managers built from the same Config share the test's cache folder. Tests that keep two
    // managers alive at once therefore give the second one its own TempDir.
    StatManagerConfig Config(const std::string& biz = "Nerbo") {
        StatManagerConfig c;
        c.businessType = biz;
        c.cachePath = dir_.path();
        return c;
    }

    static zanfo_test::StatServerEnv* env_;
    // As a fixture member it outlives the managers declared in a test body, so their destructors
    // still find the folder in place.
    testkit::TempDir dir_{"stat_mgr"};
};

zanfo_test::StatServerEnv* StatManagerImplTest::env_ = nullptr;

TEST_F(StatManagerImplTest, InitPlacesCacheAndDestination) {
    {
        StatManagerImpl m;
        StatManagerConfig c = Config();
        // This endpoint is here only to be replaced: for a known business type, Init puts the
        // server's log endpoint over it and sets the log store as well.
        c.grxEndPoint = "configured.example";
        m.Init(c);
        EXPECT_EQ(m.GetConfig()->cachePath, dir_.path() + "/umb_stat");
        EXPECT_EQ(m.GetConfig()->grxEndPoint, env_->server.LogEndpoint());
        EXPECT_EQ(m.GetConfig()->grxLogStore, "nerbo");
        EXPECT_FALSE(m.GetConfig()->uuid.empty());  // filled from the common parameter
    }
    {
        StatManagerImpl m;
        StatManagerConfig c = Config();
        // An empty cache path must stay empty. Appending the subfolder regardless would give
        // "/umb_stat", a folder at the root of the file system.
        c.cachePath.clear();
        c.grxEndPoint = "127.0.0.1:1";
        m.Init(c, StatManagerOptions::SetKeepConfiguredDestination(StatManagerOptions::Create(),
                                                                   true));
        EXPECT_EQ(m.GetConfig()->cachePath, "");
        EXPECT_EQ(m.GetConfig()->grxEndPoint, "127.0.0.1:1");
    }
    {
        StatManagerImpl m;
        // With a business type that has no known destination, the configured endpoint survives
        // even without the keep option used in the block above.
        StatManagerConfig c = Config("unknown-biz");
        c.grxEndPoint = "127.0.0.1:2";
        m.Init(c);
        EXPECT_EQ(m.GetConfig()->grxEndPoint, "127.0.0.1:2");
    }
}

// The second Init uses a different business type, so a facade that took the later configuration
// would report "base".
TEST_F(StatManagerImplTest, FacadeKeepsItsFirstConfiguration) {
    umb_stat::StatManager facade;
    facade.Init(Config("Nerbo"));
    facade.Init(Config("base"));
    EXPECT_EQ(facade.GetConfig()->businessType, "Nerbo");
}

TEST_F(StatManagerImplTest, RecordsCarryCommonFieldsAndArgs) {
    StatManagerImpl m;
    m.Init(Config());
    std::string log_id1, log_id2;
    const uint64_t seq1 =
        m.SendStat(101, {{"k", "v"}, {"q", "a&b"}}, StatPriority::kHigh, {}, {}, &log_id1);
    const uint64_t seq2 = m.SendStat(102, {}, StatPriority::kHigh, {}, {}, &log_id2);
    // Zero is what SendStat returns for a record that was filtered out, so an accepted record must
    // have a number above it.
    EXPECT_GT(seq1, 0u);
    EXPECT_EQ(seq2, seq1 + 1);
    // Log ids: the session id, "-" and a process-wide counter.
    const std::string sid = m.GetSessionId();
    ASSERT_FALSE(sid.empty());
    ASSERT_EQ(log_id1.rfind(sid + "-", 0), 0u) << log_id1;
    // The session id is cut off by its length plus one for the dash, which works even if the id
    // itself contains dashes. The counter is compared as a number because text order would fail
    // from 9 to 10.
    EXPECT_EQ(std::stoull(log_id2.substr(sid.size() + 1)),
              std::stoull(log_id1.substr(sid.size() + 1)) + 1);
    m.Flush();
    ASSERT_TRUE(env_->WaitForRecords(2));
    auto records = env_->Records();
    ASSERT_EQ(records.size(), 2u);
    // Looking up an absent field with [] yields an empty string, so the checks for non-empty
    // values below also catch fields that are missing altogether.
    auto& r = records[0];
    EXPECT_EQ(r["event_id"], "101");
    EXPECT_EQ(r["stat_log_id"], log_id1);
    EXPECT_EQ(r["stat_log_seq"], std::to_string(seq1));
    EXPECT_EQ(r["stat_log_prio"], "1");
    EXPECT_FALSE(r["stm"].empty());
    EXPECT_FALSE(r["stat_log_ver"].empty());
    rapidjson::Document args;
    // The event's parameters travel as JSON text inside a single record field, so they need a
    // second parse of their own.
    args.Parse(r["args"].c_str());
    ASSERT_TRUE(args.IsObject()) << r["args"];
    EXPECT_STREQ(args["k"].GetString(), "v");
    EXPECT_STREQ(args["q"].GetString(), "a&b");
    // Without public parameters, install_uuid joins the event's own parameters.
    EXPECT_EQ(args["install_uuid"].GetString(), m.GetInstallUuid());
    EXPECT_EQ(records[1]["event_id"], "102");
}

// PrepareStat applies the filter and builds the record, while CommitStat hands out the sequence
// number and log id. Numbers drawn at prepare time would make seq1 smaller than seq2 and fail the
// test.
TEST_F(StatManagerImplTest, RecordsPreparedApartAreNumberedAsTheyAreCommitted) {
    StatManagerImpl m;
    StatManagerConfig c = Config();
    // A minimum of 1 lets kHigh through and stops kLow, which is what makes the third PrepareStat
    // return false.
    c.minPriority = 1;
    m.Init(c);
    umb_stat::PreparedStat first, second;
    ASSERT_TRUE(m.PrepareStat(201, {{"n", "1"}}, StatPriority::kHigh, {}, {}, &first));
    ASSERT_TRUE(m.PrepareStat(202, {{"n", "2"}}, StatPriority::kHigh, {}, {}, &second));
    umb_stat::PreparedStat filtered;
    EXPECT_FALSE(m.PrepareStat(203, {}, StatPriority::kLow, {}, {}, &filtered));  // below minimum
    // Committed the other way round: the second one is numbered and sent first.
    std::string log_id2, log_id1;
    const uint64_t seq2 = m.CommitStat(std::move(second), &log_id2);
    const uint64_t seq1 = m.CommitStat(std::move(first), &log_id1);
    EXPECT_EQ(seq1, seq2 + 1);
    EXPECT_NE(log_id1, log_id2);
    m.Flush();
    ASSERT_TRUE(env_->WaitForRecords(2));
    auto records = env_->Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["event_id"], "202");
    EXPECT_EQ(records[0]["stat_log_seq"], std::to_string(seq2));
    EXPECT_EQ(records[0]["stat_log_id"], log_id2);
    EXPECT_EQ(records[1]["event_id"], "201");
    EXPECT_EQ(records[1]["stat_log_seq"], std::to_string(seq1));
    EXPECT_FALSE(records[1]["stm"].empty());
}

TEST_F(StatManagerImplTest, ArgsFormatsAndMergedFields) {
    StatManagerImpl query;
    StatManagerConfig c = Config();
    // Format 2 writes the parameters as a query string instead of JSON.
    c.argsFormat = 2;
    query.Init(c);
    query.SendStat(1, {{"a", "1"}, {"b", "2"}}, StatPriority::kHigh, {}, {});
    query.Flush();
    testkit::TempDir other{"stat_mgr2"};
    StatManagerImpl merged;
    StatManagerConfig m = Config();
    m.cachePath = other.path();
    // With no args key there is no field to hold the parameters, so they become top-level fields
    // of the record, where they can collide with the common ones.
    m.argsKey.clear();
    merged.Init(m);
    merged.SendStat(2, {{"a", "1"}, {"stm", "mine"}}, StatPriority::kHigh, {}, {});
    merged.Flush();
    ASSERT_TRUE(env_->WaitForRecords(2));
    // The two managers upload separately, so their records may arrive in either order and are told
    // apart by event id.
    for (auto& r : env_->Records()) {
        if (r["event_id"] == "1") {
            EXPECT_EQ(r["args"], "a=1&b=2&install_uuid=" + query.GetInstallUuid());
        } else {
            EXPECT_EQ(r["a"], "1");
            EXPECT_EQ(r["install_uuid"], merged.GetInstallUuid());
            EXPECT_NE(r["stm"], "mine");  // common fields keep their values
            EXPECT_EQ(r.count("args"), 0u);
        }
    }
}

// The four sends go through both filters in turn: priority too low, priority high enough, switch
// off, and switch off but ignored. Only the second and fourth get a number.
TEST_F(StatManagerImplTest, FiltersByPriorityAndSwitch) {
    StatManagerImpl m;
    StatManagerConfig c = Config();
    c.minPriority = 1;
    // The handle is kept because the test changes the same options after Init and expects the
    // running manager to notice.
    auto options = StatManagerOptions::Create();
    m.Init(c, options);
    EXPECT_EQ(m.SendStat(1, {}, StatPriority::kLow, {}, {}), 0u);
    EXPECT_GT(m.SendStat(1, {}, StatPriority::kHigh, {}, {}), 0u);
    auto& env = avbase::EnvManager::GetInstance();
    env.SetOption("umb_stat_switch", "false");
    EXPECT_EQ(m.SendStat(1, {}, StatPriority::kHigh, {}, {}), 0u);
    StatManagerOptions::SetIgnoreEnvStatSwitch(options, true);  // read at every send
    EXPECT_GT(m.SendStat(1, {}, StatPriority::kHigh, {}, {}), 0u);
    // The option lives in a process-wide singleton, so leaving it at "false" would silence the
    // managers of later tests. The checks above are EXPECT, not ASSERT, so this line is reached
    // even when one fails.
    env.SetOption("umb_stat_switch", "true");
}

TEST_F(StatManagerImplTest, PublicParamsAndSampleTable) {
    StatManagerImpl m;
    m.Init(Config());
    m.SetPublicParams({}, {});
    // Ids 27 and 30 are present even when none are requested. In the next call {5, 27, 5} becomes
    // {5, 27, 30}: the repeated 5 and the requested 27 each appear once.
    EXPECT_EQ(m.GetPublicParamIds(), (std::vector<uint32_t>{27, 30}));
    m.SetPublicParams({5, 27, 5}, {});
    EXPECT_EQ(m.GetPublicParamIds(), (std::vector<uint32_t>{5, 27, 30}));
    // Rates of 0 and 100 are not stored. For event 3 the 40 is kept and the later 100 does not
    // replace or remove it, so the table ends as {3: 40}.
    m.SetSampleRate(1, 0);
    m.SetSampleRate(2, 100);
    EXPECT_TRUE(m.GetSampleRates().empty());
    m.SetSampleRate(3, 40);
    m.SetSampleRate(3, 100);
    EXPECT_EQ(m.GetSampleRates(), (std::map<uint32_t, uint8_t>{{3, 40}}));
}

// Records are built from a per-thread copy of the public parameters: a change reaches the next
// record built on the same thread, and another manager's record on that thread carries none.
TEST_F(StatManagerImplTest, PublicParamsChangedBetweenRecordsReachTheNextOne) {
    StatManagerImpl a;
    a.Init(Config());
    // The getter supplies values for string custom parameters, so "c1" must arrive as "v-c1".
    a.SetStringParamGetter([](const umb_stat::CustomParam& p) { return "v-" + p.name; });
    testkit::TempDir other{"stat_mgr_pub"};
    StatManagerImpl b;
    StatManagerConfig cb = Config();
    cb.cachePath = other.path();
    b.Init(cb);
    a.SetPublicParams({umb_stat::kParamOs}, {});
    ASSERT_GT(a.SendStat(1, {}, StatPriority::kHigh, {}, {}), 0u);
    a.SetPublicParams({umb_stat::kParamTz}, {{"c1", umb_stat::CustomParamKind::kString}});
    ASSERT_GT(a.SendStat(3, {}, StatPriority::kHigh, {}, {}), 0u);
    // Manager b sends last on the same thread, right after a has used its parameters there. That
    // is the order in which a leftover copy would show up in b's record.
    ASSERT_GT(b.SendStat(2, {}, StatPriority::kHigh, {}, {}), 0u);
    a.Flush();
    b.Flush();
    ASSERT_TRUE(env_->WaitForRecords(3));
    std::map<std::string, std::set<std::string>> keys;  // event id -> args keys
    std::map<std::string, std::string> c1;
    for (auto& r : env_->Records()) {
        rapidjson::Document args;
        args.Parse(r["args"].c_str());
        ASSERT_TRUE(args.IsObject()) << r["args"];
        // The candidates present, and nothing else.
        for (const char* key : {"c1", "install_uuid", "os", "tar_pf", "tz"}) {
            if (args.HasMember(key)) keys[r["event_id"]].insert(key);
        }
        // Equal counts prove that no key outside the candidate list is present. For event 3 four
        // candidates are found, so a fifth member of any name would fail here.
        EXPECT_EQ(args.MemberCount(), keys[r["event_id"]].size()) << r["args"];
        if (args.HasMember("c1")) c1[r["event_id"]] = args["c1"].GetString();
    }
    using Keys = std::set<std::string>;
    EXPECT_EQ(keys["1"], (Keys{"install_uuid", "os", "tar_pf"}));
    EXPECT_EQ(keys["2"], (Keys{"install_uuid"}));
    // "os" is gone because SetPublicParams replaces the earlier selection instead of adding to it.
    EXPECT_EQ(keys["3"], (Keys{"c1", "install_uuid", "tar_pf", "tz"}));
    EXPECT_EQ(c1["3"], "v-c1");
}

TEST_F(StatManagerImplTest, SamplingDrawsIndependentlyWithinOneSecond) {
    StatManagerImpl m;
    m.Init(Config());
    m.SetSampleRate(9, 50);
    int kept = 0;
    for (int i = 0; i < 1000; ++i) {
        if (m.SendStat(9, {}, StatPriority::kHigh, {}, {}) != 0) ++kept;
    }
    // At 50 percent, 1000 independent draws keep about 500 with a standard deviation near 16, so
    // the 350 to 650 band is over nine deviations wide on each side. Draws seeded from a clock in
    // whole seconds would repeat within a second and land near 0 or 1000.
    EXPECT_GE(kept, 350);
    EXPECT_LE(kept, 650);
}

// Teardown while nothing can be sent: every record is on disk when the manager is gone, written
// by the thread that let it go, so that the owner may remove the cache folder right away.
TEST_F(StatManagerImplTest, TeardownFilesEveryRecordBeforeReturning) {
    for (int round = 0; round < 4; ++round) {
        // Declared outside the inner block so that the folder is still there to be read after the
        // manager is destroyed.
        testkit::TempDir cache{"stat_mgr_teardown"};
        {
            StatManagerImpl m;
            StatManagerConfig c = Config();
            c.cachePath = cache.path();
            c.enableStsTokenApi = false;  // no token: every upload is refused
            c.grxEndPoint = "127.0.0.1:1";
            m.Init(c, StatManagerOptions::SetKeepConfiguredDestination(StatManagerOptions::Create(),
                                                                       true));
            // No Flush follows: leaving the block runs the destructor, and that alone has to get
            // all 500 records onto disk.
            for (int i = 0; i < 500; ++i) {
                ASSERT_GT(m.SendStat(7, {{"i", std::to_string(i)}}, StatPriority::kHigh, {}, {}),
                          0u);
            }
        }
        // Collecting the "i" values in a set means a size of 500 proves each of 0 to 499 was filed
        // at least once. A record filed twice would not be noticed.
        std::set<std::string> filed;
        for (const char* priority : {"low", "high"}) {
            const std::string folder =
                cache.path() + "/umb_stat/.retry_record/Nerbo/" + priority + "/";
            for (const auto& name : avbase::util::ListDirectory(folder, avbase::util::kListFiles)) {
                for (const auto& record : umb_stat::LoadFailRecordVec(folder + name)) {
                    auto it = record.params.find("args");
                    if (it == record.params.end()) continue;
                    rapidjson::Document args;
                    args.Parse(it->second.c_str());
                    if (args.IsObject() && args.HasMember("i")) filed.insert(args["i"].GetString());
                }
            }
        }
        EXPECT_EQ(filed.size(), 500u) << "round " << round;
    }
}

TEST_F(StatManagerImplTest, DebugOutputListsEveryField) {
    StatManagerImpl m;
    StatManagerConfig c = Config();
    c.debugLog = true;
    m.Init(c);
    // Each field is followed by " , ", the last one included, so two fields leave a separator
    // before the closing bracket and no fields leave empty brackets.
    EXPECT_EQ(m.DebugOutput(StatPriority::kHigh, {{"a", "1"}, {"b", "2"}}),
              "[high]-[a = 1 , b = 2 , ]");
    EXPECT_EQ(m.DebugOutput(StatPriority::kLow, {}), "[low]-[]");
}

}  // namespace

namespace {

// Captures what is written to standard error (the system log) while it lives.
class StderrCapture {
  public:
    explicit StderrCapture(const std::string& path) : path_(path) {
        // Text buffered before the switch has to go to the old target, or it would end up in the
        // capture file.
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { Stop(); }
    std::string Stop() {
        // The -1 mark lets Stop run twice: the destructor calls it again after an explicit call
        // and then only rereads the file. If a test leaves early, the destructor's call is the one
        // that restores standard error.
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        return testkit::ReadFileText(path_);
    }

  private:
    std::string path_;
    int saved_ = -1;
};

TEST_F(StatManagerImplTest, DebugLinesShowNoSecrets) {
    const std::string key_id = "STS.KEYID1234";
    const std::string secret = "secret-value-xyz";
    const std::string token = "token-value-abc";
    env_->server.AddKey(key_id, secret);
    // Late posts of earlier tests' released producers may arrive too: count this test's record.
    const auto mine = [] {
        const auto records = env_->Records();
        return std::count_if(records.begin(), records.end(), [](const auto& r) {
            const auto args = r.find("args");
            return args != r.end() && args->second.find("debug_probe") != std::string::npos;
        });
    };
    testkit::TempDir logs{"stat_debug"};
    // Capturing begins before the manager exists and ends after its block, so construction and
    // destructor messages are searched as well.
    StderrCapture capture(logs.File("stderr.txt"));
    {
        StatManagerImpl m;
        StatManagerConfig c = Config();
        c.debugLog = true;
        c.enableStsTokenApi = false;
        m.Init(c);
        // With the token API off, these preset credentials are what the upload uses, and the
        // server accepts them because AddKey registered the same pair.
        m.PresetStsTokenData(key_id, secret, token, 0);
        m.SendStat(42, {{"debug_probe", "v"}}, StatPriority::kHigh, {}, {});
        m.Flush();
        // Waiting inside the block makes the upload happen while capture is on, so lines logged
        // while the credentials are in use are covered.
        EXPECT_TRUE(testkit::WaitUntil([&] { return mine() >= 1; }));
    }
    const std::string text = capture.Stop();
    // These two positive checks show that the capture worked. Without them the searches for
    // secrets below would also pass on an empty file.
    EXPECT_NE(text.find("StatManager DebugOutput: [high]-["), std::string::npos);
    EXPECT_NE(text.find("StatManagerImpl dtor end"), std::string::npos);
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_EQ(text.find(key_id), std::string::npos);  // at most a few characters of the key id
    // Counted again after teardown, so a destructor that sent the flushed record a second time
    // would have a chance to show up.
    EXPECT_EQ(mine(), 1);
}

}  // namespace
