/*
 * Turns a given time into a sleep length, a list of due work and posts to queues. ComputeWait
 * reads the next times to say how long the loop may sleep, CollectDue picks what has come due, and
 * StepLooper posts a looper's task and advances its next time. StepLooper raises a looper's
 * pending count before a post, and LooperTask::Run lowers it on the queue thread, which is how a
 * slow looper is noticed. A timer's state word settles races between TimerTask::Run and Cancel.
 */
#include "engine/core/task/DispatchSchedule.h"

#include <algorithm>
#include <climits>

#include "engine/core/task/SerialTaskQueue.h"
#include "engine/core/task/TaskErrors.h"

namespace avbase::detail {

LooperTask::LooperTask(const Location& location, std::function<void()> body)
    : CoreTask(location, "loop", kTaskTypeLooper), body_(std::move(body)) {}

bool LooperTask::Run() {
    if (cancelled()) return true;
    body_();
    // Lowered only after the body, so a looper still running its body counts as pending and
    // StepLooper does not post a non-compensating one again. The compare-exchange, unlike a plain
    // subtraction, keeps the count from going below zero; a failed try reloads pending.
    int32_t pending = pending_.load(std::memory_order_acquire);
    while (pending > 0 &&
           !pending_.compare_exchange_weak(pending, pending - 1, std::memory_order_acq_rel)) {
    }
    return true;
}

// The base class is initialised first, so it reads task's fields before task_ takes the pointer by
// move.
TimerTask::TimerTask(std::shared_ptr<CoreTask> task, uint64_t id, bool repeat)
    : CoreTask(task->location(), task->name(), task->type(), task->create_time_ms(),
               task->drop_function()),
      id_(id),
      repeat_(repeat),
      task_(std::move(task)) {}

bool TimerTask::Run() {
    uint8_t expected = kTimerWaiting;
    // Only a waiting timer runs. A cancelled one, a one-shot that has fired, or a repeating one
    // whose previous run is still going returns false without touching the registered task.
    if (!state_.compare_exchange_strong(expected, kTimerRunning)) return false;
    const bool result = task_->Run();
    expected = kTimerRunning;
    // Left alone when a cancel changed it meanwhile.
    state_.compare_exchange_strong(expected, repeat_ ? kTimerWaiting : kTimerDone);
    return result;
}

int32_t TimerTask::Cancel() {
    uint8_t expected = kTimerWaiting;
    // On failure the exchange writes the state it found into expected, which the checks below rely
    // on.
    if (state_.compare_exchange_strong(expected, kTimerCancelled)) return kTaskOk;
    if (repeat_) {
        // Later firings are cancelled; a run under way finishes.
        state_.store(kTimerCancelled);
        return kTaskOk;
    }
    if (expected == kTimerCancelled) return kTaskOk;
    state_.store(kTimerCancelledLate);
    return kTaskErrorNotReady;
}

bool DispatchSchedule::Later(const std::shared_ptr<TimerRecord>& a,
                             const std::shared_ptr<TimerRecord>& b) {
    // The standard heap functions keep the greatest element in front, so ordering by "later" puts
    // the earliest timer there; equal times go by lower id.
    return a->next_ms > b->next_ms || (a->next_ms == b->next_ms && a->id > b->id);
}

void DispatchSchedule::AddLooper(std::shared_ptr<LooperRecord> record) {
    mini_wait_ms_ = std::min(mini_wait_ms_, record->period_ms);
    loopers_.push_back(std::move(record));
}

std::shared_ptr<LooperRecord> DispatchSchedule::RemoveLooper(const SerialTaskQueue* queue,
                                                             uint64_t id) {
    const auto it = std::find_if(loopers_.begin(), loopers_.end(), [&](const auto& r) {
        return r->queue.get() == queue && r->id == id;
    });
    if (it == loopers_.end()) return nullptr;
    auto record = std::move(*it);
    loopers_.erase(it);
    return record;
}

void DispatchSchedule::AddTimer(std::shared_ptr<TimerRecord> record) {
    timers_.push_back(std::move(record));
    std::push_heap(timers_.begin(), timers_.end(), Later);
}

std::shared_ptr<TimerRecord> DispatchSchedule::RemoveTimer(uint64_t id) {
    const auto it =
        std::find_if(timers_.begin(), timers_.end(), [&](const auto& r) { return r->id == id; });
    if (it == timers_.end()) return nullptr;
    auto record = std::move(*it);
    timers_.erase(it);
    // Erasing from the middle breaks the heap order, so it is rebuilt before front() is used
    // again.
    std::make_heap(timers_.begin(), timers_.end(), Later);
    return record;
}

void DispatchSchedule::RemoveQueue(const SerialTaskQueue* queue, Released& released) {
    std::erase_if(loopers_, [&](auto& r) {
        if (r->queue.get() != queue) return false;
        // Moved out before the slot is erased, so the record lives on in released until the caller
        // lets it go.
        released.loopers.push_back(std::move(r));
        return true;
    });
    std::erase_if(timers_, [&](auto& r) {
        if (r->queue.get() != queue) return false;
        released.timers.push_back(std::move(r));
        return true;
    });
    std::make_heap(timers_.begin(), timers_.end(), Later);
}

void DispatchSchedule::Clear(Released& released) {
    for (auto& r : loopers_) released.loopers.push_back(std::move(r));
    for (auto& r : timers_) released.timers.push_back(std::move(r));
    loopers_.clear();
    timers_.clear();
}

int32_t DispatchSchedule::ComputeWait(int64_t now) const {
    if (mini_wait_ms_ < kFlatBelowMs) return kFlatWaitMs;
    int64_t wait = mini_wait_ms_;
    // Wake when the earliest looper becomes due (one ms after its next time, as a looper due
    // exactly now waits for a later pass) rather than a whole period after the last pass: the
    // wake-up latency of each pass then does not add up into lost periods.
    for (const auto& looper : loopers_) wait = std::min(wait, looper->next_ms + 1 - now);
    // With now 100, a looper next at 110 allows 11 ms and a timer next at 105 cuts that to 5.
    if (!timers_.empty()) wait = std::min(wait, timers_.front()->next_ms - now);
    // An overdue entry makes wait negative, so only the lower bound needs clamping; the upper one
    // is held by mini_wait_ms_.
    return static_cast<int32_t>(std::max<int64_t>(wait, INT32_MIN));
}

DispatchSchedule::Due DispatchSchedule::CollectDue(int64_t now) {
    Due due;
    for (const auto& looper : loopers_) {
        // Loopers stay registered and keep their next time here; StepLooper advances it.
        if (looper->next_ms <= now) due.loopers.push_back(looper);
    }
    std::vector<std::shared_ptr<TimerRecord>> again;
    while (!timers_.empty() && timers_.front()->next_ms <= now) {
        std::pop_heap(timers_.begin(), timers_.end(), Later);
        std::shared_ptr<TimerRecord> timer = std::move(timers_.back());
        timers_.pop_back();
        if (!timer->repeat) {
            due.timers.push_back(std::move(timer));
            continue;
        }
        // Once for every interval that has passed.
        do {
            // Changed only while the timer is out of the heap, as an edit in place would break its
            // order. Next 100, interval 10 and now 125 give three firings and a next time of 130.
            // The interval must be above zero for the loop to end.
            timer->next_ms += timer->interval_ms;
            due.timers.push_back(timer);
        } while (timer->next_ms <= now);
        again.push_back(std::move(timer));
    }
    for (auto& timer : again) AddTimer(std::move(timer));
    return due;
}

void DispatchSchedule::StepLooper(LooperRecord& record, int64_t now, const PostFunction& post) {
    // A looper due exactly now waits for a later pass.
    if (record.next_ms >= now) return;
    std::atomic<int32_t>& pending = record.task->pending();
    const int64_t period = record.period_ms;
    if (!record.compensate) {
        if (pending.load(std::memory_order_acquire) >= 1) {
            // The last run posted has not happened yet: skip, and look again a period from now.
            record.next_ms = now + period;
            return;
        }
        // Counted before the post, because the queue thread may run the task before post returns;
        // its decrement would then find zero and the later increment would stay behind. A refused
        // post takes the count back.
        pending.fetch_add(1, std::memory_order_acq_rel);
        if (post(*record.queue, record.task) != kTaskOk) {
            pending.fetch_sub(1, std::memory_order_acq_rel);
        }
        // Keep the phase: whole periods until the next time is not before now.
        const int64_t behind = now - record.next_ms;
        // Rounds up to whole periods: next 100, period 20 and now 145 give 45 behind, three
        // periods, next 160. The missed periods share the one post above.
        record.next_ms += (behind + period - 1) / period * period;
        return;
    }
    // A compensating looper posts once per missed period: next 100, period 20 and now 145 give
    // three posts and next 160. Once the backlog exceeds the limit (151 pending at 20 ms is 3020),
    // the remaining periods are dropped and the phase restarts from now.
    while (record.next_ms < now) {
        if (static_cast<int64_t>(pending.load(std::memory_order_acquire)) * period >
            kCompensateLimitMs) {
            record.next_ms = now + period;
            return;
        }
        pending.fetch_add(1, std::memory_order_acq_rel);
        if (post(*record.queue, record.task) != kTaskOk) {
            pending.fetch_sub(1, std::memory_order_acq_rel);
        }
        record.next_ms += period;
    }
}

}  // namespace avbase::detail
