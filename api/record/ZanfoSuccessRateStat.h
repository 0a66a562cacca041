#pragma once
// Counts outcomes: how many, how many succeeded, and the rate. Not thread-safe: one owner thread.

#include <cstdint>

namespace zanfo {

class ZanfoSuccessRateStat {
  public:
    void mark(bool success) {
        totalCount_ += 1;
        if (success) successCount_ += 1;
    }
    void markSuccess() { mark(true); }
    void markFail() { mark(false); }

    uint64_t totalCount() const { return totalCount_; }
    uint64_t successCount() const { return successCount_; }
    uint64_t failCount() const { return totalCount_ - successCount_; }
    // successCount / totalCount; 0 before the first mark.
    double successRate() const {
        return totalCount_ == 0
                   ? 0.0
                   : static_cast<double>(successCount_) / static_cast<double>(totalCount_);
    }

  private:
    uint64_t totalCount_ = 0;
    uint64_t successCount_ = 0;
};

}  // namespace zanfo
