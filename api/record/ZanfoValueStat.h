#pragma once
// Running count, total, minimum, maximum and average of marked values. Values that are not
// finite (NaN, infinities) are refused with a log line and change nothing. Not thread-safe: one
// owner thread.

#include <cstdint>

namespace zanfo {

class ZanfoValueStat {
  public:
    void mark(double value);

    uint64_t totalCount() const { return totalCount_; }
    double totalValue() const { return totalValue_; }
    double minValue() const { return minValue_; }
    double maxValue() const { return maxValue_; }
    // totalValue / totalCount; 0 before the first mark.
    double avgValue() const {
        return totalCount_ == 0 ? 0.0 : totalValue_ / static_cast<double>(totalCount_);
    }

  private:
    uint64_t totalCount_ = 0;
    double totalValue_ = 0.0;
    double minValue_ = 0.0;
    double maxValue_ = 0.0;
};

}  // namespace zanfo
