#pragma once
// What gives a looper its threads. An executor repeatedly calls the looper's run-once step (the
// run function: runs at most one due task and returns the wait in ms until the next one, -1 when
// none is scheduled) and sleeps accordingly until woken by a post.
//
// Kinds (chosen by the looper's kind value, see MakeTaskExecutor):
//   below 0  TaskManualExecutor          type 4, no threads; waking does nothing
//   0        TaskSyncExecutor            type 1, no threads; each wake-up runs one step on the
//                                        waking thread
//   1        TaskDynamicThreadExecutor   type 2, one thread named the looper's name
//   above 1  TaskDynamicThreadExecutor   type 3, up to `kind` threads named name + index
// start/stop/wakeup may be called from any thread. The owner (the looper) keeps the executor and
// stops it before the run function's target goes away.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace avbase::async_task {

class TaskExecutor {
  public:
    using RunFunction = std::function<int64_t()>;

    enum Type : uint32_t {
        kTypeSync = 1,
        kTypeSingleThread = 2,
        kTypeThreadPool = 3,
        kTypeManual = 4,
    };

    TaskExecutor(uint32_t type, std::string name, RunFunction run)
        : type_(type), name_(std::move(name)), run_(std::move(run)) {}
    virtual ~TaskExecutor() = default;
    TaskExecutor(const TaskExecutor&) = delete;
    TaskExecutor& operator=(const TaskExecutor&) = delete;

    // Running from false to true; false when it already was.
    virtual bool start();
    // Running from true to false; false when it was not running.
    virtual bool stop();
    // Tells the executor that work arrived; `force` asks a thread pool for a further thread.
    virtual bool wakeup(bool force) = 0;
    virtual int64_t threadCount() const = 0;
    virtual std::string threadName(uint64_t index) const;

    uint32_t type() const { return type_; }
    const std::string& name() const { return name_; }
    bool running() const { return running_.load(std::memory_order_acquire); }

  protected:
    int64_t runOnce() const { return run_ ? run_() : -1; }
    std::atomic<bool> running_{false};

  private:
    const uint32_t type_;
    const std::string name_;
    const RunFunction run_;
};

// No threads; nothing runs the loop. For loopers whose owner drives them.
class TaskManualExecutor final : public TaskExecutor {
  public:
    TaskManualExecutor(std::string name, RunFunction run)
        : TaskExecutor(kTypeManual, std::move(name), std::move(run)) {}
    bool wakeup(bool) override { return running(); }
    int64_t threadCount() const override { return -1; }
};

// Runs one step on the thread that wakes it (the posting thread).
class TaskSyncExecutor final : public TaskExecutor {
  public:
    TaskSyncExecutor(std::string name, RunFunction run)
        : TaskExecutor(kTypeSync, std::move(name), std::move(run)) {}
    bool wakeup(bool) override;
    int64_t threadCount() const override { return 0; }
};

// Makes the executor for a looper kind (see the table above).
std::shared_ptr<TaskExecutor> MakeTaskExecutor(int64_t kind, const std::string& name,
                                               uint64_t granularity_ms,
                                               TaskExecutor::RunFunction run);

}  // namespace avbase::async_task
