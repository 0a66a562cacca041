#pragma once
// MainQueueTimer: a timer whose ticks run on the main queue (MainQueue.h), the library's stand-in
// for a run-loop timer. The default looper (engine/core/async, "BaseATsk-DEF") keeps the time and
// posts each due tick to the main queue.
//
// Repeating: the first tick comes one interval after the call, then one every interval. At most
// one tick waits on the main queue at a time: ticks that fall due while one is still waiting
// (a busy or undrained main queue) are dropped, as a run loop skips the fires it missed.
// Once: one tick after the delay; the timer is invalid once it has run.
//
// Invalidate ends the timer for good and drops the tick function (and what it holds) on the
// calling thread or, when a tick is running, after that tick. Called on the main queue, no tick
// runs after it returns; from another thread, a tick already running on the main queue may still
// finish. Destroying the timer invalidates it.
// Thread contract: every function from any thread. The tick function runs on the main queue only
// and may invalidate its own timer.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/core/rtc/Location.h"

namespace avbase {

class MainQueueTimer {
    struct PrivateKey {
        explicit PrivateKey() = default;
    };

  public:
    struct State;

    // A timer ticking every interval_ms (at least 1). Invalid (and logged) when the default
    // looper does not run or the tick is empty.
    static std::unique_ptr<MainQueueTimer> Repeating(const Location& from, int64_t interval_ms,
                                                     std::function<void()> tick);
    // A timer ticking once after delay_ms (0 or more).
    static std::unique_ptr<MainQueueTimer> Once(const Location& from, int64_t delay_ms,
                                                std::function<void()> tick);

    MainQueueTimer(PrivateKey, std::shared_ptr<State> state);
    ~MainQueueTimer();
    MainQueueTimer(const MainQueueTimer&) = delete;
    MainQueueTimer& operator=(const MainQueueTimer&) = delete;

    void Invalidate();
    // False once invalidated, once a one-shot has ticked, or when it could not start.
    bool IsValid() const;

  private:
    static std::unique_ptr<MainQueueTimer> Make(const Location& from, int64_t interval_ms,
                                                bool repeats, std::function<void()> tick);

    const std::shared_ptr<State> state_;
};

}  // namespace avbase
