// The product log end to end: after the adapter's start, lines of the public layer stay literal in
// module 3's session files, and uploadLog(1) sends the sessions of its range (a closed one and the
// open one, not one of three days ago) through NerboLogObserver's statistics manager to the local
// log server, with the asked range and the install uuid of logUUID.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "engine/base/FileUtils.h"
#include "engine/base/StatManager.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogLineCodec.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/LogSinkRegistry.h"
#include "engine/core/log/LogUploadExecutor.h"
#include "engine/core/log/LogUploadSettings.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/PersistentLogMessageObserver.h"
#include "engine/core/log/PersistentSpaceManager.h"
#include "engine/core/log/RemoteLoggerConfig.h"
#include "engine/core/log/SessionConfig.h"
#include "sdk/ZanfoSDKLogger.h"
#include "sdk/native/NativeEventReporting.h"
#include "sdk/native/NerboLogAdapter.h"
#include "sdk/native/NerboLogObserver.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "telemetry/stat/CommonStat.h"
#include "telemetry/tests/StatServerEnv.h"

namespace {

using zanfo::ZanfoSDKLogger;
using zanfo::ZanfoVideoSDKInfo;

constexpr int kLogUploadLines = 200;

// A record's fields with those of its JSON "args" merged in.
std::map<std::string, std::string> LogUploadFlatten(std::map<std::string, std::string> record) {
    rapidjson::Document args;
    args.Parse(record["args"].c_str());
    if (!args.IsObject()) return record;
    for (rapidjson::SizeType i = 0; i < args.MemberCount(); ++i) {
        const auto& m = *(args.MemberBegin() + i);
        if (m.value.IsString()) record[m.name.GetString()] = m.value.GetString();
    }
    return record;
}

// The stored lines of a session folder, decoded, file by file in write order.
std::vector<std::string> LogUploadStoredLines(const std::string& folder) {
    umb_logger::SessionConfig cfg;
    EXPECT_TRUE(umb_logger::ReadSessionConfig(folder + "/cfg.txt", &cfg));
    std::vector<std::pair<std::pair<long, long>, std::string>> names;
    for (const std::string& name : avbase::util::ListDirectory(folder, avbase::util::kListFiles)) {
        long index = 0;
        long attempt = 0;
        if (std::sscanf(name.c_str(), "%ld_%ld.log", &index, &attempt) == 2) {
            names.push_back({{index, attempt}, name});
        }
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> lines;
    for (const auto& n : names) {
        std::string text = testkit::ReadFileText(folder + "/" + n.second);
        text.resize(std::strlen(text.c_str()));  // the mapped file's unused tail is zeros
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(
                umb_logger::DecodeLogLine(text.substr(start, end - start), cfg.encoding_version));
        }
    }
    return lines;
}

size_t LogUploadCount(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

// The folder of module 3's open session, once what was logged is stored; "" without one.
std::string LogUploadSessionFolder() {
    EXPECT_TRUE(umb_logger::WaitForPersistExecutor(60000));
    auto sink = std::dynamic_pointer_cast<umb_logger::PersistentLogMessageObserver>(
        umb_logger::LogSinkRegistry::Instance().GetFileSink(umb_logger::kModuleFramework, false));
    return sink ? sink->sessionFolder() : std::string();
}

// A closed session folder of module 3 made by hand, from `time` (seconds), with one line.
std::string LogUploadMakeFolder(const std::string& moduleFolder, int64_t time,
                                const std::string& install, const std::string& line) {
    const std::string folder = moduleFolder + "/old_" + std::to_string(time);
    avbase::util::MakeDirs(folder);
    umb_logger::SessionConfig cfg;
    cfg.install_id = install;
    cfg.business_session_id = "old";
    umb_logger::WriteSessionConfig(folder + "/cfg.txt", cfg);
    testkit::WriteFileText(folder + "/0_0.log",
                           umb_logger::EncodeLogLine(line, cfg.encoding_version) + "\n");
    return folder;
}

TEST(SdkLogUploadE2e, UploadLogSendsModule3LinesThroughTheObserver) {
    zanfo_test::StatServerEnv env;
    ASSERT_TRUE(env.server.ok());
    testkit::TempDir statCache{"sdk_log_stat"};
    zerivo::nerbo::SetupNativeEventReporting(statCache.path());
    umb_stat::CommonStat::GetInstance().Setup("sdk_log", "");
    ASSERT_NE(umb_stat::GetCommonStatManager(), nullptr);

    umb_logger::LogManager& manager = umb_logger::LogManager::GetInstance();
    manager.ResetForTesting();
    umb_logger::PersistentSpaceManager::Instance().ResetCountersForTesting();
    umb_logger::LogUploadSettings settings;
    settings.config_service_url = env.server.Url("/config");
    // A stalled upload ends before the waits below give up.
    settings.session_deadline_ms = 90000;
    umb_logger::SetLogUploadSettings(settings);

    // Verbose, so the adapter's own debug line of the upload is stored and sent too.
    ZanfoVideoSDKInfo::setLogLevel(2);
    ASSERT_TRUE(zerivo::nerbo::NerboLogAdapter::Start());
    ASSERT_NE(std::dynamic_pointer_cast<zerivo::nerbo::NerboLogObserver>(manager.GetObserver()),
              nullptr);
    // The start asked for the remote configuration.
    ASSERT_TRUE(env.server.WaitForCount("config", 1));

    // A first session, closed while upload is off: only the asked range sends it.
    const ZanfoSDKLogger& logger = ZanfoSDKLogger::SharedLogger();
    for (int i = 0; i < kLogUploadLines; ++i) {
        logger.logWithLevel(4, "Upload.cpp", 10, "run", "line " + std::to_string(i) + " of %s %d");
    }
    nerbo_TesqoLogPrint(6, "Flat", "flat.cpp", 3, "flat %n line");
    ZanfoSDKLogger("Quiet").logWithLevel(9, "q.cpp", 1, "q", "never written");
    const std::string closed = LogUploadSessionFolder();
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(closed.rfind(ZanfoVideoSDKInfo::logPath() + "/", 0), 0u) << closed;
    // As stored: "%s" literal, the header's file and tag.
    const std::vector<std::string> first = LogUploadStoredLines(closed);
    EXPECT_EQ(LogUploadCount(first, "(Upload.cpp:10):[SDK_LINUX_GLOBAL] [run] line 0 of %s %d"),
              1u);
    EXPECT_EQ(LogUploadCount(first, "[SDK_LINUX_GLOBAL] [run] line "),
              static_cast<size_t>(kLogUploadLines));
    EXPECT_EQ(LogUploadCount(first, "(flat.cpp:3):[Flat]flat %n line"), 1u);
    EXPECT_EQ(LogUploadCount(first, "never written"), 0u);
    manager.GetController(umb_logger::kModuleFramework)->EndSession();
    ASSERT_TRUE(umb_logger::UploadExecutor::GetInstance().WaitIdleForTesting(60000));
    ASSERT_TRUE(avbase::util::PathExists(closed));
    EXPECT_EQ(env.Records("logger").size(), 0u);

    // The session still open when the upload is asked.
    nerbo_TesqoLogPrint(5, "Open", "open.cpp", 4, "still open %s");
    const std::string open = LogUploadSessionFolder();
    ASSERT_FALSE(open.empty());
    ASSERT_NE(open, closed);
    const std::vector<std::string> second = LogUploadStoredLines(open);
    ASSERT_EQ(LogUploadCount(second, "(open.cpp:4):[Open]still open %s"), 1u);

    // A session of three days ago lies before the range.
    const std::string uuid = ZanfoVideoSDKInfo::logUUID();
    EXPECT_FALSE(uuid.empty());
    const std::string old = LogUploadMakeFolder(
        manager.GetGlobalConfig().GetModuleFolder(umb_logger::kModuleFramework),
        avbase::util::CurrentTimeSeconds(0) - 3 * 86400, uuid, "three days old");

    const auto yesterday = testkit::RunCommand("date -d 'yesterday 00:00' +%s");
    ASSERT_TRUE(yesterday.ok());
    const int64_t before = avbase::util::CurrentTimeSeconds(0);
    ZanfoVideoSDKInfo::uploadLog(1);
    const int64_t after = avbase::util::CurrentTimeSeconds(0);
    ASSERT_TRUE(umb_logger::UploadExecutor::GetInstance().WaitIdleForTesting(120000));

    std::vector<std::map<std::string, std::string>> records;
    for (auto& raw : env.Records("logger")) {
        auto record = LogUploadFlatten(std::move(raw));
        if (record["event_id"] == "710203") records.push_back(std::move(record));
    }
    std::vector<std::string> sent;
    for (auto& record : records) sent.push_back(record["log"]);
    // Each stored line of both sessions arrived once; the old session's did not.
    for (const auto* stored : {&first, &second}) {
        for (const std::string& line : *stored) EXPECT_EQ(LogUploadCount(sent, line), 1u) << line;
    }
    EXPECT_EQ(LogUploadCount(sent, "three days old"), 0u);
    EXPECT_FALSE(avbase::util::PathExists(closed));
    EXPECT_FALSE(avbase::util::PathExists(open));
    EXPECT_TRUE(avbase::util::PathExists(old));
    // The upload's own line went with the open session: the range asked, the uuid.
    ASSERT_EQ(LogUploadCount(sent, "[NerboLogAdapter]upload log uuid[" + uuid + "]"), 1u);
    long long start = -1;
    long long end = -1;
    for (const std::string& line : sent) {
        const size_t at = line.find("start[");
        if (line.find("upload log uuid[") != std::string::npos && at != std::string::npos) {
            ASSERT_EQ(std::sscanf(line.c_str() + at, "start[%lld], end[%lld]", &start, &end), 2);
        }
    }
    EXPECT_EQ(start, std::atoll(yesterday.output.c_str()) * 1000);
    EXPECT_GE(end, (before + 100) * 1000);
    EXPECT_LE(end, (after + 100) * 1000);
    // The records carry the install uuid that logUUID answers.
    ASSERT_FALSE(records.empty());
    for (auto& record : records) EXPECT_EQ(record["install_uuid"], uuid);

    EXPECT_TRUE(
        testkit::WaitUntil([] { return !umb_logger::RemoteLogConfig::GetInstance().requesting(); },
                           std::chrono::seconds(120)));
    manager.SetObserver(nullptr);
    manager.ResetForTesting();
    umb_logger::SetLogUploadSettings(umb_logger::LogUploadSettings{});
    avbase::mirdle::TesqoEventReport::SetGlobalStatCacheDir("");
    EXPECT_TRUE(zanfo_test::StatServerEnv::WaitForReleaseThreads());
}

}  // namespace
