/*
 * Turns display refreshes into a slower periodic callback. resume creates the display link once
 * and stamps the start time; ticks then reach onTimerFired, which compares the link's clock with
 * lastRunTime_ and calls the delegate once the interval has gone by. pause only clears a flag,
 * while destory drops the link, after which resume just logs.
 */
#include "api/record/SafeTimer.h"

#include <utility>

#include "api/record/ZanfoRecordLog.h"
#include "engine/core/task/MainQueue.h"
#include "engine/core/task/TaskErrors.h"

namespace zanfo {

std::shared_ptr<SafeTimer> SafeTimer::initWithInterval(double interval,
                                                       std::weak_ptr<TimerDelegate> delegate,
                                                       platform::DisplayLink::Poster poster) {
    return std::make_shared<SafeTimer>(PrivateKey(), interval, std::move(delegate),
                                       std::move(poster));
}

SafeTimer::SafeTimer(PrivateKey, double interval, std::weak_ptr<TimerDelegate> delegate,
                     platform::DisplayLink::Poster poster)
    : interval_(interval), delegate_(std::move(delegate)), poster_(std::move(poster)) {}

SafeTimer::~SafeTimer() {
    if (timer_) timer_->Invalidate();
}

void SafeTimer::resume() {
    if (isRunning_) return;
    if (destroyed_) {
        ZANFO_RECORD_LOGW("resume of a destroyed timer ignored");
        return;
    }
    if (!timer_) {
        // The timer owns the link, so a strong capture here would form a cycle and keep the
        // destructor, which invalidates the link, from running.
        std::weak_ptr<SafeTimer> weak = weak_from_this();
        timer_ = platform::DisplayLink::Create([weak](platform::DisplayLink&) {
            if (const auto self = weak.lock()) self->onTimerFired();
        });
        platform::DisplayLink::Poster poster = poster_;
        if (!poster) {
            poster = [](std::function<void()> task) {
                return avbase::MainQueue::Async(AVBASE_FROM_HERE, std::move(task)) ==
                       avbase::kTaskOk;
            };
        }
        timer_->AddToQueue(std::move(poster));
    }
    isRunning_ = true;
    // Stamped again on each start, so time spent paused does not count toward the interval.
    lastRunTime_ = timer_->Now();
}

void SafeTimer::pause() {
    isRunning_ = false;
}

void SafeTimer::destory() {
    pause();
    destroyed_ = true;
    if (timer_) {
        timer_->Invalidate();
        timer_.reset();
    }
}

void SafeTimer::onTimerFired() {
    // A tick posted earlier may still arrive after pause or destory; it must neither fire nor
    // touch the released link.
    if (!isRunning_ || !timer_) return;
    const double now = timer_->Now();
    // A microsecond of slack, so that an interval of whole refreshes is not missed by the
    // rounding of the clock's times.
    if (now - lastRunTime_ + 1e-6 < interval_) return;
    lastRunTime_ = now;
    if (const auto delegate = delegate_.lock()) delegate->onTimerFired();
}

}  // namespace zanfo
