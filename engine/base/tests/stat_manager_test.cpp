/*
 * Tests the statistics facade with no implementation behind it and then with a fake one supplied
 * by a factory. The first Init asks the factory for the implementation, and later calls on the
 * facade are passed on to that object. The factory and the common manager are process-wide, so the
 * tests that set them clear them again before the objects they refer to go away. The remaining
 * checks cover the options object and two helpers that describe the process.
 */
#include <gtest/gtest.h>

#include "engine/base/StatManager.h"

namespace umb_stat {
namespace {

// An implementation that remembers what reached it.
class FakeImpl : public StatManager {
  public:
    using StatManager::Aggregate;
    using StatManager::Init;
    // Counts its calls and keeps the business type, so a test can tell whether a second Init on
    // the facade got through.
    bool Init(const StatManagerConfig& config) override {
        business = config.businessType;
        ++inits;
        return true;
    }
    uint64_t SendStat(uint32_t event_id, std::map<std::string, std::string> params, StatPriority,
                      std::vector<uint32_t>, std::vector<CustomParam>, std::string*) override {
        last_event = event_id;
        last_params = std::move(params);
        // An arbitrary id that the facade does not produce by itself; seeing it there shows that
        // the call was passed on.
        return 42;
    }
    std::string GetInstallUuid() override { return "uuid-1"; }
    std::string business;
    int inits = 0;
    uint32_t last_event = 0;
    std::map<std::string, std::string> last_params;
};

TEST(StatManager, FacadeWithoutAnImplementationIsInert) {
    SetStatManagerImplFactory(nullptr);
    StatManager facade;
    StatManagerConfig config;
    config.businessType = "base";
    // Having no implementation is not an error: Init succeeds, sending gives the id 0 and the text
    // getters give empty strings.
    EXPECT_TRUE(facade.Init(config));
    EXPECT_EQ(facade.SendStat(1, {{"k", "v"}}, StatPriority::kLow, {}, {}), 0u);
    EXPECT_EQ(facade.GetInstallUuid(), "");
    EXPECT_EQ(facade.GetSessionId(), "");
    EXPECT_EQ(facade.AddCycleStat(1, 1, 1, {}, {}, {}, {}, StatPriority::kHigh), 0u);
    const StatManagerConfig* defaults = facade.GetConfig();
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->argsKey, "args");
    EXPECT_EQ(defaults->argsFormat, 1u);
    EXPECT_TRUE(defaults->useHttpsProtocol);
    EXPECT_TRUE(defaults->enableStsTokenApi);
    EXPECT_TRUE(defaults->autoInsertEventId);
    EXPECT_TRUE(defaults->saveRecordWhenLeave);
    EXPECT_FALSE(defaults->debugLog);
    EXPECT_TRUE(IsStatEnabled());
}

TEST(StatManager, FirstInitCreatesTheImplementationAndLaterInitsChangeNothing) {
    FakeImpl* made = nullptr;
    // Holds a reference to the local variable made, so it must be removed before this test
    // returns.
    SetStatManagerImplFactory([&made] {
        auto impl = std::make_shared<FakeImpl>();
        made = impl.get();
        return impl;
    });
    StatManager facade;
    StatManagerConfig first, second;
    first.businessType = "base";
    second.businessType = "other";
    EXPECT_TRUE(facade.Init(first));
    ASSERT_NE(made, nullptr);
    FakeImpl* impl = made;
    EXPECT_TRUE(facade.Init(second, StatManagerOptions::Create()));
    // A second run of the factory would have stored a different pointer here.
    EXPECT_EQ(made, impl);
    EXPECT_EQ(impl->inits, 1);
    EXPECT_EQ(impl->business, "base");

    std::map<std::string, std::string> params = {{"a", "1"}};
    EXPECT_EQ(facade.SendStat(7, std::move(params), StatPriority::kLow, {}, {}), 42u);
    EXPECT_EQ(impl->last_event, 7u);
    EXPECT_EQ(impl->last_params.at("a"), "1");
    EXPECT_EQ(facade.GetInstallUuid(), "uuid-1");
    SetStatManagerImplFactory(nullptr);
}

TEST(StatManager, OptionsClampScalesAndShareChanges) {
    auto options = StatManagerOptions::Create();
    EXPECT_EQ(options->countScale(), 1u);
    EXPECT_EQ(options->intervalScale(), 1u);
    auto same = StatManagerOptions::SetIgnoreEnvStatSwitch(
        StatManagerOptions::SetIntervalScale(StatManagerOptions::SetCountScale(options, 5000), 7),
        true);
    // Each setter changes the object it is given and returns that same object, which is what lets
    // the calls nest and makes the changes visible through options.
    EXPECT_EQ(same, options);
    // 5000 is cut down to the upper limit of 1000, while the interval scale of 7 is kept as given.
    EXPECT_EQ(StatManagerOptions::Get(options).countScale(), 1000u);
    EXPECT_EQ(options->intervalScale(), 7u);
    EXPECT_TRUE(options->ignoreEnvStatSwitch());
    EXPECT_FALSE(options->keepConfiguredDestination());
}

TEST(StatManager, CommonManagerIsNullUntilSet) {
    EXPECT_EQ(GetCommonStatManager(), nullptr);
    StatManager manager;
    SetCommonStatManager(&manager);
    EXPECT_EQ(GetCommonStatManager(), &manager);
    // The manager is a local variable, so the global pointer has to be cleared before it goes out
    // of scope.
    SetCommonStatManager(nullptr);
    EXPECT_EQ(GetOsName(), "Linux");
    const std::string usage = GetProcessCpuUsage();
    EXPECT_NE(usage.find('.'), std::string::npos);
    // For "12.34" the size is 5 and the point is at 2, which leaves 3: the point and two digits.
    EXPECT_EQ(usage.size() - usage.find('.'), 3u);  // two decimals
}

}  // namespace
}  // namespace umb_stat
