// Serial task queue against a bare queue doing the same work: one worker thread draining a deque
// of the same tasks (CoreTask::create, same name, type and body) under a mutex and a condition
// variable, one lock per task. Both sides are fed by the same posting thread.
//
// Scenarios, each timed as nanoseconds per task:
//   throughput  batches of posts, then wait for the last task of the batch to have run;
//   latency     post one task and wait for it before posting the next.
// Runs alternate serial/bare (the order flips every round) so that machine load hits both sides
// alike; the medians of the rounds, their ratio serial/bare and the median of the ratios of the
// back-to-back run pairs are printed (below 1: the serial queue is faster).
//
// Usage: zanfo_bench_serial_queue [rounds]   (default 15)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/task/CoreTask.h"
#include "engine/core/task/SerialTaskQueue.h"

namespace {

constexpr int kBatch = 1000;
constexpr int64_t kThroughputTasks = 200000;
constexpr int64_t kLatencyTasks = 20000;

using TaskPtr = std::shared_ptr<avbase::CoreTask>;

// The reference: one worker taking one task at a time from a deque under a mutex.
class BareQueue {
  public:
    BareQueue() : worker_([this] { Loop(); }) {}
    ~BareQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        worker_.join();
    }
    void Post(TaskPtr task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }

  private:
    void Loop() {
        for (;;) {
            TaskPtr task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task->Run();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<TaskPtr> tasks_;
    bool stop_ = false;
    std::thread worker_;
};

struct SerialSide {
    SerialSide() : queue(avbase::SerialTaskQueue::Create(avbase::kQueueModeOwnThread, "bench_q")) {}
    ~SerialSide() { queue->Stop(); }
    void Post(TaskPtr task) { queue->PostTask(task); }
    std::shared_ptr<avbase::SerialTaskQueue> queue;
};

struct BareSide {
    void Post(TaskPtr task) { queue.Post(std::move(task)); }
    BareQueue queue;
};

// The task both sides run: the same allocation, name, type and body.
TaskPtr MakeTask(std::atomic<int64_t>& done) {
    return avbase::CoreTask::create(AVBASE_FROM_HERE, "bench", avbase::kTaskTypeCommand,
                                    [&done] { done.fetch_add(1, std::memory_order_release); });
}

void WaitFor(const std::atomic<int64_t>& counter, int64_t target) {
    while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

using Clock = std::chrono::steady_clock;

template <typename Side>
double ThroughputNsPerTask() {
    Side side;
    std::atomic<int64_t> done{0};
    const auto start = Clock::now();
    for (int64_t posted = 0; posted < kThroughputTasks;) {
        for (int i = 0; i < kBatch; ++i) side.Post(MakeTask(done));
        posted += kBatch;
        WaitFor(done, posted);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(kThroughputTasks);
}

template <typename Side>
double LatencyNsPerTask() {
    Side side;
    std::atomic<int64_t> done{0};
    const auto start = Clock::now();
    for (int64_t posted = 0; posted < kLatencyTasks;) {
        side.Post(MakeTask(done));
        WaitFor(done, ++posted);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(kLatencyTasks);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Compare(const char* what, int rounds, double (*serial)(), double (*bare)()) {
    std::vector<double> s;
    std::vector<double> b;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            s.push_back(serial());
            b.push_back(bare());
        } else {
            b.push_back(bare());
            s.push_back(serial());
        }
    }
    std::vector<double> pair_ratios;
    for (int r = 0; r < rounds; ++r) pair_ratios.push_back(s[r] / b[r]);
    const double ms = Median(s);
    const double mb = Median(b);
    std::printf(
        "%-12s serial %8.1f ns/task  bare %8.1f ns/task  (medians of %d alternated runs)"
        "  ratio serial/bare %.2f (median of the run pairs' ratios %.2f)\n",
        what, ms, mb, rounds, ms / mb, Median(pair_ratios));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    Compare("throughput", rounds, &ThroughputNsPerTask<SerialSide>, &ThroughputNsPerTask<BareSide>);
    Compare("latency", rounds, &LatencyNsPerTask<SerialSide>, &LatencyNsPerTask<BareSide>);
    return 0;
}
