#pragma once
// The flush strategy: caches the statistics records of one manager and decides when a batch of
// them goes to its uploader. A flush is due at maxCacheCount records, maxCacheBytes bytes, or
// when the oldest cached record is flushIntervalMs old; otherwise a delayed flush is scheduled on
// the statistics executor. At most one batch (up to maxBufferCount records) is in flight. A batch
// the uploader refuses goes back to the end of the cache, or, when full, to the retry strategy; a
// batch the producer finally drops goes back to the cache up to maxMemoryRetryCount times in a
// row, then to the retry strategy (a full batch as its compressed buffer). Each delivered batch
// tells the upload listener and lets the retry strategy resend one file. When the cache grows past
// kCacheCapBatches full batches, or kCacheCapBatches packages of bytes (uploads blocked or slow),
// batches spill to the retry strategy, so memory stays bounded. A batch never holds more record
// bytes than half a producer package, so that it stays one log group. Leaving
// (saveRecordWhenLeave), the cache goes to the retry strategy and the batch in flight to a file
// marked in flight (RetryFile.h): the producer still sends it, and its final result, through the
// registry, removes the file or leaves it to be resent, so the batch is delivered once.
//
// Thread contract: any thread. One recursive lock guards the state; the listener has its own lock,
// taken inside it. New records from the manager never wait for that lock: they are appended to a
// small queue under a short lock of its own, and whoever holds (or next lets go of) the state lock
// takes them into the cache in order, so a sending thread never waits behind a flush, an upload
// or the retry side's file work. A take-in takes at most what was queued when it began; records
// queued meanwhile are taken in by a task on the executor, so no caller takes in other senders'
// records for long. The queue holds at most kQueueCapBatches full batches (plus what callers under
// a ScopedDeferredTakeIn add before their scope ends): past that the oldest full batch goes to the
// retry strategy (back-pressure to retry files, never to the caller's wait). A flush takes them in
// before it forms its batch, so a forced flush carries every record its caller sent before it. Send
// results arrive on the producer's thread through the strategy registry, which finds a strategy by
// its unique id (the producer's user parameter), never by address. Owned by std::shared_ptr only
// (Create); posted tasks hold weak references, and every operation tests the destroyed flag before
// and after taking the lock. Tasks run on the executor given by SetTaskExecutor in group
// "BaseStat-Flush-<instanceId>".

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/StatManagerConfig.h"
#include "engine/base/StatTypes.h"
#include "engine/core/async/TaskLooper.h"
#include "platform/Mutex.h"
#include "telemetry/stat/LogCUploader.h"
#include "telemetry/stat/StatRecord.h"
#include "telemetry/stat/StatStrategyConfig.h"

namespace umb_stat {

class ParamGetter;
class RetryStatStrategy;
class StsTokenManager;

// While one lives on a thread, the records that thread adds (AddStatRecord) are only queued; the
// scope's end spills a full queue and takes them in, as AddStatRecord would have. For a caller
// that adds records in a fixed order under its own serialisation and must not do the cache's and
// retry files' work while others wait for its turn. Scopes nest; the outermost one takes in.
class ScopedDeferredTakeIn {
  public:
    ScopedDeferredTakeIn();
    ~ScopedDeferredTakeIn();
    ScopedDeferredTakeIn(const ScopedDeferredTakeIn&) = delete;
    ScopedDeferredTakeIn& operator=(const ScopedDeferredTakeIn&) = delete;

  private:
    const bool outermost_;
};

class StatStrategy : public std::enable_shared_from_this<StatStrategy> {
  protected:
    struct PassKey {};

  public:
    // Full batches the cache may hold before they spill to the retry strategy.
    static constexpr uint32_t kCacheCapBatches = 4;
    // Full batches the queue of new records may hold before the oldest goes to the retry strategy.
    static constexpr uint32_t kQueueCapBatches = 4;
    // Largest record taken: a larger one could never be sent nor read back from a retry file
    // (whose escaped text may triple it), so it is dropped with a log line and counted.
    static constexpr uint32_t kMaxRecordBytes = 16u << 20;

    static std::shared_ptr<StatStrategy> Create(const StatManagerConfig& managerConfig,
                                                std::shared_ptr<StsTokenManager> tokenManager,
                                                const StatStrategyConfig& config,
                                                std::shared_ptr<ParamGetter> paramGetter,
                                                uint32_t instanceId);
    StatStrategy(PassKey, const StatManagerConfig& managerConfig,
                 std::shared_ptr<StsTokenManager> tokenManager, const StatStrategyConfig& config,
                 std::shared_ptr<ParamGetter> paramGetter, uint32_t instanceId);
    virtual ~StatStrategy();
    StatStrategy(const StatStrategy&) = delete;
    StatStrategy& operator=(const StatStrategy&) = delete;

    // A new record from the manager (restarts the in-memory retry count). Queued at once; taken
    // into the cache (and flushed when due) here when the state lock is free, else by its holder
    // (under a ScopedDeferredTakeIn: at the scope's end).
    void AddStatRecord(std::map<std::string, std::string> params, uint64_t seq);
    void AddStatRecordToCache(StatRecord record, uint64_t seq, bool tryFlush);
    // Puts records back at the end of the cache with new sizes and times.
    void RetryStatRecord(const std::vector<StatRecord>& records, uint64_t seq,
                         bool tryFlushAfterLast);
    void TryFlush(bool forceDelay, bool forceFlush);
    bool NeedFlush(bool forceFlush);
    bool NeedFlushDelay();
    // skipUpload: everything cached and in flight goes to the retry strategy.
    void Flush(bool skipUpload);

    void OnLogCUploaderReady();
    // A send result of this strategy's uploader (result codes: see LogSendDoneFunction).
    virtual void OnLogUploadResult(int32_t result, bool isSuccess, bool canRetry, size_t logBytes,
                                   size_t compressedBytes, const unsigned char* rawBuffer);

    void SetUploadListener(UploadListener listener);
    void SetRetryStatStrategy(std::shared_ptr<RetryStatStrategy> retryStrategy);
    void SetTaskExecutor(avbase::async_task::TaskLooperHandle executor);
    void SetGrxTags(std::map<std::string, std::string> tags);
    void SetNtpTimeOffset(uint32_t offset);
    void ClearUploaderReadyCallback();

    // The producer's send-done function; userParam carries the strategy's id.
    static void OnLogSendDone(const char* configName, int32_t result, size_t logBytes,
                              size_t compressedBytes, const char* requestId,
                              const char* errorMessage, const unsigned char* rawBuffer,
                              void* userParam);

    uint64_t id() const { return id_; }
    StatPriority priority() const { return config_.priority; }
    const StatStrategyConfig& config() const { return config_; }
    // Observers for diagnostics and tests.
    size_t CachedRecordCount();
    uint32_t CachedBytes();
    uint64_t FirstRecordTime();
    bool IsFlushing();
    size_t UploadingRecordCount();
    // Records dropped for being larger than kMaxRecordBytes.
    uint64_t OversizedRecordCount() const { return oversized_records_.load(); }
    // New records not yet taken into the cache.
    size_t QueuedRecordCount();
    // Most records one take-in (with the flushes it started) moved from the queue to the cache.
    size_t MostTakenInOnce() const { return most_taken_in_.load(); }

  protected:
    // Holds the state lock. The outermost holder, once it has let go, takes in the records that
    // callers queued meanwhile (see AddStatRecord).
    class SCOPED_CAPABILITY Lock {
      public:
        explicit Lock(StatStrategy& strategy) ACQUIRE(strategy.mutex_);
        ~Lock() RELEASE();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        StatStrategy& strategy_;
    };

    // Creates the uploader and enters the registry; called by the Create functions.
    void Setup();
    // Hands pending tags and the NTP offset to the uploader (under the lock).
    void ApplyUploaderSettings() REQUIRES(mutex_);
    // Most record bytes in one batch (half the producer's package size, whose estimate adds
    // overhead), so that a batch of more than one record is never split into several groups.
    uint64_t BatchByteLimit() const;
    void CallUploadListener(StatPriority priority, uint64_t seq, bool fromRetry);
    bool PostTask(std::function<void(StatStrategy&)> work, const char* name, int64_t delayMs,
                  std::shared_ptr<avbase::async_task::Task>* handle = nullptr);
    bool IsDestroyed() const { return destroyed_.load(); }

    const StatManagerConfig manager_config_;
    const StatStrategyConfig config_;
    const bool debug_log_;
    const uint32_t instance_id_;
    const std::string task_group_;
    std::shared_ptr<StsTokenManager> token_manager_;
    std::shared_ptr<ParamGetter> param_getter_;
    // Recursive: locked entry points (AddStatRecordToCache, TryFlush) are also called by methods
    // that already hold it. Held through Lock only.
    platform::RecursiveMutex mutex_;
    std::shared_ptr<LogCUploader> uploader_ GUARDED_BY(mutex_);

  private:
    friend class ScopedDeferredTakeIn;

    struct QueuedRecord {
        std::map<std::string, std::string> params;
        uint64_t seq = 0;
    };

    void SpillFullBatches() REQUIRES(mutex_);
    // Takes the queued records into the cache when the state lock is free (else its holder does,
    // once it lets go); what is queued meanwhile goes to a take-in task.
    void TakeInQueuedRecords();
    void PostTakeIn();
    // Called with the queue full: hands its oldest full batch to the retry strategy.
    void SpillQueue();
    // Under the state lock: moves the records queued so far into the cache, one at a time from
    // the front, so that a flush started by one of them takes in the rest first and the cache
    // keeps their order. Never more than were queued when the outermost take-in began.
    void TakeInQueuedRecordsLocked(bool tryFlush) REQUIRES(mutex_);

    int lock_depth_ GUARDED_BY(mutex_) = 0;
    // The running take-in: whether one runs, what is left of its share, and what it took so far.
    bool taking_in_ GUARDED_BY(mutex_) = false;
    size_t take_in_left_ GUARDED_BY(mutex_) = 0;
    size_t taken_in_ GUARDED_BY(mutex_) = 0;
    std::atomic<size_t> most_taken_in_{0};
    platform::Mutex queue_mutex_;
    std::deque<QueuedRecord> queue_ GUARDED_BY(queue_mutex_);
    std::atomic<bool> queue_nonempty_{false};
    std::atomic<bool> take_in_posted_{false};
    // The retry strategy for queue spills, readable without the state lock.
    platform::Mutex queue_retry_mutex_;
    std::shared_ptr<RetryStatStrategy> queue_retry_ GUARDED_BY(queue_retry_mutex_);

    uint64_t id_ = 0;
    // Recursive: held while the listener runs, and a listener may set a new one from inside.
    platform::RecursiveMutex listener_mutex_;
    UploadListener listener_ GUARDED_BY(listener_mutex_);
    avbase::async_task::TaskLooperHandle executor_;
    std::deque<StatRecord> cache_ GUARDED_BY(mutex_);
    uint32_t cache_bytes_ GUARDED_BY(mutex_) = 0;
    uint64_t first_record_time_ GUARDED_BY(mutex_) = 0;
    std::vector<StatRecord> uploading_ GUARDED_BY(mutex_);
    bool flushing_ GUARDED_BY(mutex_) = false;
    bool last_upload_failed_ GUARDED_BY(mutex_) = false;
    uint64_t last_seq_ GUARDED_BY(mutex_) = 0;
    std::map<std::string, std::string> tags_ GUARDED_BY(mutex_);
    std::map<std::string, bool> tag_applied_ GUARDED_BY(mutex_);
    bool tags_applied_ GUARDED_BY(mutex_) = false;
    uint32_t ntp_time_offset_ GUARDED_BY(mutex_) = 0;
    std::shared_ptr<RetryStatStrategy> retry_strategy_ GUARDED_BY(mutex_);
    std::shared_ptr<avbase::async_task::Task> flush_task_ GUARDED_BY(mutex_);
    std::atomic<std::thread::id> flush_task_thread_{};
    std::atomic<uint32_t> memory_retry_count_{0};
    std::atomic<bool> destroyed_{false};
    std::atomic<uint64_t> oversized_records_{0};
};

}  // namespace umb_stat
