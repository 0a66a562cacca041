/*
 * Carries the records of one priority from the senders to the uploader, one batch at a time, and
 * hands them to the retry strategy when that does not work out. A sender puts its record in queue_
 * and only tries the strategy's lock; whoever holds the lock moves queued records into cache_.
 * Bytes, count or age then make a flush due, which moves a batch into uploading_ until
 * OnLogSendDone brings a final result. flushing_ spans that time and keeps NeedFlush from starting
 * a second batch. What cannot stay in memory goes to the retry strategy in batches.
 */
#include "telemetry/stat/StatStrategy.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/base/SystemLog.h"
#include "engine/base/TimeUtils.h"
#include "platform/MutexLock.h"
#include "telemetry/stat/ParamGetter.h"
#include "telemetry/stat/RetryStatStrategy.h"
#include "telemetry/stat/StatUtils.h"
#include "telemetry/stat/StrategyRegistry.h"

#define STAT_DLOG(...)                              \
    do {                                            \
        if (debug_log_) AVBASE_SYSLOG(__VA_ARGS__); \
    } while (0)

// Returns from the calling function when the strategy is being destroyed; `lock` is taken in
// between the two tests.
#define STRATEGY_LOCK_OR_RETURN(...)           \
    if (destroyed_.load()) return __VA_ARGS__; \
    Lock strategy_lock(*this);                 \
    if (destroyed_.load()) return __VA_ARGS__

namespace umb_stat {

namespace {

// These two results end a batch. On another value OnLogUploadResult returns early and leaves the
// batch in flight.
constexpr int32_t kResultOk = 0;
constexpr int32_t kResultDrop = 3;
constexpr int64_t kFlushCancelWaitMs = 5000;

uint64_t RecordTimeMs() {
    return static_cast<uint64_t>(avbase::util::CurrentTimeMillis(0));
}

LogCUploader::Settings UploaderSettings(const StatManagerConfig& manager,
                                        const StatStrategyConfig& config) {
    LogCUploader::Settings s;
    // Example: maxBufferCount 100 and maxCacheCount 30 give a ratio of 4 (3.33 rounded up) and a
    // factor of 8, so a package takes 240 records and 8 times maxCacheBytes. A maxCacheCount of 0
    // skips the division, and both package limits become 0.
    const double ratio = config.maxCacheCount == 0
                             ? 0.0
                             : std::ceil(static_cast<double>(config.maxBufferCount) /
                                         static_cast<double>(config.maxCacheCount));
    const uint8_t factor = static_cast<uint8_t>(static_cast<uint32_t>(2.0 * ratio));
    const uint32_t packageBytes = config.maxCacheBytes * factor;
    s.endpoint = manager.grxEndPoint;
    s.project = manager.grxProject;
    s.logstore = manager.grxLogStore;
    s.logBytesPerPackage = static_cast<int32_t>(packageBytes);
    s.logCountPerPackage = static_cast<int32_t>(config.maxCacheCount * factor);
    s.packageTimeoutMs =
        static_cast<int32_t>(config.flushIntervalMs <= 1000 ? 1000 : config.flushIntervalMs);
    s.maxBufferBytes = static_cast<int64_t>(static_cast<uint32_t>(2u * packageBytes));
    s.useHttps = manager.useHttpsProtocol;
    s.trustAllCertificates = config.uploadFlag;
    s.debugLog = manager.debugLog;
    return s;
}

// The strategies whose records this thread queued under a ScopedDeferredTakeIn.
thread_local int t_defer_depth = 0;
thread_local std::vector<std::weak_ptr<StatStrategy>> t_deferred;

}  // namespace

// Scopes nest on one thread: only the one that finds the depth at 0 does the deferred work when it
// ends.
ScopedDeferredTakeIn::ScopedDeferredTakeIn() : outermost_(t_defer_depth++ == 0) {}

ScopedDeferredTakeIn::~ScopedDeferredTakeIn() {
    --t_defer_depth;
    if (!outermost_) return;
    // The list is taken out first, so a scope opened on this thread during the loop starts with an
    // empty list and cannot change the one being walked.
    std::vector<std::weak_ptr<StatStrategy>> deferred;
    deferred.swap(t_deferred);
    for (const auto& weak : deferred) {
        std::shared_ptr<StatStrategy> strategy = weak.lock();
        if (!strategy || strategy->destroyed_.load()) continue;
        // Back under the queue's cap, a full batch at a time, as each add would have done.
        const size_t cap = static_cast<size_t>(StatStrategy::kQueueCapBatches) *
                           std::max<uint32_t>(strategy->config_.maxBufferCount, 1);
        // With a cap of 40 and batches of 10, 57 queued records take two passes: 57, 47, 37. The
        // loop also ends when a pass leaves the size unchanged, as SpillQueue does without a retry
        // strategy.
        for (size_t before = 0;;) {
            {
                platform::MutexLock lock(strategy->queue_mutex_);
                if (strategy->queue_.size() <= cap || strategy->queue_.size() == before) break;
                before = strategy->queue_.size();
            }
            strategy->SpillQueue();
        }
        strategy->TakeInQueuedRecords();
    }
}

std::shared_ptr<StatStrategy> StatStrategy::Create(const StatManagerConfig& managerConfig,
                                                   std::shared_ptr<StsTokenManager> tokenManager,
                                                   const StatStrategyConfig& config,
                                                   std::shared_ptr<ParamGetter> paramGetter,
                                                   uint32_t instanceId) {
    auto strategy =
        std::make_shared<StatStrategy>(PassKey{}, managerConfig, std::move(tokenManager), config,
                                       std::move(paramGetter), instanceId);
    // A separate step because shared_from_this and weak_from_this work only once a shared_ptr owns
    // the object, which is not yet so in the constructor.
    strategy->Setup();
    return strategy;
}

StatStrategy::StatStrategy(PassKey, const StatManagerConfig& managerConfig,
                           std::shared_ptr<StsTokenManager> tokenManager,
                           const StatStrategyConfig& config,
                           std::shared_ptr<ParamGetter> paramGetter, uint32_t instanceId)
    : manager_config_(managerConfig),
      config_(config),
      debug_log_(managerConfig.debugLog),
      instance_id_(instanceId),
      task_group_("BaseStat-Flush-" + std::to_string(instanceId)),
      token_manager_(std::move(tokenManager)),
      param_getter_(std::move(paramGetter)) {}

void StatStrategy::Setup() {
    // Registered before the uploader exists, because the uploader's user parameter is this id.
    // Results are matched through the id, not a pointer, so one that arrives late never touches a
    // destroyed strategy.
    id_ = StrategyRegistry::Instance().Register(shared_from_this());
    auto uploader =
        LogCUploader::Create(UploaderSettings(manager_config_, config_), token_manager_,
                             &StatStrategy::OnLogSendDone, StrategyRegistry::ToUserParam(id_));
    {
        Lock lock(*this);
        uploader_ = uploader;
    }
    // Called without the strategy's lock, like the other uploader calls below. The ready callback
    // takes that lock, so holding it here while the uploader takes its own could deadlock.
    uploader->RefreshStsToken(true);
    uploader->SetUploadSpeedLimit(static_cast<int32_t>(config_.uploadSpeedLimit));
    std::weak_ptr<StatStrategy> weak = weak_from_this();
    uploader->SetInstanceReadyCallback([weak] {
        if (auto self = weak.lock()) self->OnLogCUploaderReady();
    });
}

StatStrategy::~StatStrategy() {
    STAT_DLOG("StatStrategy::~StatStrategy begin %p", static_cast<void*>(this));
    std::vector<StatRecord> inFlight;
    std::shared_ptr<RetryStatStrategy> retry;
    {
        // No caller is left: records still queued join the cache without starting an upload.
        Lock lock(*this);
        TakeInQueuedRecordsLocked(false);
        // The batch in flight leaves uploading_ here, since the Flush(true) further down would
        // otherwise hand it to the retry strategy along with the cache, besides the file it gets
        // of its own.
        if (config_.saveRecordWhenLeave) {
            inFlight = std::move(uploading_);
            uploading_.clear();
            retry = retry_strategy_;
        }
    }
    // The producer still sends the batch in flight as it goes: the batch is filed now, and its
    // final result removes the file (delivered) or leaves it to be resent (dropped), so that it
    // is delivered once. Set before unregistering, so that no result is missed.
    if (!inFlight.empty() && retry) {
        const std::string path = retry->FileBatchInFlight(config_.priority, inFlight);
        if (!path.empty()) {
            StrategyRegistry::Instance().SetLeaving(id_, [path](bool delivered) {
                RetryStatStrategy::SettleFileInFlight(path, delivered);
            });
        }
    }
    StrategyRegistry::Instance().Unregister(id_);
    if (config_.saveRecordWhenLeave) {
        // Must come before destroyed_ is set, because Flush does nothing after that and the cached
        // records would not reach the retry strategy.
        Flush(true);
        // Written here, not by a task, and all of it: the owner may remove the cache folder once
        // we are gone.
        if (retry) retry->SaveAllFailRecordsNow();
    }
    std::shared_ptr<avbase::async_task::Task> task;
    std::shared_ptr<LogCUploader> uploader;
    {
        // Both are moved out under the lock but cancelled and released after it. The flush task
        // takes this lock itself, so waiting for it with the lock held would block both sides.
        Lock lock(*this);
        destroyed_ = true;
        task = std::move(flush_task_);
        uploader = std::move(uploader_);
    }
    // The flush task may be what released the last reference: it cannot wait for itself.
    if (task) {
        task->cancel(flush_task_thread_.load() == std::this_thread::get_id() ? 0
                                                                             : kFlushCancelWaitMs);
    }
    STAT_DLOG("StatStrategy::~StatStrategy set LogCUploader be null begin");
    if (uploader) uploader->SetInstanceReadyCallback(nullptr);
    uploader.reset();
    STAT_DLOG("StatStrategy::~StatStrategy set LogCUploader be null end");
    STAT_DLOG("StatStrategy::~StatStrategy end %p", static_cast<void*>(this));
}

// The lock nests on one thread: TryFlush holds it while NeedFlush and Flush take it again.
// lock_depth_ is changed only with the mutex held and tells the outermost release from the inner
// ones.
StatStrategy::Lock::Lock(StatStrategy& strategy) : strategy_(strategy) {
    strategy_.mutex_.lock();
    ++strategy_.lock_depth_;
}

StatStrategy::Lock::~Lock() {
    const bool outermost = --strategy_.lock_depth_ == 0;
    strategy_.mutex_.unlock();
    // A caller that found the lock taken left its record queued: it is ours to take in now.
    if (outermost) strategy_.TakeInQueuedRecords();
}

// Queues first and then only tries the strategy's lock, so a sender does not wait while another
// thread flushes. Under a ScopedDeferredTakeIn it stops after queuing, and the end of the scope
// does the rest.
void StatStrategy::AddStatRecord(std::map<std::string, std::string> params, uint64_t seq) {
    if (destroyed_.load()) return;
    // Each new record gives the in-memory retries a fresh allowance. Records put back by
    // RetryStatRecord do not pass here, so a batch that keeps failing still uses its allowance up.
    memory_retry_count_ = 0;
    bool full = false;
    {
        platform::MutexLock lock(queue_mutex_);
        queue_.push_back(QueuedRecord{std::move(params), seq});
        queue_nonempty_.store(true);
        // A maxBufferCount of 0 counts as 1, so the cap is a multiple of at least one record.
        full = queue_.size() > static_cast<size_t>(kQueueCapBatches) *
                                   std::max<uint32_t>(config_.maxBufferCount, 1);
    }
    if (t_defer_depth > 0) {
        // Only the last entry is compared, so adds to A, A, B, A list A, B, A. The repeat does no
        // harm, as the second take-in finds what the first left, if anything.
        if (t_deferred.empty() || t_deferred.back().lock().get() != this) {
            t_deferred.push_back(weak_from_this());
        }
        return;
    }
    if (full) SpillQueue();
    TakeInQueuedRecords();
}

// Moves at most one batch of the oldest queued records straight to the retry strategy. It uses
// queue_retry_ and its own mutex instead of retry_strategy_, so it works while another thread
// holds the strategy's lock. Without a retry strategy the queue is left as it is.
void StatStrategy::SpillQueue() {
    std::shared_ptr<RetryStatStrategy> retry;
    {
        platform::MutexLock lock(queue_retry_mutex_);
        retry = queue_retry_;
    }
    if (!retry) return;
    const size_t batch = std::max<uint32_t>(config_.maxBufferCount, 1);
    std::vector<StatRecord> spill;
    {
        platform::MutexLock lock(queue_mutex_);
        // Tested again because another thread may have spilled or taken in records since the
        // caller measured the queue.
        if (queue_.size() <= static_cast<size_t>(kQueueCapBatches) * batch) return;
        const size_t take = std::min(queue_.size(), batch);
        spill.reserve(take);
        for (size_t i = 0; i < take; ++i) {
            StatRecord record;
            record.params = std::move(queue_.front().params);
            queue_.pop_front();
            spill.push_back(std::move(record));
        }
        queue_nonempty_.store(!queue_.empty());
    }
    // These records bypass AddStatRecordToCache, so their size is set and the size limit applied
    // here.
    std::erase_if(spill, [this](StatRecord& record) {
        record.size = GetRecordBytes(record);
        if (record.size <= kMaxRecordBytes) return false;
        ++oversized_records_;
        AVBASE_SYSLOG("StatStrategy dropped a record of %u bytes [priority: %s, limit: %u]",
                      record.size, StatPriorityName(config_.priority), kMaxRecordBytes);
        return true;
    });
    STAT_DLOG("StatStrategy queue spill [priority: %s, records: %zu]",
              StatPriorityName(config_.priority), spill.size());
    if (!spill.empty()) retry->OnLogUploadFail(config_.priority, std::move(spill));
}

void StatStrategy::TakeInQueuedRecords() {
    // A holder tests the queue only after it has let go, and a caller queues before it tries the
    // lock, so a queued record is always taken in by one of them or by the task one of them posts.
    if (!queue_nonempty_.load()) return;
    // Giving up is fine: the holder tests the queue again after it has released the lock.
    if (!mutex_.try_lock()) return;
    // Counted by hand because no Lock object is used. Otherwise each nested Lock would see itself
    // as the outermost and start another take-in from its destructor.
    ++lock_depth_;
    if (destroyed_.load()) {
        // Too late: the destructor has handed everything over already.
        platform::MutexLock lock(queue_mutex_);
        queue_.clear();
        queue_nonempty_.store(false);
    } else {
        TakeInQueuedRecordsLocked(true);
    }
    --lock_depth_;
    mutex_.unlock();
    // Records that arrived during the take-in go to a task, so this caller is not kept busy with
    // what other threads send.
    if (queue_nonempty_.load()) PostTakeIn();
}

void StatStrategy::PostTakeIn() {
    // Keeps at most one take-in task pending; later callers rely on the one already posted.
    if (take_in_posted_.exchange(true)) return;
    const bool posted = PostTask(
        [](StatStrategy& self) {
            // Cleared before the queue is read. Cleared afterwards, a record queued in between
            // would find the flag still set, post nothing and stay behind.
            self.take_in_posted_ = false;
            Lock lock(self);
            if (!self.destroyed_.load()) self.TakeInQueuedRecordsLocked(true);
        },
        "StatStrategy_TakeIn", 0);
    if (posted) return;
    // No executor: taken in here.
    take_in_posted_ = false;
    // Either this thread empties the queue or the lock's holder does. The destroyed_ test at the
    // end stops the loop, since records are then no longer taken out.
    while (queue_nonempty_.load()) {
        if (!mutex_.try_lock()) return;
        ++lock_depth_;
        if (!destroyed_.load()) TakeInQueuedRecordsLocked(true);
        --lock_depth_;
        mutex_.unlock();
        if (destroyed_.load()) return;
    }
}

// Needs the strategy's lock. The share is the queue's length on entry: with 5 records queued, 2
// that arrive meanwhile stay for the next take-in. If the first of the 5 starts a flush, the
// nested call takes the other 4 and the outer loop then finds nothing left.
void StatStrategy::TakeInQueuedRecordsLocked(bool tryFlush) {
    // A take-in nested in another (the flush that one of its records started) takes from the
    // outer one's share: a flush whose upload is refused is due again at the next record, and a
    // fresh share each time would take in every sender's records for as long as they send.
    const bool outer = !taking_in_;
    if (outer) {
        platform::MutexLock lock(queue_mutex_);
        take_in_left_ = queue_.size();
        taken_in_ = 0;
    }
    taking_in_ = true;
    while (take_in_left_ > 0) {
        // Counted off before the record is handled, so that a nested take-in sees only what is
        // still open.
        --take_in_left_;
        StatRecord record;
        uint64_t seq = 0;
        {
            platform::MutexLock lock(queue_mutex_);
            if (queue_.empty()) {
                take_in_left_ = 0;  // spilled to the retry side meanwhile
                break;
            }
            record.params = std::move(queue_.front().params);
            seq = queue_.front().seq;
            queue_.pop_front();
            queue_nonempty_.store(!queue_.empty());
        }
        ++taken_in_;
        // Done after queue_mutex_ is released, because caching a record can start a flush that
        // reads the queue again and can call the uploader.
        AddStatRecordToCache(std::move(record), seq, tryFlush);
    }
    if (!outer) return;
    taking_in_ = false;
    if (taken_in_ > most_taken_in_.load()) most_taken_in_ = taken_in_;
}

// Every record on its way to an upload enters here, new or put back. It joins at the end with a
// new time, and its bytes are counted before the limits are tested.
void StatStrategy::AddStatRecordToCache(StatRecord record, uint64_t seq, bool tryFlush) {
    STRATEGY_LOCK_OR_RETURN();
    STAT_DLOG("StatStrategy::AddStatRecordToCache");
    record.size = GetRecordBytes(record);
    if (record.size > kMaxRecordBytes) {
        ++oversized_records_;
        AVBASE_SYSLOG("StatStrategy dropped a record of %u bytes [priority: %s, limit: %u]",
                      record.size, StatPriorityName(config_.priority), kMaxRecordBytes);
        return;
    }
    record.time = RecordTimeMs();
    cache_bytes_ += record.size;
    // Set only when it is 0, so the age test in NeedFlush runs from the oldest cached record and
    // not from the latest.
    if (first_record_time_ == 0) first_record_time_ = record.time;
    cache_.push_back(std::move(record));
    last_seq_ = seq;
    SpillFullBatches();
    if (tryFlush) TryFlush(false, false);
}

// Bounds the cache while uploads are slow or refused, by giving the oldest records to the retry
// strategy. If kCacheCapBatches were 4 and maxBufferCount 10, the 50th small record would spill
// ten and leave 40.
void StatStrategy::SpillFullBatches() {
    const size_t batch = config_.maxBufferCount;
    // With a batch of 0 the inner loop would move nothing and the outer one would never end.
    if (!retry_strategy_ || batch == 0) return;
    const size_t cap = static_cast<size_t>(kCacheCapBatches) * batch;
    // Large records reach the byte cap long before the count cap.
    const uint64_t byteCap = 2 * kCacheCapBatches * BatchByteLimit();
    while (cache_.size() >= cap + batch || (cache_bytes_ > byteCap && cache_.size() > 1)) {
        std::vector<StatRecord> spill;
        spill.reserve(std::min(batch, cache_.size()));
        uint64_t bytes = 0;
        // The first record goes even if it alone exceeds the limit, so each pass makes progress.
        // The newest record always stays in the cache.
        while (spill.size() < batch && cache_.size() > 1 &&
               (spill.empty() || bytes + cache_.front().size <= BatchByteLimit())) {
            bytes += cache_.front().size;
            spill.push_back(std::move(cache_.front()));
            cache_.pop_front();
        }
        cache_bytes_ -= static_cast<uint32_t>(bytes);
        first_record_time_ = cache_.empty() ? 0 : cache_.front().time;
        STAT_DLOG("StatStrategy spill [priority: %s, records: %zu, cacheRecord: %zu]",
                  StatPriorityName(config_.priority), spill.size(), cache_.size());
        retry_strategy_->OnLogUploadFail(config_.priority, std::move(spill));
    }
}

// Puts copies of the records back into the cache. Only the fields are copied, as size and time are
// set anew on entry, and all records share the one sequence number given. A flush is tried at most
// once, after the last record.
void StatStrategy::RetryStatRecord(const std::vector<StatRecord>& records, uint64_t seq,
                                   bool tryFlushAfterLast) {
    STRATEGY_LOCK_OR_RETURN();
    STAT_DLOG("StatStrategy::RetryStatRecord");
    for (size_t i = 0; i < records.size(); ++i) {
        StatRecord copy;
        copy.params = records[i].params;
        AddStatRecordToCache(std::move(copy), seq, i + 1 == records.size() && tryFlushAfterLast);
    }
}

// A batch in flight comes first: even a forced flush is refused until its result is in. After
// that, any one of bytes, count or age is enough.
bool StatStrategy::NeedFlush(bool forceFlush) {
    STRATEGY_LOCK_OR_RETURN(false);
    if (flushing_) return false;
    if (forceFlush) {
        STAT_DLOG("StatStrategy::NeedFlush [true] forceFlush");
        return true;
    }
    if (cache_bytes_ >= config_.maxCacheBytes) {
        STAT_DLOG("StatStrategy::NeedFlush [true] match memory cache size ");
        return true;
    }
    if (cache_.size() >= config_.maxCacheCount) {
        STAT_DLOG("StatStrategy::NeedFlush [true] match record size ");
        return true;
    }
    const uint64_t now = RecordTimeMs();
    // With a first record at 5000 and an interval of 3000, the flush is due from 8000 on. The test
    // for 0 matters, since the age would otherwise be the whole clock value.
    if (first_record_time_ != 0 && now - first_record_time_ >= config_.flushIntervalMs) {
        STAT_DLOG("StatStrategy::NeedFlush [true] match time ");
        return true;
    }
    STAT_DLOG(
        "StatStrategy::NeedFlush [false] [flushing: %d, memoryCache: %u < %u, recordSize: "
        "%zu < %u, recordTime: %" PRIu64 "-%" PRIu64 "=%" PRId64 "<%u]",
        flushing_, cache_bytes_, config_.maxCacheBytes, cache_.size(), config_.maxCacheCount, now,
        first_record_time_, static_cast<int64_t>(now - first_record_time_),
        config_.flushIntervalMs);
    return false;
}

bool StatStrategy::NeedFlushDelay() {
    STRATEGY_LOCK_OR_RETURN(false);
    const bool need = !cache_.empty();
    STAT_DLOG("StatStrategy::NeedFlushDelay [%s] ", need ? "true" : "false");
    return need;
}

// Flushes at once if that is due, otherwise makes sure that a flush task is pending for a
// non-empty cache. forceDelay skips the first choice, forceFlush skips the limits.
void StatStrategy::TryFlush(bool forceDelay, bool forceFlush) {
    STRATEGY_LOCK_OR_RETURN();
    STAT_DLOG("StatStrategy::TryFlush [forceDelay: %d, forceFlush: %d, mFlushTask: %d]", forceDelay,
              forceFlush, flush_task_ != nullptr);
    if (!forceDelay && NeedFlush(forceFlush)) {
        Flush(false);
        return;
    }
    // One pending task is enough, because it looks at the whole cache when it runs.
    if (!NeedFlushDelay() || flush_task_) return;
    PostTask(
        [](StatStrategy& self) {
            Lock lock(self);
            if (self.destroyed_.load()) return;
            if (self.debug_log_) {
                AVBASE_SYSLOG("StatStrategy::TryFlush again, stat instance id = %u",
                              self.instance_id_);
            }
            // Dropped first, since TryFlush posts no new task while this handle is set. If a batch
            // is still in flight, nothing is posted here: its result calls TryFlush.
            self.flush_task_.reset();
            if (self.NeedFlush(false)) {
                self.Flush(false);
            } else if (!self.flushing_) {
                // Not due yet (the task may run a moment early): records never wait without a
                // scheduled flush.
                self.TryFlush(true, false);
            }
        },
        "StatStrategy_TryFlush", config_.flushIntervalMs, &flush_task_);
}

// With skipUpload, the cache and any batch in flight go to the retry strategy. Otherwise one batch
// goes to the uploader, and flushing_ stays set after an accepted upload until the result arrives.
// There is no test of flushing_ here: Flush(false) is called after NeedFlush, because a second
// upload would overwrite uploading_.
void StatStrategy::Flush(bool skipUpload) {
    // The destructor flushes too; it runs after destroyed_ is read, so test only under the lock.
    Lock lock(*this);
    if (destroyed_.load()) return;
    // Records queued while another thread held the lock: its take-in may have lost the lock to
    // this flush, which must carry everything its caller sent before it.
    TakeInQueuedRecordsLocked(false);
    STAT_DLOG("StatStrategy Flush [priority: %s, skipUpload: %d, cacheRecord: %zu]",
              StatPriorityName(config_.priority), skipUpload, cache_.size());
    flushing_ = true;
    std::vector<StatRecord> batch;
    uint32_t batchBytes = 0;
    uint64_t nextFirstTime = 0;
    bool uploaded = false;
    if (!skipUpload && uploader_) {
        const size_t take = std::min<size_t>(cache_.size(), config_.maxBufferCount);
        if (take == 0) {
            // Nothing to send: a forced flush of an empty cache must not leave a batch "in
            // flight" that no result will ever end.
            flushing_ = false;
            return;
        }
        // Tags and time offset may be set after the uploader was made, so they are handed on right
        // before each upload.
        ApplyUploaderSettings();
        batch.reserve(take);
        // With a limit of 400 bytes and three records of 150, two are taken (300), since the third
        // would make 450. The first is taken whatever its size, or a large record would block the
        // cache.
        for (size_t i = 0; i < take; ++i) {
            // A batch must stay one log group: the producer splits larger ones, and only the
            // first group's result would find the batch.
            if (i > 0 && batchBytes + cache_.front().size > BatchByteLimit()) break;
            batchBytes += cache_.front().size;
            batch.push_back(std::move(cache_.front()));
            cache_.pop_front();
        }
        nextFirstTime = cache_.empty() ? 0 : cache_.front().time;
        if (uploader_->Upload(batch)) {
            // A result that comes in on another thread has to wait for the strategy's lock, so it
            // finds uploading_ already filled.
            uploading_ = std::move(batch);
            last_upload_failed_ = false;
            cache_bytes_ -= batchBytes;
            first_record_time_ = nextFirstTime;
            uploaded = true;
            STAT_DLOG(
                "StatStrategy Flush end [uploadResult: 1, needClearStatus: 0, "
                "needRefreshCacheRecordStatus: 1, cacheRecord: %zu]",
                cache_.size());
            return;
        }
        last_upload_failed_ = true;
        STAT_DLOG("StatStrategy Flush fail [priority: %s, skipUpload: %d]",
                  StatPriorityName(config_.priority), skipUpload);
    }
    bool cleared = false;
    bool refreshed = false;
    if (retry_strategy_) {
        if (skipUpload) {
            std::vector<StatRecord> all(std::make_move_iterator(cache_.begin()),
                                        std::make_move_iterator(cache_.end()));
            for (auto& record : uploading_) all.push_back(std::move(record));
            uploading_.clear();
            if (!all.empty()) retry_strategy_->OnLogUploadFail(config_.priority, std::move(all));
            cache_.clear();
            cache_bytes_ = 0;
            first_record_time_ = 0;
            cleared = true;
        } else {
            // A refused batch goes to the retry strategy only when full. With maxBufferCount 50,
            // 50 records go there and 49 return to the cache, as does a batch cut short by the
            // byte limit.
            if (batch.size() >= config_.maxBufferCount) {
                retry_strategy_->OnLogUploadFail(config_.priority, std::move(batch));
            } else {
                RetryStatRecord(batch, last_seq_, false);
            }
            // The batch left the cache without being deducted. With 300 bytes cached and a batch
            // of 120, putting it back counts 420, and this line restores 300.
            cache_bytes_ -= batchBytes;
            first_record_time_ = nextFirstTime;
            refreshed = true;
        }
    }
    flushing_ = false;
    STAT_DLOG(
        "StatStrategy Flush end [uploadResult: %d, needClearStatus: %d, "
        "needRefreshCacheRecordStatus: %d, cacheRecord: %zu]",
        uploaded, cleared, refreshed, cache_.size());
}

uint64_t StatStrategy::BatchByteLimit() const {
    // Half a package: with maxCacheBytes 1000 and a factor of 8 the limit is 4000. The floor of 2
    // keeps the result at 1 or more even if the package size is 0.
    return static_cast<uint64_t>(std::max<int32_t>(
               UploaderSettings(manager_config_, config_).logBytesPerPackage, 2)) /
           2;
}

void StatStrategy::ApplyUploaderSettings() {
    if (!uploader_) return;
    if (!tags_.empty() && !tags_applied_) {
        bool all = true;
        for (const auto& [key, value] : tags_) {
            // Remembered per key, so after a partial failure the next flush offers only the tags
            // that the uploader did not take.
            if (tag_applied_[key]) continue;
            const bool ok = uploader_->AddGrxTag(key, value);
            tag_applied_[key] = ok;
            all = all && ok;
        }
        tags_applied_ = all;
    }
    if (ntp_time_offset_ != 0) uploader_->SetNtpTimeOffset(static_cast<int32_t>(ntp_time_offset_));
}

void StatStrategy::OnLogCUploaderReady() {
    STRATEGY_LOCK_OR_RETURN();
    STAT_DLOG("StatStrategy::OnLogCUploaderReady");
    if (!retry_strategy_) return;
    // After a refused upload the flush is forced now that the uploader is ready. Otherwise there
    // is nothing to make up for, and only the delayed flush is ensured.
    TryFlush(!last_upload_failed_, last_upload_failed_);
}

void StatStrategy::OnLogSendDone(const char* /*configName*/, int32_t result, size_t logBytes,
                                 size_t compressedBytes, const char* /*requestId*/,
                                 const char* /*errorMessage*/, const unsigned char* rawBuffer,
                                 void* userParam) {
    const uint64_t id = StrategyRegistry::FromUserParam(userParam);
    auto strategy = StrategyRegistry::Instance().Find(id);
    if (!strategy) {
        // The strategy is gone, so only a final result counts: it settles the file the destructor
        // wrote for the batch in flight.
        if (result == kResultOk || result == kResultDrop) {
            StrategyRegistry::Instance().OnLeavingResult(id, result == kResultOk);
        }
        return;
    }
    strategy->OnLogUploadResult(result, result == kResultOk, result == kResultDrop, logBytes,
                                compressedBytes, rawBuffer);
}

// Ends the batch in flight. Success reports its sequence number and lets the retry strategy send
// again; a drop puts the records back into the cache or passes them to the retry strategy. Both
// then clear flushing_ and schedule the next flush.
void StatStrategy::OnLogUploadResult(int32_t result, bool isSuccess, bool canRetry, size_t logBytes,
                                     size_t compressedBytes, const unsigned char* rawBuffer) {
    STRATEGY_LOCK_OR_RETURN();
    STAT_DLOG(
        "StatStrategy OnLogUploadResult [priority: %s, result: %d,  isSuccess: %s, "
        "log_bytes: %zu, compressed_bytes: %zu, bufferHasData: %d]",
        StatPriorityName(config_.priority), result, isSuccess ? "succ" : "fail", logBytes,
        compressedBytes, rawBuffer != nullptr);
    if (!retry_strategy_) return;
    if (isSuccess) {
        // Taken from the last record of the batch. It stays 0 if the batch is empty or the field
        // is missing or not a number.
        uint64_t seq = 0;
        if (!uploading_.empty()) {
            const std::string key =
                param_getter_ ? param_getter_->GetParamKey(kParamLogSeq) : "stat_log_seq";
            const auto& params = uploading_.back().params;
            auto it = params.find(key);
            if (it != params.end()) seq = static_cast<uint64_t>(std::atoll(it->second.c_str()));
        }
        CallUploadListener(config_.priority, seq, false);
        retry_strategy_->ReSendData(false, config_.priority, seq);
        uploading_.clear();
    } else if (canRetry) {
        // With maxBufferCount 50 and maxMemoryRetryCount 3, a batch of 20 returns to the cache for
        // three drops and goes to the retry strategy on the fourth, unless a new record has reset
        // the count. A full batch skips the cache and is passed on as the compressed buffer if
        // there is one, else as records.
        const bool full = uploading_.size() >= config_.maxBufferCount;
        bool handled = false;
        if (!full && memory_retry_count_.load() < config_.maxMemoryRetryCount) {
            RetryStatRecord(uploading_, last_seq_, false);
            ++memory_retry_count_;
            handled = true;
        } else if (full && rawBuffer && compressedBytes > 0 && logBytes > 0) {
            retry_strategy_->OnLogUploadFail(config_.priority, logBytes, compressedBytes,
                                             rawBuffer);
            handled = true;
        }
        if (!handled && !uploading_.empty()) {
            retry_strategy_->OnLogUploadFail(config_.priority, std::move(uploading_));
        }
        uploading_.clear();
    } else {
        return;
    }
    flushing_ = false;
    // Only schedules: the next upload is not started from inside the uploader's result callback.
    TryFlush(true, false);
}

// The listener has a mutex of its own, so SetUploadListener does not need the strategy's lock.
// From OnLogUploadResult the listener runs with that lock held and should return quickly.
void StatStrategy::CallUploadListener(StatPriority priority, uint64_t seq, bool fromRetry) {
    platform::RecursiveMutexLock lock(listener_mutex_);
    if (listener_) listener_(priority, seq, fromRetry);
}

// The task holds only a weak pointer, so a pending one does not keep the strategy alive and does
// nothing once it is gone. Returns false if there is no looper or the executor gave no task.
bool StatStrategy::PostTask(std::function<void(StatStrategy&)> work, const char* name,
                            int64_t delayMs, std::shared_ptr<avbase::async_task::Task>* handle) {
    if (!executor_.looper) return false;
    std::weak_ptr<StatStrategy> weak = weak_from_this();
    auto body = [weak, work = std::move(work), this_task = handle != nullptr] {
        auto self = weak.lock();
        if (!self || self->destroyed_.load()) return;
        if (this_task) self->flush_task_thread_ = std::this_thread::get_id();
        // Left set: the executor has one thread, so a destructor running on it while this id is
        // set runs either inside this task or while it is not running; neither may wait.
        work(*self);
    };
    avbase::async_task::TaskTag tag(name, task_group_);
    auto task = delayMs > 0 ? executor_.postDelayed(std::move(body), delayMs, std::move(tag))
                            : executor_.post(std::move(body), std::move(tag));
    // TryFlush holds the strategy's lock during this call and the flush task begins by taking it,
    // so the handle is stored before the task can reset it.
    if (handle) *handle = task;
    return task != nullptr;
}

void StatStrategy::SetUploadListener(UploadListener listener) {
    platform::RecursiveMutexLock lock(listener_mutex_);
    listener_ = std::move(listener);
}

// Keeps two references under two locks: queue_retry_ serves SpillQueue, which must not need the
// strategy's lock, and retry_strategy_ serves the code that holds it. The copy comes first because
// the second assignment moves the pointer away.
void StatStrategy::SetRetryStatStrategy(std::shared_ptr<RetryStatStrategy> retryStrategy) {
    {
        platform::MutexLock lock(queue_retry_mutex_);
        queue_retry_ = retryStrategy;
    }
    STRATEGY_LOCK_OR_RETURN();
    retry_strategy_ = std::move(retryStrategy);
}

void StatStrategy::SetTaskExecutor(avbase::async_task::TaskLooperHandle executor) {
    STRATEGY_LOCK_OR_RETURN();
    executor_ = std::move(executor);
}

void StatStrategy::SetGrxTags(std::map<std::string, std::string> tags) {
    STRATEGY_LOCK_OR_RETURN();
    tags_ = std::move(tags);
    tags_applied_ = false;
}

void StatStrategy::SetNtpTimeOffset(uint32_t offset) {
    STRATEGY_LOCK_OR_RETURN();
    ntp_time_offset_ = offset;
}

void StatStrategy::ClearUploaderReadyCallback() {
    std::shared_ptr<LogCUploader> uploader;
    {
        STRATEGY_LOCK_OR_RETURN();
        uploader = uploader_;
    }
    // Not under the strategy's lock: the uploader calls its ready callback under its own lock.
    if (uploader) uploader->SetInstanceReadyCallback(nullptr);
}

// Counts the cache only, without queued records or the batch in flight. Releasing the lock takes
// in queued records and may even start a flush, so the number can be out of date on return.
size_t StatStrategy::CachedRecordCount() {
    Lock lock(*this);
    return cache_.size();
}

uint32_t StatStrategy::CachedBytes() {
    Lock lock(*this);
    return cache_bytes_;
}

uint64_t StatStrategy::FirstRecordTime() {
    Lock lock(*this);
    return first_record_time_;
}

// True from the start of a flush until it fails or its final result arrives.
bool StatStrategy::IsFlushing() {
    Lock lock(*this);
    return flushing_;
}

// Needs only the queue's mutex, so it answers even while a flush holds the strategy's lock.
size_t StatStrategy::QueuedRecordCount() {
    platform::MutexLock lock(queue_mutex_);
    return queue_.size();
}

size_t StatStrategy::UploadingRecordCount() {
    Lock lock(*this);
    return uploading_.size();
}

}  // namespace umb_stat

#undef STAT_DLOG
#undef STRATEGY_LOCK_OR_RETURN
