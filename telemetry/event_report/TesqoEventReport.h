#pragma once
// A report object: the point where usage and performance events enter the statistics pipeline.
// Each one owns a statistics manager of business type "Nerbo", created once a statistics cache
// folder is known; every event becomes a record with its text under "args" (encoded parameter
// texts are decoded and joined as key=value pairs by "&"), sent with priority high. Events that
// arrive before the manager exists wait in a bounded list (the oldest is dropped and counted when
// it is full) and go out as soon as the manager is created, on the thread that creates it.
//
// A sender only formats its text (a parameter text is decoded into the args there), stamps the
// time and queues the event; the record is built on the statistics thread ("BaseStat"), in the
// order the events were queued, with the parameters as they were when the event was queued. When
// the queue passes kCompactQueuedBytes (a burst), the sender packs its oldest events into
// compressed blocks (CompactedEventBacklog.h) that wait ahead of the queue. When the events
// waiting to be built (queued and packed) pass kMaxQueuedBytes, the sender builds them itself
// until they are back at the bound before it returns, so past the bound each sender holds at
// most its own last event. Several senders (and the statistics thread) build batches at once; the
// records still go out in queue order. FlushQueuedEvents builds whatever waits on the calling
// thread.
//
// The static operations run the process-wide registry: ids from 0, never reused; Release takes a
// report out of the registry and a background thread deletes it later, never on the caller's
// thread. FindEventReport hands out a shared reference, so a caller that looked a report up may
// keep using it while it is being released. Deletion builds every queued event before the manager
// is torn down.
//
// Integer results: 0 success, -1 invalid argument or formatting failure, -3 released.
// Thread contract: every operation may be called from any thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/base/StatManager.h"
#include "platform/Mutex.h"
#include "telemetry/event_report/ReportEventQueue.h"
#include "telemetry/event_report/TesqoEventReportCallback.h"
#include "telemetry/event_report/TesqoEventReportConfig.h"

namespace avbase::mirdle {

class TesqoEventReport {
  public:
    // Events held while there is no statistics manager; beyond this the oldest is dropped.
    static constexpr size_t kMaxPendingEvents = 4096;
    // Bytes of waiting events past which senders build them (a 4-key event takes about 90
    // queued, about 10 packed).
    static constexpr size_t kMaxQueuedBytes = size_t{48} << 20;
    // Bytes of queued events past which senders pack the oldest.
    static constexpr size_t kCompactQueuedBytes = size_t{4} << 20;

    static TesqoEventReport* CreateEventReport(TesqoEventReportConfig config);
    static TesqoEventReport* GetEventReportById(int64_t id);
    static std::shared_ptr<TesqoEventReport> FindEventReport(int64_t id);
    static void SetGlobalStatCacheDir(const std::string& dir);
    static void Release(TesqoEventReport* report);

    explicit TesqoEventReport(int64_t id);
    virtual ~TesqoEventReport();
    TesqoEventReport(const TesqoEventReport&) = delete;
    TesqoEventReport& operator=(const TesqoEventReport&) = delete;

    virtual void Init();
    virtual int64_t GetId();
    virtual int32_t SetParams(const char* text);
    virtual int32_t SetParam(const char* key, const char* value);
    virtual void SetCallback(TesqoEventReportCallback* callback);
    virtual int32_t SendEventParams(uint32_t event_id, const char* text,
                                    umb_stat::StatPriority priority);
    virtual int32_t SendEvent(uint32_t event_id, umb_stat::StatPriority priority,
                              const char* format, ...) __attribute__((format(printf, 4, 5)));
    virtual int32_t ResetAccessTokenInfo(const char* access_key, const char* secret_key,
                                         const char* security_token, const char* expire_time);
    virtual int32_t SetCacheDir(const std::string& dir);

    // Copy of the report's own parameters.
    std::map<std::string, std::string> GetParams();
    // Events that wait for a statistics manager, and those dropped because the list was full.
    size_t PendingCount();
    uint64_t DroppedPendingCount() const { return dropped_pending_.load(); }
    // The manager, or null while waiting (for tests and tools; do not keep it).
    umb_stat::StatManager* GetStatManager();
    // Builds every queued event now, on the calling thread; events another thread is still
    // queueing may be left to the statistics thread.
    void FlushQueuedEvents();
    // Bytes of events queued or packed and not yet built.
    size_t QueuedBytes() const;
    // Replace kMaxQueuedBytes and kCompactQueuedBytes for this report (tests and tools).
    void SetMaxQueuedBytes(size_t bytes) { max_queued_bytes_.store(bytes); }
    void SetCompactQueuedBytes(size_t bytes) { compact_queued_bytes_.store(bytes); }

  private:
    using ParamMap = std::map<std::string, std::string>;
    // What the statistics thread's builds share with the report (see the .cpp).
    struct Shared;

    void Stop();
    int32_t Enqueue(QueuedReportItemPtr item);
    // Queues a snapshot of the parameters for the events that follow (under the lifecycle lock).
    void QueueParamSnapshot() REQUIRES(lifecycle_);

    const int64_t id_;
    platform::Mutex lifecycle_;
    std::shared_ptr<umb_stat::StatManager> stat_manager_ GUARDED_BY(lifecycle_);
    std::string cache_dir_ GUARDED_BY(lifecycle_);
    // The parameters as last set (the builds use the snapshots queued with the events).
    mutable platform::Mutex params_mutex_;
    ParamMap params_ GUARDED_BY(params_mutex_);
    const std::shared_ptr<Shared> shared_;
    platform::Mutex pending_mutex_;
    std::deque<QueuedReportItemPtr> pending_ GUARDED_BY(pending_mutex_);
    std::atomic<uint64_t> dropped_pending_{0};
    // Set (under pending_mutex_) once the held events are queued: senders then queue directly.
    std::atomic<bool> ready_{false};
    std::atomic<bool> released_{false};
    std::atomic<size_t> max_queued_bytes_{kMaxQueuedBytes};
    std::atomic<size_t> compact_queued_bytes_{kCompactQueuedBytes};
};

}  // namespace avbase::mirdle
