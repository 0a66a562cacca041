#pragma once
// DisplayLink: calls its target once per display refresh, on the queue it was added to, in place
// of the platform's display link and run loop.
//
// Create makes a link over a clock (DisplayClock::Default() unless given); AddToQueue starts its
// ticks: at every refresh of the clock the link posts one call of its target through the poster
// (the queue the caller runs on, such as the library's main queue). At most one call waits at a
// time: refreshes that come while a call is still queued are skipped, as a busy run loop skips
// them. Paused links skip every refresh.
//
// Invalidate ends the link for good: it leaves the clock, drops its target (and what the target
// holds) and no target call starts after it returns when called on the link's queue; a call
// already running on another thread may finish. Destroying the link invalidates it; a queued call
// holds the link weakly, so it does not keep the link alive.
// Thread contract: every function from any thread; the target runs on the poster's queue only and
// may invalidate its own link. Ownership: held by std::shared_ptr; the holder owns the link (the
// clock does not keep it alive).

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "platform/view/DisplayClock.h"

namespace platform {

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
    struct PrivateKey {
        explicit PrivateKey() = default;
    };

  public:
    using Target = std::function<void(DisplayLink& link)>;
    // Queues a task on the link's queue; false when the queue refused it (the task is dropped).
    using Poster = std::function<bool(std::function<void()> task)>;

    // Null for an empty target.
    static std::shared_ptr<DisplayLink> Create(Target target,
                                               std::shared_ptr<DisplayClock> clock = nullptr);

    DisplayLink(PrivateKey, Target target, std::shared_ptr<DisplayClock> clock);
    ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    // Attaches the link to its clock with the queue its calls go to. Once per link: false for a
    // second call, an empty poster or an invalidated link.
    bool AddToQueue(Poster poster);
    void Invalidate();
    bool IsValid() const;

    void SetPaused(bool paused);
    bool IsPaused() const;

    // The time of the refresh whose call is running (0 before the first call).
    double Timestamp() const;
    // One frame of the clock, in seconds.
    double Duration() const { return DisplayClock::kFrameDuration; }
    // The clock's current time.
    double Now() const { return clock_->Now(); }
    const std::shared_ptr<DisplayClock>& Clock() const { return clock_; }

  private:
    friend class DisplayClock;
    // One refresh of the clock, on the clock's thread.
    void OnRefresh(double time);
    void RunTick(double time);

    const std::shared_ptr<DisplayClock> clock_;
    mutable Mutex mutex_;
    std::shared_ptr<Target> target_ GUARDED_BY(mutex_);
    Poster poster_ GUARDED_BY(mutex_);
    bool added_ GUARDED_BY(mutex_) = false;
    bool valid_ GUARDED_BY(mutex_) = true;
    bool paused_ GUARDED_BY(mutex_) = false;
    bool tickQueued_ GUARDED_BY(mutex_) = false;
    double timestamp_ GUARDED_BY(mutex_) = 0.0;
};

}  // namespace platform
