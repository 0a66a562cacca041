#pragma once
// A unit of work for a serial task queue: a name, the Location that made it, a type, the monotonic
// creation time and the time of its last post, and an optional drop function that a queue calls
// when it refuses or discards the task instead of running it.
// Ownership: tasks are always held by std::shared_ptr (creator, queue, dispatcher); a task lives
// until its last holder lets go. Thread contract: name, location, type and creation time are fixed
// at construction; the post time is atomic (a queue stamps it on each post, possibly while another
// thread reads it); set the drop function before the first post.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/rtc/Location.h"

namespace avbase {

// Task types. Only kTaskTypeData changes how a queue treats a task (data deque and data limit);
// every other type is a command to the queue.
enum CoreTaskType : int32_t {
    kTaskTypeInvoke = 0,   // a caller waits for it (SerialTaskQueue::InvokeInternal)
    kTaskTypeCommand = 1,  // a message or a service operation
    kTaskTypeData = 2,     // one frame or packet delivered along a link
    kTaskTypeLink = 3,     // linking or unlinking two plugins
    kTaskTypeLooper = 4,   // one run of a periodic task (the dispatcher)
    kTaskTypeFlush = 6,    // a flush marker (SerialTaskQueue::Flush)
};

class CoreTask {
  public:
    using DropFunction = std::function<void()>;

    virtual ~CoreTask();
    CoreTask(const CoreTask&) = delete;
    CoreTask& operator=(const CoreTask&) = delete;

    // Runs the task's work on the calling thread. The result is not read by any caller.
    virtual bool Run() = 0;

    // A FunctionTask running `body` once per Run; null when body is empty. Creation time = now,
    // post time 0, no drop function.
    static std::shared_ptr<CoreTask> create(const Location& location, std::string name,
                                            int32_t type, std::function<void()> body);

    const std::string& name() const { return name_; }
    const Location& location() const { return location_; }
    int32_t type() const { return type_; }
    bool is_data() const { return type_ == kTaskTypeData; }
    // Monotonic milliseconds at construction.
    int64_t create_time_ms() const { return create_time_ms_; }
    // Monotonic microseconds of the last post; 0 before the first.
    int64_t post_time_us() const { return post_time_us_.load(std::memory_order_relaxed); }
    void set_post_time_us(int64_t us) { post_time_us_.store(us, std::memory_order_relaxed); }

    void set_drop_function(DropFunction fn) { drop_function_ = std::move(fn); }
    const DropFunction& drop_function() const { return drop_function_; }
    // Calls the drop function when one is set.
    void RunDropFunction() const;

  protected:
    CoreTask(const Location& location, std::string name, int32_t type);
    // For tasks that copy another task's identity (the dispatcher's timer task).
    CoreTask(const Location& location, std::string name, int32_t type, int64_t create_time_ms,
             DropFunction drop_function);

  private:
    const std::string name_;
    const Location location_;
    const int64_t create_time_ms_;
    std::atomic<int64_t> post_time_us_{0};
    const int32_t type_;
    DropFunction drop_function_;
};

// The ordinary task: runs its body (never empty) once per Run.
class FunctionTask final : public CoreTask {
  public:
    FunctionTask(const Location& location, std::string name, int32_t type,
                 std::function<void()> body);
    bool Run() override;

  private:
    std::function<void()> body_;
};

}  // namespace avbase
