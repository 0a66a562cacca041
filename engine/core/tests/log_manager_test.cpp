/*
 * Exercises the log manager as a whole: lines enter through UmbLog, and the tests look at what
 * they reach, namely the ring of recent lines, the file sinks, the switch tables and the callback
 * for closed sessions. The manager and the registry are shared by the whole process, so the
 * fixture starts the manager on a new folder for each test and ends all sessions afterwards. Work
 * on the files is finished by an executor, so a test must wait for it before judging what a closed
 * session left behind.
 */
#include <gtest/gtest.h>

#include <regex>

#include "engine/base/EnvManager.h"
#include "engine/core/log/LogRing.h"
#include "engine/core/log/LogSwitches.h"
#include "engine/core/log/SessionConfig.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/tests/log_test_util.h"

namespace umb_logger {
namespace {

constexpr const char* kDumpHeader = "\n--------- beginning of umb_logger\n";

// If SetUp fails fatally, GoogleTest skips the test body but still runs TearDown.
class LogManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(root_.path().empty());
        avbase::EnvManager::ResetForTesting();
        test::StartLogManagerAt(root_.path());
        for (uint32_t m : {kModuleCommon, kModuleFramework}) {
            LogConfig& config = LogManager::GetInstance().GetController(m)->GetConfig();
            config.SetConsoleEnabled(false);
            // Uptime and thread details differ from run to run and would break the exact
            // comparison of lines.
            config.SetShowUptime(false);
            config.SetShowPidTid(false);
        }
    }
    void TearDown() override {
        // Sessions end while the temporary folder still exists, since root_ is destroyed only
        // after TearDown.
        test::EndAllSessions();
        for (uint32_t m : {kModuleCommon, kModuleFramework}) {
            LogConfig& config = LogManager::GetInstance().GetController(m)->GetConfig();
            config.SetConsoleEnabled(true);
            config.SetUploadEnabled(false);
        }
        test::StopLogManager();
        avbase::EnvManager::ResetForTesting();
    }
    // The pointer is not checked, so callers may pass only modules for which the manager has a
    // controller.
    LogMessageController& Controller(uint32_t module) {
        return *LogManager::GetInstance().GetController(module);
    }

    testkit::TempDir root_;
};

TEST_F(LogManagerTest, RingKeepsExactlyTheNewest1000ErrorLines) {
    // The two kLevelError entries alone would give 800 of the 2000 lines. With kLevelNone, which
    // must also pass the comparison below, there are 1200, enough to overflow a ring of 1000.
    const int32_t levels[] = {kLevelError, kLevelWarning, kLevelInfo, kLevelError, kLevelNone};
    std::vector<std::string> expected;  // every line of level 5 and above, oldest first
    for (int i = 0; i < 2000; ++i) {
        const int32_t level = levels[i % 5];
        // Alternating modules shows that both share one ring, in the order in which their lines
        // were logged.
        const uint32_t module = i % 2 ? kModuleFramework : kModuleCommon;
        UmbLog(level, module, "ring.cc", 7, "r", "n=%d", i);
        if (level >= kLevelError) {
            expected.push_back(std::string("[") + ModuleName(module) + "][" + "TIME" + "][" +
                               LevelText(level) + "](ring.cc:7):[r]n=" + std::to_string(i));
        }
    }
    // Without a surplus nothing would be pushed out of the ring, and the erase below would compute
    // a position before the start.
    ASSERT_GT(expected.size(), LogRing::kCapacity);
    expected.erase(expected.begin(), expected.end() - LogRing::kCapacity);

    const std::string dump = LogManager::GetInstance().DumpRecentLines();
    // Searching backwards from position 0 can match only there, which makes this a test of the
    // prefix.
    ASSERT_EQ(dump.rfind(kDumpHeader, 0), 0u);
    std::istringstream in(dump.substr(std::strlen(kDumpHeader)));
    std::vector<std::string> lines;
    std::string line;
    const std::regex time(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");
    while (std::getline(in, line)) lines.push_back(std::regex_replace(line, time, "TIME"));
    // Comparing whole lists checks the number, the order and the text of the lines at once.
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(LogManager::GetInstance().DumpRecentLines(), kDumpHeader)
        << "the dump empties the ring";
}

TEST_F(LogManagerTest, FirstLineStartsTheSessionWithAFileSinkAndLaterLinesKeepIt) {
    LogSinkRegistry& registry = LogSinkRegistry::Instance();
    // The lookup itself must not create a sink, or the checks before the first accepted line would
    // prove nothing.
    EXPECT_EQ(registry.GetFileSink(kModuleFramework, false), nullptr);
    UmbLog(kLevelDebug, kModuleFramework, "s.cc", 1, "t", "below the minimum level");
    EXPECT_FALSE(Controller(kModuleFramework).started()) << "a filtered line starts nothing";
    EXPECT_EQ(registry.GetFileSink(kModuleFramework, false), nullptr);

    UmbLog(kLevelInfo, kModuleFramework, "s.cc", 2, "t", "first");
    EXPECT_TRUE(Controller(kModuleFramework).started());
    // The registry returns the base type; the cast gives access to the session id, and the
    // assertion catches both a missing sink and one of another type.
    auto sink = std::dynamic_pointer_cast<PersistentLogMessageObserver>(
        registry.GetFileSink(kModuleFramework, false));
    ASSERT_NE(sink, nullptr);
    const std::string id = Controller(kModuleFramework).GetConfig().GetBusinessSessionId();
    EXPECT_EQ(sink->businessSessionId(), id);
    EXPECT_FALSE(id.empty());
    UmbLog(kLevelInfo, kModuleFramework, "s.cc", 3, "t", "second");
    EXPECT_EQ(registry.GetFileSink(kModuleFramework, false), sink);
    EXPECT_EQ(Controller(kModuleFramework).GetConfig().GetBusinessSessionId(), id);

    // The local pointer still keeps the sink alive, so the null result below shows that the
    // registry itself has let go of it.
    Controller(kModuleFramework).EndSession();
    EXPECT_FALSE(Controller(kModuleFramework).started());
    EXPECT_EQ(registry.GetFileSink(kModuleFramework, false), nullptr);
    EXPECT_GT(Controller(kModuleFramework).lastSessionEnd(), 0);
}

TEST_F(LogManagerTest, SettingsKeepTheSwitchTablesAndSinksInStep) {
    LogConfig& config = Controller(kModuleFramework).GetConfig();
    UmbLog(kLevelInfo, kModuleFramework, "s.cc", 1, "t", "make the sinks");
    config.SetFileLevel(kLevelWarning);
    config.SetConsoleLevel(kLevelDebug);
    // The module's minimum is the lower of the two levels, here debug for the console against
    // warning for the file. The console's level counts even though SetUp turned the console off.
    EXPECT_EQ(ModuleMinLevel(kModuleFramework), kLevelDebug);
    auto file = LogSinkRegistry::Instance().GetFileSink(kModuleFramework, false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->level(), kLevelWarning);
    config.SetFileEnabled(false);
    EXPECT_FALSE(IsModuleEnabled(kModuleFramework)) << "console and file both off";
    // The pointer was fetched before the change, so this shows that the setting reaches the
    // existing sink and not just a later one.
    EXPECT_FALSE(file->enabled());
    config.SetFileEnabled(true);
    EXPECT_TRUE(IsModuleEnabled(kModuleFramework));
    // The levels are put back because TearDown does not restore them and the settings could carry
    // over into later tests.
    config.SetConsoleLevel(kLevelInfo);
    config.SetFileLevel(kLevelInfo);
    EXPECT_EQ(ModuleMinLevel(kModuleFramework), kLevelInfo);
}

TEST_F(LogManagerTest, StartRequestsNetworkTimeAndRemoteConfigOutsideOverseasEnvironments) {
    struct Case {
        int32_t env;
        bool logger_switch;
        int expected_ntp;
        int expected_remote;
    };
    // The logger switch matters only to remote config: with it off, environment 1 still asks for
    // network time. Environments 2 and 3 ask for neither, even with the switch on.
    const Case cases[] = {
        {0, true, 1, 1}, {1, true, 1, 1}, {1, false, 1, 0}, {2, true, 0, 0}, {3, true, 0, 0}};
    for (const Case& c : cases) {
        // Each case starts from a clean environment, so neither the number nor the option of the
        // case before it carries over.
        avbase::EnvManager::ResetForTesting();
        avbase::EnvManager& env = avbase::EnvManager::GetInstance();
        ASSERT_EQ(env.SetGlobalEnv(c.env), 0);
        env.SetOption("umb_logger_switch", c.logger_switch ? "true" : "false");
        int ntp = 0;
        int remote = 0;
        LogManager::GetInstance().SetStartHooks([&] { ++ntp; }, [&] { ++remote; });
        LogManager::GetInstance().Start();
        EXPECT_EQ(ntp, c.expected_ntp) << "env " << c.env;
        EXPECT_EQ(remote, c.expected_remote) << "env " << c.env;
    }
    // The hooks refer to counters that ended with the loop body, so they are removed before
    // anything can start the manager again.
    LogManager::GetInstance().SetStartHooks(nullptr, nullptr);
    EXPECT_EQ(LogManager::GetInstance().GetGlobalConfig().GetLogFolder(),
              root_.path() + "/Documents/umb_logger");
}

TEST_F(LogManagerTest, RefreshHandsAnUploadableSessionToTheUploadCode) {
    // The lock allows the callback to run on a thread other than the test's.
    std::mutex mutex;
    std::vector<std::pair<uint32_t, std::string>> closed;
    LogManager::GetInstance().SetSessionClosedCallback(
        [&](uint32_t module, const std::string& folder) {
            std::lock_guard lock(mutex);
            closed.emplace_back(module, folder);
        });
    LogMessageController& controller = Controller(kModuleFramework);
    // With the environment's logger switch off the session may not be uploaded.
    avbase::EnvManager::GetInstance().SetOption("umb_logger_switch", "false");
    controller.GetConfig().SetUploadEnabled(true);
    // The setting alone is not enough: uploading also depends on the environment's switch.
    EXPECT_FALSE(controller.GetConfig().IsEffectiveUploadEnabled());
    UmbLog(kLevelInfo, kModuleFramework, "u.cc", 1, "t", "not uploadable");
    controller.RefreshBusinessSession();
    // Waiting first gives an unwanted callback time to arrive; otherwise the empty list might only
    // mean that it was checked too early.
    WaitForPersistExecutor(60000);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(closed.empty());
    }

    avbase::EnvManager::GetInstance().SetOption("umb_logger_switch", "true");
    controller.GetConfig().SetUploadEnabled(true);  // reaches the new session's sink
    auto sink = std::dynamic_pointer_cast<PersistentLogMessageObserver>(
        LogSinkRegistry::Instance().GetFileSink(kModuleFramework, false));
    ASSERT_NE(sink, nullptr);
    UmbLog(kLevelInfo, kModuleFramework, "u.cc", 2, "t", "uploadable");
    WaitForPersistExecutor(60000);
    // Read after the executor has caught up with the line above and before the refresh replaces
    // this session.
    const std::string folder = sink->sessionFolder();
    // Gives up the test's own share, so that it does not keep the old sink alive through the
    // refresh.
    sink.reset();
    controller.RefreshBusinessSession();
    WaitForPersistExecutor(60000);
    std::lock_guard lock(mutex);
    // Exactly one entry also confirms that the first session, closed with the switch off, was not
    // reported later.
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].first, kModuleFramework);
    EXPECT_EQ(closed[0].second, folder);
    SessionConfig cfg;
    // The folder handed over must still hold its settings file, with the upload flag recorded as
    // true.
    ASSERT_TRUE(ReadSessionConfig(folder + "/cfg.txt", &cfg));
    EXPECT_TRUE(cfg.upload);
}

}  // namespace
}  // namespace umb_logger
