#pragma once
// The one process-wide thread, "task_base_dispatcher", that keeps time for every serial task
// queue. Queues register loopers (a body posted to the queue every N ms) and timers (a task posted
// after N ms, once or repeatedly); the dispatcher never runs work itself except through inline
// (mode 2) queues, whose posts run on the poster's thread. It runs while Start calls outnumber
// Stop calls (every micro core starts it while it exists); stopping drops every registration.
// Sleep: at most 40 ms, or the smallest looper period ever registered, and never past the moment
// the next looper or timer is due; 5 ms flat (loopers and timers not consulted) once that period
// is below 6 ms.
// Ownership: the instance lives for the whole process; registrations hold their queue by shared
// pointer until removed. Thread contract: every operation from any thread; registering never
// waits for the loop.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/core/rtc/Location.h"
#include "engine/core/task/DispatchSchedule.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/core/task/TimerHandle.h"
#include "platform/Mutex.h"
#include "platform/NoDestructor.h"

namespace avbase {

class TaskBaseDispatcher {
  public:
    static constexpr char kThreadName[] = "task_base_dispatcher";

    static TaskBaseDispatcher& GetInstance();

    // Counts a start; the first starts the thread. When the thread cannot be made (out of threads
    // or memory) the dispatcher stays stopped, writes an error line, and the next start retries.
    void Start();
    // Counts a stop; the last stops and joins the thread and drops every registration. A stop
    // without a matching start writes an error line and changes nothing.
    void Stop();
    bool IsRunning() const { return running_.load(std::memory_order_acquire); }

    // Registers `body` to be posted to `queue` every period_ms (>= 1). compensate: post once per
    // missed period while the queued-but-unrun work stays within 3000 ms. Empty handle on bad
    // arguments or when the dispatcher is not running.
    LooperHandle RegisterLoop(const std::shared_ptr<SerialTaskQueue>& queue, int32_t period_ms,
                              std::function<void()> body, const Location& location,
                              bool compensate);
    // 0, 0x80000066 (missing queue or handle), 0x800003E9 (not running), 0x800003EA (no such
    // looper of this queue).
    int32_t UnregisterLoop(const SerialTaskQueue* queue, const LooperHandle& handle);
    // Registers `task` to be posted to `queue` after interval_ms (>= 1), again every interval when
    // repeating. *id receives the id; *error -1 for bad arguments or 0x800003E9 when not running.
    std::shared_ptr<TimerHandle> RegisterTimer(const std::shared_ptr<SerialTaskQueue>& queue,
                                               const std::shared_ptr<CoreTask>& task,
                                               int32_t interval_ms, uint64_t* id, bool repeat,
                                               int32_t* error);
    // 0, 0x80000066 (empty handle), 0x800003E9 (a one-shot timer already fired or firing).
    int32_t UnregisterTimer(const std::shared_ptr<TimerHandle>& handle);
    // Drops every looper and timer of `queue`; 0.
    int32_t RemoveQueue(const SerialTaskQueue* queue);

    // The loop's longest sleep (ms).
    int32_t LooperMiniWaitMs();

  private:
    TaskBaseDispatcher() = default;
    friend class ::platform::NoDestructor<TaskBaseDispatcher>;

    void Loop(uint64_t generation);
    void Wake();
    bool ShouldRun(uint64_t generation) const;

    platform::Mutex mutex_;  // registrations, start count, generation and thread transitions
    uint32_t start_count_ GUARDED_BY(mutex_) = 0;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> generation_{0};
    std::thread thread_ GUARDED_BY(mutex_);
    detail::DispatchSchedule schedule_ GUARDED_BY(mutex_);

    platform::Mutex wake_mutex_;
    std::condition_variable wake_cv_;
    bool wake_ GUARDED_BY(wake_mutex_) = false;
};

}  // namespace avbase
