// Serial task queue against a plain mutex-and-condition-variable queue with one worker thread:
// post-to-run latency (one task at a time, the poster waits for it) and throughput (batches of
// posts, waiting for the last). After the runs it prints the serial/plain ratios of the time per
// task (below 1: the serial queue is faster).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "engine/core/task/SerialTaskQueue.h"

namespace {

constexpr int kBatch = 1000;

// The reference: one worker draining a deque of callables under a mutex.
class PlainQueue {
  public:
    PlainQueue() : worker_([this] { Loop(); }) {}
    ~PlainQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        worker_.join();
    }
    void Post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

  private:
    void Loop() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                fn = std::move(tasks_.front());
                tasks_.pop_front();
            }
            fn();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    std::thread worker_;
};

struct SerialPoster {
    SerialPoster()
        : queue(avbase::SerialTaskQueue::Create(avbase::kQueueModeOwnThread, "bench_q")) {}
    ~SerialPoster() { queue->Stop(); }
    void Post(std::function<void()> fn) {
        queue->PostTask(avbase::CoreTask::create(AVBASE_FROM_HERE, "bench",
                                                 avbase::kTaskTypeCommand, std::move(fn)));
    }
    std::shared_ptr<avbase::SerialTaskQueue> queue;
};

struct PlainPoster {
    void Post(std::function<void()> fn) { queue.Post(std::move(fn)); }
    PlainQueue queue;
};

// Nanoseconds per task of the last run of each benchmark, for the ratio lines.
std::map<std::string, double> g_ns_per_task;

void WaitFor(const std::atomic<int64_t>& counter, int64_t target) {
    while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

template <typename Poster>
void BM_Latency(benchmark::State& state, const char* key) {
    Poster poster;
    std::atomic<int64_t> done{0};
    int64_t posted = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        poster.Post([&done] { done.fetch_add(1, std::memory_order_release); });
        WaitFor(done, ++posted);
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    g_ns_per_task[key] = ns / static_cast<double>(posted);
    state.SetItemsProcessed(posted);
}

template <typename Poster>
void BM_Throughput(benchmark::State& state, const char* key) {
    Poster poster;
    std::atomic<int64_t> done{0};
    int64_t posted = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            poster.Post([&done] { done.fetch_add(1, std::memory_order_release); });
        }
        posted += kBatch;
        WaitFor(done, posted);
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    g_ns_per_task[key] = ns / static_cast<double>(posted);
    state.SetItemsProcessed(posted);
}

void BM_LatencySerial(benchmark::State& s) {
    BM_Latency<SerialPoster>(s, "latency_serial");
}
void BM_LatencyPlain(benchmark::State& s) {
    BM_Latency<PlainPoster>(s, "latency_plain");
}
void BM_ThroughputSerial(benchmark::State& s) {
    BM_Throughput<SerialPoster>(s, "throughput_serial");
}
void BM_ThroughputPlain(benchmark::State& s) {
    BM_Throughput<PlainPoster>(s, "throughput_plain");
}

BENCHMARK(BM_LatencySerial)->UseRealTime();
BENCHMARK(BM_LatencyPlain)->UseRealTime();
BENCHMARK(BM_ThroughputSerial)->UseRealTime();
BENCHMARK(BM_ThroughputPlain)->UseRealTime();

void PrintRatio(const char* what, const char* serial, const char* plain) {
    const auto s = g_ns_per_task.find(serial);
    const auto p = g_ns_per_task.find(plain);
    if (s == g_ns_per_task.end() || p == g_ns_per_task.end() || p->second <= 0) return;
    std::printf("%s: serial %.1f ns/task, plain %.1f ns/task, ratio serial/plain %.2f\n", what,
                s->second, p->second, s->second / p->second);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatio("post-to-run latency", "latency_serial", "latency_plain");
    PrintRatio("throughput", "throughput_serial", "throughput_plain");
    return 0;
}
