/*
 * Wraps the engine's shared video info: size reads go straight to it, and resize writes to it only
 * after both sides have passed TesqoNativeVideoSide.
 */
#include "api/record/TesqoNativeVideoSourceInfo.h"

#include <cmath>

#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordLog.h"

namespace zanfo {

bool TesqoNativeVideoSide(const char* what, double side, uint32_t* out) {
    // Tested before the cast, because converting an out-of-range double to uint32_t is undefined.
    // The upper bound is 16385, so 16384.9 passes and truncates to 16384, while -0.5 is refused.
    if (!std::isfinite(side) || side < 0.0 || side >= 16385.0) {
        ZANFO_RECORD_LOGE("%s: unusable side %g (0 to 16384); unchanged", what, side);
        return false;
    }
    *out = static_cast<uint32_t>(side);
    return true;
}

std::shared_ptr<TesqoNativeVideoSourceInfo> TesqoNativeVideoSourceInfo::initWithVideoInfo(
    std::shared_ptr<NativeInfo> info) {
    if (!info) {
        ZANFO_RECORD_LOGE("no engine video info to wrap");
        return nullptr;
    }
    return std::make_shared<TesqoNativeVideoSourceInfo>(Token{}, std::move(info));
}

std::shared_ptr<TesqoNativeVideoSourceInfo> TesqoNativeVideoSourceInfo::init() {
    ZANFO_RECORD_ASSERT_FAILURE("please use initWithVideoInfo:");
    return nullptr;
}

// displayMatrix_ is declared before videoInfo_, so it reads info before the move empties it;
// swapping the two members would dereference null.
TesqoNativeVideoSourceInfo::TesqoNativeVideoSourceInfo(Token, std::shared_ptr<NativeInfo> info)
    : displayMatrix_(
          TesqoNativeVideoDisplayMatrix::initWithDisplayMatrix(info->getDisplayMatrix())),
      videoInfo_(std::move(info)) {}

uint32_t TesqoNativeVideoSourceInfo::width() const {
    return videoInfo_->getWidth();
}

uint32_t TesqoNativeVideoSourceInfo::height() const {
    return videoInfo_->getHeight();
}

void TesqoNativeVideoSourceInfo::resize(ZanfoSize size) {
    uint32_t width = 0;
    uint32_t height = 0;
    // Both sides are converted before setSize, so a bad height also leaves the old width.
    if (!TesqoNativeVideoSide("resize", size.width, &width) ||
        !TesqoNativeVideoSide("resize", size.height, &height))
        return;
    videoInfo_->setSize(width, height);
}

}  // namespace zanfo
