#pragma once
// Counters of one serial task queue, shared by the queue and the plugin layer: data items and
// command tasks in and out, data items sent, run and wait times with the name and location of the
// slowest task. Thread contract: counters are lock-free atomics updated from any thread; the texts
// of the longest run and wait are written under a mutex. A maximum and its texts are not updated
// as one unit. A queue's running thread sums its runs and commands taken in a RunTotals of its
// own and adds them together (Publish): the run, wait and command-out counters may lag behind
// the runs under way, never behind a flush or invoke that has returned. Ownership: held by
// std::shared_ptr (queue and plugin).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include "platform/Mutex.h"

namespace avbase {

class CoreTask;

class TaskQueueStatistics {
  public:
    // Kinds of counted items.
    enum Kind : int32_t {
        kKindData = 0,         // data items of any type but 10 and 11
        kKindSpecialData = 1,  // data items of type 10 or 11
        kKindCommand = 2,      // command tasks
    };
    // Runs longer than this are not recorded by RecordDirectRun.
    static constexpr int64_t kMaxDirectRunUs = 1000000;

    struct TaskText {
        std::string name;
        std::string location;  // "file:line"
    };

    // Kind 1 for data types 10 and 11, kind 0 otherwise.
    static int32_t DataKind(int32_t data_type);

    TaskQueueStatistics() = default;
    virtual ~TaskQueueStatistics() = default;
    TaskQueueStatistics(const TaskQueueStatistics&) = delete;
    TaskQueueStatistics& operator=(const TaskQueueStatistics&) = delete;

    // Add 1 to the counter of `kind` (in/out: 0..2, sent: 0..1; other kinds do nothing). A counter
    // that becomes negative (overflow) resets the counters.
    void CountIn(int32_t kind);
    void CountOut(int32_t kind);
    void CountSent(int32_t kind);

    // A queued task ran for run_us and ended at end_us (monotonic microseconds); its wait is
    // end_us - run_us - its post time.
    void RecordRun(int64_t run_us, int64_t end_us, const CoreTask& task);

    // Sums kept by the queue's running thread and added to the counters in one go (Publish), so
    // that the thread does not pay atomic updates for every task.
    struct RunTotals {
        int64_t runs = 0;
        int64_t run_us = 0;
        int64_t wait_us = 0;
        int64_t commands_out = 0;
    };
    // RecordRun into `totals`; the longest run and wait (and their texts) are updated at once.
    void AccumulateRun(int64_t run_us, int64_t end_us, const CoreTask& task, RunTotals& totals);
    // Adds `totals` to the counters (commands_out to out of kind 2) and zeroes it.
    void Publish(RunTotals& totals);
    // Something ran directly on the caller's thread for run_us; runs over 1 s are not recorded.
    void RecordDirectRun(int64_t run_us);

    // In minus out of `kind` (0 for an unknown kind); a negative difference resets the counters
    // and gives 0.
    virtual int64_t Pending(int32_t kind);
    // Sets the sent, in and out counters to 0; run and wait figures stay.
    virtual void Reset();

    int64_t InCount(int32_t kind) const;
    int64_t OutCount(int32_t kind) const;
    int64_t SentCount(int32_t kind) const;
    int64_t RunCount() const { return runs_.load(std::memory_order_relaxed); }
    int64_t TotalRunUs() const { return total_run_us_.load(std::memory_order_relaxed); }
    int64_t LongestRunUs() const;
    int64_t WaitCount() const { return waits_.load(std::memory_order_relaxed); }
    int64_t TotalWaitUs() const { return total_wait_us_.load(std::memory_order_relaxed); }
    int64_t LongestWaitUs() const;
    TaskText LongestRunTask() const;
    TaskText LongestWaitTask() const;

  private:
    static void Add(std::atomic<int64_t>& counter, TaskQueueStatistics* self);
    // Raises `target` to `value` when greater; true when it did.
    static bool RaiseMax(std::atomic<int64_t>& target, int64_t value);

    // Posting threads write the first line, the queue's thread the second and the run figures:
    // apart, they do not bounce one cache line between the two sides on every task.
    alignas(64) std::atomic<int64_t> sent_[2] = {};
    std::atomic<int64_t> in_[3] = {};
    alignas(64) std::atomic<int64_t> out_[3] = {};
    std::atomic<int64_t> runs_{0};
    std::atomic<int64_t> total_run_us_{0};
    std::atomic<int64_t> longest_run_us_{-1};  // -1: nothing recorded, so the first run sets it
    std::atomic<int64_t> waits_{0};
    std::atomic<int64_t> total_wait_us_{0};
    std::atomic<int64_t> longest_wait_us_{-1};
    mutable platform::Mutex text_mutex_;
    TaskText longest_run_task_ GUARDED_BY(text_mutex_);
    TaskText longest_wait_task_ GUARDED_BY(text_mutex_);
};

}  // namespace avbase
