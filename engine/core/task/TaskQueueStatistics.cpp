/*
 * Counts a queue's traffic and times with relaxed atomics, so two counters read together may not
 * belong to the same moment. A finished task goes through AccumulateRun into a RunTotals, and
 * Publish adds those sums to the shared counters; RecordRun does both for a single task. The texts
 * of the longest run and wait are the only state under text_mutex_. Counting and Pending call
 * Reset when a value turns negative, which clears the traffic counters but not the times.
 */
#include "engine/core/task/TaskQueueStatistics.h"

#include <algorithm>

#include "engine/core/task/CoreTask.h"
#include "platform/MutexLock.h"

namespace avbase {

int32_t TaskQueueStatistics::DataKind(int32_t data_type) {
    return (data_type == 10 || data_type == 11) ? kKindSpecialData : kKindData;
}

void TaskQueueStatistics::Add(std::atomic<int64_t>& counter, TaskQueueStatistics* self) {
    if (counter.fetch_add(1, std::memory_order_relaxed) + 1 < 0) self->Reset();
}

void TaskQueueStatistics::CountIn(int32_t kind) {
    if (kind >= 0 && kind <= kKindCommand) Add(in_[kind], this);
}

void TaskQueueStatistics::CountOut(int32_t kind) {
    if (kind >= 0 && kind <= kKindCommand) Add(out_[kind], this);
}

void TaskQueueStatistics::CountSent(int32_t kind) {
    if (kind >= 0 && kind <= kKindSpecialData) Add(sent_[kind], this);
}

// A failed exchange reloads current, so the loop tests value against what another thread has just
// stored and gives up once that is as large. An equal value returns false, which leaves the
// earlier task's text in place.
bool TaskQueueStatistics::RaiseMax(std::atomic<int64_t>& target, int64_t value) {
    int64_t current = target.load(std::memory_order_relaxed);
    while (value > current) {
        if (target.compare_exchange_weak(current, value, std::memory_order_relaxed)) return true;
    }
    return false;
}

void TaskQueueStatistics::RecordRun(int64_t run_us, int64_t end_us, const CoreTask& task) {
    RunTotals totals;
    AccumulateRun(run_us, end_us, task, totals);
    Publish(totals);
}

void TaskQueueStatistics::AccumulateRun(int64_t run_us, int64_t end_us, const CoreTask& task,
                                        RunTotals& totals) {
    ++totals.runs;
    totals.run_us += run_us;
    if (RaiseMax(longest_run_us_, run_us)) {
        platform::MutexLock lock(text_mutex_);
        longest_run_task_ = {task.name(), task.location().file_line()};
    }
    // A task posted at 1000 that ran for 300 and ended at 1500 waited 1500 - (300 + 1000) = 200
    // microseconds.
    const int64_t wait_us = end_us - (run_us + task.post_time_us());
    totals.wait_us += wait_us;
    if (RaiseMax(longest_wait_us_, wait_us)) {
        platform::MutexLock lock(text_mutex_);
        longest_wait_task_ = {task.name(), task.location().file_line()};
    }
}

void TaskQueueStatistics::Publish(RunTotals& totals) {
    if (totals.runs > 0) {
        runs_.fetch_add(totals.runs, std::memory_order_relaxed);
        total_run_us_.fetch_add(totals.run_us, std::memory_order_relaxed);
        // Each accumulated run has exactly one wait, so runs serves for both counts; direct runs
        // raise runs_ alone.
        waits_.fetch_add(totals.runs, std::memory_order_relaxed);
        total_wait_us_.fetch_add(totals.wait_us, std::memory_order_relaxed);
    }
    if (totals.commands_out > 0 &&
        out_[kKindCommand].fetch_add(totals.commands_out, std::memory_order_relaxed) +
                totals.commands_out <
            0) {
        Reset();
    }
    // Zeroed so that the caller can go on summing into the same object without adding these runs
    // twice.
    totals = RunTotals{};
}

void TaskQueueStatistics::RecordDirectRun(int64_t run_us) {
    if (run_us > kMaxDirectRunUs) return;
    runs_.fetch_add(1, std::memory_order_relaxed);
    total_run_us_.fetch_add(run_us, std::memory_order_relaxed);
    RaiseMax(longest_run_us_, run_us);
}

int64_t TaskQueueStatistics::Pending(int32_t kind) {
    if (kind < 0 || kind > kKindCommand) return 0;
    const int64_t pending =
        in_[kind].load(std::memory_order_relaxed) - out_[kind].load(std::memory_order_relaxed);
    // After a Reset with items still queued, taking one gives in 0 and out 1; the -1 clears the
    // counters again and reads as 0.
    if (pending < 0) {
        Reset();
        return 0;
    }
    return pending;
}

void TaskQueueStatistics::Reset() {
    for (auto& c : sent_) c.store(0, std::memory_order_relaxed);
    for (auto& c : in_) c.store(0, std::memory_order_relaxed);
    for (auto& c : out_) c.store(0, std::memory_order_relaxed);
}

int64_t TaskQueueStatistics::InCount(int32_t kind) const {
    return kind >= 0 && kind <= kKindCommand ? in_[kind].load(std::memory_order_relaxed) : 0;
}

int64_t TaskQueueStatistics::OutCount(int32_t kind) const {
    return kind >= 0 && kind <= kKindCommand ? out_[kind].load(std::memory_order_relaxed) : 0;
}

int64_t TaskQueueStatistics::SentCount(int32_t kind) const {
    return kind >= 0 && kind <= kKindSpecialData ? sent_[kind].load(std::memory_order_relaxed) : 0;
}

int64_t TaskQueueStatistics::LongestRunUs() const {
    // The -1 of a maximum not yet set is shown as 0.
    return std::max<int64_t>(0, longest_run_us_.load(std::memory_order_relaxed));
}

int64_t TaskQueueStatistics::LongestWaitUs() const {
    return std::max<int64_t>(0, longest_wait_us_.load(std::memory_order_relaxed));
}

TaskQueueStatistics::TaskText TaskQueueStatistics::LongestRunTask() const {
    platform::MutexLock lock(text_mutex_);
    return longest_run_task_;
}

TaskQueueStatistics::TaskText TaskQueueStatistics::LongestWaitTask() const {
    platform::MutexLock lock(text_mutex_);
    return longest_wait_task_;
}

}  // namespace avbase
