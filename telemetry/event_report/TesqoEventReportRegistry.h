#pragma once
// The process-wide registry of report objects behind TesqoEventReport's static operations: ids
// from 0 (never reused), the global statistics cache folder, and a release queue drained by a
// background thread that deletes one released report every 10 ms at most. Made on first use and
// never destroyed. Thread contract: any thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include "platform/Mutex.h"
#include "platform/NoDestructor.h"

namespace avbase::mirdle {

class TesqoEventReport;

class TesqoEventReportRegistry {
  public:
    static TesqoEventReportRegistry& Get();

    std::shared_ptr<TesqoEventReport> Create();
    std::shared_ptr<TesqoEventReport> Find(int64_t id);
    void SetCacheDir(const std::string& dir);
    // False when the report is not registered (unknown or already released).
    bool Release(const TesqoEventReport* report);
    // Reports waiting for deletion.
    size_t ReleaseQueueSize();
    // Waits up to timeout_ms until every released report has been deleted by the releaser (or
    // handed to the last holder of a reference); false on time-out.
    bool WaitForReleases(int64_t timeout_ms);

  private:
    friend class platform::NoDestructor<TesqoEventReportRegistry>;
    TesqoEventReportRegistry();
    void ReleaserLoop();

    platform::Mutex mutex_;
    int64_t next_id_ GUARDED_BY(mutex_) = 0;
    std::map<int64_t, std::shared_ptr<TesqoEventReport>> reports_ GUARDED_BY(mutex_);
    std::string cache_dir_ GUARDED_BY(mutex_);

    platform::Mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<std::shared_ptr<TesqoEventReport>> release_queue_ GUARDED_BY(queue_mutex_);
    size_t releasing_ GUARDED_BY(queue_mutex_) = 0;  // queued or being deleted
    std::condition_variable released_cv_;
    std::thread releaser_;
};

}  // namespace avbase::mirdle
