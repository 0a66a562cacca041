// The crash record's slots, crash-time events, its file (written whole, torn lines unread) and
// what Send hands to the common manager; the common context's tags and install uuid.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/FileUtils.h"
#include "platform/DataRoot.h"
#include "telemetry/stat/CommonStat.h"
#include "telemetry/stat/CrashRecord.h"
#include "telemetry/stat/StatManagerImpl.h"
#include "telemetry/stat/StatPipeline.h"
#include "testing/StatRecorder.h"
#include "testing/TestKit.h"

namespace {

using umb_stat::CommonStat;
using umb_stat::CrashRecord;
using umb_stat::CustomParam;

std::vector<CustomParam> Customs(int n) {
    std::vector<CustomParam> out;
    for (int i = 1; i <= n; ++i) out.push_back({"c" + std::to_string(i), {}});
    return out;
}

class CrashRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CrashRecord::GetInstance().ResetForTesting();
        platform::SetDataRoot(root_.path());
    }
    void TearDown() override { platform::SetDataRoot(""); }
    testkit::TempDir root_{"crash_record"};
};

TEST_F(CrashRecordTest, SlotsAreAllocatedOnceAndCutAt255) {
    CrashRecord& r = CrashRecord::GetInstance();
    r.Configure(CommonStat::CommonParamIds(), Customs(3));
    EXPECT_EQ(r.ParamSlotCount(), 83u);
    EXPECT_EQ(r.CustomSlotCount(), 67u);
    r.Configure({}, Customs(70));  // renumbers only
    EXPECT_EQ(r.CustomSlotCount(), 67u);
    r.SetCustomValue("c67", "v67");
    r.SetCustomValue("c68", "v68");  // beyond the allocated slots
    r.SetCustomValue("nope", "x");
    r.SetParamValue(10, "uuid", std::string(300, 'u'));
    r.SetParamValue(99, "unknown", "x");
    auto values = r.CollectValues();
    EXPECT_EQ(values["c67"], "v67");
    EXPECT_EQ(values.count("c68"), 0u);
    EXPECT_EQ(values.count("nope"), 0u);
    EXPECT_EQ(values.count("unknown"), 0u);
    EXPECT_EQ(values["uuid"], std::string(255, 'u'));
}

TEST_F(CrashRecordTest, EventsAreWrittenWholeAndSentOnce) {
    CrashRecord& r = CrashRecord::GetInstance();
    r.Configure(CommonStat::CommonParamIds(), Customs(1));
    r.SetParamValue(5, "sid", "session-9");
    r.AddCrashStatEvent(20101, {{"type", "0"}, {"sid", "mine"}});
    r.AddCrashStatEvent(20102, {{"msg", "a=b&c`d\ne"}});
    // No cache folder yet: the events stay pending.
    if (CommonStat::GetInstance().GetCacheDir(true).empty()) {
        EXPECT_FALSE(r.Write());
        EXPECT_EQ(r.PendingCount(), 2u);
    }
    ASSERT_FALSE(CommonStat::GetInstance().GetCacheDir(false).empty());
    ASSERT_TRUE(r.Write());
    EXPECT_EQ(r.PendingCount(), 0u);
    r.AddCrashStatEvent(20103, {});
    ASSERT_TRUE(r.Write());  // the earlier records stay in the file
    const std::string path = r.GetCrashRecordPath();
    ASSERT_EQ(path,
              CommonStat::GetInstance().GetCacheDir(true) + "/umb_stat/.crash_record/crash_record");
    // A torn line (a writer killed mid-line) and a record without event_id are not sent.
    const std::string torn = "event_id=20104`sid=half";
    std::string text = avbase::util::ReadFile(path) + "sid=x\n" + torn;
    ASSERT_TRUE(avbase::util::WriteFile(path, text.data(), text.size(), false));

    testkit::StatRecorder recorder;  // the common manager while it lives
    EXPECT_EQ(r.Send(), 3u);
    auto events = recorder.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].id, 20101u);
    EXPECT_EQ(events[1].id, 20102u);
    EXPECT_EQ(events[2].id, 20103u);
    for (const auto& e : events) {
        EXPECT_EQ(e.priority, umb_stat::StatPriority::kHigh);
        EXPECT_EQ(e.fields.count("event_id"), 0u);
        EXPECT_EQ(e.fields.at("sid"), "session-9");  // the mirrored value wins
    }
    EXPECT_EQ(events[1].fields.at("msg"), "a=b&c`d\ne");
    const std::string id0 = events[0].fields.at("crash_stat_id");
    const std::string id1 = events[1].fields.at("crash_stat_id");
    ASSERT_GT(id0.size(), 2u);
    EXPECT_EQ(id0.substr(id0.size() - 2), "_0");
    EXPECT_EQ(id1, id0.substr(0, id0.size() - 2) + "_1");
    // Until delivery is reported, the file stays for the next start.
    EXPECT_TRUE(avbase::util::PathExists(path));
}

TEST_F(CrashRecordTest, SendWithoutFileOrManagerDoesNothing) {
    CrashRecord& r = CrashRecord::GetInstance();
    CommonStat::GetInstance().GetCacheDir(false);
    EXPECT_EQ(r.Send(), 0u);  // no common manager
    testkit::StatRecorder recorder;
    avbase::util::RemoveFile(r.GetCrashRecordPath());
    EXPECT_EQ(r.Send(), 0u);
    EXPECT_TRUE(recorder.Events().empty());
}

TEST(CommonStatTest, TagsAndInstallUuid) {
    CommonStat& c = CommonStat::GetInstance();
    c.AddCommonTags({{"k", "a"}});
    c.AddCommonTags({{"k", "b"}});
    c.AddCommonTags({});
    EXPECT_EQ(c.GetCommonTag("k"), "b");
    EXPECT_EQ(c.GetCommonTag("none"), "");

    EXPECT_EQ(umb_stat::GetCommonInstallUuid(nullptr), "");
    testkit::StatRecorder recorder;
    EXPECT_EQ(umb_stat::GetCommonInstallUuid(&recorder), "");  // the common manager itself
    umb_stat::StatManagerImpl other;
    umb_stat::StatManagerConfig config;
    config.businessType = "Nerbo";
    config.enableStsTokenApi = false;
    testkit::TempDir dir{"common_other"};
    config.cachePath = dir.path();
    other.Init(config);
    EXPECT_EQ(umb_stat::GetCommonInstallUuid(&other), testkit::StatRecorder::kInstallUuid);
    // A manager made after the common one reports the common install uuid.
    EXPECT_EQ(other.GetInstallUuid(), testkit::StatRecorder::kInstallUuid);
}

}  // namespace
