// The common statistics manager end to end: the logger's session-end event after the common
// set-up, and crash-record events written by one process and sent by the next.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "engine/base/FileUtils.h"
#include "engine/base/tests/support/TestSupport.h"
#include "engine/core/log/PersistentLogMessageObserver.h"
#include "platform/DataRoot.h"
#include "telemetry/stat/CommonStat.h"
#include "telemetry/stat/CrashRecord.h"
#include "telemetry/tests/StatServerEnv.h"

namespace {

using umb_stat::CommonStat;
using umb_stat::CrashRecord;

constexpr const char* kRootVar = "ZANFO_TEST_CRASH_CHILD_ROOT";
constexpr const char* kSetupName = "e2e";

// The record's own fields with the members of its "args" JSON object merged in.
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

// Polls the server for a record of the common store that matches, flushing the common manager.
std::map<std::string, std::string> WaitForEvent(zanfo_test::StatServerEnv& env,
                                                const std::string& event_id,
                                                const std::string& key = "",
                                                const std::string& value = "") {
    for (int i = 0; i < 200; ++i) {
        for (auto& raw : env.Records("common")) {
            auto r = Flatten(raw);
            if (r["event_id"] == event_id && (key.empty() || r[key] == value)) return r;
        }
        if (umb_stat::StatManager* m = umb_stat::GetCommonStatManager()) m->Flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// Runs in a child process: the common set-up, two crash-time events written to the crash record,
// then an exit without any clean-up, as a crashing process ends.
TEST(TelemetryE2eCommonChild, DISABLED_WriteCrashEvents) {
    const char* root = std::getenv(kRootVar);
    ASSERT_NE(root, nullptr);
    platform::SetDataRoot(root);
    CommonStat::GetInstance().Setup(kSetupName, "");
    CrashRecord::GetInstance().AddCrashStatEvent(20103, {{"crash_type", "0"}});
    CrashRecord::GetInstance().AddCrashStatEvent(20104, {{"crash_type", "0"}});
    const bool written = CrashRecord::GetInstance().Write();
    std::printf("WROTE %d\n", written ? 1 : 0);
    std::fflush(stdout);
    _exit(0);
}

TEST(TelemetryE2eCommon, SessionEndAndCrashRecordArrive) {
    zanfo_test::StatServerEnv env;
    ASSERT_TRUE(env.server.ok());
    // A previous process crashed after filing two events.
    setenv(kRootVar, env.root.path().c_str(), 1);
    {
        zanfo_test::ChildProcess child({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                        "--gtest_filter=TelemetryE2eCommonChild.*"});
        std::string line;
        for (int i = 0; i < 100 && line.rfind("WROTE", 0) != 0; ++i) {
            line = child.ReadLine(std::chrono::seconds(30));
        }
        ASSERT_EQ(line, "WROTE 1");
    }
    unsetenv(kRootVar);

    CommonStat::GetInstance().Setup(kSetupName, "");
    ASSERT_NE(umb_stat::GetCommonStatManager(), nullptr);
    CommonStat::GetInstance().AddCommonTags({{"sdk_ver", "9.9"}});

    // The logger's file sink ends: its summary goes through the common manager.
    umb_logger::PersistentLogMessageObserver::Settings settings;
    settings.module = umb_logger::kModuleFramework;
    const std::string log_folder = env.root.path() + "/logs";
    settings.module_folder = [log_folder] { return log_folder; };
    auto sink = umb_logger::PersistentLogMessageObserver::Create(std::move(settings));
    umb_logger::LogMessage line;
    line.module = umb_logger::kModuleFramework;
    line.local_time = "2024-05-06 07:08:09.010";
    line.body = "hello";
    sink->Dispatch(line);
    sink.reset();
    auto ended = WaitForEvent(env, "20001");
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended["module"], "logger");
    // Common records carry the common parameters and tags.
    EXPECT_EQ(ended["sid"], umb_stat::GetCommonStatManager()->GetSessionId());
    EXPECT_FALSE(ended["os"].empty());
    EXPECT_EQ(ended["sdk_ver"], "9.9");

    const std::string path = CrashRecord::GetInstance().GetCrashRecordPath();
    ASSERT_TRUE(avbase::util::PathExists(path));
    EXPECT_EQ(CrashRecord::GetInstance().Send(), 2u);
    auto first = WaitForEvent(env, "20103");
    auto second = WaitForEvent(env, "20104");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const std::string id0 = first["crash_stat_id"];
    ASSERT_GT(id0.size(), 2u);
    EXPECT_EQ(id0.substr(id0.size() - 2), "_0");
    EXPECT_EQ(second["crash_stat_id"], id0.substr(0, id0.size() - 2) + "_1");
    EXPECT_EQ(first["crash_type"], "0");
    // Delivery covers the records: the file is gone, so the next start sends nothing again.
    for (int i = 0; i < 100 && avbase::util::PathExists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(avbase::util::PathExists(path));
}

}  // namespace
