// The engine's reporter adapter against report objects whose statistics implementation records
// what it is sent, and the decoders' event path once the native set-up has run.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/StatManager.h"
#include "engine/media/decode/video/DecoderEventReport.h"
#include "sdk/native/NativeEventReporting.h"
#include "sdk/native/TesqoMirdleReporter.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "testing/UmbLogCapture.h"

namespace {

using avbase::mirdle::TesqoEventReport;
using zerivo::nerbo::TesqoMirdleReporter;

// Keeps the id and the "args" text of each event in the order of sending. The lock lets events
// arrive on another thread than the one that reads them.
class Recorder : public umb_stat::StatManager {
  public:
    bool Init(const umb_stat::StatManagerConfig&) override { return true; }
    uint64_t SendStat(uint32_t id, std::map<std::string, std::string> params,
                      umb_stat::StatPriority, std::vector<uint32_t>,
                      std::vector<umb_stat::CustomParam>, std::string*) override {
        std::lock_guard lock(mutex);
        // A missing "args" is stored as empty text, so the tests cannot tell it from an empty one.
        sent.emplace_back(id, params.count("args") ? params["args"] : std::string());
        return sent.size();
    }
    // Returns a copy, which the test can examine without holding the lock.
    std::vector<std::pair<uint32_t, std::string>> Sent() {
        std::lock_guard lock(mutex);
        return sent;
    }
    std::mutex mutex;
    std::vector<std::pair<uint32_t, std::string>> sent;
};

class MirdleReporterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zerivo::nerbo::SetupNativeEventReporting();
        // Installed before the report is created, so that the report's statistics go to a
        // Recorder. The lambda captures the fixture, which is why TearDown removes the factory
        // again.
        umb_stat::SetStatManagerImplFactory([this]() -> std::shared_ptr<umb_stat::StatManager> {
            recorder_ = std::make_shared<Recorder>();
            return recorder_;
        });
        report_ = TesqoEventReport::CreateEventReport({});
        report_->SetCacheDir("/tmp/mirdle-cache");
        // Holds only if the factory has run by now; the tests use `recorder_` without checking it.
        ASSERT_TRUE(recorder_);
    }
    void TearDown() override {
        TesqoEventReport::Release(report_);
        umb_stat::SetStatManagerImplFactory(nullptr);
    }
    TesqoEventReport* report_ = nullptr;
    std::shared_ptr<Recorder> recorder_;
};

// The two ways of sending differ on bad ids: Report returns 0 for -1 and for an unknown id, while
// SendEventById returns -1 for -1 and 0 for an unknown id.
TEST_F(MirdleReporterTest, BadIdsAreLoggedAndSwallowed) {
    testkit::UmbLogCapture capture;
    auto none = TesqoMirdleReporter::Create(-1);
    EXPECT_EQ(none->Report(1, 1, "x=%d", 1), 0);
    EXPECT_EQ(capture.Count("TesqoMirdleReporter", "Invalid reportId -1"), 1u);
    const int64_t unknown = report_->GetId() + 100000;
    auto lost = TesqoMirdleReporter::Create(unknown);
    EXPECT_EQ(lost->Report(1, 1, "x"), 0);
    EXPECT_EQ(capture.Count("TesqoMirdleReporter",
                            "GetEventReportById failed! reportId " + std::to_string(unknown)),
              1u);
    EXPECT_EQ(TesqoMirdleReporter::SendEventById(-1, 1, "x", 1), -1);
    EXPECT_EQ(TesqoMirdleReporter::SendEventById(unknown, 1, "x", 1), 0);
    EXPECT_TRUE(recorder_->Sent().empty());
}

// Report formats its text once, so the "%" inside an argument survives, and 5000 characters arrive
// as 4095. SendEventById passes its text on unformatted, "%s" included, and turns a null text into
// an empty one.
TEST_F(MirdleReporterTest, TextsArriveAsFormattedAndCutAt4095) {
    auto reporter = TesqoMirdleReporter::Create(report_->GetId());
    const std::string long_text(5000, 'z');
    EXPECT_EQ(reporter->Report(7, 1, "%s", long_text.c_str()), 0);
    EXPECT_EQ(reporter->Report(8, 0, "a=%d&b=%s", 3, "100%"), 0);
    EXPECT_EQ(TesqoMirdleReporter::SendEventById(report_->GetId(), 9, "p=50%&q=%s", 1), 0);
    EXPECT_EQ(TesqoMirdleReporter::SendEventById(report_->GetId(), 10, nullptr, 1), 0);
    // Events are queued until this call, so it has to precede the look at the recorder.
    report_->FlushQueuedEvents();
    auto sent = recorder_->Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], std::make_pair(7u, std::string(4095, 'z')));
    EXPECT_EQ(sent[1].second, "a=3&b=100%");
    EXPECT_EQ(sent[2].second, "p=50%&q=%s");
    EXPECT_EQ(sent[3], std::make_pair(10u, std::string()));
}

// Decoder events are addressed by report id too. The list holds one entry at the end, which shows
// that the call with -1 added nothing.
TEST_F(MirdleReporterTest, DecoderEventsReachTheReportObject) {
    EXPECT_EQ(zerivo::nerbo::SendDecoderEventById(report_->GetId(), 10201, "dec=1&fps=30"), 0);
    EXPECT_EQ(zerivo::nerbo::SendDecoderEventById(-1, 10201, "dec=1"), -1);
    report_->FlushQueuedEvents();
    auto sent = recorder_->Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::make_pair(10201u, std::string("dec=1&fps=30")));
}

// The reporter outlives its report here; both ways of sending must then return 0 and deliver
// nothing.
TEST_F(MirdleReporterTest, AReleasedReportIsNotReached) {
    auto reporter = TesqoMirdleReporter::Create(report_->GetId());
    TesqoEventReport::Release(report_);
    EXPECT_EQ(reporter->Report(1, 1, "x"), 0);
    EXPECT_EQ(TesqoMirdleReporter::SendEventById(reporter->report_id(), 1, "x", 1), 0);
    EXPECT_TRUE(recorder_->Sent().empty());
    // Keeps TearDown from releasing the same object a second time.
    report_ = nullptr;
}

}  // namespace
