/*
 * Keeps the live reports in a map by id and hands the released ones to one background thread for
 * deletion. One lock covers the map, the id counter and the cache folder; another covers the
 * release queue and its count. Release drops the first before taking the second, so the two are
 * never nested.
 */
#include "telemetry/event_report/TesqoEventReportRegistry.h"

#include <chrono>

#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "telemetry/event_report/TesqoEventReport.h"

namespace avbase::mirdle {

TesqoEventReportRegistry& TesqoEventReportRegistry::Get() {
    // Never destroyed: its releaser thread runs until the process ends.
    static platform::NoDestructor<TesqoEventReportRegistry> registry;
    return *registry;
}

TesqoEventReportRegistry::TesqoEventReportRegistry() {
    // Started in the constructor body, once the members the loop uses exist.
    releaser_ = std::thread([this] { ReleaserLoop(); });
    releaser_.detach();
}

std::shared_ptr<TesqoEventReport> TesqoEventReportRegistry::Create() {
    platform::MutexLock lock(mutex_);
    const int64_t id = next_id_++;
    auto report = std::make_shared<TesqoEventReport>(id);
    reports_.emplace(id, report);
    // Still under the lock, so a concurrent folder change is either already in cache_dir_ or finds
    // this report in the map.
    report->SetCacheDir(cache_dir_);
    return report;
}

std::shared_ptr<TesqoEventReport> TesqoEventReportRegistry::Find(int64_t id) {
    platform::MutexLock lock(mutex_);
    auto it = reports_.find(id);
    return it == reports_.end() ? nullptr : it->second;
}

void TesqoEventReportRegistry::SetCacheDir(const std::string& dir) {
    platform::MutexLock lock(mutex_);
    cache_dir_ = dir;
    for (auto& entry : reports_) entry.second->SetCacheDir(dir);
}

bool TesqoEventReportRegistry::Release(const TesqoEventReport* report) {
    std::shared_ptr<TesqoEventReport> owned;
    {
        platform::MutexLock lock(mutex_);
        for (auto it = reports_.begin(); it != reports_.end(); ++it) {
            // The pointer is only compared, never dereferenced, so null or an already released
            // report just yields false.
            if (it->second.get() == report) {
                owned = std::move(it->second);
                reports_.erase(it);
                break;
            }
        }
    }
    if (!owned) return false;
    {
        platform::MutexLock lock(queue_mutex_);
        release_queue_.push_back(std::move(owned));
        ++releasing_;
    }
    queue_cv_.notify_all();
    return true;
}

size_t TesqoEventReportRegistry::ReleaseQueueSize() {
    platform::MutexLock lock(queue_mutex_);
    return release_queue_.size();
}

bool TesqoEventReportRegistry::WaitForReleases(int64_t timeout_ms) {
    platform::MutexLock lock(queue_mutex_);
    // releasing_ also counts the report being deleted: with two released and one taken off the
    // queue, ReleaseQueueSize gives 1 but this still waits for 2. False means the timeout passed
    // first.
    return released_cv_.wait_for(lock.native(), std::chrono::milliseconds(timeout_ms),
                                 [this]() REQUIRES(queue_mutex_) { return releasing_ == 0; });
}

void TesqoEventReportRegistry::ReleaserLoop() {
    while (true) {
        std::shared_ptr<TesqoEventReport> report;
        {
            platform::MutexLock lock(queue_mutex_);
            queue_cv_.wait(lock.native(),
                           [this]() REQUIRES(queue_mutex_) { return !release_queue_.empty(); });
            report = std::move(release_queue_.front());
            release_queue_.pop_front();
        }
        // Runs without the lock, so a slow deletion does not block Release.
        report.reset();  // deleted here unless a sender still holds it
        {
            platform::MutexLock lock(queue_mutex_);
            --releasing_;
        }
        released_cv_.notify_all();
        // Spaces deletions at least 10 ms apart; waiters were notified before the pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace avbase::mirdle
