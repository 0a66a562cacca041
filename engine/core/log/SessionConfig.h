#pragma once
// "cfg.txt" of a log session folder: the session's identity and settings, one "key:value" line
// per field, keys 0 to 10 in order:
//   0 installation id, 1 business session id, 2 statistics session id, 3 trace id,
//   4 app ids joined with ",", 5 upload flag, 6 use network time, 7 network time synchronised
//   ("1" or "0" each), 8 network-time offset in ms, 9 encoding version, 10 process name.
// The reader ignores unknown keys, leaves missing ones at their defaults and removes a trailing
// carriage return. Stateless; callers serialise access to one file (the folder lock).

#include <cstdint>
#include <string>

namespace umb_logger {

struct SessionConfig {
    std::string install_id;
    std::string business_session_id;
    std::string stat_session_id;
    std::string trace_id;
    std::string app_ids;  // joined with ","
    bool upload = false;
    bool use_network_time = false;
    bool network_time_synced = false;
    int64_t network_time_offset_ms = 0;
    uint32_t encoding_version = 1;
    std::string process_name;
};

// The file text for the record. Line breaks inside values are replaced by spaces so that a value
// cannot add keys of its own.
std::string FormatSessionConfig(const SessionConfig& config);
// Fills the record from file text.
SessionConfig ParseSessionConfig(const std::string& text);

// Writes the file whole; false when it cannot be written.
bool WriteSessionConfig(const std::string& path, const SessionConfig& config);
// True whenever the file could be opened (the record then holds what it read).
bool ReadSessionConfig(const std::string& path, SessionConfig* config);

}  // namespace umb_logger
