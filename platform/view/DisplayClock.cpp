/*
 * Keeps a list of weakly held links and tells them of refreshes, either from a thread that follows
 * the steady clock or from calls to Step. Attach and Detach edit the list under mutex_ and then
 * report its new size through LinksChanged, which starts or wakes the real-time thread. Refresh
 * calls the links with no clock lock held, because a link may come back into the clock from that
 * call. Each kind of clock guards its own state with a second mutex, and the default clock sits in
 * a static slot with a lock of its own.
 */
#include "platform/view/DisplayClock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <utility>

#include "platform/MutexLock.h"
#include "platform/ThreadName.h"
#include "platform/view/DisplayLink.h"

namespace platform {
namespace display_clock_detail {

// Refreshes on a thread of its own, on the frame grid of the steady clock, while links are
// attached; sleeps on a condition variable while none are.
class RealtimeDisplayClock final : public DisplayClock {
  public:
    RealtimeDisplayClock() = default;
    ~RealtimeDisplayClock() override {
        std::thread thread;
        {
            // stopping_ is set under the mutex so that Run cannot miss it between testing its
            // predicate and going to sleep. The handle is moved out so that the join happens
            // without the mutex, which Run must take again before it can leave its loop.
            MutexLock lock(threadMutex_);
            stopping_ = true;
            thread = std::move(thread_);
        }
        wake_.notify_all();
        if (!thread.joinable()) return;
        // The last reference may go on the clock's own thread (a link released in a refresh).
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }

    double Now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

  protected:
    void LinksChanged(size_t count) override {
        {
            MutexLock lock(threadMutex_);
            linkCount_ = count;
            // The thread starts with the first link and is kept for later ones: at a count of 0 it
            // sleeps in Run rather than ending.
            if (count > 0 && !thread_.joinable() && !stopping_) {
                thread_ = std::thread([this] { Run(); });
            }
        }
        wake_.notify_all();
    }

  private:
    void Run() {
        SetCurrentThreadName("display-link");
        using Clock = std::chrono::steady_clock;
        const auto frame = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(kFrameDuration));
        MutexLock lock(threadMutex_);
        while (!stopping_) {
            if (linkCount_ == 0) {
                wake_.wait(lock.native(),
                           [&]() REQUIRES(threadMutex_) { return stopping_ || linkCount_ > 0; });
                continue;
            }
            const auto now = Clock::now();
            // Rounds up to the next multiple of the frame length, strictly after now. With
            // nanosecond ticks a frame is 16,666,666, so now = 40,000,000 gives 2 whole frames and
            // next = 49,999,998. Starting from now on each pass makes a slow refresh skip grid
            // points instead of running the late ones in a burst.
            const auto next = Clock::time_point((now.time_since_epoch() / frame + 1) * frame);
            // Only stopping_ ends this wait early; a notify from LinksChanged finds the predicate
            // false and the wait goes on.
            if (wake_.wait_until(lock.native(), next,
                                 [&]() REQUIRES(threadMutex_) { return stopping_; })) {
                break;
            }
            lock.unlock();
            Refresh(std::chrono::duration<double>(next.time_since_epoch()).count());
            lock.lock();
        }
    }

    Mutex threadMutex_;
    std::condition_variable wake_;
    std::thread thread_ GUARDED_BY(threadMutex_);
    size_t linkCount_ GUARDED_BY(threadMutex_) = 0;
    bool stopping_ GUARDED_BY(threadMutex_) = false;
};

class SteppedDisplayClock final : public DisplayClock {
  public:
    double Now() const override {
        MutexLock lock(stepMutex_);
        return static_cast<double>(frames_) / kFramesPerSecond;
    }

    bool Step(int frames) override {
        if (frames < 0) return false;
        for (int i = 0; i < frames; ++i) {
            double time = 0.0;
            {
                MutexLock lock(stepMutex_);
                ++frames_;
                // Dividing the whole count, rather than adding 1/60 each time, keeps rounding
                // errors from building up: 60 frames give exactly 1.0.
                time = static_cast<double>(frames_) / kFramesPerSecond;
            }
            // Called without stepMutex_ so that a link can read Now() during its refresh.
            Refresh(time);
        }
        return true;
    }

  private:
    mutable Mutex stepMutex_;
    int64_t frames_ GUARDED_BY(stepMutex_) = 0;
};

struct DefaultDisplayClock {
    Mutex mutex;
    std::shared_ptr<DisplayClock> clock GUARDED_BY(mutex);
};

DefaultDisplayClock& DefaultSlot() {
    static DefaultDisplayClock slot;
    return slot;
}

}  // namespace display_clock_detail

std::shared_ptr<DisplayClock> DisplayClock::CreateRealtime() {
    return std::make_shared<display_clock_detail::RealtimeDisplayClock>();
}

std::shared_ptr<DisplayClock> DisplayClock::CreateStepped() {
    return std::make_shared<display_clock_detail::SteppedDisplayClock>();
}

std::shared_ptr<DisplayClock> DisplayClock::Default() {
    auto& slot = display_clock_detail::DefaultSlot();
    MutexLock lock(slot.mutex);
    if (!slot.clock) slot.clock = CreateRealtime();
    return slot.clock;
}

void DisplayClock::SetDefaultForTesting(std::shared_ptr<DisplayClock> clock) {
    auto& slot = display_clock_detail::DefaultSlot();
    // Destroying a real-time clock can wait for its thread, and callers of Default() would be
    // blocked meanwhile if the slot were still locked. Locals die in reverse order, so this has to
    // be declared before the lock.
    std::shared_ptr<DisplayClock> previous;  // released after the lock
    MutexLock lock(slot.mutex);
    previous = std::exchange(slot.clock, std::move(clock));
}

DisplayClock::~DisplayClock() = default;

bool DisplayClock::Step(int frames) {
    (void)frames;
    return false;
}

void DisplayClock::Refresh(double time) {
    // Strong references keep the links alive through their calls. A link detached after this copy
    // is still called, and its own valid_ test turns the refresh away.
    std::vector<std::shared_ptr<DisplayLink>> live;
    {
        MutexLock lock(mutex_);
        live.reserve(links_.size());
        for (const auto& entry : links_) {
            if (auto link = entry.link.lock()) live.push_back(std::move(link));
        }
    }
    for (const auto& link : live) link->OnRefresh(time);
}

void DisplayClock::Attach(const std::shared_ptr<DisplayLink>& link) {
    size_t count = 0;
    {
        MutexLock lock(mutex_);
        links_.push_back({link.get(), link});
        count = links_.size();
    }
    LinksChanged(count);
}

void DisplayClock::Detach(const DisplayLink* link) {
    size_t count = 0;
    {
        MutexLock lock(mutex_);
        // Matched by address: the leaving link's weak reference has expired when it detaches from
        // its destructor. Nothing is locked here, so no link can be released under the mutex.
        std::erase_if(links_, [link](const AttachedLink& entry) {
            return entry.key == link || entry.link.expired();
        });
        count = links_.size();
    }
    LinksChanged(count);
}

}  // namespace platform
