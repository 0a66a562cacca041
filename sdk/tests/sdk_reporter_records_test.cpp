// The public reporter end to end: what it sends arrives at the local log server as records of
// the "nerbo" store, with its dictionaries as "args" and its public parameters as fields.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/StatManager.h"
#include "sdk/native/NativeEventReporting.h"
#include "sdk/public/TesqoEventReporterUGC.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "telemetry/event_report/TesqoEventReportRegistry.h"
#include "telemetry/tests/StatServerEnv.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using avbase::mirdle::TesqoEventReport;
using zanfo::TesqoEventReporterUGC;
using ReporterRecord = std::map<std::string, std::string>;

// Needed because command output ends in a newline that the record's field does not have.
std::string ReporterRecordsTrimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// "k=v&k2=v2" as a map (values hold no "&" in these tests).
std::map<std::string, std::string> ReporterRecordsArgs(const ReporterRecord& record) {
    std::map<std::string, std::string> out;
    auto it = record.find("args");
    // A record without "args" gives an empty map, the same result as for empty args; a test that
    // must tell them apart counts the field itself.
    if (it == record.end()) return out;
    size_t start = 0;
    // For "a=1&b=x y", of size 9, the first piece ends at 3 and start becomes 4; the second ends
    // at 9 and start becomes 10, which ends the loop. When start equals the size, substr is still
    // valid and gives an empty piece, which is skipped for lack of "=".
    while (start <= it->second.size()) {
        size_t end = it->second.find('&', start);
        if (end == std::string::npos) end = it->second.size();
        const std::string pair = it->second.substr(start, end - start);
        // Splits at the first "=", so a value may contain further ones. A repeated key keeps its
        // last value.
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
        start = end + 1;
    }
    return out;
}

// Looks up without inserting, so it works on const records. An absent field and an empty one both
// give "", so use count() where the difference matters.
std::string ReporterRecordsField(const ReporterRecord& record, const std::string& key) {
    auto it = record.find(key);
    return it == record.end() ? std::string() : it->second;
}

// /proc/self/status as text (procfs files report no size, so read to the end).
std::string ReporterRecordsProcStatus() {
    std::ifstream in("/proc/self/status");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Shared setup for the end-to-end tests. A test takes reporters from NewReporter(), sends through
// them, and calls Deliver() to push the queued events out and collect what the server received.
// The fixture keeps the reporters alive, and TearDown() destroys them.
class SdkReporterRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, but TearDown still runs, so
        // it has to cope with an empty reporter list.
        ASSERT_TRUE(env_.server.ok());
        ASSERT_FALSE(cache_.path().empty());
        // Runs before any test body can create a reporter.
        zerivo::nerbo::SetupNativeEventReporting(cache_.path());
    }
    void TearDown() override {
        // Also reaches reporters that a test has destroyed itself; the second call does nothing.
        for (auto& reporter : reporters_) reporter->destroy();
        reporters_.clear();
        // The directory is a global setting that would outlive the fixture, so it is reset before
        // cache_ is destroyed.
        TesqoEventReport::SetGlobalStatCacheDir("");
        // Waits for outstanding releases, so that one test's teardown does not run on into the
        // next test or past the life of the fixture's members.
        EXPECT_TRUE(avbase::mirdle::TesqoEventReportRegistry::Get().WaitForReleases(30000));
        EXPECT_TRUE(zanfo_test::StatServerEnv::WaitForReleaseThreads());
    }

    // The reference stays valid when more reporters are added: the vector may move its shared
    // pointers, but the reporters they point to stay in place. It ends with TearDown().
    TesqoEventReporterUGC& NewReporter() {
        reporters_.push_back(TesqoEventReporterUGC::createWithConfig({}));
        return *reporters_.back();
    }

    // Builds and sends what the reporters queued, then waits for the records of these events,
    // each keyed by its "e" (and ":" and its field `also`, when given).
    std::map<std::string, ReporterRecord> Deliver(const std::vector<std::string>& keys,
                                                  const std::string& also = "") {
        for (auto& reporter : reporters_) {
            auto report = TesqoEventReport::FindEventReport(reporter->getEventReportId());
            // A destroyed reporter answers id 0, for which no report is found, so it is passed
            // over.
            if (!report) continue;
            // Comes first because it turns queued events into records; flushing the stat manager
            // before that would leave them behind.
            report->FlushQueuedEvents();
            if (report->GetStatManager()) report->GetStatManager()->Flush();
        }
        std::map<std::string, ReporterRecord> records;
        testkit::WaitUntil([&] {
            // Each poll starts again from the server's full list, so nothing from an earlier,
            // partial attempt remains.
            records.clear();
            for (auto& record : env_.Records("nerbo")) {
                // Records with equal keys overwrite each other, and the last one wins. With `also`
                // set to "md", two events 6001 become "6001:plain" and "6001:built" and both
                // survive. Records of events that were not asked for also land in the map.
                records[also.empty() ? record["e"] : record["e"] + ":" + record[also]] = record;
            }
            for (const std::string& key : keys) {
                if (!records.count(key)) return false;
            }
            return true;
        });
        // The result of the wait is not used; this loop reports a timeout instead, naming each
        // record that is missing.
        for (const std::string& key : keys) EXPECT_TRUE(records.count(key)) << "record " << key;
        return records;
    }

    // Declared first and so destroyed last: the server environment outlives both the cache
    // directory and the reporters.
    zanfo_test::StatServerEnv env_;
    testkit::TempDir cache_{"sdk_reporter_records"};
    std::vector<std::shared_ptr<TesqoEventReporterUGC>> reporters_;
};

TEST_F(SdkReporterRecords, DictionaryArrivesAsArgsWithTheCommonParameters) {
    auto& reporter = NewReporter();
    EXPECT_EQ(reporter.sendEvent(7001, {{"a", 1}, {"b", "x y"}}), 0);
    // An empty dictionary is still a valid event; its record must arrive, but without args.
    EXPECT_EQ(reporter.sendEvent(7002, {}), 0);
    auto records = Deliver({"7001", "7002"});
    // Checks the raw field, and with it the order of the pairs, which the map comparison after it
    // cannot see.
    EXPECT_EQ(ReporterRecordsField(records["7001"], "args"), "a=1&b=x y");
    EXPECT_EQ(ReporterRecordsArgs(records["7001"]),
              (std::map<std::string, std::string>{{"a", "1"}, {"b", "x y"}}));
    // Uses count() because the field must be absent, not merely empty.
    EXPECT_EQ(records["7002"].count("args"), 0u);
    const ReporterRecord& r = records["7001"];
    EXPECT_EQ(ReporterRecordsField(r, "lv"), "2.0");
    EXPECT_EQ(ReporterRecordsField(r, "mirdle_version").rfind("mirdle_v", 0), 0u);
    EXPECT_EQ(ReporterRecordsField(r, "dm"),
              ReporterRecordsTrimmed(testkit::RunCommand("uname -m").output));
    EXPECT_EQ(ReporterRecordsField(r, "os"), umb_stat::GetOsName());
    EXPECT_FALSE(ReporterRecordsField(r, "tt").empty());
    EXPECT_FALSE(ReporterRecordsField(r, "ov").empty());
}

TEST_F(SdkReporterRecords, EachSetterSetsItsKey) {
    auto& reporter = NewReporter();
    // Pairs a setter call with the record field it must fill. The calls are stored as functions so
    // that they can all run before the one event is sent.
    struct Case {
        std::function<void()> set;
        const char* key;
        const char* value;
    };
    const std::vector<Case> cases = {
        {[&] { reporter.setSDKVersion("9.1.0"); }, "av", "9.1.0"},
        {[&] { reporter.setModuleName("editor"); }, "md", "editor"},
        {[&] { reporter.setSessionId("s-1"); }, "ri", "s-1"},
        {[&] { reporter.updateTraceId("t-1"); }, "ti", "t-1"},
        {[&] { reporter.updateUserId("u-1"); }, "uid", "u-1"},
        {[&] { reporter.updateRoomId("r-1"); }, "rid", "r-1"},
        {[&] { reporter.updateVideoUrl("https://v/1.mp4"); }, "vu", "https://v/1.mp4"},
        {[&] { reporter.updateVideoType("mp4"); }, "vt", "mp4"},
        {[&] { reporter.updateServerType(2); }, "se", "2"},
        {[&] { reporter.updateZanfoAppId("app-7"); }, "zul_app_id", "app-7"},
        {[&] { reporter.updateRole("host"); }, "role", "host"},
        {[&] { reporter.updatePublicParam("custom", "c v"); }, "custom", "c v"},
    };
    // With every setter applied before a single event, the record also shows that no setter
    // overwrites the key of another.
    for (const Case& c : cases) c.set();
    ASSERT_EQ(reporter.sendEvent(7010, {}), 0);
    const ReporterRecord record = Deliver({"7010"})["7010"];
    for (const Case& c : cases) EXPECT_EQ(ReporterRecordsField(record, c.key), c.value) << c.key;
}

// One reporter in turn: a type outside 1..3 clears what an earlier one set.
TEST_F(SdkReporterRecords, ServerTypeTextOnlyForOneToThree) {
    // Valid and invalid types alternate, so each "" follows a type that had set a text: 2 gives
    // "2", and the 0 after it must clear that.
    const std::vector<std::pair<int64_t, std::string>> cases = {{2, "2"}, {0, ""},  {1, "1"},
                                                                {4, ""},  {3, "3"}, {-1, ""}};
    auto& reporter = NewReporter();
    std::vector<std::string> events;
    for (size_t i = 0; i < cases.size(); ++i) {
        reporter.updateServerType(cases[i].first);
        // The event number ties a record to its case: the third case, with index 2, is sent as
        // 7022.
        events.push_back(std::to_string(7020 + i));
        ASSERT_EQ(reporter.sendEvent(7020 + static_cast<int32_t>(i), {}), 0);
    }
    // All six events are sent before any is delivered, so each record must hold the type in force
    // when it was sent, not the last one set.
    auto records = Deliver(events);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ReporterRecordsField(records[events[i]], "se"), cases[i].second)
            << "server type " << cases[i].first;
    }
}

TEST_F(SdkReporterRecords, RefreshedSessionIdsAreNewAndSent) {
    auto& reporter = NewReporter();
    const std::string first = reporter.refreshSessionId();
    ASSERT_EQ(reporter.sendEvent(7031, {}), 0);
    // Changed while event 7031 has not yet been delivered; that event must still carry the first
    // id.
    const std::string second = reporter.refreshSessionId();
    ASSERT_EQ(reporter.sendEvent(7032, {}), 0);
    for (const std::string& id : {first, second}) {
        ASSERT_EQ(id.size(), 32u) << id;
        for (char c : id) EXPECT_TRUE(std::isxdigit(c) && !std::isupper(c)) << id;
    }
    // Without this check, a refresh that kept returning one id would pass the two field checks
    // below.
    EXPECT_NE(first, second);
    auto records = Deliver({"7031", "7032"});
    EXPECT_EQ(ReporterRecordsField(records["7031"], "ri"), first);
    EXPECT_EQ(ReporterRecordsField(records["7032"], "ri"), second);
}

TEST_F(SdkReporterRecords, OnceEventCarriesTheDeviceAndBcidWhenSet) {
    // Both reporters send the same event number, 6001, so the module name is what tells their
    // records apart.
    auto& plain = NewReporter();
    plain.setModuleName("plain");
    auto& built = NewReporter();
    built.setModuleName("built");
    built.setBuildIdCommitIdString("b42-c0ffee");
    ASSERT_EQ(plain.sendOnceEvent(), 0);
    ASSERT_EQ(built.sendOnceEvent(), 0);
    auto records = Deliver({"6001:plain", "6001:built"}, "md");
    std::map<std::string, std::map<std::string, std::string>> args;
    for (const char* md : {"plain", "built"}) {
        args[md] = ReporterRecordsArgs(records[std::string("6001:") + md]);
    }
    ASSERT_EQ(args.size(), 2u);
    for (const char* md : {"plain", "built"}) {
        SCOPED_TRACE(md);
        auto& a = args[md];
        // Indexing gives "" for a missing argument, so these checks fail on an absent key just as
        // on an empty one.
        EXPECT_EQ(a["gl_v"], "3");
        EXPECT_EQ(a["ci"], "unSupport");
        EXPECT_EQ(a["gi"], "unSupport");
        EXPECT_FALSE(a["cp"].empty());
        EXPECT_FALSE(a["db"].empty());
        EXPECT_FALSE(a["dma"].empty());
    }
    // Reliable only because nothing above has indexed "bcid", which would have inserted it into
    // the map.
    EXPECT_EQ(args["plain"].count("bcid"), 0u);
    EXPECT_EQ(args["built"]["bcid"], "b42-c0ffee");
}

TEST_F(SdkReporterRecords, CyclistEventReadsCpuMemoryAndBattery) {
    std::atomic<bool> stop{false};
    std::thread spinner([&] {
        volatile uint64_t sink = 0;
        while (!stop.load(std::memory_order_relaxed)) sink = sink + 1;
    });
    // Waits for CPU time used, not for the clock.
    const auto cpu_seconds = [] {
        timespec ts{};
        // Counts the CPU time of all threads in the process, so the waiting loop below adds to the
        // total as well.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    };
    while (cpu_seconds() < 1.0) std::this_thread::yield();
    auto& reporter = NewReporter();
    // The result is kept and checked later, because a fatal check here would return while the
    // spinner is still joinable, and that ends the process.
    const int32_t sent = reporter.sendCyclistEvent();
    // Read right after the event took its own readings, with the spinner still running, so the two
    // averages cover nearly the same span.
    const auto ps = testkit::RunCommand("ps -o %cpu= -p " + std::to_string(::getpid()));
    const std::string status = ReporterRecordsProcStatus();
    stop = true;
    spinner.join();
    ASSERT_EQ(sent, 0);
    ASSERT_TRUE(ps.ok());
    const size_t rss_at = status.find("VmRSS:");
    ASSERT_NE(rss_at, std::string::npos);
    // Skips the six characters of "VmRSS:" and turns kB into MiB, so 51200 kB gives 50.0.
    const double rss_mib = std::strtod(status.c_str() + rss_at + 6, nullptr) / 1024.0;

    auto args = ReporterRecordsArgs(Deliver({"6002"})["6002"]);
    const double ps_cpu = std::strtod(ps.output.c_str(), nullptr);
    // A missing or unreadable "cpu" text turns into 0 here, which the check for a value above zero
    // then catches.
    const double cpu = std::strtod(args["cpu"].c_str(), nullptr);
    EXPECT_GT(cpu, 0.0);
    EXPECT_NEAR(cpu, ps_cpu, std::max(5.0, ps_cpu * 0.2))
        << "cpu=" << args["cpu"] << " ps " << ps.output;
    EXPECT_NEAR(std::strtod(args["mem"].c_str(), nullptr), rss_mib, 2.0) << args["mem"];
    EXPECT_EQ(args["ele"], "-1.000000");
}

TEST_F(SdkReporterRecords, BadInputIsRefusedOrBlankedAndLogged) {
    testkit::UmbLogCapture log;
    auto& reporter = NewReporter();
    EXPECT_EQ(reporter.sendEvent(-5, {{"a", 1}}), -1);
    EXPECT_TRUE(log.Contains("negative event id"));
    // The setter returns nothing, so the log is the only sign that the key was refused.
    reporter.updatePublicParam("", "x");
    EXPECT_TRUE(log.Contains("empty key"));
    // The setter call above has already logged "empty key"; without clearing, the same check after
    // the next send would pass on that old line.
    log.Clear();
    // Left as it is, the value of "k" would decode as two pairs, "k" with "v" and "injected" with
    // "1". Blanking the six separator characters keeps it one value, and the pair with the empty
    // key is dropped while "z" still arrives.
    ASSERT_EQ(reporter.sendEvent(7040, {{"", "lost"}, {"k", "v *||* injected * 1"}, {"z", 2}}), 0);
    EXPECT_TRUE(log.Contains("empty key"));
    EXPECT_TRUE(log.Contains("separators blanked"));
    // One mebibyte of text, used first as an event argument and then as a public parameter, since
    // the two arrive in different parts of the record.
    const std::string big(1 << 20, 'b');
    EXPECT_EQ(reporter.sendEvent(7041, {{"big", big}}), 0);
    reporter.updateUserId(big);
    // A small event after the large ones shows that they do not block or damage what follows.
    EXPECT_EQ(reporter.sendEvent(7042, {{"after", "big"}}), 0);
    auto records = Deliver({"7040", "7041", "7042"});
    EXPECT_EQ(ReporterRecordsField(records["7041"], "args"), "big=" + big);
    EXPECT_EQ(ReporterRecordsField(records["7042"], "uid"), big);
    EXPECT_EQ(ReporterRecordsArgs(records["7040"]),
              (std::map<std::string, std::string>{{"k", "v      injected * 1"}, {"z", "2"}}));
    EXPECT_EQ(ReporterRecordsField(records["7042"], "args"), "after=big");
}

TEST_F(SdkReporterRecords, NothingIsSentAfterDestroy) {
    auto& reporter = NewReporter();
    ASSERT_EQ(reporter.sendEvent(7050, {}), 0);
    // The returned map is ignored because Deliver() itself fails if the record is missing.
    // Delivering first proves that the reporter worked, so the refusals below come from destroy().
    Deliver({"7050"});
    reporter.destroy();
    // The reference can still be used here: destroy() shuts the reporter down, but the fixture's
    // shared pointer keeps the object alive.
    EXPECT_EQ(reporter.sendEvent(7051, {}), -1);
    EXPECT_EQ(reporter.sendCyclistEvent(), -1);
    EXPECT_EQ(reporter.sendOnceEvent(), -1);
    EXPECT_EQ(reporter.getEventReportId(), 0);
}

}  // namespace
