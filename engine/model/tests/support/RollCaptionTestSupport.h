#pragma once
// Shared helpers of the roll caption tests: a random source that answers a script of draws, and a
// box in normalised device coordinates.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/model/RollCaptionRandom.h"

namespace zerivo::nerbo {

// Answers a script of draws in order (then the range's minimum) and records the ranges asked for.
class ScriptedRollCaptionRandom : public RollCaptionRandom {
  public:
    explicit ScriptedRollCaptionRandom(std::vector<int32_t> script) : script_(std::move(script)) {}
    int32_t Next(int32_t min, int32_t max) override {
        ranges.emplace_back(min, max);
        return next_ < script_.size() ? script_[next_++] : min;
    }
    bool Exhausted() const { return next_ == script_.size(); }
    std::vector<std::pair<int32_t, int32_t>> ranges;

  private:
    std::vector<int32_t> script_;
    size_t next_ = 0;
};

// A box in normalised device coordinates.
struct NdcBox {
    double left, right, bottom, top;
};

}  // namespace zerivo::nerbo
