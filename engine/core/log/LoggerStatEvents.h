#pragma once
// The logger's own statistics events (module "logger"), handed to the common statistics manager;
// nothing is built while it does not exist. Every event carries "module", "biz" (the module's
// name), "bizid", and "appids" and "traceid" when they are not empty. Flags are "1" or "0";
// byte counts are sent in KiB (bytes >> 10).
//   20001 a file sink ended          20002 an upload of one session started
//   20003 that upload ended          20004 a session folder was eliminated
//   20005 a session folder could not be created or locked (aggregated)
//   20006 a log file could not be opened (aggregated)
// Safe from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace umb_logger {

// Who an event is about.
struct LoggerEventIdentity {
    uint32_t module = 0;
    std::string business_session_id;
    std::string app_ids;  // joined with ","
    std::string trace_id;
};

// The common text fields of every event.
std::map<std::string, std::string> LoggerEventFields(const LoggerEventIdentity& who);

// process_write_quota: bytes, -1 for none ("prowq" is left out then).
void ReportSinkEnded(const LoggerEventIdentity& who, uint64_t file_bytes, bool upload,
                     bool can_write, bool folder_created, uint64_t business_write_quota,
                     int64_t process_write_quota);
void ReportUploadStarted(const LoggerEventIdentity& who, const std::string& upload_type,
                         uint64_t bytes);
void ReportUploadEnded(const LoggerEventIdentity& who, const std::string& upload_type,
                       uint64_t bytes, int64_t duration_ms, uint64_t lines);
void ReportSessionEliminated(const LoggerEventIdentity& who, uint64_t folder_bytes, bool upload,
                             bool over_size, bool expired, uint64_t total_size_limit,
                             uint64_t expiry_minutes);
// existed: the folder existed but its lock failed (else its creation failed).
void ReportFolderFailure(const LoggerEventIdentity& who, const std::string& module_folder,
                         bool existed);
// file_size: the file's size in bytes when it exists.
void ReportFileOpenFailure(const LoggerEventIdentity& who, bool folder_lost,
                           std::optional<uint64_t> file_size);

}  // namespace umb_logger
