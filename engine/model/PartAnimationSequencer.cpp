/*
 * Divides the time of one template action among numbered parts and moves each part's own action
 * into its share. The constructor works out the common duration and overlap once and, in mode 2,
 * draws a permutation; applyToPart then turns an index into a slot and the slot into a start time.
 * The mode is read again on every call, while the timing and the permutation stay as constructed,
 * so the mode has to be settled before the object is made.
 */
#include "engine/model/PartAnimationSequencer.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kPartAnimationSequencerTag = "PartAnimationSequencer";
// More parts than a caption has pieces; keeps the shuffled order's memory bounded.
constexpr int32_t kMaxParts = 65536;

float ClampedOverlap(const FrameAnimationParam* parameters) {
    if (!parameters) return 0;
    const float r = parameters->partOverlayRadio;
    // NaN fails both range comparisons and would pass through as the overlap, so it needs its own
    // test.
    if (std::isnan(r) || r < 0) return 0;
    return r > 1 ? 1 : r;
}

// Truncates toward zero like the single-precision conversion it stands for, saturating at the
// 64-bit range (a template of absurd duration must not overflow).
int64_t Truncated(float value) {
    if (std::isnan(value)) return 0;
    constexpr float kLimit = 9.2233720e18f;  // just below 2^63
    if (value >= kLimit) return std::numeric_limits<int64_t>::max();
    if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
    return int64_t(value);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both operands have the same sign, so the sign of b picks the
    // limit.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t SaturatingMul(int64_t a, int64_t b) {
    int64_t product;
    if (!__builtin_mul_overflow(a, b, &product)) return product;
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                              : std::numeric_limits<int64_t>::max();
}

uint32_t ClockSeed() {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return uint32_t(uint64_t(micros));
}

}  // namespace

PartAnimationSequencer::PartAnimationSequencer(
    const std::shared_ptr<tolm::KeyframeAction>& templateAction,
    const FrameAnimationParam* parameters, int32_t n, std::optional<uint32_t> shuffleSeed)
    : parameters_(parameters), partCount_(n) {
    // At least one part keeps steps at 1 or more, so the divisor below never falls under 1.
    if (partCount_ < 1) {
        UMB_LOGW(kPartAnimationSequencerTag, "part count %d below 1, taken as 1", n);
        partCount_ = 1;
    } else if (partCount_ > kMaxParts) {
        UMB_LOGW(kPartAnimationSequencerTag, "part count %d above %d, taken as %d", n, kMaxParts,
                 kMaxParts);
        partCount_ = kMaxParts;
    }
    if (!parameters_)
        UMB_LOGW(kPartAnimationSequencerTag,
                 "no part parameters, parts play in order without overlap");
    int64_t duration = 0;
    if (templateAction) {
        baseStart_ = templateAction->getStartTime();
        duration = templateAction->getDuration();
    } else {
        UMB_LOGW(kPartAnimationSequencerTag, "template action is null");
    }
    const float r = ClampedOverlap(parameters_);
    const uint32_t m = mode();
    const int32_t steps = m == 3 ? int32_t(std::ceil(partCount_ * 0.5)) : partCount_;
    // With duration 900, five parts in order and r 0.5 the divisor is 0.5 x 4 + 1 = 3: each part
    // lasts 300, overlaps by 150, and the last starts at 600 and ends at 900. With r 1 the divisor
    // is 1 and each part gets the full duration.
    partDuration_ = Truncated(float(duration) / ((1 - r) * float(steps - 1) + 1));
    overlap_ = Truncated(float(partDuration_) * r);
    if (m == 2) {
        order_.resize(size_t(partCount_));
        for (size_t p = 0; p < order_.size(); ++p) order_[p] = uint32_t(p);
        uint64_t seed = (shuffleSeed ? *shuffleSeed : ClockSeed()) % 2147483647ull;
        // Seeds 0 and 2147483647 both end up as 1, because a multiplicative generator would stay
        // at state 0.
        if (seed == 0) seed = 1;
        std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(seed));
        // Fisher-Yates: position p swaps with itself or a later one, so order_ stays a
        // permutation; the last position has no choice left.
        for (size_t p = 0; p + 1 < order_.size(); ++p) {
            std::uniform_int_distribution<size_t> pick(0, order_.size() - 1 - p);
            const size_t j = pick(generator);
            if (j != 0) std::swap(order_[p], order_[p + j]);
        }
    }
}

uint32_t PartAnimationSequencer::mode() const {
    return parameters_ ? parameters_->partMode : 0;
}

int32_t PartAnimationSequencer::slotOf(int32_t i) const {
    switch (mode()) {
        case 0:
            return i;
        case 1:
            return partCount_ - 1 - i;
        case 2:
            return i >= 0 && size_t(i) < order_.size() ? int32_t(order_[size_t(i)]) : 0;
        case 3:
            // Five parts get slots 2, 1, 0, 1, 2; four get 1, 0, 0, 1, since truncation turns the
            // distances 1.5 and 0.5 into 1 and 0.
            return int32_t(std::fabs(float(double(partCount_ - 1) * -0.5) + float(i)));
        default:
            return -1;
    }
}

void PartAnimationSequencer::applyToPart(const std::shared_ptr<tolm::KeyframeAction>& partAction,
                                         int32_t i) const {
    if (!partAction) {
        UMB_LOGW(kPartAnimationSequencerTag, "applyToPart IGNORE. part %d action is null", i);
        return;
    }
    const int32_t slot = slotOf(i);
    int64_t step;
    if (__builtin_sub_overflow(partDuration_, overlap_, &step)) {
        step = overlap_ < 0 ? std::numeric_limits<int64_t>::max()
                            : std::numeric_limits<int64_t>::min();
    }
    // In the all-at-once modes the parts share baseStart_ but still last only partDuration_.
    const int64_t offset = slot < 0 ? 0 : SaturatingMul(slot, step);
    partAction->rescale(SaturatingAdd(baseStart_, offset), partDuration_);
}

}  // namespace zerivo::nerbo
