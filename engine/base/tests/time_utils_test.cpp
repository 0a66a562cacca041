/*
 * Tests the clock readings, time texts, date parsing, UUIDs and the stored NTP offset. Clock
 * readings move between calls, so they are compared with tolerances or by shape, while exact texts
 * use a fixed instant. The zone comes from TZ, which the whole process shares, so the fixture
 * saves it before each of its tests and restores it after.
 */
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "engine/base/NtpManager.h"
#include "engine/base/TimeUtils.h"

namespace avbase::util {
namespace {

class TimeUtils : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_tz_ = tz ? tz : "";
        // An unset TZ and an empty one are different settings, so the restore has to know which it
        // was.
        had_tz_ = tz != nullptr;
    }
    void TearDown() override {
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void UseZone(const char* tz) {
        setenv("TZ", tz, 1);
        // setenv changes just the variable; tzset makes the C library take it up.
        tzset();
    }
    std::string saved_tz_;
    bool had_tz_ = false;
};

TEST_F(TimeUtils, OffsetsTruncateTowardZero) {
    const int64_t s = CurrentTimeSeconds(0);
    const int64_t minus = CurrentTimeSeconds(-1500);
    EXPECT_TRUE(minus == s - 1 || minus == s);  // -1 s, not -2 (a second may tick between reads)
    const int64_t ms = CurrentTimeMillis(0);
    EXPECT_NEAR(static_cast<double>(CurrentTimeMillis(10000) - ms), 10000.0, 50.0);
    EXPECT_NEAR(static_cast<double>(ms / 1000), static_cast<double>(s), 1.0);
}

TEST_F(TimeUtils, TextShapes) {
    EXPECT_TRUE(
        std::regex_match(FormatUtcTime(0, true), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_TRUE(std::regex_match(FormatUtcTime(1500, false), std::regex(R"(\d{8}T\d{6}Z)")));
    EXPECT_TRUE(std::regex_match(FormatLocalTime(0, true, false, false),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    // The nine digits are six of hour, minute and second and three of milliseconds, written
    // without a dot.
    EXPECT_TRUE(
        std::regex_match(FormatLocalTime(0, false, true, true), std::regex(R"(\d{8}T\d{9}Z)")));
}

TEST_F(TimeUtils, LocalTimeOfAKnownInstant) {
    UseZone("UTC");
    // 2021-03-04 05:06:07.089 UTC
    const int64_t us = 1614834367089000;
    EXPECT_EQ(FormatLocalTimeAt(us, true, false, true), "2021-03-04 05:06:07.089");
    EXPECT_EQ(FormatLocalTimeAt(us, false, true, true), "20210304T050607089Z");
    UseZone("Asia/Kolkata");
    // Kolkata is 5:30 ahead of UTC: 05:06:07 becomes 10:36:07, and the offset in whole hours drops
    // the half.
    EXPECT_EQ(FormatLocalTimeAt(us, true, true, false), "2021-03-04T10:36:07Z");
    EXPECT_EQ(GetTimezoneOffsetHours(), 5);
}

TEST_F(TimeUtils, ParseDateTime) {
    UseZone("UTC");
    EXPECT_EQ(ParseDateTime("2021030405060"), 0);  // 13 characters
    EXPECT_EQ(ParseDateTime("20210304050607"), 1614834367);
    EXPECT_EQ(ParseDateTime("20210304050607xyz"), 1614834367);
    UseZone("Asia/Tokyo");  // no daylight saving: the text is still read as UTC
    // Read as Tokyo time, nine hours ahead of UTC, the result would be 32400 less.
    EXPECT_EQ(ParseDateTime("20210304050607"), 1614834367);
}

TEST_F(TimeUtils, UuidsAreWellFormedAndDistinct) {
    std::set<std::string> seen;
    // The fixed 4 is the version of a random UUID, and 8, 9, A or B carries its variant.
    const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (int i = 0; i < 200; ++i) {
        const std::string u = CreateUuid();
        EXPECT_TRUE(std::regex_match(u, shape)) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(NtpManager, OffsetIsZeroUntilSynced) {
    // The instance is shared by the process, so the unsynced checks must come before
    // SetSyncedOffset.
    auto& ntp = umb_stat::NtpManager::GetInstance();
    EXPECT_FALSE(ntp.IsSynced());
    EXPECT_EQ(ntp.GetTimeOffset(), 0);
    ntp.SetSyncedOffset(10000);
    EXPECT_TRUE(ntp.IsSynced());
    EXPECT_EQ(ntp.GetTimeOffset(), 10000);
}

}  // namespace
}  // namespace avbase::util
