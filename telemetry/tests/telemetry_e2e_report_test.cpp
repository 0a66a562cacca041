// Report objects end to end: events through a report object reach the local log server as one
// signed post per full batch, with the report's parameters and the event text.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/FileUtils.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "telemetry/event_report/TesqoEventReportRegistry.h"
#include "telemetry/stat/StatPipeline.h"
#include "telemetry/tests/StatServerEnv.h"

namespace {

using avbase::mirdle::TesqoEventReport;
using umb_stat::StatPriority;

// Sends exactly one batch and calls no flush, so the post has to come from the batch filling up.
TEST(TelemetryE2eReport, SixtyEventsMakeOnePost) {
    zanfo_test::StatServerEnv env;
    ASSERT_TRUE(env.server.ok());
    umb_stat::InstallStatPipeline();
    testkit::TempDir cache{"report_e2e"};
    TesqoEventReport::SetGlobalStatCacheDir(cache.path());
    TesqoEventReport* report = TesqoEventReport::CreateEventReport({});
    // "*||*" separates the pairs and a single "*" parts name from value; the checks below expect
    // appid "42" and ver "1.2.3", without the spaces.
    ASSERT_EQ(report->SetParams("appid * 42 *||* ver * 1.2.3"), 0);
    for (int i = 0; i < 60; ++i) {
        // The text is a printf-style format: for i = 7 it becomes "k=7&pct=50%", with %% giving
        // one percent sign.
        ASSERT_EQ(report->SendEvent(5000 + i, StatPriority::kLow, "k=%d&pct=50%%", i), 0);
    }
    ASSERT_TRUE(env.server.WaitForCount("log", 1));
    // The wait above ends at the first post; this pause gives an unwanted second one time to show
    // up before the exact count.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(env.server.Count("log"), 1);
    auto records = env.Records("nerbo");
    // Must be an ASSERT, since the loop indexes records up to 59. It also expects them in sending
    // order.
    ASSERT_EQ(records.size(), 60u);
    std::set<std::string> seqs;
    for (int i = 0; i < 60; ++i) {
        auto& r = records[i];
        EXPECT_EQ(r["e"], std::to_string(5000 + i));
        EXPECT_FALSE(r["t"].empty());
        // count() looks without inserting, whereas operator[] would add the missing key.
        EXPECT_EQ(r.count("event_id"), 0u);
        EXPECT_EQ(r.count("stm"), 0u);
        EXPECT_EQ(r["appid"], "42");
        EXPECT_EQ(r["ver"], "1.2.3");
        EXPECT_EQ(r["args"], "k=" + std::to_string(i) + "&pct=50%");
        EXPECT_FALSE(r["install_uuid"].empty());
        seqs.insert(r["stat_log_seq"]);
    }
    // The set drops duplicates, so 60 entries mean that no two events shared a sequence value.
    EXPECT_EQ(seqs.size(), 60u);
    rapidjson::Document logs = env.server.Requests("log");
    ASSERT_TRUE(logs.IsArray() && logs.Size() == 1);
    EXPECT_TRUE(logs[0]["problems"].Empty());
    TesqoEventReport::Release(report);
    TesqoEventReport::SetGlobalStatCacheDir("");
    // Reports are deleted in the background: let them go before the server and the process do.
    EXPECT_TRUE(avbase::mirdle::TesqoEventReportRegistry::Get().WaitForReleases(30000));
}

}  // namespace

namespace {

TEST(TelemetryE2eReport, HugeAndNullTexts) {
    zanfo_test::StatServerEnv env;
    ASSERT_TRUE(env.server.ok());
    umb_stat::InstallStatPipeline();
    testkit::TempDir cache{"report_e2e_big"};
    TesqoEventReport::SetGlobalStatCacheDir(cache.path());
    TesqoEventReport* report = TesqoEventReport::CreateEventReport({});
    // Null text, names or formats are refused with -1, and the report must still work for the
    // large event that follows.
    EXPECT_EQ(report->SendEventParams(2, nullptr, StatPriority::kLow), -1);
    EXPECT_EQ(report->SetParams(nullptr), -1);
    EXPECT_EQ(report->SetParam(nullptr, nullptr), -1);
    EXPECT_EQ(report->SendEvent(3, StatPriority::kLow, nullptr), -1);
    // 1 << 20 is 1,048,576 characters, passed through %s so that the formatting step has to carry
    // the full length too.
    const std::string huge(1 << 20, 'h');
    EXPECT_EQ(report->SendEvent(1, StatPriority::kLow, "%s", huge.c_str()), 0);
    // One event does not make the 60-event batch, so both stages are pushed by hand: the report's
    // own queue first, then the manager behind it.
    report->FlushQueuedEvents();
    report->GetStatManager()->Flush();
    // The 1 MB text arrives whole (the server keeps each decoded group as a file).
    bool seen = false;
    // Up to 200 rounds with 100 ms pauses, about 20 seconds plus the time spent reading files.
    for (int i = 0; i < 200 && !seen; ++i) {
        for (const auto& name :
             avbase::util::ListDirectory(env.server.dir(), avbase::util::kListFiles)) {
            // The length test comes first because size() - 3 would wrap around for a shorter name
            // and substr would throw.
            if (name.size() < 3 || name.substr(name.size() - 3) != ".pb") continue;
            // A file caught half written does not match yet and is read again in the next round.
            seen |= avbase::util::ReadFile(env.server.dir() + "/" + name).find(huge) !=
                    std::string::npos;
            if (seen) break;
        }
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(seen);
    TesqoEventReport::Release(report);
    TesqoEventReport::SetGlobalStatCacheDir("");
    // Reports are deleted in the background: let them go before the server and the process do.
    EXPECT_TRUE(avbase::mirdle::TesqoEventReportRegistry::Get().WaitForReleases(30000));
}

}  // namespace

namespace {

// Releases a report while eight threads are still sending through it, three times over. The
// threads hold its id rather than the raw pointer and look it up again for each event.
TEST(TelemetryE2eReport, TeardownWhileEightThreadsSend) {
    zanfo_test::StatServerEnv env;
    ASSERT_TRUE(env.server.ok());
    umb_stat::InstallStatPipeline();
    testkit::TempDir cache{"report_e2e_teardown"};
    TesqoEventReport::SetGlobalStatCacheDir(cache.path());
    for (int round = 0; round < 3; ++round) {
        TesqoEventReport* report = TesqoEventReport::CreateEventReport({});
        report->SetParam("round", std::to_string(round).c_str());
        const int64_t id = report->GetId();
        // Counts sends across all threads; the release waits for 2000 of them, so it happens under
        // load.
        std::atomic<int> sent{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // t is captured by value because the loop variable changes; the references stay valid
            // as the threads are joined within the same round.
            threads.emplace_back([&, t] {
                for (int i = 0;; ++i) {
                    auto r = TesqoEventReport::FindEventReport(id);
                    // The loop's one exit: once the released id is no longer found, the thread
                    // ends. If lookups kept succeeding, the joins below would hang.
                    if (!r) return;
                    r->SendEvent(static_cast<uint32_t>(7000 + t), StatPriority::kLow, "i=%d", i);
                    r->SetParam("last", std::to_string(i).c_str());
                    sent.fetch_add(1);
                }
            });
        }
        while (sent.load() < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        TesqoEventReport::Release(report);
        for (auto& t : threads) t.join();
    }
    // Asks for at least one post, because the number of events sent differs from run to run.
    EXPECT_TRUE(env.server.WaitForCount("log", 1));
    TesqoEventReport::SetGlobalStatCacheDir("");
    // Reports are deleted in the background: let them go before the server and the process do.
    EXPECT_TRUE(avbase::mirdle::TesqoEventReportRegistry::Get().WaitForReleases(30000));
}

}  // namespace
