#pragma once
// A FIFO of tasks in one circular buffer that keeps its storage: once it has grown to the queue's
// working size, pushing and popping allocate and free nothing, so a poster and a running thread
// never pass memory blocks between them. Storage above kKeptSlots is let go when the ring runs
// empty. Thread contract: none of its own; the owner guards it.

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "engine/core/task/CoreTask.h"

namespace avbase {

class TaskRing {
  public:
    using Task = std::shared_ptr<CoreTask>;
    // Storage kept when the ring runs empty, in tasks.
    static constexpr size_t kKeptSlots = 1024;

    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    size_t capacity() const { return slots_.size(); }

    // The oldest task; the ring must not be empty.
    Task& front() { return slots_[head_]; }
    void pop_front();
    void push_back(Task task);
    void push_front(Task task);

    // Moves every task, oldest first, to the back of `out` and leaves the ring empty.
    void MoveAllTo(std::deque<Task>& out);
    // Puts every task of `tasks`, in their order, before the ring's own and empties `tasks`.
    void PrependAll(std::deque<Task>& tasks);

  private:
    size_t Mask() const { return slots_.size() - 1; }
    // Makes room for at least one more task.
    void Grow();
    void ReleaseIfLarge();

    std::vector<Task> slots_;  // empty or a power of two in size
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace avbase
