/*
 * Creates, fills, checks and frees the producer's settings, and formats its log lines. A setter
 * that refuses its input leaves the earlier value, so an untouched field keeps its default.
 * Credentials and tags are written and copied out under their own locks because they can change
 * while the producer runs; the plain fields have no such cover. log_producer_config_is_valid comes
 * last, before a producer is built, and stops at the first group of fields that fails.
 */
#include "telemetry/log_producer/LogProducerConfig.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include "platform/MutexLock.h"

namespace umb_grx {
namespace {

constexpr const char* kConfigLogSource = "log_producer_config";

// A null value keeps the old text, while an empty one is stored and later makes
// log_producer_config_is_valid fail.
void CopyString(log_producer_config* config, std::string& field, const char* value) {
    if (!config || !value) return;
    field = value;
}

void SetAtLeast(log_producer_config* config, int32_t& field, int32_t value, int32_t min) {
    if (config && value >= min) field = value;
}

// Only the low byte counts, and the setters store that same byte: 1 passes, 2 does not, and 256
// passes as 0.
bool IsFlag(int32_t value) {
    const auto low = static_cast<int8_t>(value & 0xFF);
    return low == 0 || low == 1;
}

}  // namespace

int log_producer_is_ok(log_producer_result result) {
    return result == LOG_PRODUCER_OK;
}

log_producer_config* create_log_producer_config() {
    // The raw pointer hands ownership to the caller until a producer takes it over.
    return std::make_unique<log_producer_config>().release();
}

void destroy_log_producer_config(log_producer_config* config) {
    std::unique_ptr<log_producer_config> owned(config);
}

void log_producer_config_set_endpoint(log_producer_config* config, const char* endpoint) {
    if (!config || !endpoint || std::strlen(endpoint) < 8) return;
    if (std::strncmp(endpoint, "http://", 7) == 0) {
        endpoint += 7;
    } else if (std::strncmp(endpoint, "https://", 8) == 0) {
        endpoint += 8;
        config->use_https = 1;
    }
    config->endpoint = endpoint;
}

void log_producer_config_set_project(log_producer_config* config, const char* project) {
    if (config) CopyString(config, config->project, project);
}

void log_producer_config_set_logstore(log_producer_config* config, const char* logstore) {
    if (config) CopyString(config, config->logstore, logstore);
}

void log_producer_config_set_access_key_id(log_producer_config* config, const char* id) {
    if (!config || !id) return;
    platform::MutexLock lock(config->credential_lock);
    config->access_key_id = id;
}

void log_producer_config_set_access_key_secret(log_producer_config* config, const char* secret) {
    if (!config || !secret) return;
    platform::MutexLock lock(config->credential_lock);
    config->access_key_secret = secret;
}

void log_producer_config_reset_security_token(log_producer_config* config, const char* id,
                                              const char* secret, const char* token) {
    if (!config) return;
    // One lock hold covers all three, so log_producer_config_get_credentials never copies a new id
    // with an old secret or token.
    platform::MutexLock lock(config->credential_lock);
    config->token_lock_created = true;
    config->access_key_id = id ? id : "";
    config->access_key_secret = secret ? secret : "";
    config->security_token = token ? token : "";
}

void log_producer_config_add_tag(log_producer_config* config, const char* key, const char* value) {
    if (!config || !key || !value) return;
    platform::MutexLock lock(config->tag_lock);
    auto& tags = config->tags;
    // Growth is set here rather than left to the library: the first tag reserves 4 places, the
    // fifth 8, the ninth 16.
    if (tags.size() == tags.capacity()) tags.reserve(tags.empty() ? 4 : tags.capacity() * 2);
    tags.emplace_back(key, value);
}

void log_producer_config_set_package_timeout_ms(log_producer_config* config, int32_t value) {
    if (config) SetAtLeast(config, config->package_timeout_ms, value, 0);
}

void log_producer_config_set_package_log_count(log_producer_config* config, int32_t value) {
    if (config) SetAtLeast(config, config->package_log_count, value, 0);
}

void log_producer_config_set_package_log_bytes(log_producer_config* config, int32_t value) {
    if (config) SetAtLeast(config, config->package_log_bytes, value, 0);
}

void log_producer_config_set_sender_thread_count(log_producer_config* config, int32_t value) {
    if (config) SetAtLeast(config, config->sender_thread_count, value, 0);
}

void log_producer_config_set_upload_speed_limit(log_producer_config* config, int32_t value) {
    if (config && value >= 0) config->upload_speed_limit.store(value);
}

void log_producer_config_set_buffer_limit_bytes(log_producer_config* config, int64_t value) {
    if (config && value >= 0) config->buffer_limit_bytes = value;
}

void log_producer_config_set_connect_timeout_s(log_producer_config* config, int32_t value) {
    if (config) SetAtLeast(config, config->connect_timeout_s, value, 1);
}

void log_producer_config_set_send_timeout_s(log_producer_config* config, int32_t value) {
    if (config) SetAtLeast(config, config->send_timeout_s, value, 1);
}

void log_producer_config_set_flusher_exit_wait_s(log_producer_config* config, int32_t value) {
    if (config) SetAtLeast(config, config->flusher_exit_wait_s, value, 1);
}

void log_producer_config_set_sender_exit_wait_s(log_producer_config* config, int32_t value) {
    if (config) SetAtLeast(config, config->sender_exit_wait_s, value, 1);
}

void log_producer_config_set_compress_type(log_producer_config* config, int32_t value) {
    if (config && (value == 0 || value == 1)) config->compress_type = value;
}

void log_producer_config_set_use_https(log_producer_config* config, int32_t value) {
    if (config && IsFlag(value)) config->use_https = static_cast<int8_t>(value & 0xFF);
}

void log_producer_config_set_trust_all_certificates(log_producer_config* config, int32_t value) {
    if (config && IsFlag(value)) {
        config->trust_all_certificates = static_cast<int8_t>(value & 0xFF);
    }
}

void log_producer_config_set_ntp_time_offset(log_producer_config* config, int32_t value) {
    if (config) config->ntp_time_offset_s.store(value);
}

void log_producer_config_get_credentials(log_producer_config* config, log_str* id, log_str* secret,
                                         log_str* token) {
    // Cleared before the null check, so the caller finds null and no leftover pointer when there
    // is no configuration or no token.
    if (id) *id = nullptr;
    if (secret) *secret = nullptr;
    if (token) *token = nullptr;
    if (!config) return;
    platform::MutexLock lock(config->credential_lock);
    if (id) *id = log_str_new_len(config->access_key_id.data(), config->access_key_id.size());
    if (secret) {
        *secret =
            log_str_new_len(config->access_key_secret.data(), config->access_key_secret.size());
    }
    if (token && config->token_lock_created) {
        *token = log_str_new_len(config->security_token.data(), config->security_token.size());
    }
}

std::vector<std::pair<std::string, std::string>> log_producer_config_get_tags(
    log_producer_config* config) {
    if (!config) return {};
    platform::MutexLock lock(config->tag_lock);
    // The copy is complete before the lock is released, since a return value is built before local
    // objects are destroyed.
    return config->tags;
}

int log_producer_config_is_valid(log_producer_config* config) {
    if (!config) {
        LOG_PRODUCER_LOG(kConfigLogSource, LOG_PRODUCER_LOG_ERROR, "invalid producer config");
        return 0;
    }
    if (config->endpoint.empty() || config->project.empty() || config->logstore.empty()) {
        LOG_PRODUCER_LOG(kConfigLogSource, LOG_PRODUCER_LOG_ERROR,
                         "invalid producer config destination params");
        return 0;
    }
    {
        platform::MutexLock lock(config->credential_lock);
        if (config->access_key_secret.empty() || config->access_key_id.empty()) {
            LOG_PRODUCER_LOG(kConfigLogSource, LOG_PRODUCER_LOG_ERROR,
                             "invalid producer config authority params");
            return 0;
        }
    }
    // The setters already refuse negative values; this catches fields written directly. A buffer
    // limit of -1 would turn into a huge unsigned limit when logs are added.
    if (config->package_timeout_ms < 0 || config->buffer_limit_bytes < 0 ||
        config->package_log_count < 0 || config->package_log_bytes < 0) {
        LOG_PRODUCER_LOG(kConfigLogSource, LOG_PRODUCER_LOG_ERROR,
                         "invalid producer config log merge and buffer params");
        return 0;
    }
    return 1;
}

void log_producer_log(int32_t level, const char* source, int line, const char*, const char* format,
                      ...) {
    static const char* const kNames[] = {"NONE", "NONE", "FATAL", "ERROR", "WARN", "INFO", "DEBUG"};
    const char* name = level >= 0 && level <= 6 ? kNames[level] : "NONE";
    char text[1024];
    // The size 1021 includes the terminator, so at most 1020 characters are written and room stays
    // for the newline added below.
    int used = std::snprintf(text, 1021, "[%s] [%s:%d] ", name, source ? source : "", line);
    if (used < 0) return;
    // snprintf returns the length it wanted, not what fitted: a prefix of 1500 characters gives
    // 1500. Cut to 1020, it leaves vsnprintf one byte, enough for the terminator.
    if (used > 1020) used = 1020;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text + used, 1021 - static_cast<size_t>(used), format, ap);
    va_end(ap);
    // strlen finds the real end even when the message was cut. Trailing newlines go and exactly
    // one is added; n is at most 1020 here, so it fits, and fwrite needs no terminator.
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == '\n') --n;
    text[n++] = '\n';
    std::fwrite(text, 1, n, stdout);
    std::fflush(stdout);
}

}  // namespace umb_grx
