// The recorder's event helper over a recording reporter: the reporter's identity, "_interface"
// and "ut" on every event, marks that serve one send of their own event id, the once-per-process
// device event, a switched-off reporter, the statistics it keeps and the mark table under
// concurrent callers, with host time stepped by the test.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/record/ZanfoHostTime.h"
#include "api/record/ZanfoRecordEncoderStat.h"
#include "api/record/ZanfoRecordStat.h"
#include "api/record/ZanfoRecorderMirdleHelper.h"
#include "api/record/ZanfoSteppedHostTime.h"
#include "api/record/ZanfoSuccessRateStat.h"
#include "api/record/ZanfoValueStat.h"
#include "platform/DataRoot.h"
#include "sdk/public/TesqoEventReporterUGC.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace record_mirdle_test {

// Checks a helper that sends numbered events with named parameters and adds the time elapsed since
// a matching mark. The fixture installs a clock that moves only when told and a factory whose
// reporters store what they are sent, so elapsed times can be compared exactly. Each helper asks
// the factory for a reporter when it is created, so the factory and its switches must be set
// first. A mark is stored under the call's name and event id, and the next send with the same pair
// uses it up.
struct SentEvent {
    int32_t id;
    std::map<std::string, std::string> params;
    std::vector<std::string> keys;  // in order
};

class RecordingReporter final : public TesqoEventReporterUGC {
  public:
    // A nonzero value that the test can recognise when the helper hands it on; a helper without a
    // reporter gives 0.
    int64_t getEventReportId() override { return 77; }
    void destroy() override { destroyCount++; }
    int32_t sendEvent(int32_t eventId, const ZanfoParamDict& params) override {
        // Parameters are stored twice because the map sorts its keys and would lose the order in
        // which they were sent.
        SentEvent event{eventId, {}, {}};
        for (const auto& [key, value] : params) {
            event.params[key] = value.text();
            event.keys.push_back(key);
        }
        // The event is complete by now, so the lock covers just the append. The concurrency test
        // sends from several threads to one reporter.
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
        return 0;
    }
    int32_t sendOnceEvent() override {
        onceCount++;
        return 0;
    }
    void setSDKVersion(const std::string& version) override { sdkVersion = version; }
    void setModuleName(const std::string& name) override { moduleName = name; }
    void setSessionId(const std::string& id) override { sessionId = id; }
    void updateUserId(const std::string& id) override { userId = id; }
    void setBuildIdCommitIdString(const std::string& text) override { buildString = text; }

    std::vector<SentEvent> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        // Takes the list and leaves an empty one under a single lock, so an event is neither lost
        // nor returned twice.
        return std::exchange(events, {});
    }

    std::mutex mutex;
    std::vector<SentEvent> events;
    std::atomic<int> destroyCount{0};
    std::atomic<int> onceCount{0};
    std::string sdkVersion, moduleName, sessionId, userId, buildString;
};

class MirdleHelper : public ::testing::Test {
  protected:
    void SetUp() override {
        // One tick lasts 125/3 ns, so a millisecond is 24000 ticks. Code that took ticks for
        // nanoseconds would report wrong elapsed times, which a 1:1 timebase would hide.
        clock_ = std::make_shared<ZanfoSteppedHostTime>(ZanfoHostTimebase{125, 3});
        ZanfoHostTime::setSource(clock_);
        // The lambda captures the fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        ZanfoRecorderMirdleHelper::setReporterFactoryForTesting(
            [this](const TesqoEventReporterConfigUGC& config)
                -> std::shared_ptr<TesqoEventReporterUGC> {
                // Recorded before the switch is looked at, so a refused creation still leaves its
                // configuration. With reporting on, configs_ and reporters_ share indexes.
                configs_.push_back(config);
                if (reportingOff_) return nullptr;
                auto reporter = std::make_shared<RecordingReporter>();
                reporters_.push_back(reporter);
                return reporter;
            });
        // True stands for a device event that was already sent, which keeps that event out of the
        // tests. The creation test turns it off to see the event.
        ZanfoVideoSDKInfo::setDeviceInfoUpload(true);
    }
    void TearDown() override {
        ZanfoRecorderMirdleHelper::setReporterFactoryForTesting(nullptr);
        ZanfoHostTime::setSource(nullptr);
    }

    std::shared_ptr<ZanfoSteppedHostTime> clock_;
    std::vector<TesqoEventReporterConfigUGC> configs_;
    std::vector<std::shared_ptr<RecordingReporter>> reporters_;
    // Read at each creation, so a test sets it before calling initWithModule.
    bool reportingOff_ = false;
};

TEST_F(MirdleHelper, CreationSetsUpTheReporterOnceDeviceEventPerProcess) {
    // Undoes the setting from SetUp, so that the first helper finds the device event still to be
    // sent.
    ZanfoVideoSDKInfo::setDeviceInfoUpload(false);
    ZanfoVideoSDKInfo::setUserId("user-9");
    // A new, empty data root makes the check for a missing log folder independent of earlier runs.
    testkit::TempDir root("record_mirdle");
    platform::SetDataRoot(root.path());

    const auto first = ZanfoRecorderMirdleHelper::initWithModule("multiple_record");
    const auto second = ZanfoRecorderMirdleHelper::initWithModule("multiple_record");
    // The user id belongs to the process, so it is changed back before any ASSERT can leave the
    // test. The reporter is still expected to hold "user-9", which shows the id was handed over at
    // creation.
    ZanfoVideoSDKInfo::setUserId("");
    ASSERT_EQ(reporters_.size(), 2u);
    ASSERT_EQ(configs_.size(), 2u);
    EXPECT_EQ(configs_[0].businessType, 1u);
    EXPECT_FALSE(configs_[0].useExternalAuth);

    const RecordingReporter& reporter = *reporters_[0];
    EXPECT_EQ(first->moduleName(), "multiple_record");
    // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(first->uuid().size(), 36u);
    EXPECT_NE(first->uuid(), second->uuid());
    EXPECT_EQ(reporter.sessionId, first->uuid());
    EXPECT_EQ(reporter.moduleName, "multiple_record");
    EXPECT_EQ(reporter.sdkVersion, ZanfoVideoSDKInfo::version());
    EXPECT_EQ(reporter.userId, "user-9");
    EXPECT_EQ(reporter.buildString, ZanfoVideoSDKInfo::videoSDKBuildId() + "+" +
                                        ZanfoVideoSDKInfo::tesqoCommitId() + "+" +
                                        ZanfoVideoSDKInfo::mediaCoreCommitId() + "+" +
                                        ZanfoVideoSDKInfo::videoSDKCommitId());
    EXPECT_EQ(first->reportId(), 77);
    EXPECT_EQ(first->reporter(), reporters_[0]);

    // The first helper sends the device event; the second finds it sent.
    EXPECT_EQ(reporters_[0]->onceCount, 1);
    EXPECT_EQ(reporters_[1]->onceCount, 0);
    // The first helper set this flag when it sent the event, and that is how the second one knew
    // to skip it.
    EXPECT_TRUE(ZanfoVideoSDKInfo::deviceInfoUpload());

    // No log folder is made.
    EXPECT_FALSE(std::filesystem::exists(platform::CachesDir() + "/com.zanfo.log"));
    platform::SetDataRoot("");
}

// Places marks at 0 ms and 100 ms, sends at 250 ms and 280 ms, and compares ids, key order and
// values for each event.
TEST_F(MirdleHelper, EventsCarryInterfaceAndElapsedTimeOfTheirOwnMark) {
    const auto helper = ZanfoRecorderMirdleHelper::initWithModule("multiple_record");
    RecordingReporter& reporter = *reporters_[0];
    testkit::UmbLogCapture log;

    helper->markRecordApiForElapsed("prepare");
    // The record source calls use event id 30100 and the record calls 30000, so one name can have
    // a separate mark under each id.
    helper->markRecordSourceApiForElapsed("srcStart");
    helper->markEvent(30000, "startRecord");
    clock_->advanceMilliseconds(100);
    helper->markEvent(30000, "startRecord");  // a newer mark replaces the older one
    clock_->advanceMilliseconds(150);

    helper->sendRecordApi("prepare", {{"rcode", 0}});
    // The send above used up the mark, so this one carries no "ut".
    helper->sendRecordApi("prepare");
    helper->sendRecordApi("srcStart");           // 30100's mark is not 30000's
    helper->sendRecordSourceApi("startRecord");  // nor 30000's mark 30100's
    // The caller's own "_interface" and "ut" are overwritten where they stand, so they stay ahead
    // of "w". In the first send, which lacked them, they are appended after "rcode".
    helper->sendEvent(30000, "startRecord", {{"_interface", "stale"}, {"ut", 1}, {"w", 720}});
    // An empty name is still sent. No mark was made for it, so there is no "ut".
    helper->sendRecordSourceApi("", {});
    clock_->advanceMilliseconds(30);
    helper->sendRecordSourceApi("srcStart");

    const auto events = reporter.taken();
    struct Expected {
        int32_t id;
        std::vector<std::string> keys;
        std::map<std::string, std::string> params;
    };
    // The "prepare" mark is 100 + 150 = 250 ms old. "startRecord" was marked again at 100 ms and
    // gives 150, and "srcStart" goes out 30 ms after the others, at 280.
    const std::vector<Expected> expected = {
        {30000,
         {"rcode", "_interface", "ut"},
         {{"rcode", "0"}, {"_interface", "prepare"}, {"ut", "250"}}},
        {30000, {"_interface"}, {{"_interface", "prepare"}}},
        {30000, {"_interface"}, {{"_interface", "srcStart"}}},
        {30100, {"_interface"}, {{"_interface", "startRecord"}}},
        {30000,
         {"_interface", "ut", "w"},
         {{"_interface", "startRecord"}, {"ut", "150"}, {"w", "720"}}},
        {30100, {"_interface"}, {{"_interface", ""}}},
        {30100, {"_interface", "ut"}, {{"_interface", "srcStart"}, {"ut", "280"}}},
    };
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].id, expected[i].id);
        // Compared separately because comparing the maps says nothing about order.
        EXPECT_EQ(events[i].keys, expected[i].keys);
        EXPECT_EQ(events[i].params, expected[i].params);
    }
    // The sends with the wrong id left the marks alone, and the matching ones removed them all.
    EXPECT_TRUE(helper->apiCallTimes().empty());
    EXPECT_TRUE(
        log.Contains("sendEvent : 30000, prepare, {rcode = 0; _interface = prepare; ut = 250}"))
        << log.Tail(8);
}

TEST_F(MirdleHelper, MarkTableReadsAndReplaces) {
    const auto helper = ZanfoRecorderMirdleHelper::initWithModule("multiple_record");
    helper->markRecordApiForElapsed("stopRecord");
    // The clock has not moved since the mark, so this is exactly the stored time.
    const uint64_t marked = ZanfoHostTime::now();
    EXPECT_EQ(helper->apiCallTimes(),
              (std::map<std::string, uint64_t>{{"stopRecord_30000", marked}}));
    EXPECT_EQ(ZanfoRecorderMirdleHelper::markKey("srcStart", 30100), "srcStart_30100");

    // A mark put in by hand serves a send; a mark ahead of now gives 0.
    helper->setApiCallTimes({{"finishRecord_30000", ZanfoHostTime::now() + 1000}});
    helper->sendRecordApi("finishRecord");
    helper->sendRecordApi("stopRecord");
    const auto events = reporters_[0]->taken();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].params.at("ut"), "0");
    EXPECT_EQ(events[1].params.count("ut"), 0u);
}

TEST_F(MirdleHelper, SwitchedOffReportingKeepsStatistics) {
    // Must come before the helper is created, as that is when the factory is asked for a reporter.
    reportingOff_ = true;
    std::shared_ptr<ZanfoRecorderMirdleHelper> helper =
        ZanfoRecorderMirdleHelper::initWithModule("multiple_record");
    EXPECT_EQ(helper->reporter(), nullptr);
    EXPECT_EQ(helper->reportId(), 0);
    helper->markRecordApiForElapsed("prepare");
    helper->sendRecordApi("prepare", {{"rcode", -4}});
    // The mark is used up even with nowhere to send, so the table does not grow while reporting is
    // off.
    EXPECT_TRUE(helper->apiCallTimes().empty());

    // The statistics belong to the helper and have to work without a reporter.
    helper->recordStat()->reset();
    helper->recordStat()->captureAcceptRate()->markSuccess();
    EXPECT_EQ(helper->recordStat()->captureAcceptRate()->successCount(), 1u);
    EXPECT_EQ(helper->previewStat()->render(), nullptr);
    helper->encoderStat()->setAvgUseTime(4);
    EXPECT_EQ(helper->encoderStat()->avgUseTime(), 4);
    helper.reset();  // no reporter to destroy
}

TEST_F(MirdleHelper, DynamicFPSLivesUntilReset) {
    auto helper = ZanfoRecorderMirdleHelper::initWithModule("multiple_record");
    EXPECT_FALSE(helper->hasDynamicFPS());
    // The first call creates the object, while hasDynamicFPS() only looks and creates nothing.
    const auto fps = helper->dynamicFPS();
    EXPECT_TRUE(helper->hasDynamicFPS());
    // Gives this object a count, so the 0 seen after the reset shows that a new one was made.
    fps->mark(30);
    EXPECT_EQ(helper->dynamicFPS(), fps);
    helper->resetDynamicFPS();
    EXPECT_FALSE(helper->hasDynamicFPS());
    EXPECT_EQ(helper->dynamicFPS()->totalCount(), 0u);

    // Dropping the helper destroys the reporter's native report once.
    const auto reporter = reporters_[0];
    helper.reset();
    // The fixture also holds the reporter, so the object outlives the helper and its counter can
    // still be read.
    EXPECT_EQ(reporter->destroyCount, 1);
}

// Runs marks, sends, table reads and FPS resets from several threads on one helper.
TEST_F(MirdleHelper, ConcurrentMarksAndSendsEachServeTheirOwnEvent) {
    const auto helper = ZanfoRecorderMirdleHelper::initWithModule("multiple_record");
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&helper, t] {
            // A name for each thread keeps another thread from using up its mark, so every send
            // must find exactly one.
            const std::string api = "api" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                helper->markRecordSourceApiForElapsed(api);
                (void)helper->apiCallTimes();
                helper->sendRecordSourceApi(api);
                (void)helper->dynamicFPS();
                // Happens in rounds 0, 50, 100, 150, 200 and 250 of each thread, while others may
                // be fetching the same object.
                if (i % 50 == 0) helper->resetDynamicFPS();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto events = reporters_[0]->taken();
    // Six threads of 300 rounds make 1800 events; fewer would mean a send was lost.
    ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kRounds));
    // Only the presence of "ut" is checked, since the clock stands still throughout this test.
    for (const SentEvent& event : events) EXPECT_EQ(event.params.count("ut"), 1u);
    EXPECT_TRUE(helper->apiCallTimes().empty());
}

}  // namespace record_mirdle_test
}  // namespace zanfo

namespace zanfo {
namespace record_mirdle_test {

// Without a factory the helper makes the SDK's reporter; with no native reporting set up in
// this process its report id is 0 and sends go nowhere, without harm.
TEST(MirdleHelperReal, MakesTheSdkReporterByDefault) {
    // Runs outside the fixture, so no test factory is installed; MirdleHelper removes its own
    // after each test.
    auto helper = ZanfoRecorderMirdleHelper::initWithModule("multiple_record");
    ASSERT_NE(helper->reporter(), nullptr);
    // Compared with the reporter's own answer, so the check does not rely on a fixed id.
    EXPECT_EQ(helper->reportId(), helper->reporter()->getEventReportId());
    helper->markRecordApiForElapsed("startPreview");
    helper->sendRecordApi("startPreview", {{"rcode", 0}});
    EXPECT_TRUE(helper->apiCallTimes().empty());
}

}  // namespace record_mirdle_test
}  // namespace zanfo
