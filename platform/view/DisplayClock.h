#pragma once
// DisplayClock: the display's refresh, 60 times a second, and the media clock it keeps (seconds).
// Display links (DisplayLink.h) attach to a clock and hear every refresh.
//
// Two kinds: a real-time clock whose own thread ("display-link") refreshes every 1/60 s of the
// steady clock while at least one link is attached, and a stepped clock for tests that refreshes
// only when Step is called, each step advancing its time by exactly one frame (time = frames /
// 60). A clock does not keep its links alive: a link leaves on Invalidate or destruction.
//
// Default() is the process-wide clock that new links use: a real-time clock made on first use,
// replaceable for tests with SetDefaultForTesting (null brings the real-time one back).
// Thread contract: every function from any thread. Refreshes reach the links on the clock's thread
// (real-time) or on the thread that steps (stepped), never while the clock holds its own lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace platform {

class DisplayLink;

class DisplayClock : public std::enable_shared_from_this<DisplayClock> {
  public:
    static constexpr int kFramesPerSecond = 60;
    static constexpr double kFrameDuration = 1.0 / kFramesPerSecond;

    static std::shared_ptr<DisplayClock> CreateRealtime();
    static std::shared_ptr<DisplayClock> CreateStepped();

    static std::shared_ptr<DisplayClock> Default();
    static void SetDefaultForTesting(std::shared_ptr<DisplayClock> clock);

    virtual ~DisplayClock();
    DisplayClock(const DisplayClock&) = delete;
    DisplayClock& operator=(const DisplayClock&) = delete;

    // Seconds on the media clock: the steady clock (real-time), frames stepped / 60 (stepped).
    virtual double Now() const = 0;
    // Stepped clocks: `frames` refreshes, each advancing the time by one frame and then telling
    // every attached link. False (nothing happens) on a real-time clock or for frames < 0.
    virtual bool Step(int frames = 1);

  protected:
    DisplayClock() = default;
    // Tells every attached link of a refresh at `time`.
    void Refresh(double time);
    virtual void LinksChanged(size_t count) { (void)count; }

  private:
    friend class DisplayLink;
    void Attach(const std::shared_ptr<DisplayLink>& link);
    void Detach(const DisplayLink* link);

    struct AttachedLink {
        const DisplayLink* key;
        std::weak_ptr<DisplayLink> link;
    };
    mutable Mutex mutex_;
    std::vector<AttachedLink> links_ GUARDED_BY(mutex_);
};

}  // namespace platform
