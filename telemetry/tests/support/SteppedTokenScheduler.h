#pragma once
// A token-manager scheduler for tests: tasks wait in a queue until the test runs them on its own
// thread, and time moves only when the test advances it, so back-off schedules of minutes are
// walked through in steps. Tasks may be posted from any thread (HTTP answers arrive on the HTTP
// worker); RunDue and Advance run them on the caller's thread.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "telemetry/stat/StsTokenScheduler.h"

namespace zanfo_test {

class SteppedTokenScheduler final : public umb_stat::StsTokenScheduler {
  public:
    void Post(std::function<void()> body, int64_t delayMs,
              const avbase::async_task::TaskTag&) override {
        std::lock_guard lock(mutex_);
        tasks_.emplace(std::make_pair(now_ + std::max<int64_t>(delayMs, 0), order_++),
                       std::move(body));
        cv_.notify_all();
    }
    int64_t NowMs() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // Runs every task due now, including those they post; returns how many ran.
    size_t RunDue() {
        size_t ran = 0;
        for (;;) {
            std::function<void()> body;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty() || tasks_.begin()->first.first > now_) return ran;
                body = std::move(tasks_.begin()->second);
                tasks_.erase(tasks_.begin());
            }
            body();
            ++ran;
        }
    }
    // Moves the clock on by ms, running what falls due on the way in time order.
    void Advance(int64_t ms) {
        const int64_t until = NowMs() + ms;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty() || tasks_.begin()->first.first > until) {
                    now_ = until;
                    break;
                }
                now_ = std::max(now_, tasks_.begin()->first.first);
            }
            RunDue();
        }
        RunDue();
    }
    // Moves the clock to the earliest waiting task and runs what is due; false when none waits.
    bool AdvanceToNext() {
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return false;
            now_ = std::max(now_, tasks_.begin()->first.first);
        }
        RunDue();
        return true;
    }
    // Waits until a task is due now (one posted from another thread); false after the timeout,
    // which only guards against a hang.
    bool WaitForDue(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] {
            return !tasks_.empty() && tasks_.begin()->first.first <= now_;
        });
    }
    size_t pending() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int64_t now_ = 1000000;
    uint64_t order_ = 0;
    std::map<std::pair<int64_t, uint64_t>, std::function<void()>> tasks_;
};

}  // namespace zanfo_test
