#pragma once
// Configuration of a log producer, its result codes and its log lines.
//
// A configuration is filled by one thread before create_log_producer takes it over (the producer
// then owns it and frees it in destroy_log_producer). While the producer runs, the credentials
// (log_producer_config_reset_security_token / _get_credentials, under the credential lock), the
// tags (under the tag lock), the NTP offset and the upload speed limit (atomics) may change from
// any thread; every other field is read-only by then. Setters ignore a null configuration and
// values out of range.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Mutex.h"
#include "telemetry/log_producer/LogStr.h"

namespace umb_grx {

using log_producer_result = int32_t;
inline constexpr log_producer_result LOG_PRODUCER_OK = 0;
inline constexpr log_producer_result LOG_PRODUCER_INVALID = 1;
inline constexpr log_producer_result LOG_PRODUCER_DROP_ERROR = 3;
inline constexpr log_producer_result LOG_PRODUCER_SEND_NETWORK_ERROR = 4;
inline constexpr log_producer_result LOG_PRODUCER_SEND_QUOTA_ERROR = 5;
inline constexpr log_producer_result LOG_PRODUCER_SEND_UNAUTHORIZED = 6;
inline constexpr log_producer_result LOG_PRODUCER_SEND_SERVER_ERROR = 7;
inline constexpr log_producer_result LOG_PRODUCER_SEND_DISCARD_ERROR = 8;
inline constexpr log_producer_result LOG_PRODUCER_SEND_TIME_ERROR = 9;

int log_producer_is_ok(log_producer_result result);

struct log_producer_config {
    std::string endpoint;  // host of the service region (may carry ":port"), no scheme
    std::string project;
    std::string logstore;
    // Credentials: read and written under credential_lock.
    std::string access_key_id GUARDED_BY(credential_lock);
    std::string access_key_secret GUARDED_BY(credential_lock);
    std::string security_token GUARDED_BY(credential_lock);
    // Set by the first reset_security_token.
    bool token_lock_created GUARDED_BY(credential_lock) = false;
    platform::Mutex credential_lock;
    // Tags added to every group, in order; capacity grows 4, 8, 16, ...
    std::vector<std::pair<std::string, std::string>> tags GUARDED_BY(tag_lock);
    platform::Mutex tag_lock;

    int32_t sender_thread_count = 0;  // 0: send on the flusher thread
    int32_t package_timeout_ms = 3000;
    int32_t package_log_count = 2048;
    int32_t package_log_bytes = 3145728;
    int64_t buffer_limit_bytes = 67108864;  // compared in full 64 bits
    int32_t connect_timeout_s = 10;
    int32_t send_timeout_s = 15;
    // Their sum: the time after which destroy logs that it is still sending (it never gives up
    // on what the producer holds).
    int32_t flusher_exit_wait_s = 1;
    int32_t sender_exit_wait_s = 1;
    int32_t compress_type = 1;  // 1 LZ4, 0 none
    std::atomic<int32_t> ntp_time_offset_s{0};
    int8_t use_https = 0;
    // Kept for the caller; the HTTP transport verifies every server certificate regardless.
    int8_t trust_all_certificates = 0;
    std::atomic<int32_t> upload_speed_limit{0};
};

log_producer_config* create_log_producer_config();
void destroy_log_producer_config(log_producer_config* config);

// Drops a leading "http://", or a leading "https://" and sets use_https; ignored below 8 chars.
void log_producer_config_set_endpoint(log_producer_config* config, const char* endpoint);
void log_producer_config_set_project(log_producer_config* config, const char* project);
void log_producer_config_set_logstore(log_producer_config* config, const char* logstore);
void log_producer_config_set_access_key_id(log_producer_config* config, const char* id);
void log_producer_config_set_access_key_secret(log_producer_config* config, const char* secret);
// Replaces the three credentials together (null texts become empty).
void log_producer_config_reset_security_token(log_producer_config* config, const char* id,
                                              const char* secret, const char* token);
void log_producer_config_add_tag(log_producer_config* config, const char* key, const char* value);
// Values >= 0.
void log_producer_config_set_package_timeout_ms(log_producer_config* config, int32_t value);
void log_producer_config_set_package_log_count(log_producer_config* config, int32_t value);
void log_producer_config_set_package_log_bytes(log_producer_config* config, int32_t value);
void log_producer_config_set_sender_thread_count(log_producer_config* config, int32_t value);
void log_producer_config_set_upload_speed_limit(log_producer_config* config, int32_t value);
void log_producer_config_set_buffer_limit_bytes(log_producer_config* config, int64_t value);
// Values > 0.
void log_producer_config_set_connect_timeout_s(log_producer_config* config, int32_t value);
void log_producer_config_set_send_timeout_s(log_producer_config* config, int32_t value);
void log_producer_config_set_flusher_exit_wait_s(log_producer_config* config, int32_t value);
void log_producer_config_set_sender_exit_wait_s(log_producer_config* config, int32_t value);
// 0 or 1.
void log_producer_config_set_compress_type(log_producer_config* config, int32_t value);
void log_producer_config_set_use_https(log_producer_config* config, int32_t value);
void log_producer_config_set_trust_all_certificates(log_producer_config* config, int32_t value);
// Any value.
void log_producer_config_set_ntp_time_offset(log_producer_config* config, int32_t value);

// Fresh copies (the caller frees them with log_str_free). The token is copied only once a
// reset_security_token has happened; otherwise *token is null.
void log_producer_config_get_credentials(log_producer_config* config, log_str* id, log_str* secret,
                                         log_str* token);
// Copies of the tags, taken under the tag lock.
std::vector<std::pair<std::string, std::string>> log_producer_config_get_tags(
    log_producer_config* config);
// 1 when destination and credentials are set and the sizes are not negative; else an ERROR
// line and 0.
int log_producer_config_is_valid(log_producer_config* config);

// Log lines: "[LEVEL] [source:line] message" on standard output; levels FATAL 2, ERROR 3, WARN
// 4, INFO 5, DEBUG 6; only levels up to WARN are written.
enum : int32_t {
    LOG_PRODUCER_LOG_FATAL = 2,
    LOG_PRODUCER_LOG_ERROR = 3,
    LOG_PRODUCER_LOG_WARN = 4,
    LOG_PRODUCER_LOG_INFO = 5,
    LOG_PRODUCER_LOG_DEBUG = 6,
};
inline constexpr int32_t kLogProducerLogThreshold = LOG_PRODUCER_LOG_WARN;
void log_producer_log(int32_t level, const char* source, int line, const char* function,
                      const char* format, ...) __attribute__((format(printf, 5, 6)));

}  // namespace umb_grx

// Writes a producer log line tagged with `source`.
#define LOG_PRODUCER_LOG(source, level, format, ...)                           \
    do {                                                                       \
        if ((level) <= ::umb_grx::kLogProducerLogThreshold)                    \
            ::umb_grx::log_producer_log((level), (source), __LINE__, __func__, \
                                        format __VA_OPT__(, ) __VA_ARGS__);    \
    } while (0)
