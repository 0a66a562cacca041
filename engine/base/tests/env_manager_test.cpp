/*
 * Checks how the environment of the process is chosen, when it can still change and what the
 * option switches do. EnvManager and TesqoEnv are two ways into the same state: a value set
 * through one is read back through the other, and both are reached as singletons. That state
 * outlives a single test, so a test that depends on it calls Start first, and the fixture resets
 * it afterwards. Reading a record fixes the environment, so the order of reads and sets within a
 * test matters.
 */
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/base/EnvManager.h"
#include "engine/base/TesqoEnv.h"
#include "platform/AppInfo.h"

namespace avbase {
namespace {

class EnvManagerTest : public ::testing::Test {
  protected:
    // The entry is put in place before the reset, so the manager finds it whenever it looks
    // afterwards. A null leaves the entry absent, which is a different case from an empty string.
    void Start(const char* plist_value) {
        platform::AppInfo::Clear();
        if (plist_value) platform::AppInfo::Set("TesqoEnv", plist_value);
        EnvManager::ResetForTesting();
    }
    void TearDown() override {
        platform::AppInfo::Clear();
        EnvManager::ResetForTesting();
    }
    EnvManager& env() { return EnvManager::GetInstance(); }
    std::shared_ptr<TesqoEnv> tesqo() { return TesqoEnv::getInstance(); }
};

TEST_F(EnvManagerTest, StartEnvironmentComesFromTheApplicationInfo) {
    // Names match exactly, case included: "SEA" gives 2 but "sea" gives 0, the same as an unknown,
    // empty or absent entry.
    const std::pair<const char*, int32_t> cases[] = {
        {"SEA", 2}, {"CN", 1}, {"OVERSEA", 3}, {"sea", 0}, {"", 0}, {"MARS", 0}, {nullptr, 0},
    };
    for (const auto& [value, expected] : cases) {
        Start(value);
        EXPECT_EQ(tesqo()->globalEnvironment(), expected) << (value ? value : "(absent)");
    }
}

TEST_F(EnvManagerTest, NamesAndLookups) {
    EXPECT_EQ(EnvManager::GetEnvName(1), "CN");
    EXPECT_EQ(EnvManager::GetEnvName(2), "SEA");
    EXPECT_EQ(EnvManager::GetEnvName(3), "OVERSEA");
    EXPECT_EQ(EnvManager::GetEnvName(0), "");
    EXPECT_EQ(EnvManager::GetEnvName(9), "");
    EXPECT_EQ(EnvManager::GetEnvByName("OVERSEA"), 3);
    EXPECT_EQ(EnvManager::GetEnvByName("Oversea"), 0);
    EXPECT_FALSE(EnvManager::IsOverseaEnv(1));
    EXPECT_TRUE(EnvManager::IsOverseaEnv(2));
    EXPECT_TRUE(EnvManager::IsOverseaEnv(3));
    // Codes outside -5 to -1 fall back to "SUCCESS", so -6 and 7 read the same as 0; the name
    // alone does not prove that a call succeeded.
    const std::pair<int32_t, const char*> results[] = {
        {0, "SUCCESS"},
        {-1, "ERROR_ENV_NO_CHANGED"},
        {-2, "ERROR_ENV_CHANGED_NOT_ALLOW"},
        {-3, "ERROR_CALLBACK_EXIST"},
        {-4, "ERROR_CALLBACK_NULL"},
        {-5, "ERROR_NO_THIS_CALLBACK"},
        {-6, "SUCCESS"},
        {7, "SUCCESS"},
    };
    for (const auto& [code, name] : results) EXPECT_EQ(EnvManager::GetResultName(code), name);
}

TEST_F(EnvManagerTest, TheFirstRecordReadFixesTheEnvironment) {
    Start(nullptr);
    // No record has been read since Start, so the environment can move twice in a row, from 0 to 1
    // and on to 3.
    EXPECT_TRUE(tesqo()->setGlobalEnvironment(1));
    EXPECT_TRUE(tesqo()->setGlobalEnvironment(3));
    EXPECT_EQ(env().GetGlobalEnv(), 3);

    // A switch that is off reads no record: the environment stays changeable.
    ASSERT_TRUE(tesqo()->setOption("umb_logger_switch", "false"));
    EXPECT_FALSE(env().IsLoggerEnabled());
    EXPECT_TRUE(tesqo()->setGlobalEnvironment(2));

    ASSERT_TRUE(tesqo()->setOption("umb_logger_switch", "true"));
    EXPECT_TRUE(env().IsLoggerEnabled());  // reads the record
    TesqoEnv::Error error;
    // The environment is 2 here and the record has just been read, so moving to 1 is refused. The
    // same refusal comes back as false plus a filled error from TesqoEnv, and as the bare code -2
    // from EnvManager.
    EXPECT_FALSE(tesqo()->setGlobalEnvironment(1, &error));
    EXPECT_EQ(error.code, -2);
    EXPECT_EQ(error.description, "ERROR_ENV_CHANGED_NOT_ALLOW");
    EXPECT_EQ(error.domain, TesqoEnv::kErrorDomain);
    EXPECT_EQ(env().SetGlobalEnv(1), -2);
    EXPECT_EQ(env().GetGlobalEnv(), 2);
    // Asking for the current value still succeeds, and the switches stay changeable.
    EXPECT_TRUE(tesqo()->setGlobalEnvironment(2));
    EXPECT_EQ(env().SetGlobalEnv(2), 0);
    EXPECT_TRUE(tesqo()->setOption("umb_crash_switch", "FALSE"));
    EXPECT_FALSE(env().IsCrashEnabled());
}

TEST_F(EnvManagerTest, EveryRecordReaderFixesTheEnvironment) {
    using Reader = void (*)(EnvManager&);
    // Lambdas without captures convert to plain function pointers, which lets the table hold one
    // small reader per row.
    const Reader readers[] = {
        [](EnvManager& e) { e.GetDefaultTokenEndpoint(); },
        [](EnvManager& e) { e.GetCrashUploadHost(); },
        [](EnvManager& e) { e.GetBaseLogConfig(); },
        [](EnvManager& e) { e.GetNerboLogConfig(); },
        [](EnvManager& e) { e.GetVarekLogConfig(); },
        [](EnvManager& e) { e.GetLoggerLogConfig(); },
        [](EnvManager& e) { e.IsStatEnabled(); },
        [](EnvManager& e) { e.IsCrashEnabled(); },
    };
    for (Reader read : readers) {
        // A fresh start per reader is essential: the first reader would otherwise fix the
        // environment and the later ones would pass without doing anything.
        Start(nullptr);
        read(env());
        // The environment is 0 after Start(nullptr), so asking for 1 is a real change; asking for
        // the current value would succeed even when fixed.
        EXPECT_EQ(env().SetGlobalEnv(1), -2);
    }
}

TEST_F(EnvManagerTest, OutOfRangeIdsApplyTheDefault) {
    Start("CN");
    // The error starts with values no call would give, so code 0 and "SUCCESS" below show that it
    // was overwritten. An id out of range returns false and still moves the environment from 1 to
    // 0, so the return value and not the code tells the caller that the id was not taken.
    TesqoEnv::Error error{"untouched", 99, "untouched"};
    EXPECT_FALSE(tesqo()->setGlobalEnvironment(7, &error));
    EXPECT_EQ(tesqo()->globalEnvironment(), 0);
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.description, "SUCCESS");
    EXPECT_FALSE(tesqo()->setGlobalEnvironment(-1));
    EXPECT_EQ(tesqo()->globalEnvironment(), 0);
}

TEST_F(EnvManagerTest, OptionSwitches) {
    Start(nullptr);
    // Neither the option's name nor the word "false" depends on case. The return value tells
    // whether the name is known, not whether the switch is on.
    EXPECT_TRUE(tesqo()->setOption("UMB_STAT_SWITCH", "FALSE"));
    EXPECT_FALSE(env().IsStatEnabled());
    EXPECT_TRUE(tesqo()->setOption("umb_stat_switch", "no"));  // anything but "false" is on
    EXPECT_TRUE(env().IsStatEnabled());
    EXPECT_TRUE(tesqo()->setOption("umb_stat_switch", ""));
    EXPECT_TRUE(env().IsStatEnabled());
    EXPECT_FALSE(tesqo()->setOption("umb_unknown_switch", "false"));
    EXPECT_FALSE(tesqo()->setOption("", ""));
}

TEST_F(EnvManagerTest, RecordsOfTheOverseaEnvironmentsAreEqual) {
    // Starts afresh for each environment, because the reads below fix it, and joins six values
    // into one string so that a single comparison covers them all. Equality therefore means all
    // six agree, while inequality means at least one differs.
    auto read = [this](const char* plist) {
        Start(plist);
        auto base = env().GetBaseLogConfig();
        auto logger = env().GetLoggerLogConfig();
        return base->GetProject() + "|" + base->GetLogstore() + "|" + base->GetEndpoint() + "|" +
               logger->GetLogstore() + "|" + env().GetCrashUploadHost() + "|" +
               env().GetDefaultTokenEndpoint();
    };
    EXPECT_EQ(read("SEA"), read("OVERSEA"));
    EXPECT_NE(read("CN"), read("SEA"));
    EXPECT_NE(read(nullptr), read("CN"));
    Start(nullptr);
    EXPECT_FALSE(env().GetBaseLogConfig()->GetEndpoint().empty());
}

TEST_F(EnvManagerTest, ConcurrentUseIsSafe) {
    Start(nullptr);
    std::thread a([this] {
        for (int i = 0; i < 1000; ++i) {
            // The ids run through 0 to 3. Once the other thread has read a record, changes are
            // refused, so the result depends on scheduling and is not checked.
            env().SetGlobalEnv(i % 4);
            tesqo()->setOption("umb_stat_switch", i % 2 ? "false" : "true");
        }
    });
    std::thread b([this] {
        for (int i = 0; i < 1000; ++i) {
            env().IsStatEnabled();
            // Whatever the interleaving, a value above 3 was never set, so the bound holds on each
            // pass.
            EXPECT_LE(tesqo()->globalEnvironment(), 3);
        }
    });
    a.join();
    b.join();
}

}  // namespace
}  // namespace avbase
