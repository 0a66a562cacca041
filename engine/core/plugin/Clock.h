#pragma once
// A media clock: one driver reports the time it has played (UpdatePlayedTime) and every
// subscribed handler (clocks, plugins) is told that time at once; a time told to the clock
// (NotifyReferenceTime) becomes its reference time and is passed to its reference handler, which
// is the plugin that owns the clock. Clocks chain by subscribing one clock to another.
//
// Thread contract: any thread may call any operation. Played and reference times are atomics.
// Subscribers and the reference handler are held weakly and told while the clock's (non-recursive)
// mutex is held, on the caller's thread: a handler must not subscribe to, unsubscribe from or
// update the same clock from inside a notification. A chain nests mutexes driver first.
// Ownership: always held by shared pointer.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/plugin/ClockHandler.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class Clock : public ClockHandler {
  public:
    Clock() = default;
    ~Clock() override = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // Appends a weak reference to the handler (the same handler may be subscribed twice and is
    // then told twice). 0, or -1 with an error line for an empty handler.
    int32_t SubscribePlayedTimeNotify(const std::shared_ptr<ClockHandler>& handler);
    // Removes the first entry naming the handler, and every expired entry met before it. 0.
    int32_t UnSubscribePlayedTimeNotify(const std::shared_ptr<ClockHandler>& handler);

    // Stores the played time and tells every live subscriber in subscription order.
    virtual void UpdatePlayedTime(int64_t time_us);
    // UpdatePlayedTime(played time + increment).
    virtual void UpdateIncrementPlayedTime(int64_t increment_us);
    // Stores the reference time and tells the reference handler, if it still exists.
    void NotifyReferenceTime(int64_t time_us) override;

    // The reference time last told.
    int64_t GetReferencePlayedtime() const { return reference_time_us_.load(); }
    int64_t GetPlayedTime() const { return played_time_us_.load(); }

    // The handler told every reference time (held weakly; replaces the previous one).
    void SetReferenceHandler(const std::weak_ptr<ClockHandler>& handler);
    // Clears the reference handler when it is `handler`; leaves another handler in place.
    void ResetReferenceHandler(const ClockHandler* handler);
    // Whether the reference handler is `handler` (and still exists).
    bool IsReferenceHandler(const ClockHandler* handler) const;

  protected:
    // Stores the played time and tells the subscribers; for subclasses that compute the time.
    void StoreAndNotifyPlayedTime(int64_t time_us);

  private:
    std::atomic<int64_t> played_time_us_{0};
    std::atomic<int64_t> reference_time_us_{0};
    mutable platform::Mutex mutex_;
    std::vector<std::weak_ptr<ClockHandler>> subscribers_ GUARDED_BY(mutex_);
    std::weak_ptr<ClockHandler> reference_handler_ GUARDED_BY(mutex_);
};

}  // namespace zerivo::nerbo
