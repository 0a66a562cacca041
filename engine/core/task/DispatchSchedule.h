#pragma once
// The dispatcher's bookkeeping, kept apart from its thread so that it can be driven with explicit
// times: the looper and timer tasks, their records, the timer heap, the sleep rule, what is due at
// a given time and the looper step. Internal to the task framework (namespace detail).
// Thread contract: DispatchSchedule is not thread-safe (the dispatcher guards it with its mutex);
// LooperTask and TimerTask are run by queue threads while the dispatcher reads their atomics.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/task/CoreTask.h"
#include "engine/core/task/TimerHandle.h"

namespace avbase {

class SerialTaskQueue;

namespace detail {

// One run of a looper: runs the body unless cancelled, then takes one off the pending count.
class LooperTask final : public CoreTask {
  public:
    LooperTask(const Location& location, std::function<void()> body);
    bool Run() override;

    // Posted but not yet run.
    std::atomic<int32_t>& pending() { return pending_; }
    void Cancel() { cancelled_.store(true, std::memory_order_release); }
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  private:
    std::atomic<int32_t> pending_{0};
    std::function<void()> body_;
    std::atomic<bool> cancelled_{false};
};

enum TimerState : uint8_t {
    kTimerWaiting = 0,
    kTimerRunning = 1,
    kTimerDone = 2,           // a one-shot that has fired
    kTimerCancelledLate = 3,  // a one-shot cancelled after it fired or while firing
    kTimerCancelled = 4,
};

// What the dispatcher posts for a timer: a copy of the registered task's identity that runs the
// registered task while the timer is waiting, and the handle given to the registrant.
class TimerTask final : public CoreTask, public TimerHandle {
  public:
    TimerTask(std::shared_ptr<CoreTask> task, uint64_t id, bool repeat);
    bool Run() override;
    uint64_t GetId() const override { return id_; }

    bool repeat() const { return repeat_; }
    uint8_t state() const { return state_.load(std::memory_order_acquire); }
    // The state change of a cancel: 0, or 0x800003E9 for a one-shot that fired or is firing.
    int32_t Cancel();

  private:
    TimerTask* AsTimerTask() override { return this; }

    const uint64_t id_;
    const bool repeat_;
    const std::shared_ptr<CoreTask> task_;
    std::atomic<uint8_t> state_{kTimerWaiting};
};

struct LooperRecord {
    std::shared_ptr<SerialTaskQueue> queue;
    std::shared_ptr<LooperTask> task;
    int32_t period_ms = 0;
    uint64_t id = 0;
    int64_t next_ms = 0;  // written only by the loop after registration
    bool compensate = false;
};

struct TimerRecord {
    std::shared_ptr<SerialTaskQueue> queue;
    std::shared_ptr<TimerTask> task;
    int32_t interval_ms = 0;
    bool repeat = false;
    uint64_t id = 0;
    int64_t next_ms = 0;
};

// Posts a task to a queue and answers the queue's code.
using PostFunction = std::function<int32_t(SerialTaskQueue&, const std::shared_ptr<CoreTask>&)>;

class DispatchSchedule {
  public:
    static constexpr int32_t kMaxWaitMs = 40;
    static constexpr int32_t kFlatWaitMs = 5;
    static constexpr int32_t kFlatBelowMs = 6;
    static constexpr int64_t kCompensateLimitMs = 3000;

    // Records taken out of the schedule, to be released outside the dispatcher's lock (the last
    // reference to a queue may go with them).
    struct Released {
        std::vector<std::shared_ptr<LooperRecord>> loopers;
        std::vector<std::shared_ptr<TimerRecord>> timers;
    };
    struct Due {
        std::vector<std::shared_ptr<LooperRecord>> loopers;  // registration order
        std::vector<std::shared_ptr<TimerRecord>> timers;    // once per due firing, in order
    };

    void AddLooper(std::shared_ptr<LooperRecord> record);
    // The first looper of `queue` with `id`, taken out; null when none.
    std::shared_ptr<LooperRecord> RemoveLooper(const SerialTaskQueue* queue, uint64_t id);
    void AddTimer(std::shared_ptr<TimerRecord> record);
    // The timer with `id`, taken out of the heap; null when none.
    std::shared_ptr<TimerRecord> RemoveTimer(uint64_t id);
    void RemoveQueue(const SerialTaskQueue* queue, Released& released);
    void Clear(Released& released);

    // How long the loop may sleep at `now` (0 or less: not at all): the longest sleep (below),
    // cut short to when the earliest looper or timer becomes due; 5 ms flat, loopers and timers
    // not consulted, once a looper period below 6 ms was registered.
    int32_t ComputeWait(int64_t now) const;
    // Loopers whose next time is not after now, and due timer firings (a repeating timer once per
    // elapsed interval, its next time advanced past now; a one-shot leaves the heap).
    Due CollectDue(int64_t now);
    // One looper's turn at `now` (see the dispatcher): posts its task through `post` as the rules
    // allow and advances its next time.
    static void StepLooper(LooperRecord& record, int64_t now, const PostFunction& post);

    size_t looper_count() const { return loopers_.size(); }
    size_t timer_count() const { return timers_.size(); }
    int32_t mini_wait_ms() const { return mini_wait_ms_; }

  private:
    // Heap order: a after b when a is due later, or at the same time with a greater id.
    static bool Later(const std::shared_ptr<TimerRecord>& a, const std::shared_ptr<TimerRecord>& b);

    std::vector<std::shared_ptr<LooperRecord>> loopers_;
    std::vector<std::shared_ptr<TimerRecord>> timers_;  // a min-heap by Later
    // Lowered to the smallest looper period ever registered, never raised.
    int32_t mini_wait_ms_ = kMaxWaitMs;
};

}  // namespace detail
}  // namespace avbase
