#include "engine/base/HttpAsyncExecutor.h"

#include <algorithm>

#include "engine/base/CurlHttpTransport.h"
#include "engine/base/HttpNetworkEvent.h"
#include "engine/base/HttpUrl.h"
#include "engine/base/PlatformUtils.h"
#include "platform/MutexLock.h"

namespace avbase::network {
namespace {

// Set on a worker thread whose executor was destroyed from that very thread (its task's callbacks
// held the last reference to the executor's client): the worker then ends without touching the
// executor again.
thread_local bool t_executor_destroyed_here = false;

int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

namespace detail {

int PickNextTask(const std::vector<QueuedTaskInfo>& queued, const std::string& last_host,
                 int64_t now_ns) {
    int best = -1;
    int64_t best_score = 0;
    for (size_t i = 0; i < queued.size(); ++i) {
        const QueuedTaskInfo& q = queued[i];
        int64_t score = 3 * ((now_ns - q.submitted_at_ns) / 60000000000LL);
        if (q.priority == kHttpPriorityHigh)
            score += 10;
        else if (q.priority == kHttpPriorityLow)
            score -= 10;
        if (!last_host.empty() && q.host == last_host) score += 6;
        if (best < 0 || score > best_score) {
            best = static_cast<int>(i);
            best_score = score;
        }
    }
    return best;
}

}  // namespace detail

HttpAsyncExecutor::HttpAsyncExecutor() : HttpAsyncExecutor(Options{}) {}

HttpAsyncExecutor::HttpAsyncExecutor(Options options) : options_(options) {}

HttpAsyncExecutor::~HttpAsyncExecutor() {
    std::deque<std::shared_ptr<HttpTask>> never_started;
    std::map<uint64_t, std::thread> threads;
    {
        platform::MutexLock lock(mutex_);
        stopped_ = true;
        never_started.swap(queue_);
        threads.swap(threads_);
    }
    {
        platform::MutexLock lock(running_mutex_);
        for (auto& [key, task] : running_) task->Cancel();
        running_.clear();
    }
    wake_.notify_all();
    // Queued tasks end cancelled, so that nobody waits for them forever.
    for (auto& task : never_started) task->Cancel();
    for (auto& [number, t] : threads) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
            t_executor_destroyed_here = true;
        } else if (t.joinable())
            t.join();
    }
}

void HttpAsyncExecutor::SetMaxThreads(uint64_t count) {
    if (count == 0) return;
    {
        platform::MutexLock lock(mutex_);
        max_workers_ = count;
        if (active_.size() > count) active_.resize(count);
    }
    wake_.notify_all();
}

size_t HttpAsyncExecutor::ActiveWorkerCount() const {
    platform::MutexLock lock(mutex_);
    return active_.size();
}

size_t HttpAsyncExecutor::ReliefWorkerCount() const {
    platform::MutexLock lock(mutex_);
    return relief_;
}

void HttpAsyncExecutor::StartWorkerLocked(bool relief) {
    const uint64_t number = ++worker_counter_;
    if (relief)
        ++relief_;
    else
        active_.push_back(number);
    ReapExitedLocked();
    threads_.emplace(number, std::thread([this, number, relief] { WorkerLoop(number, relief); }));
}

void HttpAsyncExecutor::StartReliefIfStalled() {
    platform::MutexLock lock(mutex_);
    if (stopped_ || queue_.empty() || relief_ >= options_.max_relief_workers) return;
    const int64_t stalled_before =
        SteadyNanos() -
        std::chrono::duration_cast<std::chrono::nanoseconds>(options_.stall_time).count();
    size_t stalled = 0;
    {
        platform::MutexLock running_lock(running_mutex_);
        for (const auto& [key, task] : running_) {
            if (task->started_at_ns() <= stalled_before) ++stalled;
        }
    }
    // A worker that is idle or on a young request will take the queue soon enough.
    if (stalled < active_.size() + relief_) return;
    StartWorkerLocked(true);
    wake_.notify_all();
}

bool HttpAsyncExecutor::IsActiveLocked(uint64_t number) const {
    return std::find(active_.begin(), active_.end(), number) != active_.end();
}

void HttpAsyncExecutor::ReapExitedLocked() {
    for (uint64_t number : exited_) {
        auto it = threads_.find(number);
        if (it == threads_.end()) continue;
        if (it->second.joinable()) it->second.join();
        threads_.erase(it);
    }
    exited_.clear();
}

std::shared_ptr<HttpTask> HttpAsyncExecutor::Submit(std::shared_ptr<const HttpRequest> request) {
    if (!request) return nullptr;
    std::shared_ptr<HttpTask> task;
    {
        platform::MutexLock lock(mutex_);
        if (stopped_) return nullptr;
        const size_t active = active_.size();
        const size_t queued = queue_.size();
        if (active < max_workers_.load() && active <= queued) StartWorkerLocked(false);
        task = std::make_shared<HttpTask>(++task_counter_, std::move(request));
        task->SetSubmitted(SteadyNanos(), static_cast<int64_t>(queued));
        queue_.push_back(task);
    }
    wake_.notify_one();
    return task;
}

std::shared_ptr<HttpTask> HttpAsyncExecutor::PickLocked(const std::string& last_host) {
    if (queue_.empty()) return nullptr;
    std::vector<detail::QueuedTaskInfo> infos;
    infos.reserve(queue_.size());
    for (const auto& t : queue_) {
        infos.push_back(
            {t->submitted_at_ns(), t->GetRequest()->priority, HostOfUrl(t->GetRequest()->url)});
    }
    const int index = detail::PickNextTask(infos, last_host, SteadyNanos());
    auto task = queue_[static_cast<size_t>(index)];
    queue_.erase(queue_.begin() + index);
    task->SetStarted(SteadyNanos());
    platform::MutexLock lock(running_mutex_);
    running_[task.get()] = task;
    return task;
}

void HttpAsyncExecutor::WorkerLoop(uint64_t number, bool relief) {
    util::SetThreadName(("BaseNet-Asyn-" + std::to_string(number)).c_str());
    auto next_check = std::chrono::steady_clock::time_point::min();
    CurlHttpTransport transport;
    // Runs only inside Send, which the executor's destruction waits for; looks at most every
    // 100 ms, however often a fast transfer reports progress.
    transport.SetProgressHook([this, &next_check] {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_check) return;
        next_check = now + std::chrono::milliseconds(100);
        StartReliefIfStalled();
    });
    std::string last_host;
    platform::MutexLock lock(mutex_);
    while (!stopped_ && (relief || IsActiveLocked(number))) {
        auto task = PickLocked(last_host);
        if (!task && relief) break;
        if (!task) {
            const auto deadline = std::chrono::steady_clock::now() + options_.idle_timeout;
            const bool woken = wake_.wait_until(lock.native(), deadline, [&]() REQUIRES(mutex_) {
                return stopped_ || !queue_.empty() || !IsActiveLocked(number);
            });
            // The decision is taken under the lock that Submit holds while it queues, so a worker
            // never retires with a task waiting for it.
            if (!woken && queue_.empty()) {
                active_.erase(std::find(active_.begin(), active_.end(), number));
            }
            continue;
        }
        lock.unlock();
        // The callbacks run inside, and letting go of the task may release the last reference to
        // this executor's client: past either point the executor may be gone.
        auto response = RunTask(*task, transport, true);
        if (t_executor_destroyed_here) return;
        last_host = HostOfUrl(task->GetRequest()->url);
        {
            platform::MutexLock running_lock(running_mutex_);
            running_.erase(task.get());
        }
        ReportNetworkEvent(*task->GetRequest(), *response);
        task.reset();
        if (t_executor_destroyed_here) return;
        lock.lock();
    }
    if (relief) --relief_;
    exited_.push_back(number);
}

}  // namespace avbase::network
