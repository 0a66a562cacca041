// After the native set-up, events of the video decoders' report path reach the local log server
// through the report object registered under their id.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/media/decode/video/DecoderEventReport.h"
#include "sdk/native/NativeEventReporting.h"
#include "sdk/native/TesqoMirdleReporter.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "telemetry/event_report/TesqoEventReportRegistry.h"
#include "telemetry/tests/StatServerEnv.h"

namespace {

using avbase::mirdle::TesqoEventReport;

// Sets up native reporting on a temporary cache directory, sends two events by report id and a
// third through a reporter made for that id, then reads all three back from the local server. The
// id is the only link between senders and report object, so the object is created first and
// released after the records have been checked. The stat manager is flushed before the wait.
TEST(NativeEventE2e, DecoderAndReporterEventsReachTheServer) {
    zanfo_test::StatServerEnv env;
    ASSERT_TRUE(env.server.ok());
    testkit::TempDir cache{"native_events"};
    zerivo::nerbo::SetupNativeEventReporting(cache.path());
    TesqoEventReport* report = TesqoEventReport::CreateEventReport({});
    ASSERT_NE(report->GetStatManager(), nullptr);
    const int64_t id = report->GetId();
    EXPECT_EQ(zerivo::nerbo::SendDecoderEventById(id, 10201, "codec=h264&hw=1&fps=30"), 0);
    EXPECT_EQ(zerivo::nerbo::SendDecoderEventById(id, 10202, "choice=sw"), 0);
    auto reporter = zerivo::nerbo::TesqoMirdleReporter::Create(id);
    EXPECT_EQ(reporter->Report(8005, 1, "code=%d", -20010003), 0);
    report->GetStatManager()->Flush();
    ASSERT_TRUE(env.WaitForRecords(3));
    std::map<std::string, std::string> args;
    // Keyed by event id, so the order of arrival does not matter.
    for (auto& r : env.Records("nerbo")) args[r["e"]] = r["args"];
    EXPECT_EQ(args["10201"], "codec=h264&hw=1&fps=30");
    EXPECT_EQ(args["10202"], "choice=sw");
    EXPECT_EQ(args["8005"], "code=-20010003");
    TesqoEventReport::Release(report);
    TesqoEventReport::SetGlobalStatCacheDir("");
    // Pending releases finish here, before the server and the cache directory are destroyed on
    // return.
    EXPECT_TRUE(avbase::mirdle::TesqoEventReportRegistry::Get().WaitForReleases(30000));
    EXPECT_TRUE(zanfo_test::StatServerEnv::WaitForReleaseThreads());
}

}  // namespace
