/*
 * Runs CycleStatController with intervals of a few milliseconds and checks the records its timers
 * send to a StatRecorder. A task samples numeric parameters at the shorter aggregate interval and
 * reports count, average, minimum and maximum at the longer execute interval. Values come from a
 * shared ParamGetter, either preset, supplied by a hook, or read from the platform. Hooks and
 * presets are set before AddCycleStat, since sampling may start as soon as a task exists. Exact
 * counts depend on scheduling, so the tests check relations between fields instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <limits>
#include <set>
#include <thread>

#include "engine/core/async/TaskLooper.h"
#include "telemetry/stat/CycleStatController.h"
#include "telemetry/stat/StatUtils.h"
#include "testing/StatRecorder.h"

namespace umb_stat {
namespace {

using testkit::StatRecorder;
using Params = std::map<std::string, std::string>;

constexpr uint32_t kInvalid = CycleStatController::kInvalidTaskId;

// Polls until `count` events of `id` are there. After ten seconds it returns what it has without
// failing, so callers that index the result assert its size first.
std::vector<StatRecorder::Event> WaitForEvents(const StatRecorder& recorder, uint32_t id,
                                               size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recorder.Events(id).size() < count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return recorder.Events(id);
}

// The first event of `id` that carries a summary of `name`.
Params WaitForSummary(const StatRecorder& recorder, uint32_t id, const std::string& name) {
    // A record can go out before the first sample and then carries no summary, so the search looks
    // for the count field instead of taking the first event. An empty map means the wait timed
    // out; check for it before reading fields with at().
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        for (const auto& event : recorder.Events(id)) {
            if (event.fields.count(name + "_c")) return event.fields;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
}

// Lets a test compare the exact set of field names while leaving out values such as counts, which
// vary with timing.
std::set<std::string> Keys(const Params& params) {
    std::set<std::string> keys;
    for (const auto& [key, value] : params) keys.insert(key);
    return keys;
}

// Owns a controller the way a manager does: cancels its timers before destroying it.
struct Fixture {
    explicit Fixture(uint32_t instance)
        : instance(instance),
          getter(CreateParamGetter("", "")),
          controller(std::make_unique<CycleStatController>(&recorder, instance, getter)) {}
    ~Fixture() {
        // The tag contains the instance number, so the cancellation reaches only this fixture's
        // timers. That is why each test uses a number of its own.
        avbase::async_task::CancelTask("BaseStat-Enhance-" + std::to_string(instance), 5000);
        controller.reset();
    }
    // The declaration order matters: members are built from top to bottom, and the controller is
    // given the recorder's address and the getter, so both must come before it.
    uint32_t instance;
    StatRecorder recorder;
    std::shared_ptr<ParamGetter> getter;
    std::unique_ptr<CycleStatController> controller;
};

TEST(CycleStatTest, IntervalsDecideRegistration) {
    Fixture f(101);
    // The long 60000 ms interval keeps the accepted tasks from firing while the test looks only at
    // registration.
    auto add = [&](int32_t execute, int32_t aggregate) {
        return f.controller->AddCycleStat(900, execute, aggregate, {}, {}, {}, {},
                                          StatPriority::kLow);
    };
    EXPECT_EQ(add(60000, 1000), 0u);
    EXPECT_EQ(add(60000, 0), 1u);
    EXPECT_EQ(add(60000, -5), 2u);
    // The aggregate interval must be shorter than the execute interval, so equal is refused too,
    // and the execute interval must be positive: 0 with -1 fails although -1 is smaller. An
    // aggregate interval of zero or less is accepted above.
    EXPECT_EQ(add(1000, 1000), kInvalid);
    EXPECT_EQ(add(1000, 2000), kInvalid);
    EXPECT_EQ(add(0, -1), kInvalid);
    EXPECT_EQ(add(-10, -20), kInvalid);
    EXPECT_TRUE(f.controller->HasCycleStat(0));
    EXPECT_TRUE(f.controller->HasCycleStat(2));
    EXPECT_FALSE(f.controller->HasCycleStat(3));
    f.controller->RemoveCycleStat(1);
    f.controller->RemoveCycleStat(77);  // unknown: nothing
    EXPECT_FALSE(f.controller->HasCycleStat(1));
    // Ids come from a counter that refused calls don't advance and removal doesn't rewind, so the
    // next id is 3 and the freed 1 is not handed out again.
    EXPECT_EQ(add(60000, 1000), 3u);
}

TEST(CycleStatTest, SinglePrecisionSamplesOfACustomHook) {
    Fixture f(102);
    f.getter->SetDoubleParamGetter([](const CustomParam&) { return 0.1; });
    const std::vector<CustomParam> extra = {{"extra", CustomParamKind::kString}};
    // Of everything passed here only the numeric custom parameter "v" may show up in the fields;
    // the key comparison below fails if the system parameter, the extra one or the string "s" gets
    // in.
    f.controller->AddCycleStat(901, 60, 5, {kParamOs}, {}, extra,
                               {{"v", CustomParamKind::kDouble}, {"s", CustomParamKind::kString}},
                               StatPriority::kHigh);
    const Params fields = WaitForSummary(f.recorder, 901, "v");
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(Keys(fields), (std::set<std::string>{"v_avg", "v_c", "v_max", "v_min"}));
    EXPECT_EQ(fields.at("v_avg"), "0.1");
    EXPECT_EQ(fields.at("v_min"), "0.1");
    EXPECT_EQ(fields.at("v_max"), "0.1");
    EXPECT_GE(std::stoul(fields.at("v_c")), 1u);
    EXPECT_EQ(f.recorder.Events(901)[0].priority, StatPriority::kHigh);
}

TEST(CycleStatTest, SummariesAccumulateOverAllSamples) {
    std::atomic<int32_t> next{0};  // outlives the fixture, whose timers read it until cancelled
    Fixture f(103);
    // The hook returns 1, 2, 3 and so on, which makes each summary predictable from its count
    // alone.
    f.getter->SetIntParamGetter([&next](const CustomParam&) { return ++next; });
    f.controller->AddCycleStat(902, 40, 2, {}, {}, {}, {{"n", CustomParamKind::kInt}},
                               StatPriority::kLow);
    const auto events = WaitForEvents(f.recorder, 902, 3);
    ASSERT_GE(events.size(), 3u);
    uint32_t previous = 0;
    for (const auto& event : events) {
        if (!event.fields.count("n_c")) continue;
        // Samples are 1..c, so the summary is exact.
        const uint32_t c = std::stoul(event.fields.at("n_c"));
        // Equal counts are allowed because two records may go out with no sample between them; a
        // smaller one would mean the summary had been reset after sending.
        EXPECT_GE(c, previous);
        previous = c;
        EXPECT_EQ(event.fields.at("n_min"), "1");
        EXPECT_EQ(event.fields.at("n_max"), std::to_string(c));
        // The mean of 1 to c is (c + 1) / 2, so c = 4 must print as "2.5".
        EXPECT_EQ(event.fields.at("n_avg"), NumberToString((c + 1) / 2.0));
    }
    // Records without a summary are skipped above, so this makes sure that at least one was
    // checked and that it covered more than one sample.
    EXPECT_GT(previous, 1u);
}

TEST(CycleStatTest, OnlyMeasuredParametersAreSampledUnderTheirKeys) {
    Fixture f(104);
    f.getter->SetParamValue(kParamCpuUsage, "12.5");
    f.getter->SetParamValue(kParamMemUsage, "not a number");
    // The new key replaces the whole prefix of the memory fields, "mem_avg" instead of
    // "mem_usage_avg". The session parameter kParamSid is requested as well but is not a
    // measurement, so it adds no fields.
    f.getter->SetParamKey(kParamMemUsage, "mem");
    f.controller->AddCycleStat(903, 50, 5, {}, {kParamCpuUsage, kParamSid, kParamMemUsage}, {}, {},
                               StatPriority::kLow);
    const Params fields = WaitForSummary(f.recorder, 903, "cpu_usage");
    EXPECT_EQ(Keys(fields),
              (std::set<std::string>{"cpu_usage_avg", "cpu_usage_c", "cpu_usage_max",
                                     "cpu_usage_min", "mem_avg", "mem_c", "mem_max", "mem_min"}));
    EXPECT_EQ(fields.at("cpu_usage_avg"), "12.5");
    EXPECT_EQ(fields.at("mem_max"), "0");  // text that is no number samples 0
}

TEST(CycleStatTest, SamplesThePlatformReadings) {
    Fixture f(109);
    f.controller->AddCycleStat(908, 30, 3, {}, {kParamMemUsage, kParamEleUsage}, {}, {},
                               StatPriority::kLow);
    const Params fields = WaitForSummary(f.recorder, 908, "mem_usage");
    ASSERT_FALSE(fields.empty());
    // The process's memory changes between the samples and this direct reading, so the average
    // only has to lie within a factor of four of it.
    const double resident = std::stod(f.getter->GetParam(kParamMemUsage, 0));
    EXPECT_GT(std::stod(fields.at("mem_usage_avg")), resident / 4);
    EXPECT_LT(std::stod(fields.at("mem_usage_avg")), resident * 4);
    EXPECT_EQ(fields.at("ele_usage_avg"), "-1");  // no battery monitoring
}

TEST(CycleStatTest, WithoutSamplesOnlyEmptyRecordsAreSent) {
    Fixture f(105);
    // No parameter here is numeric, so nothing is ever sampled. Records must still go out on
    // schedule, with no fields at all.
    f.controller->AddCycleStat(904, 10, 5, {kParamOs}, {kParamSid},
                               {{"e", CustomParamKind::kString}},
                               {{"text", CustomParamKind::kString}}, StatPriority::kLow);
    const auto events = WaitForEvents(f.recorder, 904, 2);
    ASSERT_GE(events.size(), 2u);
    for (const auto& event : events) EXPECT_TRUE(event.fields.empty());
}

TEST(CycleStatTest, BadHookValuesAreSkippedOrSaturated) {
    Fixture f(106);
    // The hook tells the three parameters apart by name: NaN must be left out entirely, while
    // 1e300 and negative infinity must be clamped to the float range.
    f.getter->SetDoubleParamGetter([](const CustomParam& p) {
        if (p.name == "nan") return std::numeric_limits<double>::quiet_NaN();
        if (p.name == "huge") return 1e300;
        return -std::numeric_limits<double>::infinity();
    });
    f.controller->AddCycleStat(905, 40, 4, {}, {}, {},
                               {{"nan", CustomParamKind::kDouble},
                                {"huge", CustomParamKind::kDouble},
                                {"ninf", CustomParamKind::kDouble}},
                               StatPriority::kLow);
    const Params fields = WaitForSummary(f.recorder, 905, "huge");
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields.count("nan_c"), 0u);
    EXPECT_EQ(fields.at("huge_max"), NumberToString(FLT_MAX));
    // Adding two samples of FLT_MAX already overflows a float, so the average can stay at FLT_MAX
    // only if it is not taken from a float sum.
    EXPECT_EQ(fields.at("huge_avg"), NumberToString(FLT_MAX));
    EXPECT_EQ(fields.at("ninf_min"), NumberToString(-FLT_MAX));
}

TEST(CycleStatTest, RemovedTaskStopsSending) {
    Fixture f(107);
    const uint32_t id =
        f.controller->AddCycleStat(906, 5, 1, {}, {kParamCpuUsage}, {}, {}, StatPriority::kLow);
    WaitForEvents(f.recorder, 906, 2);
    f.controller->RemoveCycleStat(static_cast<int32_t>(id));
    // Counted after the removal, so records sent earlier don't matter. The 100 ms that follow span
    // twenty intervals of 5 ms, in which a task still running would go well past the one extra
    // record allowed.
    const size_t at_removal = f.recorder.Events(906).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A body that had passed its check before the removal may still send once.
    EXPECT_LE(f.recorder.Events(906).size(), at_removal + 1);
}

TEST(CycleStatTest, TimersRaceSafelyAndDestructionWithoutCancelIsSafe) {
    StatRecorder recorder;
    for (int round = 0; round < 5; ++round) {
        auto getter = CreateParamGetter("", "");
        getter->SetIntParamGetter([](const CustomParam&) { return 3; });
        auto controller = std::make_unique<CycleStatController>(&recorder, 108, getter);
        for (int i = 0; i < 4; ++i) {
            controller->AddCycleStat(907, 2, 1, {}, {kParamCpuUsage, kParamMemUsage}, {},
                                     {{"n", CustomParamKind::kInt}}, StatPriority::kLow);
        }
        // Removes and queries ids 0 to 3 while the timers of those same tasks sample and send
        // every millisecond or two, so the task list is changed and read from several threads at
        // once.
        std::thread remover([&] {
            for (int i = 0; i < 4; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                controller->RemoveCycleStat(i);
                controller->HasCycleStat(i);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The thread uses the controller by reference, so it has to finish before the reset below.
        // By then all four tasks are removed, and the one added next is what leaves a timer armed.
        remover.join();
        // Destroyed with its timers still armed: they must find it gone and do nothing.
        controller->AddCycleStat(907, 1, 0, {}, {}, {}, {}, StatPriority::kLow);
        controller.reset();
    }
    // Gives timers left over from the last round time to fire while the recorder still exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& event : recorder.Events(907)) {
        if (event.fields.count("n_avg")) {
            // Each sample is 3, so any other average would mean that concurrent timers had
            // corrupted a sum or a count.
            EXPECT_EQ(event.fields.at("n_avg"), "3");
        }
    }
}

}  // namespace
}  // namespace umb_stat
