#pragma once
// SafeTimer: the display-refresh timer inside ZanfoSafeTimer. It fires at the first refresh at
// which one interval has passed since the previous firing or the last resume: the period is the
// interval rounded up to whole refreshes, a late firing is not made up and no burst follows a
// stall. Times come from its display link's clock.
//
// The display link is made on the first resume, on the default display clock, and posts its ticks
// through the poster given at creation, or to the library's main queue when none was given. The
// link holds this timer weakly; `destory` (or destruction) ends it. pause leaves the link ticking
// and ignores the ticks.
// Thread contract: not thread-safe; resume, pause, setInterval and destory run on the queue that
// gets the ticks. The delegate is held weakly and called on that queue.

#include <functional>
#include <memory>

#include "platform/view/DisplayLink.h"

namespace zanfo {

class TimerDelegate {
  public:
    virtual ~TimerDelegate() = default;
    virtual void onTimerFired() = 0;
};

class SafeTimer : public std::enable_shared_from_this<SafeTimer> {
    struct PrivateKey {
        explicit PrivateKey() = default;
    };

  public:
    static std::shared_ptr<SafeTimer> initWithInterval(double interval,
                                                       std::weak_ptr<TimerDelegate> delegate,
                                                       platform::DisplayLink::Poster poster = {});
    SafeTimer(PrivateKey, double interval, std::weak_ptr<TimerDelegate> delegate,
              platform::DisplayLink::Poster poster);
    ~SafeTimer();
    SafeTimer(const SafeTimer&) = delete;
    SafeTimer& operator=(const SafeTimer&) = delete;

    // Starts counting one interval from now; nothing when already running.
    void resume();
    void pause();
    // pause, then ends the display link for good.
    void destory();
    // One display refresh.
    void onTimerFired();

    bool isRunning() const { return isRunning_; }
    double lastRunTime() const { return lastRunTime_; }
    double interval() const { return interval_; }
    void setInterval(double interval) { interval_ = interval; }
    const std::shared_ptr<platform::DisplayLink>& timer() const { return timer_; }
    std::weak_ptr<TimerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<TimerDelegate> delegate) { delegate_ = std::move(delegate); }

  private:
    bool isRunning_ = false;
    double lastRunTime_ = 0.0;
    double interval_;
    std::shared_ptr<platform::DisplayLink> timer_;
    std::weak_ptr<TimerDelegate> delegate_;
    platform::DisplayLink::Poster poster_;
    bool destroyed_ = false;
};

}  // namespace zanfo
