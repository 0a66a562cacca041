#pragma once
// Settings of the log upload: where the logger's records and the remote configuration request
// go, and its timing. Defaults are the deployment's values; tests shorten the timing. A process-
// wide value read whenever it is needed (a change applies to what starts afterwards).
// Thread-safe: Get and Set copy under a mutex.

#include <cstdint>
#include <string>

namespace umb_logger {

struct LogUploadSettings {
    // Address of the remote logging configuration service.
    std::string config_service_url = "https://config.zanfo.example/umb_logger/config";
    // Log-service endpoint and project of the logger's statistics manager; empty takes the
    // environment's logger destination.
    std::string endpoint;
    std::string project;
    // One "minute" of the flush retry schedule (5, 10, 20, 30, 30, ... minutes).
    int64_t retry_minute_ms = 60000;
    // A folder upload without a delivery confirmation for this long ends as failed, keeping
    // its folder, so that the executor moves on.
    int64_t session_deadline_ms = 2 * 3600 * 1000;
    // Largest configuration answer that is parsed.
    size_t max_config_answer_bytes = 1 << 20;
};

LogUploadSettings GetLogUploadSettings();
void SetLogUploadSettings(const LogUploadSettings& settings);

}  // namespace umb_logger
