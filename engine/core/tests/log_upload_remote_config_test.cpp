/*
 * Checks how a remote logger configuration is read and acted on, in three stages. The text parsers
 * and BuildWhiteOrders are called directly; then enciphered answers are fed to the RemoteLogConfig
 * singleton through OnResponse; last, a local python3 server answers real requests and the
 * resulting uploads are compared with session folders on disk. The singletons keep their state
 * between tests, so both fixtures reset them before and after each one. Answers are enciphered
 * with the openssl command, which makes them independent of the code that deciphers them.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "engine/base/EnvManager.h"
#include "engine/base/PlatformUtils.h"
#include "engine/base/RemoteConfigCipher.h"
#include "engine/base/TextEncoding.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogUploadSettings.h"
#include "engine/core/log/RemoteLoggerConfig.h"
#include "engine/core/tests/log_test_util.h"
#include "engine/core/tests/log_upload_test_util.h"

namespace umb_logger {
namespace {

using testkit::RunCommand;
using testkit::ShellQuote;

std::string Hex(const std::string& s) {
    return avbase::util::BytesToHex(s.data(), s.size());
}

// Base64 of `openssl enc -aes-128-cbc` of the text under the key prefix + nonce and the IV.
std::string Encipher(const std::string& plain, const std::string& nonce) {
    testkit::TempDir dir;
    testkit::WriteFileText(dir.File("plain"), plain);
    const auto settings = avbase::GetRemoteConfigCipherSettings();
    // -a asks for Base64 and -A keeps it on one line; a line break inside the JSON string built by
    // Answer would make the body invalid.
    const auto r =
        RunCommand("openssl enc -aes-128-cbc -a -A -K " + Hex(settings.key_prefix + nonce) +
                   " -iv " + Hex(settings.iv) + " -in " + ShellQuote(dir.File("plain")));
    EXPECT_EQ(r.status, 0);
    return r.output;
}

// The nonce goes into the body and also into the key, so the receiver can derive the same key from
// the answer. Base64 needs no JSON escaping, so the cipher text is pasted in as it is.
std::string Answer(const std::string& config, const std::string& nonce = "n0nce1") {
    return R"({"code":0,"nonce":")" + nonce + R"(","config":")" + Encipher(config, nonce) + R"("})";
}

// The ten-digit UTC hour of a time.
std::string Hour(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char text[16];
    // Minutes and seconds are cut off, not rounded: 12:59:59 on 1 January 2024 gives 2024010112.
    strftime(text, sizeof(text), "%Y%m%d%H", &tm);
    return text;
}

TEST(RemoteLoggerConfigText, SplitTextAndDecimals) {
    using V = std::vector<std::string>;
    // A separator splits only when text follows it. In "x,y," the first comma splits, while the
    // last one ends the text and stays in the piece "y,"; "," alone is therefore one piece. Empty
    // pieces at the start or in the middle are kept, and an empty text has no pieces.
    const std::pair<std::string, V> splits[] = {
        {"", {}},
        {"x,y,", {"x", "y,"}},
        {",", {","}},
        {",a", {"", "a"}},
        {"a,,b", {"a", "", "b"}},
        {"abc", {"abc"}},
        {"a,,", {"a", ","}},
    };
    for (const auto& [text, pieces] : splits) EXPECT_EQ(SplitText(text, ','), pieces) << text;
    // Leading blanks and one sign are accepted and reading stops at the first other character, so
    // "  -7x" is -7. Without a digit straight after the sign the result is 0, and values beyond 64
    // bits stop at the nearest limit.
    const std::pair<std::string, int64_t> numbers[] = {{"12", 12},
                                                       {"  -7x", -7},
                                                       {"+3", 3},
                                                       {"", 0},
                                                       {"x1", 0},
                                                       {"- 1", 0},
                                                       {"99999999999999999999", INT64_MAX},
                                                       {"-99999999999999999999", INT64_MIN}};
    for (const auto& [text, value] : numbers) EXPECT_EQ(ReadDecimal(text), value) << text;
}

TEST(RemoteLoggerConfigText, WhiteListItems) {
    const int64_t noon = avbase::util::ParseDateTime("20240101120000");
    ASSERT_GT(noon, 0);
    // An item needs exactly six fields, the fifth being an hour of ten digits. Items with five or
    // seven fields are dropped, as are those whose hour is too short or holds a letter O, and the
    // items around them still count.
    const auto entries = ParseUuidList(
        "a|t|p|b|2024010112|2,"
        "five|fields|only|2024010112|1,"
        "seven|f|i|e|l|2024010112|1,"
        "bad|hour|x|y|20240101|1,"
        "bad|hour|x|y|2024O10112|1,"
        "|||||2024010112|x,"
        "||||2024010112|-1");
    ASSERT_EQ(entries.size(), 2u);
    // The third and fourth fields change places between text and entry: "p|b" is stored as "b",
    // "p". The hour is the end of the window and the last field its length in hours, so 2 puts the
    // begin 7200 seconds before noon.
    EXPECT_EQ(entries[0], (WhiteFilterEntry{"a", "t", "b", "p", noon - 7200, noon}));
    // A negative length is accepted, which puts the begin one hour after the end.
    EXPECT_EQ(entries[1], (WhiteFilterEntry{"", "", "", "", noon + 3600, noon}));
    EXPECT_TRUE(ParseUuidList("").empty());
    // Huge hour counts saturate instead of overflowing.
    const auto huge = ParseUuidList("a||||2024010112|99999999999999999");
    ASSERT_EQ(huge.size(), 1u);
    // The product with 3600 is held at INT64_MAX before the subtraction. As noon is positive, noon
    // - INT64_MAX still fits in 64 bits.
    EXPECT_EQ(huge[0].begin, noon - INT64_MAX);
}

TEST(RemoteLoggerConfigText, SamplingOrders) {
    const int64_t noon = avbase::util::ParseDateTime("20240101120000");
    BizSample s;
    EXPECT_TRUE(ParseBizSample("shortvideo,nosuch,common,shortvideo|10|2024010112|3", &s));
    // The unknown name is skipped, while order and duplicates stay: shortvideo is 3 and common is
    // 0.
    EXPECT_EQ(s.modules, (std::vector<uint32_t>{3, 0, 3}));
    EXPECT_EQ(s.rate, 10u);
    EXPECT_EQ(s.end, noon);
    EXPECT_EQ(s.begin, noon - 3 * 3600);
    // Three fields instead of four make the order invalid. The same BizSample is reused on
    // purpose, to show which fields a failed parse touches.
    EXPECT_FALSE(ParseBizSample("live|2|2024010112", &s));
    EXPECT_TRUE(s.modules.empty());
    EXPECT_EQ(s.rate, 10u);  // the other fields stay
    // An empty text is a valid order, unlike a malformed one.
    EXPECT_TRUE(ParseBizSample("", &s));
    EXPECT_TRUE(ParseBizSample("live|-5|2024010112|1", &s));
    // A negative rate becomes 0, which BuildWhiteOrders treats as no sampling.
    EXPECT_EQ(s.rate, 0u);

    RemoteLoggerContent content;
    content.white_lists[1] = {
        {"u", "", "", "", 100, 200}, {"other", "", "", "", 0, 900}, {"", "t", "", "", 50, 150}};
    content.white_lists[2] = {{"other", "", "", "", 1, 2}};
    content.sample = {{3, 6}, 1, 1000, 2000};
    // Module 1 keeps the entry for "u" and the one without an id, and its range spans both: the
    // smaller begin, 50, and the larger end, 200. Module 2 has only an entry for "other" and gets
    // no order. The sample adds one order for each of modules 3 and 6, with an entry that has only
    // a time window.
    auto orders = BuildWhiteOrders(content, "u", true);
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].module, 1u);
    EXPECT_EQ(orders[0].entries.size(), 2u);
    EXPECT_EQ(orders[0].begin, 50);
    EXPECT_EQ(orders[0].end, 200);
    EXPECT_EQ(orders[1].module, 3u);
    EXPECT_EQ(orders[1].entries, (std::vector<WhiteFilterEntry>{{"", "", "", "", 1000, 2000}}));
    EXPECT_EQ(orders[2].module, 6u);
    // Without an installation id every entry is kept and nobody is sampled.
    orders = BuildWhiteOrders(content, "", true);
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].entries.size(), 3u);
    EXPECT_EQ(orders[1].module, 2u);
    // The last argument says whether this device was picked by the sampling; if not, only the
    // order from the white list remains. A rate of 0, below, has the same effect even for a picked
    // device.
    EXPECT_EQ(BuildWhiteOrders(content, "u", false).size(), 1u);
    content.sample.rate = 0;
    EXPECT_EQ(BuildWhiteOrders(content, "u", true).size(), 1u);
}

// Collects the outcome of each exchange with the configuration service. The done callback appends
// to results_ under mutex_, because it need not run on the test thread. It captures the fixture,
// so TearDown resets the singleton while these members still exist.
class RemoteLogConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoteLogConfig::GetInstance().ResetForTesting();
        RemoteLogConfig::GetInstance().SetDoneCallback([this](bool ok) {
            std::lock_guard lock(mutex_);
            results_.push_back(ok);
        });
    }
    void TearDown() override {
        RemoteLogConfig::GetInstance().ResetForTesting();
        SetLogUploadSettings(LogUploadSettings{});
    }
    // Gives the exchange an installation id: a request to a closed port fails at once.
    void RequestWithUuid(const std::string& uuid) {
        LogUploadSettings settings;
        settings.config_service_url = "http://127.0.0.1:1/config";
        SetLogUploadSettings(settings);
        RemoteLogConfigParams params;
        params.uuid = uuid;
        // Counted before the request goes out, since the failure may be reported before Request
        // returns.
        const size_t before = Results().size();
        RemoteLogConfig::GetInstance().Request(params);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(testkit::WaitUntil([&] { return Results().size() == before + 1; }));
    }
    std::vector<bool> Results() {
        std::lock_guard lock(mutex_);
        return results_;
    }
    // Needs at least one reported result, as back() on an empty vector is undefined.
    bool Last() { return Results().back(); }

    std::mutex mutex_;
    std::vector<bool> results_;
};

TEST_F(RemoteLogConfigTest, BadAnswersChangeNothing) {
    // The exchange fails, but its installation id stays in use: the entry for "me" in the next
    // answer matches.
    RequestWithUuid("me");
    EXPECT_FALSE(Last());
    auto& remote = RemoteLogConfig::GetInstance();
    // Sets up one order for module 2 that the bad answers below must leave in place.
    remote.OnResponse(true, Answer(R"({"sdk_config":{"live_uuid_list":"me||||2024010112|1"}})"));
    ASSERT_TRUE(Last());
    const auto good = remote.GetWhiteTasks();
    ASSERT_EQ(good.size(), 1u);
    EXPECT_EQ(good[0].module, 2u);

    // Valid under the nonce "abcdef", so in the bodies that use it the fault lies in the code or
    // the nonce and not in the cipher text. The nonce "abcdeg" fails because it yields another
    // key.
    const std::string cipher = Encipher(R"({"sdk_config":{}})", "abcdef");
    const std::string bad_answers[] = {
        "",
        "not json",
        "[1,2]",
        R"({"code":"0","nonce":"abcdef","config":")" + cipher + R"("})",
        R"({"code":1,"nonce":"abcdef","config":")" + cipher + R"("})",
        R"({"code":0.5,"nonce":"abcdef","config":")" + cipher + R"("})",
        R"({"nonce":"abcdef","config":")" + cipher + R"("})",
        R"({"code":0,"nonce":"abcdeg","config":")" + cipher + R"("})",
        R"({"code":0,"nonce":"abcdef","config":"####"})",
        R"({"code":0,"nonce":7,"config":")" + cipher + R"("})",
        Answer(R"({"other":{}})"),
        Answer(R"({"sdk_config":"text"})"),
        Answer(R"({"sdk_config":[]})"),
        Answer("not json either"),
        R"({"code":0,"pad":")" + std::string(10 << 20, 'x') + R"("})",
    };
    for (const std::string& body : bad_answers) {
        remote.OnResponse(true, body);
        // The message shows only the start of the body, because the last one holds more than ten
        // million characters.
        EXPECT_FALSE(Last()) << body.substr(0, 80);
        EXPECT_EQ(remote.GetWhiteTasks().size(), 1u);
    }
    remote.OnResponse(false, "");
    EXPECT_FALSE(Last());
    EXPECT_EQ(remote.GetWhiteTasks().size(), 1u);
    // Lists that are not strings count as empty; an object without lists gives no orders.
    remote.OnResponse(true, Answer(R"({"sdk_config":{"live_uuid_list":5,"biz_sample":[]}})"));
    EXPECT_TRUE(Last());
    EXPECT_TRUE(remote.GetWhiteTasks().empty());
}

TEST_F(RemoteLogConfigTest, SamplingUsesItsOwnGeneratorAndTheRate) {
    RequestWithUuid("device-7");
    auto& remote = RemoteLogConfig::GetInstance();
    // Answers with a sampling order for the modules live and app at the given rate and returns the
    // orders that follow from it. It relies on the installation id set above, as nobody is sampled
    // without one.
    const auto sample = [&](const std::string& rate) {
        remote.OnResponse(true, Answer(R"({"sdk_config":{"biz_sample":"live,app|)" + rate +
                                       R"(|2024010112|1"}})"));
        EXPECT_TRUE(Last());
        return remote.GetWhiteTasks();
    };
    // Rate 1 picks every time and rate 0 never does.
    const auto always = sample("1");
    ASSERT_EQ(always.size(), 2u);
    EXPECT_EQ(always[0].module, 2u);
    EXPECT_EQ(always[1].module, 7u);
    EXPECT_TRUE(sample("0").empty());

    // Rate 2 with a fixed seed: the same picks again, whatever the process's rand() does.
    const std::string cipher_answer =
        Answer(R"({"sdk_config":{"biz_sample":"live|2|2024010112|1"}})");
    const auto picks = [&](bool touch_rand) {
        // Seeding at the start of each run makes both draw the same sequence; srand and rand in
        // the second run would disturb it if the sampling used them.
        remote.SeedSamplingForTesting(99);
        std::string out;
        for (int i = 0; i < 64; ++i) {
            if (touch_rand) {
                srand(static_cast<unsigned>(i));
                (void)rand();
            }
            remote.OnResponse(true, cipher_answer);
            out += remote.GetWhiteTasks().empty() ? '0' : '1';
        }
        return out;
    };
    const std::string first = picks(false);
    EXPECT_EQ(picks(true), first);
    // Rate 2 picks about one time in two, so some 32 of 64 are expected. The bounds are wide, 5.5
    // standard deviations of 4 each, to reject only a generator that is plainly lopsided.
    const auto ones = std::count(first.begin(), first.end(), '1');
    EXPECT_GT(ones, 10);
    EXPECT_LT(ones, 54);
}

// A configuration service on 127.0.0.1 (python3): records each request body read with
// json.loads, answers the file "answer" after "delay" seconds.
class ConfigServer {
  public:
    explicit ConfigServer(const std::string& answer, double delay) {
        testkit::WriteFileText(dir_.File("answer"), answer);
        // The script binds to port 0, so the system picks a free one, and prints it with a flush
        // because output to a pipe is buffered. A request is recorded before the delay, so a test
        // can see it while its answer is still pending.
        testkit::WriteFileText(dir_.File("server.py"), R"PY(
import http.server, json, sys, time, os
root = sys.argv[1]
delay = float(sys.argv[2])
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        params = json.loads(body)
        with open(os.path.join(root, "requests.jsonl"), "a") as f:
            f.write(json.dumps(params, sort_keys=True) + "\n")
        time.sleep(delay)
        data = open(os.path.join(root, "answer"), "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY");
        int out[2];
        // On failure port_ stays 0, which the tests check for after construction.
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // Standard output becomes the pipe, which carries the printed port to the parent.
            dup2(out[1], 1);
            close(out[0]);
            const std::string delay_text = std::to_string(delay);
            execlp("python3", "python3", dir_.File("server.py").c_str(), dir_.path().c_str(),
                   delay_text.c_str(), nullptr);
            // Reached only when python3 cannot be run. _exit ends the child without running the
            // exit handlers copied from the test process.
            _exit(127);
        }
        // The parent must close its copy of the write end, or the read below would not see the end
        // of the pipe when the child dies before printing. The line is then empty and atoi gives
        // 0.
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port_ = std::atoi(line.c_str());
    }
    ~ConfigServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child, so it is gone before dir_ is destroyed after this body.
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    // Returns one JSON text per request, in order of arrival; the tests poll it to wait for
    // requests.
    std::vector<std::string> Requests() {
        std::vector<std::string> out;
        std::istringstream in(testkit::ReadFileText(dir_.File("requests.jsonl")));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

  private:
    testkit::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The common manager of these tests: HTTP workers report their network events to it after a
// fetch's answer, so it lives as long as the process.
testkit::StatRecorder& Common() {
    // Created on the first call and never deleted, so no destructor at exit can take it from a
    // worker that is still running.
    static auto* recorder = new testkit::StatRecorder();
    return *recorder;
}

class RemoteUploadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        avbase::EnvManager::ResetForTesting();
        // The log manager must run in the temporary root before a test makes session folders,
        // whose paths come from its configuration.
        test::StartLogManagerAt(root_.path());
        RemoteLogConfig::GetInstance().ResetForTesting();
        umb_stat::SetCommonStatManager(&Common());
        // With true, each flush is answered at once as delivered, standing in for a real
        // statistics pipeline.
        observer_ = std::make_shared<test::TestObserver>(&Common(), true);
        LogManager::GetInstance().SetObserver(observer_);
    }
    void TearDown() override {
        // Running uploads use the observer, the settings and the log folder, so they must finish
        // before any of these is taken away.
        EXPECT_TRUE(UploadExecutor::GetInstance().WaitIdleForTesting(120000));
        LogManager::GetInstance().SetObserver(nullptr);
        RemoteLogConfig::GetInstance().ResetForTesting();
        SetLogUploadSettings(LogUploadSettings{});
        test::StopLogManager();
        avbase::EnvManager::ResetForTesting();
    }
    testkit::TempDir root_;
    std::shared_ptr<test::TestObserver> observer_;
};

TEST_F(RemoteUploadTest, WhiteListAroundNowUploadsExactlyTheMatchingSessions) {
    const int64_t now = avbase::util::CurrentTimeSeconds(0);
    // The cut to a full hour puts the end of the window after now by at most an hour. At 12:20 the
    // hour is 13, and a length of 3 gives 10:00 to 13:00, which holds the sessions of a minute
    // ago.
    const std::string hour = Hour(now + 3600);  // the window ends after now
    const std::string me = testkit::StatRecorder::kInstallUuid;
    const std::string config = R"({"sdk_config":{"shortvideo_uuid_list":")" + me + "|trace-1|||" +
                               hour + "|3," + "someone-else|||||" + hour + "|3," + "||proc-2||" +
                               hour + R"(|3","live_uuid_list":"|||||)" + hour + R"(|3"}})";
    // The delay of a second keeps the first exchange open while the second request is made.
    ConfigServer server(Answer(config), 1.0);
    ASSERT_GT(server.port(), 0);
    LogUploadSettings settings;
    settings.config_service_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/cfg";
    SetLogUploadSettings(settings);

    using test::MakeConfig;
    // The two entries that select sessions are this installation with trace-1, and process proc-2
    // on its own. Session a meets the first and b the second; c meets neither, and d has the right
    // trace but another installation.
    const auto a = MakeConfig(me, "b1", "proc-1", "trace-1");
    const auto b = MakeConfig(me, "b2", "proc-2", "trace-x");
    const auto c = MakeConfig(me, "b3", "proc-3", "trace-x");
    const auto d = MakeConfig("someone-else", "b4", "proc-4", "trace-1");
    // The four sessions share module and time, so only the tag keeps their folder names apart.
    const std::string fa = test::MakeSessionFolder(3, now - 60, &a, {{"0_0.log", {"a"}}}, "A");
    const std::string fb = test::MakeSessionFolder(3, now - 60, &b, {{"0_0.log", {"b"}}}, "B");
    const std::string fc = test::MakeSessionFolder(3, now - 60, &c, {{"0_0.log", {"c"}}}, "C");
    const std::string fd = test::MakeSessionFolder(3, now - 60, &d, {{"0_0.log", {"d"}}}, "D");
    const std::string old = test::MakeSessionFolder(2, now - 5 * 3600, &c, {{"0_0.log", {"o"}}});

    LogManager::GetInstance().RequestRemoteConfig();
    LogManager::GetInstance().RequestRemoteConfig();  // in flight: dropped
    ASSERT_TRUE(testkit::WaitUntil([&] { return !RemoteLogConfig::GetInstance().requesting(); },
                                   std::chrono::seconds(120)));
    // Must follow the wait for the exchange: the executor is idle as well before the answer has
    // given it any work.
    ASSERT_TRUE(UploadExecutor::GetInstance().WaitIdleForTesting(120000));

    auto lines = observer_->journal->Lines();
    // Sorted because the order in which the two folders are uploaded is not under test.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(test::Exists(fc));
    EXPECT_TRUE(test::Exists(fd));
    EXPECT_TRUE(test::Exists(old));
    // A session's folder is removed once its lines are delivered.
    EXPECT_FALSE(test::Exists(fa));
    EXPECT_FALSE(test::Exists(fb));
    for (const auto& e : observer_->journal->Events()) {
        // 710203 is the event that carries a log line; the other events sent must name the kind of
        // task.
        if (e.id != 710203) {
            EXPECT_EQ(e.fields.at("task_type"), "white");
        }
    }

    const auto requests = server.Requests();
    // The second request was dropped, not held back until the first was done.
    ASSERT_EQ(requests.size(), 1u);
    rapidjson::Document params;
    params.Parse(requests[0].c_str());
    ASSERT_TRUE(params.IsObject());
    // Together with the ten names below, this rules out additional parameters.
    EXPECT_EQ(params.MemberCount(), 10u);
    const auto& global = LogManager::GetInstance().GetGlobalConfig();
    const std::pair<const char*, std::string> expected[] = {
        {"appid", avbase::util::GetBundleId()},
        {"appver", avbase::util::GetAppVersion()},
        {"sdkname", global.GetSdkName()},
        {"sdk_version", global.GetSdkVersion()},
        {"os_name", umb_stat::GetOsName()},
        {"os_version", avbase::util::GetOsVersion()},
        {"device_name", avbase::util::GetHardwareModel()},
        {"brand_name", avbase::util::GetDeviceModel()},
        {"cpu_type", avbase::util::GetCpuArch()},
        {"uuid", me}};
    for (const auto& [key, value] : expected) {
        ASSERT_TRUE(params.HasMember(key)) << key;
        EXPECT_EQ(params[key].GetString(), value) << key;
    }

    // After the exchange a new request goes out; disabled, none does.
    LogManager::GetInstance().GetGlobalConfig().SetRemoteConfigEnabled(false);
    LogManager::GetInstance().RequestRemoteConfig();
    LogManager::GetInstance().GetGlobalConfig().SetRemoteConfigEnabled(true);
    LogManager::GetInstance().RequestRemoteConfig();
    ASSERT_TRUE(testkit::WaitUntil([&] { return server.Requests().size() == 2; }));
    // The request is recorded before the server's delay, so the exchange may still be open here;
    // it is waited out before TearDown resets the singleton.
    ASSERT_TRUE(testkit::WaitUntil([&] { return !RemoteLogConfig::GetInstance().requesting(); },
                                   std::chrono::seconds(120)));
}

TEST_F(RemoteUploadTest, StartHookAsksTheService) {
    // An answer without a configuration is enough, as only the arrival of the request matters.
    ConfigServer server(R"({"code":0})", 0);
    ASSERT_GT(server.port(), 0);
    LogUploadSettings settings;
    settings.config_service_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/cfg";
    SetLogUploadSettings(settings);
    // The hooks are installed before Start, which then sends the request without a call to
    // RequestRemoteConfig.
    LogManager::GetInstance().InstallUploadHooks();
    LogManager::GetInstance().Start();
    ASSERT_TRUE(testkit::WaitUntil([&] { return server.Requests().size() == 1; }));
    ASSERT_TRUE(testkit::WaitUntil([&] { return !RemoteLogConfig::GetInstance().requesting(); },
                                   std::chrono::seconds(120)));
}

}  // namespace
}  // namespace umb_logger
