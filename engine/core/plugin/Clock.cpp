/*
 * Passes media times on to weakly held handlers: a played time goes to the live subscribers, a
 * reference time to the single reference handler. Each time is stored in its atomic before the
 * mutex is taken, so a handler that reads the clock during its notification finds a value already
 * stored.
 */
#include "engine/core/plugin/Clock.h"

#include "engine/core/log/UmbLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kClockTag = "mdf";
}  // namespace

int32_t Clock::SubscribePlayedTimeNotify(const std::shared_ptr<ClockHandler>& handler) {
    if (!handler) {
        UMB_LOGE(kClockTag, "register clock handler is null");
        return -1;
    }
    platform::MutexLock lock(mutex_);
    subscribers_.push_back(handler);
    return 0;
}

int32_t Clock::UnSubscribePlayedTimeNotify(const std::shared_ptr<ClockHandler>& handler) {
    platform::MutexLock lock(mutex_);
    if (subscribers_.empty()) {
        if (handler) {
            UMB_LOGE(kClockTag, "unregister clock handler[%p] failed, list is empty.",
                     static_cast<void*>(handler.get()));
        }
        return 0;
    }
    // An empty handler matches no live entry, so the loop then only drops expired ones. The loop
    // ends at the first match, so a handler subscribed twice keeps its second entry.
    for (auto it = subscribers_.begin(); it != subscribers_.end();) {
        std::shared_ptr<ClockHandler> entry = it->lock();
        if (!entry) {
            it = subscribers_.erase(it);
            continue;
        }
        if (entry == handler) {
            subscribers_.erase(it);
            break;
        }
        ++it;
    }
    return 0;
}

void Clock::UpdatePlayedTime(int64_t time_us) {
    StoreAndNotifyPlayedTime(time_us);
}

// Goes through the virtual UpdatePlayedTime, so a subclass that overrides it sees increments too.
void Clock::UpdateIncrementPlayedTime(int64_t increment_us) {
    UpdatePlayedTime(played_time_us_.load() + increment_us);
}

void Clock::StoreAndNotifyPlayedTime(int64_t time_us) {
    played_time_us_.store(time_us);
    platform::MutexLock lock(mutex_);
    for (const auto& weak : subscribers_) {
        if (auto handler = weak.lock()) handler->NotifyReferenceTime(time_us);
    }
}

void Clock::NotifyReferenceTime(int64_t time_us) {
    reference_time_us_.store(time_us);
    // Declared before the lock so that it is destroyed after it: should this be the last
    // reference, the handler's destructor runs with the mutex free and may call this clock.
    std::shared_ptr<ClockHandler> handler;  // released after the mutex
    platform::MutexLock lock(mutex_);
    handler = reference_handler_.lock();
    if (handler) handler->NotifyReferenceTime(time_us);
}

void Clock::SetReferenceHandler(const std::weak_ptr<ClockHandler>& handler) {
    platform::MutexLock lock(mutex_);
    reference_handler_ = handler;
}

// The comparison lets a former owner detach late without removing its successor.
void Clock::ResetReferenceHandler(const ClockHandler* handler) {
    std::shared_ptr<ClockHandler> current;  // released after the mutex
    platform::MutexLock lock(mutex_);
    current = reference_handler_.lock();
    if (current && current.get() == handler) reference_handler_.reset();
}

bool Clock::IsReferenceHandler(const ClockHandler* handler) const {
    std::shared_ptr<ClockHandler> current;  // released after the mutex
    platform::MutexLock lock(mutex_);
    current = reference_handler_.lock();
    return current && current.get() == handler;
}

}  // namespace zerivo::nerbo
