#pragma once
// Helpers of the task and real-time base tests: a call on another thread with a generous time-out
// (never fixed sleeps) and a capture of the stream log. Gates that hold a queue's thread inside a
// task and waits on conditions come from testing/TestKit.h.

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/rtc/RtcLog.h"
#include "engine/core/rtc/RtcLogTesting.h"
#include "testing/TestKit.h"

namespace task_test {

inline constexpr auto kLongWait = std::chrono::seconds(20);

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
