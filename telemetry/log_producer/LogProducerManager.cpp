/*
 * Gathers logs into one open group, closes it by size, count, age or request, and moves it on in
 * stages. Closed groups wait in loggroup_queue; the flusher thread serialises them into send_ring
 * and then sends them itself or feeds sender_data_queue for the sender threads. One lock guards
 * the open group, the ring and the byte count that gates new logs, and it is not held while
 * serialising or sending. Shutting down keeps a fixed order: closing is set, the flusher drains
 * everything and is joined, then shutdown is set and the senders are joined.
 */
#include "telemetry/log_producer/LogProducerManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <system_error>

#include "engine/base/Digests.h"
#include "engine/base/PlatformUtils.h"
#include "platform/MutexLock.h"
#include "telemetry/log_producer/LogThreadName.h"

namespace umb_grx {
namespace {

constexpr const char* kManagerLogSource = "log_producer_manager";

std::atomic<log_producer_thread_starter> g_starter{nullptr};

uint32_t NowSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// std::thread reports a failed start by throwing system_error; it becomes false here so that the
// creating code can undo its work and return null.
bool DefaultStart(std::thread& thread, void (*body)(void*), void* arg) {
    try {
        thread = std::thread(body, arg);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

constexpr const char* kFlushThreadName = "BaseGrx-Flush";
constexpr const char* kSendThreadName = "BaseGrx-Send";

// Started threads carry their name before the producer is handed out.
bool StartThread(std::thread& thread, void (*body)(void*), void* arg, const char* name) {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // replaces the starter in between.
    const log_producer_thread_starter starter = g_starter.load();
    if (!(starter ? starter(thread, body, arg) : DefaultStart(thread, body, arg))) return false;
    log_thread_name(thread, name);
    return true;
}

// Reports a result unless shutdown is set. The callers in this file do so without holding m->lock,
// so a slow callback does not block threads that add logs. While destroy drains the producer only
// closing is set, so those last results are still reported.
void SendDone(log_producer_manager* m, log_producer_result result, size_t log_bytes,
              const char* message) {
    if (m->send_done_function && !m->shutdown.load()) {
        m->send_done_function(m->producer_config->logstore.c_str(), result, log_bytes, 0, nullptr,
                              message, nullptr, m->user_param);
    }
}

// Both positions only count upwards, and their difference is the number of entries held. With 64
// slots, write 70 and read 6 mean 64 entries, so the ring is full.
bool RingFull(const log_producer_manager* m) REQUIRES(m->lock) {
    return m->ring_write - m->ring_read >= m->ring_capacity;
}

// Raw buffers leave the ring's last slot to the flusher, which checks for room before it
// serialises a group and pushes it afterwards: no entry is ever overwritten.
bool RingFullForRaw(const log_producer_manager* m) REQUIRES(m->lock) {
    // With 64 slots a raw buffer is refused once 63 are taken.
    return m->ring_write - m->ring_read >= m->ring_capacity - 1;
}

// The caller must have checked for room: pushing into a full ring would replace, and so free, the
// oldest entry. Position 70 in a ring of 64 lands in slot 6.
void RingPushLocked(log_producer_manager* m, std::unique_ptr<log_producer_send_param> param)
    REQUIRES(m->lock) {
    m->send_ring[static_cast<size_t>(m->ring_write % m->ring_capacity)] = std::move(param);
    m->ring_write += 1;
}

// Gives null for an empty ring. Moving the entry out leaves its slot null, ready for reuse.
std::unique_ptr<log_producer_send_param> RingPopLocked(log_producer_manager* m) REQUIRES(m->lock) {
    if (m->ring_read == m->ring_write) return nullptr;
    auto param = std::move(m->send_ring[static_cast<size_t>(m->ring_read % m->ring_capacity)]);
    m->ring_read += 1;
    return param;
}

// Pushes a detached group to the flusher queue; drops (and reports) it when the queue is full.
// Returns whether it was queued.
bool PushGroup(log_producer_manager* m, std::unique_ptr<log_group_builder>& group,
               bool report_drop) {
    // Read before the push, which takes the group over.
    const uint64_t size = group->loggroup_size;
    if (m->loggroup_queue->push(group)) {
        {
            platform::MutexLock lock(m->lock);
            m->totalBufferBytes += size;
        }
        // Wakes the flusher early; a wake-up that finds nobody waiting costs no more than the
        // flusher's next timed wait.
        m->triger_cond.notify_one();
        return true;
    }
    LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_ERROR,
                     "try push loggroup to flusher failed, force drop this log group, error code : "
                     "%d",
                     -1);
    // False is passed when the caller itself returns the drop code, true when the lost group holds
    // logs whose adds have already returned.
    if (report_drop) {
        SendDone(m, LOG_PRODUCER_DROP_ERROR, size,
                 "try push loggroup to flusher failed, force drop this log group");
    }
    group.reset();
    return false;
}

// Closes the open group once its package timeout has passed (at closing, CloseOpenGroupLocked
// takes it instead, never dropping it).
void TryFlushLoggroup(log_producer_manager* m) {
    std::unique_ptr<log_group_builder> group;
    {
        platform::MutexLock lock(m->lock);
        // Worked out in signed 64 bits, so a wall clock set back gives a negative age, which keeps
        // the group open, instead of a huge one.
        const int64_t age = int64_t{NowSeconds()} - m->firstLogTime;
        // The timeout is cut to whole seconds. With 3000 ms the group is closed here from an age
        // of 4 seconds, as 3 is not above 3, while an added log already closes it at 3.
        if (!m->closing.load() && m->builder &&
            age > m->producer_config->package_timeout_ms / 1000) {
            group = std::move(m->builder);
        }
    }
    // Pushed after the lock is released, because PushGroup takes the same lock.
    if (group) PushGroup(m, group, true);
}

// Serialises queued groups into the ring while it has room.
void SerialiseQueued(log_producer_manager* m) {
    log_producer_config* config = m->producer_config;
    for (;;) {
        {
            // Room is checked before a group is popped, since a popped group does not go back to
            // the queue. The slot stays free while the lock is released for serialising: raw
            // buffers leave the last one, and only the flusher pushes groups.
            platform::MutexLock lock(m->lock);
            if (RingFull(m)) return;
        }
        std::unique_ptr<log_group_builder> group = m->loggroup_queue->try_pop();
        if (!group) return;
        // Read anew for each group, so a tag added while the producer runs appears in the groups
        // serialised after it.
        const auto tags = log_producer_config_get_tags(config);
        // The group's estimate stays counted until its buffer is, so that adds never see the
        // held bytes drop in between.
        const uint64_t queued_size = group->loggroup_size;
        uint32_t index = 0;
        {
            platform::MutexLock lock(m->lock);
            // Each group gets its own number under the lock. A group that then fails to serialise
            // leaves its number unused.
            index = m->pack_index++;
        }
        for (const auto& [key, value] : tags) {
            log_group_add_tag(group.get(), key.data(), key.size(), value.data(), value.size());
        }
        log_group_set_source(group.get(), m->source.data(), m->source.size());
        log_group_add_pack_id(group.get(), m->pack_prefix.data(), m->pack_prefix.size(), index);
        std::unique_ptr<lz4_log_buf> buf = config->compress_type == 1
                                               ? log_group_to_lz4_buffer(group.get())
                                               : log_group_to_buffer(group.get());
        if (!buf) {
            {
                platform::MutexLock lock(m->lock);
                // The count is unsigned; taking off no more than it holds keeps it from wrapping
                // round to a huge value that would refuse new logs.
                m->totalBufferBytes -= std::min(m->totalBufferBytes, queued_size);
            }
            LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_ERROR,
                             "serialize loggroup to proto buf with lz4 failed");
            SendDone(m, LOG_PRODUCER_DROP_ERROR, group->loggroup_size,
                     "serialize loggroup to proto buf with lz4 failed");
            // The failed group is freed here and the loop goes on with the next one, so one bad
            // group does not hold up the queue.
            continue;
        }
        // The estimate is replaced by the real size within one lock hold. With 5000 bytes held, an
        // estimate of 1000 and a buffer of 300, the count ends at 4300.
        platform::MutexLock lock(m->lock);
        m->totalBufferBytes -= std::min(m->totalBufferBytes, queued_size);
        m->totalBufferBytes += buf->length;
        LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_DEBUG,
                         "push loggroup to sender, config %s, loggroup size %llu, lz4 size %llu, "
                         "now buffer size %llu",
                         config->logstore.c_str(), (unsigned long long)buf->raw_length,
                         (unsigned long long)buf->length, (unsigned long long)m->totalBufferBytes);
        RingPushLocked(
            m, create_log_producer_send_param(config, m, std::move(buf), group->builder_time));
    }
}

// At closing: the open group joins the flusher queue. Adds have stopped, so only this thread
// fills the queue now; when it is full the group stays open until the queue has room.
void CloseOpenGroupLocked(log_producer_manager* m) REQUIRES(m->lock) {
    // Pushes directly instead of through PushGroup, which would take the lock already held here
    // and would drop the group on a full queue.
    if (!m->builder) return;
    const uint64_t size = m->builder->loggroup_size;
    if (m->loggroup_queue->push(m->builder)) m->totalBufferBytes += size;
}

// At closing, when only this thread moves groups on: nothing open, queued, in the ring or being
// sent (the senders' queue holds only groups counted in `sending`).
bool HoldsNothingLocked(log_producer_manager* m) REQUIRES(m->lock) {
    // The flusher raises sending in the same lock hold that pops a ring entry, so an entry on its
    // way to being sent always shows up in one of these tests.
    return !m->builder && m->loggroup_queue->size() == 0 && m->ring_read == m->ring_write &&
           m->sending.load() == 0;
}

// The count falls only after the send function has returned, so a count of zero means that no send
// is still running.
void SendOne(log_producer_manager* m, std::unique_ptr<log_producer_send_param> param) {
    log_producer_send_fun(std::move(param));
    m->sending.fetch_sub(1);
}

void FlushThread(void* arg) {
    auto* m = static_cast<log_producer_manager*>(arg);
    avbase::util::SetThreadName(kFlushThreadName);
    LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_INFO,
                     "start run flusher thread, config : %s", m->producer_config->logstore.c_str());
    // In a normal shutdown the loop ends through the break below, because destroy sets shutdown
    // only after joining this thread.
    while (!m->shutdown.load()) {
        // Read once, so the whole round acts on one value; a close that arrives just afterwards is
        // handled in the next round.
        const bool closing = m->closing.load() != 0;
        {
            platform::MutexLock lock(m->lock);
            if (closing) {
                CloseOpenGroupLocked(m);
                if (HoldsNothingLocked(m)) {
                    // Set under the lock that the waiting destroy call uses for its test, so the
                    // change cannot slip in between its test and its wait.
                    m->flushed = true;
                    m->flushed_cond.notify_all();
                    break;
                }
            }
            // A backlog in the ring is worked off without pausing between sends; at closing the
            // senders' progress is polled more often.
            if (m->ring_read == m->ring_write || m->sender_data_queue) {
                // There is no condition to test again: waking early or for no reason only runs one
                // more round, which finds nothing to do. The time limit also lets package timeouts
                // be noticed when no logs arrive.
                m->triger_cond.wait_for(lock.native(),
                                        std::chrono::milliseconds(closing ? 10 : 100));
            }
        }
        SerialiseQueued(m);
        // Runs after serialising, so a group closed here by age is serialised in the next round.
        TryFlushLoggroup(m);
        if (!m->sender_data_queue) {
            // Without sender threads a round sends one entry, so queued groups and package
            // timeouts get their turn between two sends.
            std::unique_ptr<log_producer_send_param> param;
            {
                platform::MutexLock lock(m->lock);
                param = RingPopLocked(m);
                if (param) m->sending.fetch_add(1);
            }
            // Sent outside the lock, so logs can still be added during a slow transfer.
            if (param) SendOne(m, std::move(param));
        } else {
            platform::MutexLock lock(m->lock);
            // The sender queue is tested before the pop. Only this thread fills it, so the room
            // found is still there for the push; what does not fit stays in the ring.
            while (m->ring_read != m->ring_write && !m->sender_data_queue->is_full()) {
                auto param = RingPopLocked(m);
                m->sending.fetch_add(1);
                if (!m->sender_data_queue->push(param)) {  // cannot happen: checked above
                    m->sending.fetch_sub(1);
                    break;
                }
            }
        }
    }
    LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_INFO, "exit flusher thread, config : %s",
                     m->producer_config->logstore.c_str());
}

void SenderThread(void* arg) {
    auto* m = static_cast<log_producer_manager*>(arg);
    avbase::util::SetThreadName(kSendThreadName);
    while (!m->shutdown.load()) {
        // The timed pop lets an idle thread look at shutdown again. In a normal shutdown the
        // flusher has already seen sending reach zero, so no entry is left in the queue by then.
        if (auto param = m->sender_data_queue->pop_timeout(30)) SendOne(m, std::move(param));
    }
}

// Stops and joins whatever threads run, frees the manager.
void StopAndFree(std::unique_ptr<log_producer_manager> m) {
    // Threads that did start hold a bare pointer to the manager, so they are joined before it is
    // freed on return. Slots whose thread never started are not joinable and are passed over.
    m->shutdown.store(1);
    m->triger_cond.notify_all();
    if (m->flush_thread.joinable()) m->flush_thread.join();
    for (auto& t : m->send_threads) {
        if (t.joinable()) t.join();
    }
}

}  // namespace

// Affects threads started from now on, in any producer of the process; null brings back the
// default starter.
void log_producer_set_thread_starter(log_producer_thread_starter starter) {
    g_starter.store(starter);
}

int32_t log_producer_flusher_queue_capacity(const log_producer_config* config) {
    const uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(0, config->buffer_limit_bytes));
    // The added 1 avoids dividing by zero when the package size is 0. The default limits, 67108864
    // and 3145728 bytes, give 21 and so the minimum of 32; a package size of 1048576 gives 63 and
    // a capacity of 73. The result never exceeds 1024.
    const uint64_t q =
        limit / (static_cast<uint64_t>(std::max<int32_t>(0, config->package_log_bytes)) + 1);
    return q < 22 ? 32 : static_cast<int32_t>(std::min<uint64_t>(q, 1014) + 10);
}

// Writes the first 8 bytes of the name's MD5 as 16 upper-case hex digits, so a byte 0x3F becomes
// "3F". Equal names give equal prefixes; within one manager the pack index tells groups apart.
std::string make_pack_id_prefix(const std::string& logstore) {
    static const char kHex[] = "0123456789ABCDEF";
    uint8_t digest[16];
    avbase::util::Md5ToBuffer(logstore.data(), logstore.size(), digest);
    std::string out(16, '0');
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return out;
}

// Returns null on failure without freeing the configuration, which stays with the caller. Memory
// is obtained first and threads start last, so a failed allocation has no running thread to stop.
log_producer_manager* create_log_producer_manager(log_producer_config* config) {
    LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_DEBUG, "create log producer manager : %s",
                     config->logstore.c_str());
    std::unique_ptr<log_producer_manager> m;
    try {
        m = std::make_unique<log_producer_manager>();
        m->producer_config = config;
        const int32_t capacity = log_producer_flusher_queue_capacity(config);
        m->loggroup_queue = std::make_unique<log_queue<log_group_builder>>(capacity);
        // Twice the queue's capacity, so the default 32 gives a ring of 64 slots.
        m->ring_capacity = 2 * int64_t{capacity};
        {
            platform::MutexLock lock(m->lock);
            m->send_ring.resize(static_cast<size_t>(m->ring_capacity));
        }
        m->pack_prefix = make_pack_id_prefix(config->logstore);
        if (m->pack_prefix.size() != 16) {
            std::mt19937_64 random(static_cast<uint64_t>(std::time(nullptr)));
            m->pack_prefix.clear();
            for (int i = 0; i < 16; ++i) m->pack_prefix += static_cast<char>('0' + random() % 10);
        }
        if (config->sender_thread_count > 0) {
            m->sender_data_queue =
                std::make_unique<log_queue<log_producer_send_param>>(2 * capacity);
            m->send_threads.resize(static_cast<size_t>(config->sender_thread_count));
        }
    } catch (const std::bad_alloc&) {
        LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_ERROR,
                         "create log producer manager failed: no memory");
        return nullptr;
    } catch (const std::length_error&) {
        LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_ERROR,
                         "create log producer manager failed: no memory");
        return nullptr;
    }
    // The senders start before the flusher, the only thread that feeds them, so a failed start has
    // just idle threads to stop.
    for (auto& t : m->send_threads) {
        if (!StartThread(t, SenderThread, m.get(), kSendThreadName)) {
            LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_ERROR,
                             "start sender thread failed, config : %s", config->logstore.c_str());
            StopAndFree(std::move(m));
            return nullptr;
        }
    }
    if (!StartThread(m->flush_thread, FlushThread, m.get(), kFlushThreadName)) {
        LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_ERROR,
                         "start flusher thread failed, config : %s", config->logstore.c_str());
        StopAndFree(std::move(m));
        return nullptr;
    }
    return m.release();
}

// Adds to the open group under the lock, opening one if needed. When a limit is reached, this call
// takes the group out and pushes it after unlocking.
log_producer_result log_producer_manager_add_log(log_producer_manager* m, uint32_t pair_count,
                                                 const char* const* keys, const size_t* key_lens,
                                                 const char* const* values,
                                                 const size_t* value_lens, int32_t flush) {
    if (!m) return LOG_PRODUCER_INVALID;
    if (pair_count > 0 && (!keys || !key_lens || !values || !value_lens)) {
        LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_ERROR,
                         "add log refused: %u pairs without arrays", pair_count);
        return LOG_PRODUCER_INVALID;
    }
    if (pair_count > static_cast<uint32_t>(INT32_MAX)) return LOG_PRODUCER_INVALID;
    log_producer_config* config = m->producer_config;
    std::unique_ptr<log_group_builder> full;
    {
        platform::MutexLock lock(m->lock);
        // Only closed groups and buffers are counted, not the open group, and a total exactly at
        // the limit still passes.
        if (m->totalBufferBytes > static_cast<uint64_t>(config->buffer_limit_bytes)) {
            return LOG_PRODUCER_DROP_ERROR;
        }
        const uint32_t now = NowSeconds();
        if (!m->builder) {
            // No group is opened that the queue could not take now; a group already open goes on
            // accepting logs.
            if (m->loggroup_queue->is_full()) return LOG_PRODUCER_DROP_ERROR;
            try {
                m->builder = log_group_create();
            } catch (const std::bad_alloc&) {
                return LOG_PRODUCER_DROP_ERROR;
            }
            m->builder->private_value = m;
            m->firstLogTime = now;
        }
        try {
            // Added in 64 bits and held at 0 from below, so a large negative offset cannot wrap
            // into a far future time.
            const int64_t time = int64_t{now} + config->ntp_time_offset_s.load();
            log_group_add_log(m->builder.get(), static_cast<uint32_t>(std::max<int64_t>(0, time)),
                              static_cast<int32_t>(pair_count), keys, key_lens, values, value_lens);
        } catch (const std::exception&) {
            LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_ERROR,
                             "add log failed: no memory");
            return LOG_PRODUCER_DROP_ERROR;
        }
        const log_group_builder& b = *m->builder;
        // The new log is already counted. With the defaults the 2048th log closes the group, as
        // does reaching 3145728 bytes or an age of 3 seconds. A timeout under 1000 ms becomes 0,
        // so every log then closes its group.
        if (!flush && b.loggroup_size < static_cast<uint64_t>(config->package_log_bytes) &&
            int64_t{now} - m->firstLogTime < config->package_timeout_ms / 1000 &&
            b.grp.n_logs < static_cast<uint64_t>(config->package_log_count)) {
            return LOG_PRODUCER_OK;
        }
        // Taken out under the lock, so no other thread can add to it and the next log opens a
        // fresh group.
        full = std::move(m->builder);
        LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_DEBUG,
                         "try push loggroup to flusher, size : %llu, "
                         "log count %llu",
                         (unsigned long long)full->loggroup_size,
                         (unsigned long long)full->grp.n_logs);
    }
    return PushGroup(m, full, false) ? LOG_PRODUCER_OK : LOG_PRODUCER_DROP_ERROR;
}

log_producer_result log_producer_manager_add_logs(log_producer_manager* m,
                                                  const log_producer_batch_log* logs,
                                                  size_t count) {
    if (!m || (count > 0 && !logs)) return LOG_PRODUCER_INVALID;
    // The whole batch is checked before any log is copied, so one bad entry refuses all of them
    // with nothing to undo.
    for (size_t i = 0; i < count; ++i) {
        const log_producer_batch_log& log = logs[i];
        if (log.pair_count > static_cast<uint32_t>(INT32_MAX) ||
            (log.pair_count > 0 &&
             (!log.keys || !log.key_lens || !log.values || !log.value_lens))) {
            LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_ERROR,
                             "add logs refused: log %zu without arrays", i);
            return LOG_PRODUCER_INVALID;
        }
    }
    if (count == 0) return LOG_PRODUCER_OK;
    log_producer_config* config = m->producer_config;
    std::unique_ptr<log_group_builder> open;
    std::unique_ptr<log_group_builder> group;
    {
        platform::MutexLock lock(m->lock);
        // Tested before anything is taken, so a refusal leaves none of the batch behind.
        if (m->totalBufferBytes > static_cast<uint64_t>(config->buffer_limit_bytes)) {
            return LOG_PRODUCER_DROP_ERROR;
        }
        const int64_t free_slots = m->loggroup_queue->capacity() - m->loggroup_queue->size();
        // An open group must be queued ahead of the batch and needs a slot of its own: with one
        // slot free, the batch is refused if a group is open and accepted if not.
        if (free_slots < (m->builder ? 2 : 1)) return LOG_PRODUCER_DROP_ERROR;
        try {
            group = log_group_create();
            group->private_value = m;
            const int64_t time = int64_t{NowSeconds()} + config->ntp_time_offset_s.load();
            // All logs of the batch share one time stamp.
            const uint32_t stamp = static_cast<uint32_t>(std::max<int64_t>(0, time));
            for (size_t i = 0; i < count; ++i) {
                log_group_add_log(group.get(), stamp, static_cast<int32_t>(logs[i].pair_count),
                                  logs[i].keys, logs[i].key_lens, logs[i].values,
                                  logs[i].value_lens);
            }
        } catch (const std::exception&) {
            LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_ERROR,
                             "add logs failed: no memory");
            return LOG_PRODUCER_DROP_ERROR;
        }
        // Taken only once the batch is fully built, so running out of memory above leaves the open
        // group in place.
        open = std::move(m->builder);
    }
    // The open group holds logs taken earlier: it goes first, and reports its own drop.
    if (open) PushGroup(m, open, true);
    LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_DEBUG,
                     "try push batch to flusher, size : %llu, log count %zu",
                     (unsigned long long)group->loggroup_size, count);
    return PushGroup(m, group, false) ? LOG_PRODUCER_OK : LOG_PRODUCER_DROP_ERROR;
}

// Goes straight into the ring, past the queue and the serialising step, so no tags, source or pack
// id are added here. Room in the ring decides whether it is accepted, not the buffer limit.
log_producer_result log_producer_manager_add_raw_buffer(log_producer_manager* m, size_t log_bytes,
                                                        size_t compressed_bytes,
                                                        const unsigned char* data) {
    if (!m || log_bytes == 0 || compressed_bytes == 0 || !data) return LOG_PRODUCER_INVALID;
    {
        platform::MutexLock lock(m->lock);
        if (RingFullForRaw(m)) return LOG_PRODUCER_DROP_ERROR;
    }
    std::unique_ptr<log_producer_send_param> param;
    try {
        auto buf = std::make_unique<lz4_log_buf>();
        buf->length = compressed_bytes;
        buf->raw_length = log_bytes;
        buf->data.assign(data, data + compressed_bytes);
        param = create_log_producer_send_param(m->producer_config, m, std::move(buf), NowSeconds());
    } catch (const std::exception&) {
        return LOG_PRODUCER_DROP_ERROR;
    }
    {
        platform::MutexLock lock(m->lock);
        // Checked again because other threads may have filled the ring while the data was copied
        // without the lock; the first check only saves a useless copy.
        if (RingFullForRaw(m)) return LOG_PRODUCER_DROP_ERROR;
        m->totalBufferBytes += compressed_bytes;
        RingPushLocked(m, std::move(param));
    }
    return LOG_PRODUCER_OK;
}

// Takes ownership of the manager but not of the configuration, which must outlive this call
// because the threads read it until they are joined.
void destroy_log_producer_manager(log_producer_manager* manager) {
    if (!manager) return;
    std::unique_ptr<log_producer_manager> m(manager);
    log_producer_config* config = m->producer_config;
    LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_INFO, "flush out producer loggroup begin");
    {
        platform::MutexLock lock(m->lock);
        // Set under the lock where TryFlushLoggroup reads it, so from here on that function no
        // longer takes the open group and CloseOpenGroupLocked does.
        m->closing.store(1);
    }
    m->triger_cond.notify_all();
    // The flusher ends once all held is sent or dropped with a report; past the exit waits this
    // only says that it is still at it.
    const auto exit_waits = std::chrono::seconds(std::max(1, config->sender_exit_wait_s) +
                                                 std::max(1, config->flusher_exit_wait_s));
    bool in_time = true;
    {
        platform::MutexLock lock(m->lock);
        // The condition is tested before waiting, so a flusher that has already finished is not
        // missed. With the default waits the limit is 1 + 1 = 2 seconds.
        in_time = m->flushed_cond.wait_for(lock.native(), exit_waits,
                                           [&m]() REQUIRES(m->lock) { return m->flushed; });
    }
    if (!in_time) {
        int64_t ring = 0;
        {
            platform::MutexLock lock(m->lock);
            ring = m->ring_write - m->ring_read;
        }
        LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_WARN,
                         "flush out producer loggroup takes longer than the exit waits, still "
                         "sending: queued %lld, in ring %lld, being sent %d",
                         (long long)m->loggroup_queue->size(), (long long)ring, m->sending.load());
    }
    LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_INFO, "join flush thread begin");
    // Has no time limit, and must come before shutdown is set: shutdown would end the flusher's
    // loop with groups still held and would silence their reports.
    if (m->flush_thread.joinable()) m->flush_thread.join();
    LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_INFO,
                     "flush out producer loggroup success");
    // Nothing is left to send now; this only lets the sender threads leave their loops.
    m->shutdown.store(1);
    m->triger_cond.notify_all();
    if (!m->send_threads.empty()) {
        LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_INFO, "join sender thread pool begin");
        // Joined before the manager is freed at the end of the function, as each thread still
        // reads its queue and flags.
        for (auto& t : m->send_threads) {
            if (t.joinable()) t.join();
        }
        LOG_PRODUCER_LOG(kManagerLogSource, LOG_PRODUCER_LOG_INFO,
                         "join sender thread pool success");
    }
}

}  // namespace umb_grx
