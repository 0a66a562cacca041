/*
 * Forwards the ticks of an inner SafeTimer to a weakly held delegate. start and stop map to the
 * inner timer's resume and pause, and the calls check for an inner timer first because setTimer
 * can store null.
 */
#include "api/record/ZanfoSafeTimer.h"

#include <utility>

namespace zanfo {

std::shared_ptr<ZanfoSafeTimer> ZanfoSafeTimer::initWithInterval(
    double interval, std::weak_ptr<ZanfoSafeTimerDelegate> delegate,
    platform::DisplayLink::Poster poster) {
    auto timer = std::make_shared<ZanfoSafeTimer>(PrivateKey(), std::move(delegate));
    // Done here, not in the constructor, because a weak pointer to the object is available only
    // after make_shared returns.
    timer->timer_ = SafeTimer::initWithInterval(
        interval, std::weak_ptr<TimerDelegate>(std::static_pointer_cast<TimerDelegate>(timer)),
        std::move(poster));
    return timer;
}

ZanfoSafeTimer::ZanfoSafeTimer(PrivateKey, std::weak_ptr<ZanfoSafeTimerDelegate> delegate)
    : delegate_(std::move(delegate)) {}

ZanfoSafeTimer::~ZanfoSafeTimer() {
    if (timer_) timer_->destory();
}

void ZanfoSafeTimer::start() {
    if (timer_) timer_->resume();
}

void ZanfoSafeTimer::stop() {
    if (timer_) timer_->pause();
}

double ZanfoSafeTimer::interval() const {
    return timer_ ? timer_->interval() : 0.0;
}

void ZanfoSafeTimer::setInterval(double interval) {
    if (timer_) timer_->setInterval(interval);
}

void ZanfoSafeTimer::onTimerFired() {
    // The strong reference keeps the delegate alive throughout the call, even if its owner lets go
    // meanwhile.
    const auto delegate = delegate_.lock();
    if (delegate && delegate->respondsTo(ZanfoSafeTimerDelegate::kOnZanfoSafeTimerFired)) {
        delegate->onZanfoSafeTimerFired(*this);
    }
}

}  // namespace zanfo
