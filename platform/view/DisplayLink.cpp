/*
 * Turns clock refreshes into calls of a target on the caller's queue. AddToQueue attaches the link
 * to its clock; OnRefresh then posts a task from the refreshing thread, and that task enters
 * RunTick, which calls the target. Both steps test valid_ and paused_, since either may change
 * while a task waits. mutex_ guards the state but is released before the clock, the poster or the
 * target is called, as these may come back into the link.
 */
#include "platform/view/DisplayLink.h"

#include <utility>

#include "platform/MutexLock.h"
#include "platform/SystemLog.h"

namespace platform {

std::shared_ptr<DisplayLink> DisplayLink::Create(Target target,
                                                 std::shared_ptr<DisplayClock> clock) {
    if (!target) {
        PLATFORM_LOG(kWarning, "display-link", "DisplayLink refused: no target");
        return nullptr;
    }
    if (!clock) clock = DisplayClock::Default();
    return std::make_shared<DisplayLink>(PrivateKey(), std::move(target), std::move(clock));
}

// The target sits behind a shared_ptr so that RunTick can hold it through a call while Invalidate
// drops the link's own reference.
DisplayLink::DisplayLink(PrivateKey, Target target, std::shared_ptr<DisplayClock> clock)
    : clock_(std::move(clock)), target_(std::make_shared<Target>(std::move(target))) {}

DisplayLink::~DisplayLink() {
    bool attached = false;
    {
        MutexLock lock(mutex_);
        attached = added_ && valid_;
    }
    if (attached) clock_->Detach(this);
}

bool DisplayLink::AddToQueue(Poster poster) {
    {
        MutexLock lock(mutex_);
        if (!poster || added_ || !valid_) {
            PLATFORM_LOG(kWarning, "display-link", "DisplayLink AddToQueue refused (%s)",
                         !poster ? "no poster" : (!valid_ ? "invalidated" : "already added"));
            return false;
        }
        added_ = true;
        poster_ = std::move(poster);
    }
    clock_->Attach(shared_from_this());
    return true;
}

void DisplayLink::Invalidate() {
    std::shared_ptr<Target> target;
    Poster poster;
    bool attached = false;
    {
        MutexLock lock(mutex_);
        if (!valid_) return;
        valid_ = false;
        attached = added_;
        target = std::move(target_);
        poster = std::move(poster_);
    }
    if (attached) clock_->Detach(this);
    // `target` and `poster` are released here, outside the lock.
}

bool DisplayLink::IsValid() const {
    MutexLock lock(mutex_);
    return valid_;
}

void DisplayLink::SetPaused(bool paused) {
    MutexLock lock(mutex_);
    paused_ = paused;
}

bool DisplayLink::IsPaused() const {
    MutexLock lock(mutex_);
    return paused_;
}

double DisplayLink::Timestamp() const {
    MutexLock lock(mutex_);
    return timestamp_;
}

void DisplayLink::OnRefresh(double time) {
    Poster poster;
    {
        MutexLock lock(mutex_);
        if (!valid_ || paused_ || tickQueued_) return;
        // Set before posting, because the poster may run the task at once or on another thread;
        // setting it afterwards could overwrite RunTick's reset and stop all later ticks.
        tickQueued_ = true;
        poster = poster_;
    }
    std::weak_ptr<DisplayLink> weak = weak_from_this();
    const bool queued = poster([weak, time] {
        if (const auto link = weak.lock()) link->RunTick(time);
    });
    if (!queued) {
        MutexLock lock(mutex_);
        tickQueued_ = false;
    }
}

void DisplayLink::RunTick(double time) {
    std::shared_ptr<Target> target;
    {
        MutexLock lock(mutex_);
        // Cleared before the early return, or a tick dropped while paused would block the ones
        // after resuming. The next refresh can also queue a call while the target is still
        // running.
        tickQueued_ = false;
        if (!valid_ || paused_) return;
        timestamp_ = time;
        target = target_;
    }
    if (target) (*target)(*this);
}

}  // namespace platform
