/*
 * Converts between the seconds used by callers and the microseconds kept in the engine's file
 * info. Both setters go through one checked conversion and leave the engine value alone when it
 * fails; the getters divide the stored count back into seconds.
 */
#include "api/record/TesqoNativeSourceFileInfo.h"

#include <cmath>

#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordLog.h"

namespace zanfo {
namespace tesqo_file_info_detail {

// Seconds to the nearest microsecond; false for a time that is not finite or out of range.
bool ToMicroseconds(double seconds, int64_t* us) {
    // For example 1.2345678 s becomes 1234567.8 and rounds to 1234568. A NaN stays NaN and a
    // product too large for a double becomes infinite, so the single test below catches both. On
    // failure the output is not written.
    const double value = std::round(seconds * 1e6);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
        return false;
    *us = static_cast<int64_t>(value);
    return true;
}

}  // namespace tesqo_file_info_detail

std::shared_ptr<TesqoNativeSourceFileInfo> TesqoNativeSourceFileInfo::initWithModel(
    std::shared_ptr<NativeModel> model) {
    if (!model) {
        ZANFO_RECORD_LOGE("no engine file info to wrap");
        return nullptr;
    }
    return std::make_shared<TesqoNativeSourceFileInfo>(Token{}, std::move(model));
}

std::shared_ptr<TesqoNativeSourceFileInfo> TesqoNativeSourceFileInfo::init() {
    ZANFO_RECORD_ASSERT_FAILURE("please use initWithModel:");
    return nullptr;
}

// Token is private, so construction goes through initWithModel, whose null check is why the
// accessors use the model without testing it.
TesqoNativeSourceFileInfo::TesqoNativeSourceFileInfo(Token, std::shared_ptr<NativeModel> model)
    : nativeModel_(std::move(model)) {}

std::string TesqoNativeSourceFileInfo::filePath() const {
    return nativeModel_->getFilePath();
}

double TesqoNativeSourceFileInfo::startTime() const {
    return static_cast<double>(nativeModel_->getStartTime()) / 1e6;
}

void TesqoNativeSourceFileInfo::setStartTime(double seconds) {
    int64_t us = 0;
    if (!tesqo_file_info_detail::ToMicroseconds(seconds, &us)) {
        ZANFO_RECORD_LOGE("unusable start time %g s; unchanged", seconds);
        return;
    }
    // Negative times within range get this far: -0.5 s is passed on as -500000.
    nativeModel_->setStartTime(us);
}

double TesqoNativeSourceFileInfo::duration() const {
    return static_cast<double>(nativeModel_->getDuration()) / 1e6;
}

void TesqoNativeSourceFileInfo::setDuration(double seconds) {
    int64_t us = 0;
    if (!tesqo_file_info_detail::ToMicroseconds(seconds, &us)) {
        ZANFO_RECORD_LOGE("unusable duration %g s; unchanged", seconds);
        return;
    }
    nativeModel_->setDuration(us);
}

}  // namespace zanfo
