#pragma once
// An OS thread, named after its queue, that sleeps until a queue is handed to it and then drains
// it. While it has nothing to do it calls the idle function, if any, which answers how long to
// sleep: below 0 until work arrives, 0 not at all (called again at once), above 0 at most that
// many ms; without an idle function it wakes at least once a second. Handing a queue ends any
// sleep early.
// Ownership: the owner calls Stop before releasing the object; if it does not, the destructor
// stops (and joins, or detaches when destroyed on the thread itself). The OS thread keeps its own
// state alive, so the object may be released on the thread it owns. Queues are held weakly: a
// queue destroyed while handed over is skipped. Thread contract: all operations from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/task/TaskBaseThread.h"
#include "platform/Mutex.h"

namespace avbase {

namespace detail {
struct FixedThreadState;
}  // namespace detail

class TaskBaseFixedThread final : public TaskBaseThread {
  public:
    // How long the thread sleeps without an idle function and without work.
    static constexpr int kIdleWakeMs = 1000;

    // Starts the OS thread at once; throws std::system_error when it cannot be started.
    explicit TaskBaseFixedThread(std::string name);
    ~TaskBaseFixedThread() override;
    TaskBaseFixedThread(const TaskBaseFixedThread&) = delete;
    TaskBaseFixedThread& operator=(const TaskBaseFixedThread&) = delete;

    void Stop() override;
    int32_t AddQueue(SerialTaskQueue* queue) override;
    int32_t RemoveQueue(SerialTaskQueue* queue) override;
    void DetachQueue(SerialTaskQueue*) override {}
    void SetStatisticsEnabled(bool enabled) override;
    int32_t GetLoadPercent() override;
    std::string GetThreadIdText() const override;
    std::string GetName() const override;
    void Run() override;

    // Replaces the idle function (empty clears it) and wakes the thread once. The function runs
    // on this thread, outside any lock.
    void SetIdleFunction(std::function<int32_t()> fn);
    // Whether the caller is this object's OS thread.
    bool IsCurrentThread() const;

  private:
    void StopAndJoin(bool from_destructor);

    std::shared_ptr<detail::FixedThreadState> state_;
    platform::Mutex join_mutex_;
    std::thread os_thread_ GUARDED_BY(join_mutex_);
    std::string thread_id_text_;  // set by the constructor, then fixed
};

}  // namespace avbase
