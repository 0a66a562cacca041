/*
 * Wraps a log producer manager in a client handle that can be switched off, and forwards additions
 * to it. Creation builds the manager from a valid config, attaches the send callback, and hands
 * out a producer that owns the client. Additions are refused with LOG_PRODUCER_INVALID once the
 * client's valid flag is cleared, which is the first step of destruction.
 */
#include "telemetry/log_producer/LogProducerClient.h"

#include <memory>
#include "platform/MutexLock.h"

namespace umb_grx {
namespace {

constexpr const char* kClientLogSource = "log_producer_client";

}  // namespace

log_producer_result log_producer_global_init() {
    static const log_producer_result result = LOG_PRODUCER_OK;  // nothing to set up here
    return result;
}

// The unnamed pointer argument is ignored. Both early returns leave the config undestroyed here;
// after success it belongs to the producer, and destroy_log_producer destroys it.
log_producer* create_log_producer(log_producer_config* config,
                                  on_log_producer_send_done_function send_done, void*,
                                  void* user_param) {
    if (!log_producer_config_is_valid(config)) return nullptr;
    log_producer_manager* manager = create_log_producer_manager(config);
    if (!manager) return nullptr;
    {
        // Set before any log can be added; the flusher reads them only after a group exists.
        platform::MutexLock lock(manager->lock);
        manager->send_done_function = send_done;
        manager->user_param = user_param;
    }
    auto client = std::make_unique<log_producer_client>();
    client->manager = manager;
    client->config = config;
    client->valid_flag.store(1);
    auto producer = std::make_unique<log_producer>();
    producer->root_client = client.release();
    LOG_PRODUCER_LOG(kClientLogSource, LOG_PRODUCER_LOG_DEBUG,
                     "create producer client success, config : %s", config->logstore.c_str());
    return producer.release();
}

// The order matters: clearing the flag turns new additions away, then the manager goes, and the
// config last because the manager was built on it. The client itself is freed on return, so no
// thread may still use its pointer after that.
void destroy_log_producer(log_producer* producer) {
    if (!producer) return;
    std::unique_ptr<log_producer> owned(producer);
    std::unique_ptr<log_producer_client> client(producer->root_client);
    if (!client) return;
    client->valid_flag.store(0);
    destroy_log_producer_manager(client->manager);
    destroy_log_producer_config(client->config);
}

// The pointer is borrowed; it dies with the producer and must not be deleted by the caller.
log_producer_client* log_producer_get_client(log_producer* producer) {
    return producer ? producer->root_client : nullptr;
}

log_producer_result log_producer_client_add_log_with_len(
    log_producer_client* client, uint32_t pair_count, const char* const* keys,
    const size_t* key_lens, const char* const* values, const size_t* value_lens, int32_t flush) {
    if (!client || !client->valid_flag.load()) return LOG_PRODUCER_INVALID;
    return log_producer_manager_add_log(client->manager, pair_count, keys, key_lens, values,
                                        value_lens, flush);
}

// Only the client is checked here; `logs` and `count` reach the manager as given.
log_producer_result log_producer_client_add_logs(log_producer_client* client,
                                                 const log_producer_batch_log* logs, size_t count) {
    if (!client || !client->valid_flag.load()) return LOG_PRODUCER_INVALID;
    return log_producer_manager_add_logs(client->manager, logs, count);
}

log_producer_result log_producer_client_add_raw_buffer(log_producer_client* client,
                                                       size_t log_bytes, size_t compressed_bytes,
                                                       const unsigned char* data) {
    // Null data is refused whatever the sizes say, so even an empty buffer needs a non-null
    // pointer to get past this check.
    if (!client || !client->valid_flag.load() || !data) return LOG_PRODUCER_INVALID;
    return log_producer_manager_add_raw_buffer(client->manager, log_bytes, compressed_bytes, data);
}

}  // namespace umb_grx
