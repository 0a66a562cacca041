#pragma once
// A report object: the point where usage and performance events enter the statistics pipeline.
// Each one owns a statistics manager of business type "Nerbo", created once a statistics cache
// folder is known; every event becomes a record with its text under "args" (encoded parameter
// texts are decoded and joined as key=value pairs by "&"), sent with priority high. Events that
// arrive before the manager exists wait in a bounded list (the oldest is dropped and counted when
// it is full) and go out as soon as the manager is created.
//
// The static operations run the process-wide registry: ids from 0, never reused; Release takes a
// report out of the registry and a background thread deletes it later, never on the caller's
// thread. FindEventReport hands out a shared reference, so a caller that looked a report up may
// keep using it while it is being released.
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
#include "telemetry/event_report/TesqoEventReportCallback.h"
#include "telemetry/event_report/TesqoEventReportConfig.h"

namespace avbase::mirdle {

class TesqoEventReport {
  public:
    // Events held while there is no statistics manager; beyond this the oldest is dropped.
    static constexpr size_t kMaxPendingEvents = 4096;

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

  private:
    struct PendingEvent {
        uint32_t eventId = 0;
        std::string text;
        bool encoded = false;
    };
    // The parameters, shared with the manager's string hook, which must not outlive them.
    struct ParamStore {
        platform::Mutex mutex;
        std::map<std::string, std::string> params GUARDED_BY(mutex);
        std::atomic<bool> released{false};
    };

    void Stop();
    void PublishParamNames();
    int32_t Deliver(uint32_t event_id, std::string text, bool encoded);
    static void Emit(umb_stat::StatManager& manager, const PendingEvent& event);
    void FlushPending();

    const int64_t id_;
    // Recursive: Init and SetParam(s) hold it while calling PublishParamNames, which takes it too.
    platform::RecursiveMutex lifecycle_;
    // Shared with senders for the length of one send, so that sends run without the lifecycle
    // lock; the last holder tears the manager down.
    std::shared_ptr<umb_stat::StatManager> stat_manager_ GUARDED_BY(lifecycle_);
    std::string cache_dir_ GUARDED_BY(lifecycle_);
    std::shared_ptr<ParamStore> store_ = std::make_shared<ParamStore>();
    platform::Mutex pending_mutex_;
    std::deque<PendingEvent> pending_ GUARDED_BY(pending_mutex_);
    std::atomic<uint64_t> dropped_pending_{0};
    std::atomic<bool> released_{false};
};

}  // namespace avbase::mirdle
