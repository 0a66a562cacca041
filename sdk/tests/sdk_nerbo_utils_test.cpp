// Device and application answers of ZanfoNerboUtils against the system's own tools, and the GET
// tracker answering the same.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/AppInfo.h"
#include "sdk/ZanfoNerboUtils.h"
#include "sdk/public/ZanfoEventManager.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

// Compares the answers of ZanfoNerboUtils with independent sources: the uname tool, application
// keys that the test sets itself, and the system clock. The device, name and bundle answers are
// also asked of ZanfoEventManager, which must agree. AppInfo is shared by the whole process, so
// the name test clears it before each case and after the last. The helper strips the newline that
// a command leaves at the end of its output, which would otherwise spoil the comparisons.
std::string NerboUtilsTrimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

TEST(ZanfoNerboUtilsTest, DeviceAnswersMatchUname) {
    const std::string machine = NerboUtilsTrimmed(testkit::RunCommand("uname -m").output);
    ASSERT_FALSE(machine.empty());
    EXPECT_EQ(ZanfoNerboUtils::getDeviceModel(), machine);
    EXPECT_EQ(ZanfoEventManager::getDeviceModel(), machine);
    EXPECT_EQ(ZanfoEventManager::deviceString(), machine);

    // "6.1.0-18-amd64" gives "6.1.0".
    const std::string release = NerboUtilsTrimmed(testkit::RunCommand("uname -r").output);
    const std::string version = ZanfoNerboUtils::getSystemVersion();
    // rfind with position 0 is a prefix test: "6.1.0" must stand at the very start of
    // "6.1.0-18-amd64".
    EXPECT_EQ(release.rfind(version, 0), 0u) << release << " vs " << version;
    EXPECT_EQ(ZanfoEventManager::getSystemVersion(), version);

    const std::string terminal = ZanfoNerboUtils::getTerminalType();
    // Which of the two applies depends on the machine, so either one passes.
    EXPECT_TRUE(terminal == "phone" || terminal == "pad") << terminal;
    EXPECT_EQ(ZanfoEventManager::getTerminalType(), terminal);
}

TEST(ZanfoNerboUtilsTest, AppNameFallsBackFromDisplayNameToName) {
    const struct {
        const char* name;
        const char* displayName;
        const char* bundleName;
        const char* expected;
    } cases[] = {
        {"display name first", "Shown", "Short", "Shown"},
        {"then the name", nullptr, "Short", "Short"},
        {"else empty", nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::AppInfo::Clear();
        platform::AppInfo::Set(platform::kAppIdentifierKey, "com.example.nerbo");
        // A null entry leaves its key unset, which is what makes the lookup fall through to the
        // next name.
        if (c.displayName) platform::AppInfo::Set(platform::kAppDisplayNameKey, c.displayName);
        if (c.bundleName) platform::AppInfo::Set(platform::kAppNameKey, c.bundleName);
        EXPECT_EQ(ZanfoNerboUtils::getAppName(), c.expected);
        EXPECT_EQ(ZanfoEventManager::getAppName(), c.expected);
        EXPECT_EQ(ZanfoNerboUtils::getBundleId(), "com.example.nerbo");
        EXPECT_EQ(ZanfoEventManager::getBundleId(), "com.example.nerbo");
    }
    platform::AppInfo::Clear();
    EXPECT_EQ(ZanfoNerboUtils::getBundleId(), "");
}

TEST(ZanfoNerboUtilsTest, TimeStampIsMillisecondsSince1970) {
    const auto ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The clock is read on both sides of the call, so the stamp must lie between the two readings,
    // ends included.
    const long long before = ms();
    const std::string stamp = ZanfoNerboUtils::getTimeStamp();
    const long long after = ms();
    ASSERT_FALSE(stamp.empty());
    // Needed beside the range check because stoll stops at the first character that is not a digit
    // and would read "12ab" as 12.
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
    EXPECT_GE(std::stoll(stamp), before);
    EXPECT_LE(std::stoll(stamp), after);
}

}  // namespace
}  // namespace zanfo
