#pragma once
// The running producer: packs added logs into groups by count, size and age, and runs the flusher
// thread "BaseGrx-Flush" that serialises full groups (tags, source "undefined", pack id), keeps
// them in a send ring and sends them (on itself, or through sender threads "BaseGrx-Send").
// The threads carry these names from before create returns.
//
// Thread contract: add_log / add_raw_buffer from any thread; `lock` guards the open group, its
// start time, total_buffer_bytes and the ring. No lock is held while a post runs or while
// send_done is called. destroy must not race with adds. It sends all the producer holds (the open
// group, the flusher queue, the ring, the senders' queue), each group with its usual retries and
// reports, however long that takes, and only then stops and joins the threads: a log once taken
// leaves only as a post or as a reported drop. Once a send fails during destroy, nothing is
// retried any more and what is left is dropped with a report, so an unreachable server costs
// destroy one send's timeouts, not one per group.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "telemetry/log_producer/LogApi.h"
#include "telemetry/log_producer/LogProducerConfig.h"
#include "telemetry/log_producer/LogProducerSender.h"
#include "telemetry/log_producer/LogQueue.h"

namespace umb_grx {

// After every attempt and at a drop. log_bytes: uncompressed size; compressed_bytes and
// raw_buffer: the buffer sent (raw_buffer, req_id and error_message may be null).
using on_log_producer_send_done_function = void (*)(const char* config_name,
                                                    log_producer_result result, size_t log_bytes,
                                                    size_t compressed_bytes, const char* req_id,
                                                    const char* error_message,
                                                    const unsigned char* raw_buffer,
                                                    void* user_param);

struct log_producer_manager {
    log_producer_config* producer_config = nullptr;  // owned by the producer
    std::atomic<int32_t> shutdown{0};  // the threads stop at once (nothing is held by then)
    std::atomic<int32_t> closing{0};   // set by destroy: the flusher sends all held, then ends
    // Set by the first failed send after closing: the groups still held are dropped with a
    // report instead of each waiting out its timeouts and retries against an unreachable server.
    std::atomic<bool> closing_send_failed{false};
    uint64_t totalBufferBytes GUARDED_BY(lock) = 0;
    std::unique_ptr<log_queue<log_group_builder>> loggroup_queue;
    std::unique_ptr<log_queue<log_producer_send_param>> sender_data_queue;
    std::vector<std::thread> send_threads;
    std::thread flush_thread;
    platform::Mutex lock;
    std::condition_variable triger_cond;
    std::unique_ptr<log_group_builder> builder GUARDED_BY(lock);  // the open group
    uint32_t firstLogTime GUARDED_BY(lock) = 0;
    std::string source = "undefined";
    std::string pack_prefix;
    uint32_t pack_index GUARDED_BY(lock) = 0;
    on_log_producer_send_done_function send_done_function = nullptr;
    void* user_param = nullptr;
    std::vector<std::unique_ptr<log_producer_send_param>> send_ring GUARDED_BY(lock);
    int64_t ring_capacity = 0;
    int64_t ring_read GUARDED_BY(lock) = 0;
    int64_t ring_write GUARDED_BY(lock) = 0;
    std::atomic<int32_t> sending{0};        // groups taken from the ring and not yet finished
    bool flushed GUARDED_BY(lock) = false;  // the flusher ended its closing run: nothing is held
    std::condition_variable flushed_cond;
};

// The flusher queue's capacity for a configuration.
int32_t log_producer_flusher_queue_capacity(const log_producer_config* config);
// 16 upper-case hex digits: the first 8 bytes of the MD5 of the logstore name.
std::string make_pack_id_prefix(const std::string& logstore);

// Null when a thread cannot be started (nothing is left running then).
log_producer_manager* create_log_producer_manager(log_producer_config* config);
void destroy_log_producer_manager(log_producer_manager* manager);

// Null arrays with pair_count > 0 are refused (invalid); null texts count as empty.
log_producer_result log_producer_manager_add_log(log_producer_manager* manager, uint32_t pair_count,
                                                 const char* const* keys, const size_t* key_lens,
                                                 const char* const* values,
                                                 const size_t* value_lens, int32_t flush);
// One log of a batch: `pair_count` key/value pairs in four parallel arrays.
struct log_producer_batch_log {
    uint32_t pair_count = 0;
    const char* const* keys = nullptr;
    const size_t* key_lens = nullptr;
    const char* const* values = nullptr;
    const size_t* value_lens = nullptr;
};
// Adds `count` logs as one group of their own, sent at once: all or none. OK when every log was
// taken; drop (3), with none taken, when the producer holds too much or its queue is full;
// invalid (1) for missing arrays. An open group of single adds is closed first.
log_producer_result log_producer_manager_add_logs(log_producer_manager* manager,
                                                  const log_producer_batch_log* logs, size_t count);
log_producer_result log_producer_manager_add_raw_buffer(log_producer_manager* manager,
                                                        size_t log_bytes, size_t compressed_bytes,
                                                        const unsigned char* data);

// Where thread starts go; tests replace it to make a start fail. Returns false when the thread
// could not be started.
using log_producer_thread_starter = bool (*)(std::thread& thread, void (*body)(void*), void* arg);
void log_producer_set_thread_starter(log_producer_thread_starter starter);

}  // namespace umb_grx
