#pragma once
// ZanfoSafeTimer: a repeating timer driven by the display refresh (60 Hz) that never holds its
// owner: the display link holds the inner timer weakly, the inner timer holds this one weakly as
// its delegate, and this one holds the inner timer and its own delegate weakly. Releasing the
// ZanfoSafeTimer ends the display link; its delegate gets no call after that.
//
// Made stopped; the first firing comes one interval after start, then one each interval rounded
// up to whole refreshes (1/25 s fires every third refresh). A start after a stop counts the next
// interval from that start; a second start changes nothing. setInterval applies from the next
// refresh. An interval of 0 or less fires on every refresh.
// Thread contract: not thread-safe. Ticks and delegate calls arrive on the library's main queue
// (or through the poster given at creation); start, stop and setInterval are called there too.

#include <cstdint>
#include <memory>

#include "api/record/SafeTimer.h"
#include "platform/view/DisplayLink.h"

namespace zanfo {

class ZanfoSafeTimer;

// Optional members: the object names at construction the ones it implements.
class ZanfoSafeTimerDelegate {
  public:
    enum Selector : uint32_t {
        kOnZanfoSafeTimerFired = 1u << 0,
    };
    explicit ZanfoSafeTimerDelegate(uint32_t implemented = kOnZanfoSafeTimerFired)
        : implemented_(implemented) {}
    virtual ~ZanfoSafeTimerDelegate() = default;

    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }
    virtual void onZanfoSafeTimerFired(ZanfoSafeTimer& timer) { (void)timer; }

  private:
    uint32_t implemented_;
};

class ZanfoSafeTimer final : public TimerDelegate,
                             public std::enable_shared_from_this<ZanfoSafeTimer> {
    struct PrivateKey {
        explicit PrivateKey() = default;
    };

  public:
    static std::shared_ptr<ZanfoSafeTimer> initWithInterval(
        double interval, std::weak_ptr<ZanfoSafeTimerDelegate> delegate,
        platform::DisplayLink::Poster poster = {});
    ZanfoSafeTimer(PrivateKey, std::weak_ptr<ZanfoSafeTimerDelegate> delegate);
    ~ZanfoSafeTimer() override;
    ZanfoSafeTimer(const ZanfoSafeTimer&) = delete;
    ZanfoSafeTimer& operator=(const ZanfoSafeTimer&) = delete;

    void start();
    void stop();
    // 0 without an inner timer.
    double interval() const;
    void setInterval(double interval);

    void onTimerFired() override;

    std::weak_ptr<ZanfoSafeTimerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<ZanfoSafeTimerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    const std::shared_ptr<SafeTimer>& timer() const { return timer_; }
    void setTimer(std::shared_ptr<SafeTimer> timer) { timer_ = std::move(timer); }

  private:
    std::weak_ptr<ZanfoSafeTimerDelegate> delegate_;
    std::shared_ptr<SafeTimer> timer_;
};

}  // namespace zanfo
