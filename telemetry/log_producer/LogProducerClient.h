#pragma once
// The log producer handles its user holds: create_log_producer takes a configuration, starts the
// producer's threads and hands out one client; the client adds logs (packed into groups and
// posted in the background) and already serialised LZ4 groups. Results of the posts come back
// through the send-done callback, on the producer's flusher (or sender) thread.
//
// Thread contract: the add operations may be called from any thread while the producer exists;
// destroy_log_producer must not run concurrently with them. destroy sends all the producer holds
// (each group with its usual retries and reports) however long that takes, then joins its threads
// and frees producer, client and configuration.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "telemetry/log_producer/LogProducerConfig.h"
#include "telemetry/log_producer/LogProducerManager.h"

namespace umb_grx {

struct log_producer_client {
    std::atomic<int32_t> valid_flag{0};
    log_producer_manager* manager = nullptr;
    log_producer_config* config = nullptr;
};

struct log_producer {
    log_producer_client* root_client = nullptr;
};

// The process-wide set-up, done once; its result is kept.
log_producer_result log_producer_global_init();

// Null when the configuration is invalid (the caller keeps it) or a thread cannot be started (the
// caller keeps it too); otherwise the producer owns the configuration. `uuid_func` is unused.
log_producer* create_log_producer(log_producer_config* config,
                                  on_log_producer_send_done_function send_done, void* uuid_func,
                                  void* user_param);
void destroy_log_producer(log_producer* producer);
log_producer_client* log_producer_get_client(log_producer* producer);

// Adds one log of `pair_count` key/value pairs; `flush` closes its group at once. Invalid (1) for
// a missing or invalidated client or missing arrays; drop (3) when the producer holds too much.
log_producer_result log_producer_client_add_log_with_len(
    log_producer_client* client, uint32_t pair_count, const char* const* keys,
    const size_t* key_lens, const char* const* values, const size_t* value_lens, int32_t flush);
// Adds a batch of logs as one group of its own, all or none (log_producer_manager_add_logs):
// a refused batch leaves nothing behind that could be sent again with it.
log_producer_result log_producer_client_add_logs(log_producer_client* client,
                                                 const log_producer_batch_log* logs, size_t count);
// Queues an already serialised LZ4 group of `log_bytes` uncompressed bytes for sending.
log_producer_result log_producer_client_add_raw_buffer(log_producer_client* client,
                                                       size_t log_bytes, size_t compressed_bytes,
                                                       const unsigned char* data);

}  // namespace umb_grx
