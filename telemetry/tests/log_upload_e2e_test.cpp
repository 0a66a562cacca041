// The log upload end to end: a closed session of the real logger goes through a real statistics
// manager to the local log server, line by line and in order, and its folder goes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engine/base/FileUtils.h"
#include "engine/base/RemoteConfigCipher.h"
#include "engine/base/StatManager.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogLineCodec.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/LogSinkRegistry.h"
#include "engine/core/log/LogUploadExecutor.h"
#include "engine/core/log/LogUploadSettings.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/PersistentSpaceManager.h"
#include "engine/core/log/RemoteLoggerConfig.h"
#include "engine/core/log/SessionConfig.h"
#include "engine/core/log/UmbLog.h"
#include "platform/NoDestructor.h"
#include "telemetry/stat/CommonStat.h"
#include "telemetry/stat/StatPipeline.h"
#include "telemetry/tests/StatServerEnv.h"

namespace {

using namespace umb_logger;

// The index is printed with five digits, and the check below pads it by 5 minus its length, so
// this must not exceed 100000. The expected count of three files also depends on it.
constexpr int kLines = 5000;

// Makes the facades of the statistics pipeline.
class FacadeObserver : public LogObserver {
  public:
    // The manager belongs to the caller until it comes back through DestroyStatManager, which
    // deletes it.
    umb_stat::StatManager* CreateStatManager() override { return new umb_stat::StatManager(); }
    void DestroyStatManager(umb_stat::StatManager* manager) override { delete manager; }
};

// Lifts the string members of the JSON text in "args" to the top level, so a test can look up any
// field in one map. A member with the name of an outer field replaces it; members that are not
// strings are left out. If the text is not a JSON object, the record keeps its other fields as
// they were.
std::map<std::string, std::string> Flatten(std::map<std::string, std::string> r) {
    rapidjson::Document args;
    args.Parse(r["args"].c_str());
    if (args.IsObject()) {
        for (const auto& m : args.GetObject()) {
            if (m.value.IsString()) r[m.name.GetString()] = m.value.GetString();
        }
    }
    return r;
}

// The stored lines of a session folder, decoded, file by file in write order.
std::vector<std::string> DecodedLines(const std::string& folder, size_t* files) {
    SessionConfig cfg;
    EXPECT_TRUE(ReadSessionConfig(folder + "/cfg.txt", &cfg));
    std::vector<std::pair<std::pair<long, long>, std::string>> names;
    for (const std::string& name : avbase::util::ListDirectory(folder, avbase::util::kListFiles)) {
        long index = 0;
        long attempt = 0;
        // Keeps the names that begin with two numbers joined by an underscore, which leaves out
        // cfg.txt. The numbers are kept as the sort key because, as text, "10_0.log" would come
        // before "2_0.log".
        if (std::sscanf(name.c_str(), "%ld_%ld.log", &index, &attempt) == 2) {
            names.push_back({{index, attempt}, name});
        }
    }
    std::sort(names.begin(), names.end());
    *files = names.size();
    std::vector<std::string> lines;
    for (const auto& n : names) {
        std::string text = testkit::ReadFileText(folder + "/" + n.second);
        // The text is cut at its first zero byte, so any zero fill behind the lines of a mapped
        // file does not count as content.
        text.resize(std::strlen(text.c_str()));
        size_t start = 0;
        // Takes only lines that end in a newline; an unfinished rest is dropped. Decoding uses the
        // version from the folder's own configuration, so it matches what the writer used.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(DecodeLogLine(text.substr(start, end - start), cfg.encoding_version));
        }
    }
    return lines;
}

// Writes lines through the real logger, reads them back from the folder, then ends the session and
// compares the server's records with that copy. After that it decodes one post with outside tools
// and waits for the two upload events on the common manager.
TEST(LogUploadE2e, ClosedSessionReachesTheServerLineByLineAndItsFolderGoes) {
    zanfo_test::StatServerEnv env;
    ASSERT_TRUE(env.server.ok());
    umb_stat::InstallStatPipeline();
    umb_stat::CommonStat::GetInstance().Setup("e2e", "");
    ASSERT_NE(umb_stat::GetCommonStatManager(), nullptr);

    LogManager& manager = LogManager::GetInstance();
    manager.ResetForTesting();
    PersistentSpaceManager::Instance().ResetCountersForTesting();
    LogUploadSettings settings;
    settings.config_service_url = env.server.Url("/config");
    // A stalled upload ends, failed, before the wait below gives up: none is left running (its
    // manager sending to this server) into the next tests.
    settings.session_deadline_ms = 90000;
    // Settings and observer are in place before Start, because Start already asks the
    // configuration route, whose address comes from these settings.
    SetLogUploadSettings(settings);
    manager.SetObserver(std::make_shared<FacadeObserver>());
    manager.InstallUploadHooks();
    manager.Start();
    // The start asked the configuration route with the ten parameters.
    ASSERT_TRUE(env.server.WaitForCount("config", 1));

    LogMessageController& controller = *manager.GetController(kModuleFramework);
    controller.GetConfig().SetConsoleEnabled(false);
    // The file level admits sensitive lines, so their absence from the upload is not the work of
    // the level filter.
    controller.GetConfig().SetFileLevel(kLevelSensitive);
    controller.GetConfig().SetUploadEnabled(true);
    // Adds 25 characters to each line, 125000 over the 5000 lines. The expected number of files
    // rests on this length.
    const std::string padding(25, 'p');
    for (int i = 0; i < kLines; ++i) {
        UmbLog(kLevelInfo, kModuleFramework, "e2e.cc", 7, "up", "line %05d %s", i, padding.c_str());
        // Writes five sensitive lines, at 0, 1000, 2000, 3000 and 4000. The stored count is still
        // expected to be 5000, and no uploaded line may contain their text.
        if (i % 1000 == 0) UmbLog(kLevelSensitive, kModuleFramework, "e2e.cc", 8, "up", "secret");
    }
    // Lines are written by tasks on an executor, so the folder is complete only once those have
    // run.
    ASSERT_TRUE(WaitForPersistExecutor(60000));
    auto sink = std::dynamic_pointer_cast<PersistentLogMessageObserver>(
        LogSinkRegistry::Instance().GetFileSink(kModuleFramework, false));
    ASSERT_NE(sink, nullptr);
    const std::string folder = sink->sessionFolder();
    // Lets go of the test's own reference, so that it does not keep the sink alive past the end of
    // the session.
    sink.reset();
    // Every line is in the mapped files once the write tasks ran.
    size_t files = 0;
    // Has to be read before EndSession: the upload removes the folder when it succeeds, and this
    // copy is what the records are compared with.
    const std::vector<std::string> stored = DecodedLines(folder, &files);
    // Closing the session hands the folder to the upload.
    controller.EndSession();
    ASSERT_EQ(stored.size(), static_cast<size_t>(kLines));
    EXPECT_EQ(files, 3u) << PersistentSpaceManager::Instance().moduleBytes(kModuleFramework);

    ASSERT_TRUE(UploadExecutor::GetInstance().WaitIdleForTesting(120000));
    EXPECT_FALSE(avbase::util::PathExists(folder));
    EXPECT_EQ(PersistentSpaceManager::Instance().moduleBytes(kModuleFramework), 0u);

    std::vector<std::map<std::string, std::string>> records;
    for (auto& raw : env.Records("logger")) records.push_back(Flatten(raw));
    // Four records frame the lines. With 5000 lines, 0 and 1 open the task, 2 to 5001 are the
    // lines, and 5002 and 5003 close it.
    ASSERT_EQ(records.size(), static_cast<size_t>(kLines) + 4);
    EXPECT_EQ(records[0]["event_id"], "710201");
    EXPECT_EQ(records[1]["event_id"], "710202");
    EXPECT_EQ(records[kLines + 2]["event_id"], "710204");
    EXPECT_EQ(records[kLines + 3]["event_id"], "710205");
    for (int i = 0; i < kLines; ++i) {
        auto& r = records[i + 2];
        ASSERT_EQ(r["event_id"], "710203") << i;
        ASSERT_EQ(r["log"], stored[i]) << i;
        ASSERT_EQ(r["log"].find("secret"), std::string::npos);
        ASSERT_NE(r["log"].find("line " + std::string(5 - std::to_string(i).size(), '0') +
                                std::to_string(i)),
                  std::string::npos);
    }
    for (size_t i : {size_t{0}, size_t{1}, size_t{kLines + 2}, size_t{kLines + 3}}) {
        auto& r = records[i];
        EXPECT_EQ(r["task_type"], "session");
        EXPECT_EQ(r["logger_v"], "0.1.0");
        EXPECT_EQ(r["biz_type"], "shortvideo");
        for (const char* key :
             {"appid", "appver", "os", "osv", "dm", "db", "cpu_info", "sdkname", "sdk_version",
              "install_uuid", "b_sesid", "p_sesid", "task_duration"}) {
            EXPECT_EQ(r.count(key), 1u) << key << " of " << r["event_id"];
        }
        // The line count appears only in the two closing records. Presence is checked with count
        // because operator[] would insert the missing key, which is also why the value is read
        // only for those two.
        EXPECT_EQ(r.count("task_log_line"), i < 2 ? 0u : 1u);
        if (i >= 2) {
            EXPECT_EQ(r["task_log_line"], std::to_string(kLines));
        }
    }

    // The body of a post decodes with the outside tools.
    std::string body;
    rapidjson::Document logs = env.server.Requests("log");
    ASSERT_TRUE(logs.IsArray());
    for (const auto& req : logs.GetArray()) {
        if (req.HasMember("store") && std::string(req["store"].GetString()) == "logger" &&
            req.HasMember("body_file")) {
            body = req["body_file"].GetString();
            break;
        }
    }
    ASSERT_TRUE(avbase::util::PathExists(body));
    // The body is an LZ4 block: in the legacy frame `lz4 -d` reads it.
    std::vector<uint8_t> framed = {0x02, 0x21, 0x4C, 0x18};
    const std::vector<uint8_t> block = testkit::ReadFileBytes(body);
    // The legacy frame puts the block's size after the magic number, four bytes with the lowest
    // first: 300 bytes would give 2C 01 00 00.
    for (int i = 0; i < 4; ++i) framed.push_back(static_cast<uint8_t>(block.size() >> (8 * i)));
    framed.insert(framed.end(), block.begin(), block.end());
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::WriteFileBytes(dir.File("body.lz4"), framed));
    const auto raw = testkit::RunCommand("lz4 -d -c " + testkit::ShellQuote(dir.File("body.lz4")) +
                                         " | protoc --decode_raw");
    ASSERT_TRUE(raw.ok());
    EXPECT_NE(raw.output.find("line 00000 " + padding), std::string::npos);
    EXPECT_NE(raw.output.find("710201"), std::string::npos);

    // The upload's start and end reach the common manager.
    bool started = false;
    bool ended = false;
    // Both events arrive on their own time, so this polls up to 200 times with 100 ms between, at
    // least 20 seconds before it gives up. A flag once set stays set, so the two may turn up in
    // different rounds.
    for (int i = 0; i < 200 && !(started && ended); ++i) {
        for (auto& raw_record : env.Records("common")) {
            auto r = Flatten(raw_record);
            started |= r["event_id"] == "20002";
            ended |= r["event_id"] == "20003" && r["lcount"] == std::to_string(kLines);
        }
        // Asks for queued events to be sent before the next look. The pointer is checked because
        // there may be no common manager.
        if (umb_stat::StatManager* m = umb_stat::GetCommonStatManager()) m->Flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(ended);

    // The logger and its settings are shared by the whole process, so they are put back for the
    // tests that follow.
    manager.SetObserver(nullptr);
    manager.ResetForTesting();
    SetLogUploadSettings(LogUploadSettings{});
}

// A session folder of the module with one log file of the lines.
std::string MakeFolder(const std::string& name, int64_t time, const std::string& install,
                       const std::vector<std::string>& lines) {
    // The folder is named after the session and its time, joined by an underscore, and lies in the
    // module's own folder, where the logger keeps its sessions.
    const std::string folder =
        LogManager::GetInstance().GetGlobalConfig().GetModuleFolder(kModuleFramework) + "/" + name +
        "_" + std::to_string(time);
    avbase::util::MakeDirs(folder);
    SessionConfig cfg;
    // The installation id is what the white list test matches on; two folders can differ in
    // nothing else that matters to it.
    cfg.install_id = install;
    cfg.business_session_id = name;
    WriteSessionConfig(folder + "/cfg.txt", cfg);
    std::string text;
    // Encoded with the same version that was just written to cfg.txt, so a reader that goes by
    // that file can decode the lines.
    for (const auto& l : lines) text += EncodeLogLine(l, cfg.encoding_version) + "\n";
    testkit::WriteFileText(folder + "/0_0.log", text);
    return folder;
}

// Starts the logger afresh against a local server for each test. The upload hooks are not
// installed here: one test hands its folder to the executor itself, the other lets the
// configuration answer start the upload.
class LogUploadServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(env_.server.ok());
        umb_stat::InstallStatPipeline();
        LogManager& manager = LogManager::GetInstance();
        manager.ResetForTesting();
        PersistentSpaceManager::Instance().ResetCountersForTesting();
        LogUploadSettings settings;
        settings.config_service_url = env_.server.Url("/config");
        settings.retry_minute_ms = 100;
        // Three seconds for a session, with short retry waits, lets a test see a session run out
        // of time well inside its 60 second wait.
        settings.session_deadline_ms = 3000;
        SetLogUploadSettings(settings);
        manager.SetObserver(std::make_shared<FacadeObserver>());
        manager.Start();
    }
    void TearDown() override {
        // Uploads must be finished before the observer goes, since it is the observer that creates
        // and destroys their managers.
        EXPECT_TRUE(UploadExecutor::GetInstance().WaitIdleForTesting(60000));
        LogManager::GetInstance().SetObserver(nullptr);
        LogManager::GetInstance().ResetForTesting();
        SetLogUploadSettings(LogUploadSettings{});
    }
    std::vector<std::string> LoggerLines() {
        std::vector<std::string> lines;
        for (auto& raw : env_.Records("logger")) {
            auto r = Flatten(raw);
            // Leaves out the records that open and close a task, so the result holds just the log
            // texts in the order of the server's records.
            if (r["event_id"] == "710203") lines.push_back(r["log"]);
        }
        return lines;
    }

    zanfo_test::StatServerEnv env_;
};

TEST_F(LogUploadServerTest, WhiteListFromTheConfigurationRouteUploadsTheMatchingSession) {
    const auto cipher = avbase::GetRemoteConfigCipherSettings();
    const int64_t now = avbase::util::CurrentTimeSeconds(0);
    const std::string me = "install-e2e";
    // The entry's hour is taken one hour ahead, in UTC and without minutes: at 22:13 it ends in
    // 23. The sessions below lie a minute in the past, before that hour.
    const time_t end_time = static_cast<time_t>(now + 3600);
    struct tm tm {};
    gmtime_r(&end_time, &tm);
    char hour[16];
    strftime(hour, sizeof(hour), "%Y%m%d%H", &tm);
    // Two entries separated by a comma, the same except for the id: this installation's and one
    // that no folder here has.
    const std::string config = std::string(R"({"sdk_config":{"shortvideo_uuid_list":")") + me +
                               "||||" + hour + "|2,other||||" + hour + R"(|2"}})";
    rapidjson::Document order;
    order.SetObject();
    auto& a = order.GetAllocator();
    rapidjson::Value state(rapidjson::kObjectType);
    // The key prefix and IV come from the client's own cipher settings, so that the server's
    // answer can be read by the client under test.
    state.AddMember("config_key_prefix", rapidjson::Value(cipher.key_prefix.c_str(), a), a);
    state.AddMember("config_iv", rapidjson::Value(cipher.iv.c_str(), a), a);
    // AddMember moves the value and leaves the source null, so each part is filled completely
    // before it is added to its parent.
    order.AddMember("state", state, a);
    rapidjson::Value script(rapidjson::kArrayType);
    rapidjson::Value answer(rapidjson::kObjectType);
    answer.AddMember("config", rapidjson::Value(config.c_str(), a), a);
    answer.AddMember("nonce", "q1w2e3", a);
    script.PushBack(answer, a);
    order.AddMember("config", script, a);
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    order.Accept(writer);
    ASSERT_TRUE(env_.server.Control(text.GetString()));

    const std::string mine = MakeFolder("1", now - 60, me, {"mine 1", "mine 2"});
    // Same age and form as the other folder, with a different installation id. It must still be
    // there at the end, which shows that the match decides.
    const std::string theirs = MakeFolder("2", now - 60, "someone", {"theirs"});
    // The exchange carries this installation's id: the common manager's.
    // HTTP workers report their network events to whatever common manager they read, possibly
    // after the exchange ended: the stand-in lives for the process.
    struct FixedUuid : umb_stat::StatManager {
        // Must equal the id in the list above. A local class cannot use the function's automatic
        // variables, so the text is repeated.
        std::string GetInstallUuid() override { return "install-e2e"; }
    };
    static platform::NoDestructor<FixedUuid> fixed;
    umb_stat::StatManager* const previous = umb_stat::GetCommonStatManager();
    umb_stat::SetCommonStatManager(&fixed.get());
    LogManager::GetInstance().RequestRemoteConfig();
    const bool asked = env_.server.WaitForCount("config", 1);
    const bool answered = testkit::WaitUntil(
        [] { return !RemoteLogConfig::GetInstance().requesting(); }, std::chrono::seconds(120));
    umb_stat::SetCommonStatManager(previous);
    ASSERT_TRUE(asked);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(UploadExecutor::GetInstance().WaitIdleForTesting(60000));
    EXPECT_EQ(LoggerLines(), (std::vector<std::string>{"mine 1", "mine 2"}));
    EXPECT_FALSE(avbase::util::PathExists(mine));
    EXPECT_TRUE(avbase::util::PathExists(theirs + "/0_0.log"));
}

TEST_F(LogUploadServerTest, RefusedUploadsKeepTheFolderUntilTheDeadlineEndsTheSession) {
    std::string script = R"({"log": [)";
    // Scripts 300 refusals, with a comma before each but the first, to keep the JSON valid. The
    // list has to outlast the retries, as a post without a scripted answer could be accepted.
    for (int i = 0; i < 300; ++i) script += std::string(i ? "," : "") + R"({"status": 500})";
    script += "]}";
    ASSERT_TRUE(env_.server.Control(script));
    const std::string folder =
        MakeFolder("3", avbase::util::CurrentTimeSeconds(0), "x", {"refused line"});
    UploadExecutor::GetInstance().UploadClosedSession(kModuleFramework, folder);
    ASSERT_TRUE(UploadExecutor::GetInstance().WaitIdleForTesting(60000));
    // The session has ended without success, and its log file must still be on disk.
    EXPECT_TRUE(avbase::util::PathExists(folder + "/0_0.log"));
    // Two or more posts show that a refusal was followed by another try.
    EXPECT_GE(env_.server.Count("log"), 2);
    // The manager made for the upload must be released even when the session fails.
    EXPECT_FALSE(UploadExecutor::GetInstance().HasStatManager());
}

}  // namespace
