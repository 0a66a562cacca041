#pragma once
// The crash capturer's statistics events, all with "module" = "crash" and the dump context's
// crash common parameters (an event's own value of the same name wins):
//
//   20101 last run (last_exit_normal, last_app_status)       common manager
//   20102 / 20103 module start / stop (module_name)           common manager
//   20104 crash begins (crash_type, crash_detail <= 2048 B)   crash record
//   20105 crash handled (match level, indexes, handle_cost)   crash record
//   20106 report uploaded at crash time                        crash record
//   20107 stored report uploaded                              common manager
//   20201 system metric payload                               common manager
//
// Crash-record events are written to disk at once and reach the common manager at the next
// start (SendLastRunEvent sends them). Numbers travel as decimal text. Nothing fails towards the
// caller: a missing set-up or manager is logged and the event sent or dropped as stated.
//
// Thread contract: Setup under its mutex, any thread; the events from any thread, except the
// crash-record ones, which run only on the thread that owns a crash (the record takes no lock).

#include <cstdint>
#include <map>
#include <string>

#include "telemetry/crash/CrashDescInfo.h"

namespace umb_crash {

inline constexpr uint32_t kCrashEventLastRun = 20101;
inline constexpr uint32_t kCrashEventModuleStart = 20102;
inline constexpr uint32_t kCrashEventModuleStop = 20103;
inline constexpr uint32_t kCrashEventBegin = 20104;
inline constexpr uint32_t kCrashEventHandle = 20105;
inline constexpr uint32_t kCrashEventUpload = 20106;
inline constexpr uint32_t kCrashEventUploadResult = 20107;
inline constexpr uint32_t kCrashEventMetric = 20201;
inline constexpr size_t kCrashDetailMaxBytes = 2048;

class CrashStat {
  public:
    using Params = std::map<std::string, std::string>;

    // The process-wide statistics; every operation is static, so both call forms work.
    static CrashStat& GetInstance();

    // Sets up the common statistics context and keeps its manager's install uuid and session id.
    static void Setup();
    static bool IsSetUp();
    static std::string GetDeviceId();
    static std::string GetSessionId();

    static void SendEvent(uint32_t event_id, Params params, bool save_as_crash_record);
    // Adds the SDK information to the common tags, sends 20101 from the last-run state, then the
    // crash-time events that earlier runs saved.
    static void SendLastRunEvent();
    static void SendModuleStartEvent(const std::string& module_name);
    static void SendModuleStopEvent(const std::string& module_name);
    // Marks the crash's start for "handle_cost": now, or `began_steady_ns` (CLOCK_MONOTONIC, the
    // clock of std::chrono::steady_clock) when the fault's own time is known.
    static void SendCrashBeginEvent(int32_t crash_type, const std::string& detail);
    static void SendCrashBeginEvent(int32_t crash_type, const std::string& detail,
                                    int64_t began_steady_ns);
    static void SendCrashHandleEvent(int32_t crash_type, int32_t match_level,
                                     int32_t app_first_index, int32_t module_first_index,
                                     int32_t stack_deep, const std::string& stack_id,
                                     const std::string& stack, bool handled,
                                     const std::string& log_name, const Params& extra,
                                     const std::string& detail_message);
    // Match level 1 without a match or module frame, 3 for an exact match, else 2.
    static void SendCrashHandleEvent(int32_t crash_type, bool handled, const CrashStackMatch* match,
                                     const std::string& stack, const CrashFileRecord& record,
                                     const Params& extra);
    // Match level 0: no module found.
    static void SendCrashHandleEvent(int32_t crash_type);
    // 20106 to the crash record, then the record's saved events to the common manager.
    static void SendCrashUploadEvent(const std::string& log_name, uint64_t crash_time,
                                     bool success);
    static void SendUploadResultEvent(const std::string& log_name, uint64_t crash_time,
                                      bool success);
    static void SendMetricEvent(const std::string& payload, bool from_notify);
};

}  // namespace umb_crash
