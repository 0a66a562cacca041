/*
 * Each buffer result bumps one of two counters, and the first count to pass its bound puts a
 * suggestion to the delegate and zeroes both. The direction last taken picks the bounds, so that
 * the opposite move needs twice the evidence.
 */
#include "api/record/ZanfoRecordDynamicFPSController.h"

#include <limits>

namespace zanfo {
namespace dynamic_fps_detail {

// Counts saturate instead of overflowing when no suggestion ever fires (benchmark near the top).
int32_t Increment(int32_t value) {
    return value == std::numeric_limits<int32_t>::max() ? value : value + 1;
}

// 2 × benchmark without overflow.
int64_t Twice(int32_t benchmark) {
    return 2 * static_cast<int64_t>(benchmark);
}

}  // namespace dynamic_fps_detail

bool ZanfoRecordDynamicFPSController::isSuggestUp() const {
    // With benchmark 30 the 61st success asks for a raise; after a taken raise the 31st does. The
    // comparison is strict, so benchmark 0 asks on the first success.
    const int64_t bound = isLastUp_ ? benchmark_ : dynamic_fps_detail::Twice(benchmark_);
    return successCount_ > bound;
}

bool ZanfoRecordDynamicFPSController::isSuggestDown() const {
    const int64_t bound = isLastUp_ ? dynamic_fps_detail::Twice(benchmark_) : benchmark_;
    return failCount_ > bound;
}

void ZanfoRecordDynamicFPSController::success() {
    successCount_ = dynamic_fps_detail::Increment(successCount_);
    if (!isSuggestUp()) return;
    const auto target = delegate();
    if (target && target->respondsTo(ZanfoRecordDynamicFPSControllerDelegate::kSuggestUpFPS) &&
        target->onZanfoRecordDynamicFPSControllerSuggestUpFPS(*this)) {
        isLastUp_ = true;
    }
    // Runs after the callback, which therefore still sees the counts that triggered it, and also
    // when the delegate is gone or declines.
    clear();
}

void ZanfoRecordDynamicFPSController::fail() {
    failCount_ = dynamic_fps_detail::Increment(failCount_);
    if (!isSuggestDown()) return;
    const auto target = delegate();
    if (target && target->respondsTo(ZanfoRecordDynamicFPSControllerDelegate::kSuggestDownFPS) &&
        target->onZanfoRecordDynamicFPSControllerSuggestDownFPS(*this)) {
        isLastUp_ = false;
    }
    clear();
}

void ZanfoRecordDynamicFPSController::clear() {
    successCount_ = 0;
    failCount_ = 0;
}

}  // namespace zanfo
