/*
 * Sends one serialised group with blocking posts on the calling thread. log_producer_send_fun
 * drives it: each pass renews the log times if needed, posts, and hands the outcome to
 * log_producer_on_send_done, which reports it and answers with a wait in milliseconds or 0 for
 * finished. The retry state lives on the stack of that one send, while the byte count and the
 * closing flags are shared through the manager. The manager's lock is taken here only for short
 * accounting steps, so callers must not hold it.
 */
#include "telemetry/log_producer/LogProducerSender.h"

#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/MutexLock.h"
#include "telemetry/log_producer/LogProducerManager.h"

namespace umb_grx {
namespace {

constexpr const char* kSenderLogSource = "log_producer_sender";
constexpr const char* kDiscardText = "send failed, discard data.";

// Wall-clock seconds in 32 bits. The clock can be set back, so callers widen to int64_t before
// subtracting; otherwise a small negative age would become a huge one.
uint32_t SenderNowSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// Takes the manager's lock itself, so it must be called without it. The subtraction is clamped:
// with 100 bytes counted and 150 released the total becomes 0 instead of wrapping to a huge
// unsigned value.
void ReleaseBytes(log_producer_manager* m, uint64_t length) {
    platform::MutexLock lock(m->lock);
    m->totalBufferBytes -= std::min(m->totalBufferBytes, length);
}

// Runs the user's callback without the manager's lock, so a callback may add logs without
// deadlocking on it. The buffer pointer belongs to the send parameter, which is freed when the
// send ends, so a callback must copy what it wants to keep. Nothing is reported once shutdown is
// set.
void Report(log_producer_manager* m, log_producer_result code, const lz4_log_buf& buf,
            const log_post_result* result) {
    if (!m->send_done_function || m->shutdown.load()) return;
    const char* message =
        result && !result->errorMessage.empty() ? result->errorMessage.c_str() : kDiscardText;
    m->send_done_function(m->producer_config->logstore.c_str(), code, buf.raw_length, buf.length,
                          result ? result->requestID.c_str() : "", message, buf.data.data(),
                          m->user_param);
}

}  // namespace

// Takes ownership of the buffer; config and manager are only borrowed and must outlive the
// parameter. A null buffer is accepted here and makes log_producer_send_fun return without
// sending.
std::unique_ptr<log_producer_send_param> create_log_producer_send_param(
    log_producer_config* config, log_producer_manager* manager, std::unique_ptr<lz4_log_buf> buf,
    uint32_t builder_time) {
    auto param = std::make_unique<log_producer_send_param>();
    param->producer_config = config;
    param->producer_manager = manager;
    param->log_buf = std::move(buf);
    param->builder_time = builder_time;
    return param;
}

// The order of the tests matters. Statuses below 1 count as network errors, and a reply without a
// request id counts as a server error before its status is looked at. So a 404 without an id is
// retried, while a 404 with one is unauthorised and dropped at once.
log_producer_send_result get_send_result_type(const log_post_result* result) {
    if (!result) return LOG_SEND_DISCARD_ERROR;
    const int32_t status = result->statusCode;
    if (status >= 200 && status < 300) return LOG_SEND_OK;
    if (status < 1) return LOG_SEND_NETWORK_ERROR;
    if (status > 499) return LOG_SEND_SERVER_ERROR;
    if (result->requestID.empty()) return LOG_SEND_SERVER_ERROR;
    if (status == 401 || status == 404) return LOG_SEND_UNAUTHORIZED;
    if (status == 403) return LOG_SEND_QUOTA_EXCEED;
    if (result->errorMessage.empty()) return LOG_SEND_DISCARD_ERROR;
    if (result->errorMessage.find("RequestTimeExpired") != std::string::npos) {
        return LOG_SEND_TIME_ERROR;
    }
    return LOG_SEND_DISCARD_ERROR;
}

// Needs a parameter with a buffer. Every attempt is reported first with its own code; a final
// failure then adds a second report with the drop code. The group's bytes are released exactly
// once, on success or on the drop, and stay counted while a retry is pending.
int32_t log_producer_on_send_done(log_producer_send_param* param, const log_post_result* result,
                                  log_producer_send_state* state) {
    log_producer_manager* m = param->producer_manager;
    const lz4_log_buf& buf = *param->log_buf;
    const log_producer_send_result type = get_send_result_type(result);
    Report(m, type == LOG_SEND_OK ? LOG_PRODUCER_OK : LOG_PRODUCER_SEND_NETWORK_ERROR + type - 1,
           buf, result);
    const char* project = param->producer_config->project.c_str();
    const char* logstore = param->producer_config->logstore.c_str();
    const int32_t status = result ? result->statusCode : -5;
    const char* message = result ? result->errorMessage.c_str() : kDiscardText;
    // Cases that retry return the wait; a final failure breaks out to the drop below. While the
    // producer is being destroyed nothing is retried.
    const bool closing = m->closing.load() != 0;
    // Makes log_producer_send_fun drop the groups that follow without posting them.
    if (closing && type != LOG_SEND_OK) m->closing_send_failed.store(true);
    switch (closing && type != LOG_SEND_OK ? LOG_SEND_DISCARD_ERROR : type) {
        case LOG_SEND_OK: {
            ReleaseBytes(m, buf.length);
            LOG_PRODUCER_LOG(kSenderLogSource, LOG_PRODUCER_LOG_DEBUG,
                             "send success, project : %s, logstore : %s, buffer len : %llu, raw "
                             "len : %llu, code : %d, error msg : %s",
                             project, logstore, (unsigned long long)buf.length,
                             (unsigned long long)buf.raw_length, status, message);
            return 0;
        }
        case LOG_SEND_NETWORK_ERROR:
        case LOG_SEND_QUOTA_EXCEED:
        case LOG_SEND_SERVER_ERROR: {
            if (type == LOG_SEND_NETWORK_ERROR && status == -6) break;  // connection lost
            // Network and server errors share one series, so a 500 followed by a connection error
            // counts as two failures in a row. Changing to or from a quota error starts a new
            // series with fresh count, wait and start time.
            const uint32_t tracked = type == LOG_SEND_QUOTA_EXCEED ? 2 : 1;
            const uint32_t now = SenderNowSeconds();
            if (state->last_send_error != tracked) {
                state->last_send_error = tracked;
                state->last_sleep_ms = 500;
                state->first_error_time = now;
                state->retry_count = 1;
            } else {
                // The first failure set the count to 1 and the wait to 500. The second finds old =
                // 1, doubles the wait to 1000 and retries if at most 30 s have passed since the
                // first. The third finds old = 2 and drops the group.
                const uint32_t old = state->retry_count++;
                if (old > 1) break;
                if (state->last_sleep_ms < 2000) state->last_sleep_ms *= 2;
                if (int64_t{now} - state->first_error_time > 30) break;
            }
            LOG_PRODUCER_LOG(kSenderLogSource, LOG_PRODUCER_LOG_WARN,
                             "send %s error, project : %s, logstore : %s, buffer len : %llu, raw "
                             "len : %llu, code : %d, error msg : %s",
                             tracked == 2 ? "quota" : "network", project, logstore,
                             (unsigned long long)buf.length, (unsigned long long)buf.raw_length,
                             status, message);
            return static_cast<int32_t>(state->last_sleep_ms);
        }
        case LOG_SEND_TIME_ERROR: {
            if (state->last_send_error != LOG_SEND_TIME_ERROR) {
                // log_producer_send_fun reads this value before the next attempt and then renews
                // the log times whatever the group's age.
                state->last_send_error = LOG_SEND_TIME_ERROR;
                state->last_sleep_ms = 3000;
                state->retry_count = 1;
                return 3000;
            }
            // The second time error finds old = 1 and waits another 3000 ms; the third finds old =
            // 2 and falls to the drop.
            const uint32_t old = state->retry_count++;
            if (old < 2) return static_cast<int32_t>(state->last_sleep_ms);
            break;
        }
        default:
            break;
    }
    // Must stay outside the locked block below, since it takes the same lock. The total read
    // afterwards is what remains without this group.
    ReleaseBytes(m, buf.length);
    uint64_t total = 0;
    {
        platform::MutexLock lock(m->lock);
        total = m->totalBufferBytes;
    }
    LOG_PRODUCER_LOG(kSenderLogSource, LOG_PRODUCER_LOG_WARN,
                     "send fail, discard data, project : %s, logstore : %s, buffer len : %llu, "
                     "raw len : %llu, total buffer : %llu,code : %d, error msg : %s",
                     project, logstore, (unsigned long long)buf.length,
                     (unsigned long long)buf.raw_length, (unsigned long long)total, status,
                     message);
    Report(m, LOG_PRODUCER_DROP_ERROR, buf, result);
    return 0;
}

// Decompresses into a scratch buffer, rewrites the times there and compresses into a new buffer,
// leaving the input untouched. On null the caller posts the original group instead.
std::unique_ptr<lz4_log_buf> log_producer_rebuild_time(const lz4_log_buf& buf, uint32_t now) {
    LOG_PRODUCER_LOG(kSenderLogSource, LOG_PRODUCER_LOG_DEBUG, "rebuild log.");
    const size_t bound = log_lz4_bound(buf.raw_length);
    // Checked before the casts to int below: the length must fit LZ4's input limit and must not
    // reach past the stored data.
    if (bound == 0 || buf.length > static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE) ||
        buf.length > buf.data.size()) {
        LOG_PRODUCER_LOG(kSenderLogSource, LOG_PRODUCER_LOG_FATAL, "LZ4_decompress_safe error");
        return nullptr;
    }
    std::vector<unsigned char> raw(buf.raw_length);
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(buf.data.data()),
                                      reinterpret_cast<char*>(raw.data()),
                                      static_cast<int>(buf.length), static_cast<int>(raw.size()));
    // LZ4 returns a negative number for malformed data or output that does not fit. A shorter
    // result is refused too, as the rest of the scratch buffer would be zeros and not log data.
    if (n < 0 || static_cast<uint64_t>(n) != buf.raw_length) {
        LOG_PRODUCER_LOG(kSenderLogSource, LOG_PRODUCER_LOG_FATAL, "LZ4_decompress_safe error");
        return nullptr;
    }
    // Works in place, so the raw size stays the same and is carried over to the new buffer.
    log_group_reset_times(raw.data(), raw.size(), now);
    auto out = std::make_unique<lz4_log_buf>();
    out->data.resize(bound);
    const int c = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()),
                                       reinterpret_cast<char*>(out->data.data()),
                                       static_cast<int>(raw.size()), static_cast<int>(bound));
    if (c < 1) {
        LOG_PRODUCER_LOG(kSenderLogSource, LOG_PRODUCER_LOG_FATAL, "LZ4_compress_default error");
        return nullptr;
    }
    out->data.resize(static_cast<size_t>(c));
    out->length = static_cast<uint64_t>(c);
    out->raw_length = buf.raw_length;
    return out;
}

void log_producer_send_fun(std::unique_ptr<log_producer_send_param> param) {
    if (!param) return;
    // Tested before any other field is used.
    if (param->magic_num != kSendParamMagic) {
        LOG_PRODUCER_LOG(kSenderLogSource, LOG_PRODUCER_LOG_FATAL,
                         "invalid send param, magic num not found, num 0x%x", param->magic_num);
        (void)param.release();  // not ours to touch
        return;
    }
    log_producer_config* config = param->producer_config;
    if (!param->log_buf) {
        LOG_PRODUCER_LOG(kSenderLogSource, LOG_PRODUCER_LOG_INFO,
                         "receive producer destroy event, project : %s, logstore : %s",
                         config->project.c_str(), config->logstore.c_str());
        return;
    }
    log_producer_manager* m = param->producer_manager;
    if (!m) {
        LOG_PRODUCER_LOG(kSenderLogSource, LOG_PRODUCER_LOG_INFO,
                         "send fail producer_manager, force exit");
        return;
    }
    // No post is made, but the bytes are still released and the drop reported, so the accounting
    // and the callback see this group too.
    if (m->closing.load() && m->closing_send_failed.load()) {
        ReleaseBytes(m, param->log_buf->length);
        LOG_PRODUCER_LOG(kSenderLogSource, LOG_PRODUCER_LOG_WARN,
                         "producer destroyed after a failed send, discard data, project : %s, "
                         "logstore : %s, buffer len : %llu",
                         config->project.c_str(), config->logstore.c_str(),
                         (unsigned long long)param->log_buf->length);
        Report(m, LOG_PRODUCER_DROP_ERROR, *param->log_buf, nullptr);
        return;
    }
    log_producer_send_state state;
    while (!m->shutdown.load()) {
        const uint32_t now = SenderNowSeconds();
        std::unique_ptr<lz4_log_buf> rebuilt;
        // A group built at 1000 is renewed at 1601 but not at 1600. A build time ahead of the
        // clock also triggers it, which covers a clock set back since the group was built.
        if (int64_t{now} - param->builder_time > 600 || param->builder_time > now ||
            state.last_send_error == LOG_SEND_TIME_ERROR) {
            // Only compressed groups can be rebuilt; a plain group is rewritten in place.
            if (config->compress_type == 1) {
                rebuilt = log_producer_rebuild_time(*param->log_buf, now);
            } else {
                log_group_reset_times(param->log_buf->data.data(), param->log_buf->data.size(),
                                      now);
            }
            param->builder_time = now;
        }
        log_post_option option;
        option.connect_timeout = config->connect_timeout_s;
        option.operation_timeout = config->send_timeout_s;
        option.compress_type = config->compress_type;
        option.ntp_time_offset = config->ntp_time_offset_s.load();
        option.using_https = config->use_https;
        option.trust_all_certificates = config->trust_all_certificates;
        option.upload_speed_limit = config->upload_speed_limit.load();
        log_str id = nullptr;
        log_str secret = nullptr;
        log_str token = nullptr;
        // Fetched anew for each attempt, like the time offset and speed limit above, so a change
        // made during a wait can reach the retry. The three strings must live until the post
        // returns and are then freed here.
        log_producer_config_get_credentials(config, &id, &secret, &token);
        std::unique_ptr<log_post_result> result = post_logs_from_lz4buf(
            config->endpoint.c_str(), id, secret, token, config->project.c_str(),
            config->logstore.c_str(), rebuilt ? rebuilt.get() : param->log_buf.get(), &option);
        log_str_free(id);
        log_str_free(secret);
        log_str_free(token);
        const int32_t wait = log_producer_on_send_done(param.get(), result.get(), &state);
        // Zero means sent or dropped; in both cases bytes and reports are already settled.
        if (wait < 1) return;
        // Sleeps in slices of at most 100 ms so that shutdown is noticed soon: a wait of 250
        // becomes 100, 100 and 50. Closing does not cut the wait short; the group gets one more
        // attempt, and a failure then is final.
        for (int32_t slept = 0; slept < wait && !m->shutdown.load(); slept += 100) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, wait - slept)));
        }
    }
    LOG_PRODUCER_LOG(kSenderLogSource, LOG_PRODUCER_LOG_INFO,
                     "send fail but shutdown signal received, force exit");
}

}  // namespace umb_grx
