/*
 * Records a filter's callbacks under one mutex, wakes threads waiting on them, and drives a filter
 * from a single thread until its end marker comes out. The callbacks all pass through Note, which
 * also advances an event counter. RunThroughFilter alternates between emptying and filling the
 * filter, and sleeps on that counter when neither makes progress.
 */
#include "engine/tools/transcode/tests/support/FilterEvents.h"

#include <memory>
#include <utility>

#include "engine/core/media/EndFrame.h"
#include "engine/core/media/UgcPluginData.h"

namespace transcode_test_media {
namespace {

constexpr auto kFilterEventsWait = std::chrono::seconds(20);

}  // namespace

// The change and the counter move under one lock, so a waiter never sees one without the other.
// Waiters have different conditions, hence notify_all.
void FilterEvents::Note(const std::function<void()>& change) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
        ++events_;
    }
    cond_.notify_all();
}

void FilterEvents::OnProgress(int64_t t) {
    Note([&] { progress_.push_back(t); });
}

void FilterEvents::OnError(int32_t code) {
    Note([&] { errors_.push_back(code); });
}

void FilterEvents::OnConsumed() {
    std::function<void()> hook;
    Note([&] {
        ++consumed_;
        // Copied under the lock but called after it is released, so the hook can use this object's
        // locking methods without deadlock.
        hook = onConsumed_;
    });
    if (hook) hook();
}

void FilterEvents::OnProduced() {
    Note([&] { ++produced_; });
}

void FilterEvents::SetOnConsumed(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onConsumed_ = std::move(hook);
}

bool FilterEvents::WaitConsumed(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Here n is a running total, not a count from this call, so a total already reached returns
    // true at once; false means the wait timed out.
    return cond_.wait_for(lock, kFilterEventsWait, [&] { return consumed_ >= n; });
}

bool FilterEvents::WaitProduced(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, kFilterEventsWait, [&] { return produced_ >= n; });
}

void FilterEvents::WaitForChange(size_t* seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An event since *seen was last stored ends the wait immediately, so none is missed between
    // calls. A timeout returns normally and the caller simply looks again.
    cond_.wait_for(lock, std::chrono::seconds(1), [&] { return events_ != *seen; });
    *seen = events_;
}

std::vector<int64_t> FilterEvents::progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}

std::vector<int32_t> FilterEvents::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

size_t FilterEvents::consumed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return consumed_;
}

size_t FilterEvents::produced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return produced_;
}

// Pass items without an end marker, as one is added here and returned last: 10 items give 11.
// Running out of time returns an empty list, not a partial one.
std::vector<Ob::MediaItem> RunThroughFilter(Ob::IMediaFilter& filter, FilterEvents& events,
                                            const std::vector<Ob::MediaItem>& items) {
    std::vector<Ob::MediaItem> out;
    size_t next = 0;
    bool endPushed = false;
    size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        bool moved = false;
        while (auto item = filter.Front()) {
            filter.PopFront();
            out.push_back(item);
            moved = true;
            if (zerivo::nerbo::PluginDataCast<zerivo::nerbo::EndFrame>(item)) return out;
        }
        while (!filter.IsFull() && !endPushed) {
            if (next < items.size()) {
                filter.PushBack(items[next++]);
            } else {
                filter.PushBack(std::make_shared<zerivo::nerbo::EndFrame>());
                endPushed = true;
            }
            moved = true;
        }
        if (!moved) events.WaitForChange(&seen);
    }
    return {};
}

}  // namespace transcode_test_media
