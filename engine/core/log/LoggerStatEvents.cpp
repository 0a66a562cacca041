/*
 * Builds the logger's own statistics events and passes them to the common statistics manager. Each
 * Report function returns early without a manager, starts from LoggerEventFields, adds its own
 * fields and ends in Record or Aggregate. Sink, upload and elimination events are sent singly,
 * while the two failure events are aggregated. No state is kept here between calls.
 */
#include "engine/core/log/LoggerStatEvents.h"

#include <utility>

#include "engine/base/StatManager.h"
#include "engine/core/log/LogTypes.h"

namespace umb_logger {
namespace {

// 1800000 ms is 30 minutes.
constexpr uint32_t kAggregatePeriodMs = 1800000;
constexpr uint32_t kNoCountLimit = 0xFFFFFFFFu;

const char* Flag(bool on) {
    return on ? "1" : "0";
}
std::string KiB(uint64_t bytes) {
    // Rounds down: 1023 bytes are sent as "0" and 1536 as "1".
    return std::to_string(bytes >> 10);
}

void Record(uint32_t event, std::map<std::string, std::string> fields) {
    // The manager is looked up again rather than passed in, so this helper also copes with null on
    // its own; the callers' earlier check only saves building the fields.
    if (umb_stat::StatManager* stats = umb_stat::GetCommonStatManager()) {
        stats->SendStat(event, std::move(fields), umb_stat::StatPriority::kLow, {}, {});
    }
}

void Aggregate(uint32_t event, std::map<std::string, std::string> fields) {
    if (umb_stat::StatManager* stats = umb_stat::GetCommonStatManager()) {
        // Every call adds a "pv" of 1.0, so the aggregate counts occurrences.
        stats->Aggregate(event, std::move(fields), {{"pv", 1.0}}, umb_stat::StatPriority::kLow,
                         kAggregatePeriodMs, kNoCountLimit);
    }
}

}  // namespace

std::map<std::string, std::string> LoggerEventFields(const LoggerEventIdentity& who) {
    std::map<std::string, std::string> fields{
        {"module", "logger"},
        {"biz", ModuleName(who.module)},
        {"bizid", who.business_session_id},
    };
    // Left out rather than sent empty, so a receiver has to treat both keys as optional.
    if (!who.app_ids.empty()) fields["appids"] = who.app_ids;
    if (!who.trace_id.empty()) fields["traceid"] = who.trace_id;
    return fields;
}

void ReportSinkEnded(const LoggerEventIdentity& who, uint64_t file_bytes, bool upload,
                     bool can_write, bool folder_created, uint64_t business_write_quota,
                     int64_t process_write_quota) {
    if (!umb_stat::GetCommonStatManager()) return;
    auto fields = LoggerEventFields(who);
    fields["fsize"] = KiB(file_bytes);
    fields["upload"] = Flag(upload);
    fields["quota"] = Flag(can_write);
    fields["dirsuc"] = Flag(folder_created);
    fields["bizwq"] = KiB(business_write_quota);
    // Without this test the cast would turn -1 into the largest unsigned value, sent as
    // 18014398509481983 KiB.
    if (process_write_quota != -1) {
        fields["prowq"] = KiB(static_cast<uint64_t>(process_write_quota));
    }
    Record(20001, std::move(fields));
}

void ReportUploadStarted(const LoggerEventIdentity& who, const std::string& upload_type,
                         uint64_t bytes) {
    if (!umb_stat::GetCommonStatManager()) return;
    auto fields = LoggerEventFields(who);
    fields["uptype"] = upload_type;
    fields["fsize"] = KiB(bytes);
    Record(20002, std::move(fields));
}

void ReportUploadEnded(const LoggerEventIdentity& who, const std::string& upload_type,
                       uint64_t bytes, int64_t duration_ms, uint64_t lines) {
    if (!umb_stat::GetCommonStatManager()) return;
    auto fields = LoggerEventFields(who);
    fields["uptype"] = upload_type;
    fields["fsize"] = KiB(bytes);
    // Sent in milliseconds as the caller measured it, unlike the size, which is in KiB.
    fields["uptime"] = std::to_string(duration_ms);
    fields["lcount"] = std::to_string(lines);
    Record(20003, std::move(fields));
}

void ReportSessionEliminated(const LoggerEventIdentity& who, uint64_t folder_bytes, bool upload,
                             bool over_size, bool expired, uint64_t total_size_limit,
                             uint64_t expiry_minutes) {
    if (!umb_stat::GetCommonStatManager()) return;
    auto fields = LoggerEventFields(who);
    fields["fsize"] = KiB(folder_bytes);
    fields["upload"] = Flag(upload);
    // The two reasons are separate flags, so one event can carry both.
    fields["oversz"] = Flag(over_size);
    fields["expire"] = Flag(expired);
    fields["slimit"] = KiB(total_size_limit);
    // A count of minutes, so it does not go through KiB like the limit above.
    fields["etime"] = std::to_string(expiry_minutes);
    Record(20004, std::move(fields));
}

void ReportFolderFailure(const LoggerEventIdentity& who, const std::string& module_folder,
                         bool existed) {
    if (!umb_stat::GetCommonStatManager()) return;
    auto fields = LoggerEventFields(who);
    fields["lpath"] = module_folder;
    fields["exist"] = Flag(existed);
    Aggregate(20005, std::move(fields));
}

void ReportFileOpenFailure(const LoggerEventIdentity& who, bool folder_lost,
                           std::optional<uint64_t> file_size) {
    if (!umb_stat::GetCommonStatManager()) return;
    auto fields = LoggerEventFields(who);
    fields["dlost"] = Flag(folder_lost);
    fields["exist"] = Flag(file_size.has_value());
    // An empty text means there was no file, while "0" means a file under 1024 bytes; "exist"
    // tells the same two cases apart.
    fields["fsize"] = file_size ? std::to_string(*file_size / 1024) : std::string();
    Aggregate(20006, std::move(fields));
}

}  // namespace umb_logger
