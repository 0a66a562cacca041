#pragma once
// Helpers of the task and real-time base tests: a gate that holds a queue's thread inside a task
// until opened, waits on conditions with generous time-outs (never fixed sleeps), and a capture of
// the stream log.

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/rtc/RtcLog.h"
#include "engine/core/rtc/RtcLogTesting.h"

namespace task_test {

inline constexpr auto kLongWait = std::chrono::seconds(20);

// Blocks every Wait() until Open(); Wait() gives up after kLongWait so a broken queue fails the
// test instead of hanging it.
class Gate {
public:
    Gate() : future_(promise_.get_future().share()) {}
    void Open() {
        std::call_once(once_, [this] { promise_.set_value(); });
    }
    bool Wait() const { return future_.wait_for(kLongWait) == std::future_status::ready; }
    bool IsOpen() const {
        return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

private:
    std::promise<void> promise_;
    std::shared_future<void> future_;
    std::once_flag once_;
};

// Polls `condition` (yielding) until it holds or `timeout` passes; its final value.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = kLongWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Runs `fn` on a new thread; Wait() tells whether it returned within the time-out.
class Async {
public:
    explicit Async(std::function<void()> fn)
        : future_(std::async(std::launch::async, std::move(fn))) {}
    bool Wait(std::chrono::milliseconds timeout = kLongWait) {
        return future_.wait_for(timeout) == std::future_status::ready;
    }
    bool Done() { return Wait(std::chrono::milliseconds(0)); }

private:
    std::future<void> future_;
};

// Captures stream-log lines at or above `min_severity` while alive.
class RtcLogCapture {
public:
    explicit RtcLogCapture(int32_t min_severity = avbase::kRtcLsInfo) {
        avbase::SetRtcLogForTesting(min_severity, min_severity, [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~RtcLogCapture() { avbase::ResetRtcLogForTesting(); }
    RtcLogCapture(const RtcLogCapture&) = delete;
    RtcLogCapture& operator=(const RtcLogCapture&) = delete;

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (const auto& line : Lines()) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace task_test
