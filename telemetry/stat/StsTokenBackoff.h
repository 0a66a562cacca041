#pragma once
// When a token manager may next ask the token service after failures: the first failure waits
// kFirstDelayMs, each further one twice as long, up to kMaxDelayMs, every delay jittered by up to
// a fifth either way (never above kMaxDelayMs) so that many clients do not retry in step. A
// success starts the schedule again.
//
// Thread contract: none; the owner serialises the calls.

#include <cstdint>
#include <random>

namespace umb_stat {

class StsTokenBackoff {
  public:
    static constexpr int64_t kFirstDelayMs = 1000;
    static constexpr int64_t kMaxDelayMs = 5 * 60 * 1000;

    explicit StsTokenBackoff(uint32_t seed = std::random_device{}());

    // A failed attempt at nowMs: returns the delay before the next attempt may start.
    int64_t OnFailure(int64_t nowMs);
    void OnSuccess();
    // How long an attempt wanted at nowMs must wait (0: it may start now).
    int64_t WaitMs(int64_t nowMs) const;
    uint32_t failures() const { return failures_; }

  private:
    std::minstd_rand random_;
    uint32_t failures_ = 0;
    int64_t next_attempt_ms_ = 0;
};

}  // namespace umb_stat
