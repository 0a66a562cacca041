#pragma once
// Measures a repeated operation and, every 10 s of its own measurements, writes one summary
// ("<name> du:<window ms> cnt: sum: avg: max: min:") to the stream log at severity 3, then starts a
// new window. Thread contract: one counter belongs to one thread; not thread-safe.

#include <cstdint>
#include <string>

namespace avbase {

class TimeCostCounter {
  public:
    static constexpr int64_t kWindowMs = 10000;

    void SetName(std::string name) { name_ = std::move(name); }
    const std::string& name() const { return name_; }

    // Adds one measurement from start_ms to end_ms (milliseconds of one clock).
    void Add(int64_t start_ms, int64_t end_ms);

    // The open window's figures.
    int64_t count() const { return count_; }
    int64_t sum() const { return sum_; }
    int64_t max() const { return max_; }
    int64_t min() const { return min_; }

  private:
    int64_t window_start_ = 0;
    int64_t sum_ = 0;
    int64_t max_ = 0;
    int64_t min_ = 0;
    int64_t count_ = 0;
    bool started_ = false;
    std::string name_;
};

// Adds the time between its construction and destruction to a counter (monotonic milliseconds).
class ScopedTimeCost {
  public:
    explicit ScopedTimeCost(TimeCostCounter* counter);
    ~ScopedTimeCost();
    ScopedTimeCost(const ScopedTimeCost&) = delete;
    ScopedTimeCost& operator=(const ScopedTimeCost&) = delete;

  private:
    TimeCostCounter* const counter_;
    const int64_t start_ms_;
};

}  // namespace avbase
