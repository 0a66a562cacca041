/*
 * Builds the crash statistics events and routes each to one of two sinks: the common StatManager,
 * or the CrashRecord for events around a crash. The senders assemble parameter maps; SendEvent
 * adds the shared parameters and picks the sink. Setup comes first because it fetches the ids; a
 * sender called earlier logs and goes on. SendCrashBeginEvent leaves a start time in the shared
 * state, from which a later handle event computes its cost. Saved crash events leave the record
 * through SendLastRunEvent or SendCrashUploadEvent.
 */
#include "telemetry/crash/CrashStat.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "engine/base/StatManager.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashFiles.h"
#include "telemetry/crash/CrashLog.h"
#include "telemetry/stat/CommonStat.h"
#include "telemetry/stat/CrashRecord.h"

namespace umb_crash {
namespace {

// The mutex guards the two ids; the flags and the start time are atomics, so the senders read them
// without taking it.
struct CrashStatState {
    std::mutex mutex;
    std::atomic<bool> set_up{false};
    std::string device_id;  // written once under the mutex before set_up
    std::string session_id;
    // The crash's start, once a 20104 was made; never cleared.
    std::atomic<bool> crash_began{false};
    std::atomic<int64_t> crash_began_ns{0};
};

// Allocated once and never freed, so a thread that still sends events while static destructors run
// at exit finds it alive.
CrashStatState& CrashStats() {
    static CrashStatState* state = new CrashStatState();
    return *state;
}

// A steady clock keeps the handling cost right when the wall clock is changed. A start time passed
// in by a caller must come from the same clock.
int64_t CrashStatSteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Does not stop the sender: the event still takes its normal path afterwards.
void CrashStatCheckSetUp() {
    if (!CrashStats().set_up.load()) CRASH_LOG(kCrashLogFatal, "CAN NOT SEND EVENT before setup!");
}

std::string CrashStatNumber(int64_t value) {
    return std::to_string(value);
}

}  // namespace

CrashStat& CrashStat::GetInstance() {
    static CrashStat instance;
    return instance;
}

void CrashStat::Setup() {
    CrashStatState& state = CrashStats();
    if (state.set_up.load()) return;
    std::lock_guard<std::mutex> lock(state.mutex);
    // Checked again under the mutex: a second thread may have waited here while the first finished
    // the set-up.
    if (state.set_up.load()) return;
    umb_stat::CommonStat::GetInstance().Setup("", "");
    umb_stat::StatManager* manager = umb_stat::GetCommonStatManager();
    if (!manager) {
        CRASH_LOG(kCrashLogFatal, "CAN NOT SETUP StatManager!");
    } else {
        state.device_id = manager->GetInstallUuid();
        state.session_id = manager->GetSessionId();
    }
    // Stored last, so whoever sees true finds the ids already written. It is set without a manager
    // too: the ids then stay empty and later calls return early.
    state.set_up.store(true);
}

bool CrashStat::IsSetUp() {
    return CrashStats().set_up.load();
}

// Before the set-up this logs and returns an empty text. The copy is made under the mutex that
// Setup holds while writing.
std::string CrashStat::GetDeviceId() {
    if (!IsSetUp()) CRASH_LOG(kCrashLogFatal, "CAN NOT GET DeviceId before setup!");
    std::lock_guard<std::mutex> lock(CrashStats().mutex);
    return CrashStats().device_id;
}

std::string CrashStat::GetSessionId() {
    if (!IsSetUp()) CRASH_LOG(kCrashLogFatal, "CAN NOT GET SessionId before setup!");
    std::lock_guard<std::mutex> lock(CrashStats().mutex);
    return CrashStats().session_id;
}

void CrashStat::SendEvent(uint32_t event_id, Params params, bool save_as_crash_record) {
    CrashStatCheckSetUp();
    // emplace keeps an existing key: if both sides carry "app_status", the event's own value
    // stays. "module" is assigned afterwards and therefore replaces any earlier value.
    for (auto& [key, value] : GetCrashCommonParams()) params.emplace(key, value);
    params["module"] = "crash";
    if (save_as_crash_record) {
        umb_stat::CrashRecord& record = umb_stat::CrashRecord::GetInstance();
        record.AddCrashStatEvent(event_id, params);
        // The event is already in the record, so a failed write loses nothing yet and is only
        // logged.
        if (!record.Write()) CRASH_LOG(kCrashLogError, "event %u stays pending", event_id);
        return;
    }
    umb_stat::StatManager* manager = umb_stat::GetCommonStatManager();
    if (!manager) {
        CRASH_LOG(kCrashLogFatal, "CAN NOT Get Common StatManager!");
        return;
    }
    manager->SendStat(event_id, std::move(params), umb_stat::StatPriority::kHigh, {}, {});
}

void CrashStat::SendLastRunEvent() {
    CrashStatCheckSetUp();
    if (!umb_stat::GetCommonStatManager())
        CRASH_LOG(kCrashLogFatal, "CAN NOT Get Common StatManager!");
    // Added before the send below, so the tags are in place when 20101 goes out.
    umb_stat::CommonStat::GetInstance().AddCommonTags(GetSdkInfoParams());
    SendEvent(kCrashEventLastRun,
              {{"last_exit_normal", getLastExitNormal() ? "1" : "0"},
               {"last_app_status", CrashStatNumber(getLastAppStatus())}},
              false);
    umb_stat::CrashRecord::GetInstance().Send();
}

void CrashStat::SendModuleStartEvent(const std::string& module_name) {
    SendEvent(kCrashEventModuleStart, {{"module_name", module_name}}, false);
}

void CrashStat::SendModuleStopEvent(const std::string& module_name) {
    SendEvent(kCrashEventModuleStop, {{"module_name", module_name}}, false);
}

void CrashStat::SendCrashBeginEvent(int32_t crash_type, const std::string& detail) {
    SendCrashBeginEvent(crash_type, detail, CrashStatSteadyNs());
}

void CrashStat::SendCrashBeginEvent(int32_t crash_type, const std::string& detail,
                                    int64_t began_steady_ns) {
    CrashStatState& state = CrashStats();
    // The time is stored before the flag: a reader that sees the flag never computes a cost from
    // the initial 0.
    state.crash_began_ns.store(began_steady_ns);
    state.crash_began.store(true);
    SendEvent(kCrashEventBegin,
              {{"crash_type", CrashStatNumber(crash_type)},
               {"crash_detail", detail.substr(0, kCrashDetailMaxBytes)},
               {"app_status", CrashStatNumber(CrashDumpContext::GetInstance().GetAppState())}},
              true);
}

void CrashStat::SendCrashHandleEvent(int32_t crash_type, int32_t match_level,
                                     int32_t app_first_index, int32_t module_first_index,
                                     int32_t stack_deep, const std::string& stack_id,
                                     const std::string& stack, bool handled,
                                     const std::string& log_name, const Params& extra,
                                     const std::string& detail_message) {
    const CrashDumpContext& context = CrashDumpContext::GetInstance();
    Params params{
        {"crash_type", CrashStatNumber(crash_type)},
        {"match_level", CrashStatNumber(match_level)},
        {"log_name", log_name},
        {"app_status", CrashStatNumber(context.GetAppState())},
        {"crash_count", std::to_string(context.GetCrashCount())},
        {"detail_message", detail_message},
    };
    // Extra values replace the fields above, but the fields assigned further down replace extra
    // values of the same name.
    for (const auto& [key, value] : extra) params[key] = value;
    const CrashStatState& state = CrashStats();
    if (state.crash_began.load()) {
        // Whole milliseconds, rounded down: 2999999 ns gives 2. Without a recorded start the
        // parameter is left out.
        const int64_t cost_ms = (CrashStatSteadyNs() - state.crash_began_ns.load()) / 1000000;
        params["handle_cost"] = CrashStatNumber(cost_ms);
    }
    // Level 0 has no stack to describe, so these five keys are absent rather than zero.
    if (match_level > 0) {
        params["app_first_index"] = CrashStatNumber(app_first_index);
        params["module_first_index"] = CrashStatNumber(module_first_index);
        params["stack_deep"] = CrashStatNumber(stack_deep);
        params["stack"] = stack;
        params["stack_id"] = stack_id;
    }
    params["handle_success"] = handled ? "1" : "0";
    SendEvent(kCrashEventHandle, std::move(params), true);
}

void CrashStat::SendCrashHandleEvent(int32_t crash_type, bool handled, const CrashStackMatch* match,
                                     const std::string& stack, const CrashFileRecord& record,
                                     const Params& extra) {
    // A negative index means no frame of a registered module. The indexes then go out as 0 with an
    // empty stack id, but the stack text still travels because level 1 is above 0.
    if (!match || match->moduleFirstIndex < 0) {
        SendCrashHandleEvent(crash_type, 1, 0, 0, 0, "", stack, handled, record.fileName, extra,
                             "");
        return;
    }
    SendCrashHandleEvent(crash_type, match->IsExactMatch() ? 3 : 2, match->appFirstIndex,
                         match->moduleFirstIndex, match->stackDeep, match->stackId, stack, handled,
                         record.fileName, extra, "");
}

// Reports success with an empty log name, since no report belongs to such a crash.
void CrashStat::SendCrashHandleEvent(int32_t crash_type) {
    SendCrashHandleEvent(crash_type, 0, 0, 0, 0, "", "", true, "", {}, "");
}

void CrashStat::SendCrashUploadEvent(const std::string& log_name, uint64_t crash_time,
                                     bool success) {
    // Saved to the record before the send, so a written event outlives a process that ends in
    // between.
    SendEvent(kCrashEventUpload,
              {{"log_name", log_name},
               {"crash_time", std::to_string(crash_time)},
               {"upload_success", success ? "1" : "0"}},
              true);
    // Runs on the crash worker thread, never in the fault handler: the send may allocate and lock.
    umb_stat::CrashRecord::GetInstance().Send();
}

// Bypasses the record, which takes no lock and belongs to the thread that owns a crash.
void CrashStat::SendUploadResultEvent(const std::string& log_name, uint64_t crash_time,
                                      bool success) {
    SendEvent(kCrashEventUploadResult,
              {{"log_name", log_name},
               {"crash_time", std::to_string(crash_time)},
               {"upload_success", success ? "1" : "0"}},
              false);
}

void CrashStat::SendMetricEvent(const std::string& payload, bool from_notify) {
    SendEvent(kCrashEventMetric,
              {{"crash_metric_data", payload}, {"from_notify", from_notify ? "1" : "0"}}, false);
}

}  // namespace umb_crash
