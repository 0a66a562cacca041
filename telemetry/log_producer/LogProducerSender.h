#pragma once
// Sending one serialised group: the post, its classification, the retry and back-off of one send
// (network, server and quota errors: up to three attempts within 30 s, waits 500 and 1000 ms; the
// service's "RequestTimeExpired": up to three attempts 3 s apart with rebuilt log times), and the
// reports through the producer's send-done callback after every attempt and at a final failure.
//
// Runs on the flusher thread (or a sender thread); never under the manager's lock.

#include <cstdint>
#include <memory>

#include "telemetry/log_producer/LogApi.h"

namespace umb_grx {

struct log_producer_config;
struct log_producer_manager;

inline constexpr uint32_t kSendParamMagic = 0x1B35487A;

struct log_producer_send_param {
    log_producer_config* producer_config = nullptr;
    log_producer_manager* producer_manager = nullptr;
    std::unique_ptr<lz4_log_buf> log_buf;
    uint32_t magic_num = kSendParamMagic;
    uint32_t builder_time = 0;  // seconds; a group older than 600 s is sent with rebuilt times
};

// State of one send across its attempts.
struct log_producer_send_state {
    uint32_t last_send_error = 0;
    uint32_t last_sleep_ms = 0;
    uint32_t first_error_time = 0;
    uint32_t retry_count = 0;
};

// Result types: 0 success, 1 network, 2 quota, 3 unauthorised, 4 server, 5 discard, 6 time.
enum log_producer_send_result : int32_t {
    LOG_SEND_OK = 0,
    LOG_SEND_NETWORK_ERROR = 1,
    LOG_SEND_QUOTA_EXCEED = 2,
    LOG_SEND_UNAUTHORIZED = 3,
    LOG_SEND_SERVER_ERROR = 4,
    LOG_SEND_DISCARD_ERROR = 5,
    LOG_SEND_TIME_ERROR = 6,
};

std::unique_ptr<log_producer_send_param> create_log_producer_send_param(
    log_producer_config* config, log_producer_manager* manager, std::unique_ptr<lz4_log_buf> buf,
    uint32_t builder_time);

// Sends until success, a final failure or shutdown; the parameter is consumed. A parameter with a
// wrong magic number is refused and left alone.
void log_producer_send_fun(std::unique_ptr<log_producer_send_param> param);

log_producer_send_result get_send_result_type(const log_post_result* result);
// The wait in milliseconds before the next attempt, or 0 when the send is over.
int32_t log_producer_on_send_done(log_producer_send_param* param, const log_post_result* result,
                                  log_producer_send_state* state);
// The LZ4 group with every log time set to `now`; null when it does not decompress to its raw
// size or cannot be compressed again.
std::unique_ptr<lz4_log_buf> log_producer_rebuild_time(const lz4_log_buf& buf, uint32_t now);

}  // namespace umb_grx
