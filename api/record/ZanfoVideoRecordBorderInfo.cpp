/*
 * Holds the colour, width and radius of a border and turns them into the engine's record for a
 * canvas. The setters compare first, store, then call notifyChange, so a delegate that reads the
 * border in its callback sees the new value.
 */
#include "api/record/ZanfoVideoRecordBorderInfo.h"

#include <cmath>

#include "api/edit/objects/ZanfoSticker.h"
#include "api/record/ZanfoColorCategory.h"
#include "api/record/ZanfoRecordLog.h"

namespace zanfo {
namespace record_border_detail {

// Shared by width and radius. A value of 4 on a canvas 800 wide gives 0.005; a zero, negative or
// non-finite canvas width gives 0 instead of an infinity or NaN.
double PerWidth(double value, ZanfoSize size, const char* what) {
    if (!std::isfinite(size.width) || !(size.width > 0.0)) {
        ZANFO_RECORD_LOGW("border %s over a canvas width of %g: 0", what, size.width);
        return 0.0;
    }
    return value / size.width;
}

}  // namespace record_border_detail

uint32_t ZanfoVideoRecordBorderInfo::argbHex() const {
    return zanfo_argbHex(color_);
}

void ZanfoVideoRecordBorderInfo::setColor(const std::optional<platform::PlatformColor>& color) {
    // No colour and fully transparent black both have argbHex 0, so replacing one with the other
    // stores nothing and notifies nobody.
    if (zanfo_argbHex(color) == argbHex()) return;
    color_ = color;
    notifyChange();
}

void ZanfoVideoRecordBorderInfo::setWidth(double width) {
    // Tested before the comparison because NaN differs from itself: it would be stored and
    // notified on every call.
    if (!std::isfinite(width)) {
        ZANFO_RECORD_LOGE("border width %g refused", width);
        return;
    }
    if (width == width_) return;
    width_ = width;
    notifyChange();
}

void ZanfoVideoRecordBorderInfo::setCornerRadius(double cornerRadius) {
    if (!std::isfinite(cornerRadius)) {
        ZANFO_RECORD_LOGE("border corner radius %g refused", cornerRadius);
        return;
    }
    if (cornerRadius == cornerRadius_) return;
    cornerRadius_ = cornerRadius;
    notifyChange();
}

bool ZanfoVideoRecordBorderInfo::isEqual(const ZanfoVideoRecordBorderInfo& other) const {
    return cornerRadius_ == other.cornerRadius_ && width_ == other.width_ &&
           argbHex() == other.argbHex();
}

void ZanfoVideoRecordBorderInfo::cloneFrom(const ZanfoVideoRecordBorderInfo& other) {
    if (&other == this) return;
    // Up to three notifications follow, and during the first ones the delegate sees a mix of new
    // and old values.
    setColor(other.color_);
    setWidth(other.width_);
    setCornerRadius(other.cornerRadius_);
}

std::shared_ptr<ZanfoVideoRecordBorderInfo> ZanfoVideoRecordBorderInfo::copyWithZone() const {
    auto border = std::make_shared<ZanfoVideoRecordBorderInfo>();
    // The fresh border has no delegate yet, so these setters notify nobody.
    border->cloneFrom(*this);
    return border;
}

double ZanfoVideoRecordBorderInfo::normalizedWidthInResolution(ZanfoSize size) const {
    return record_border_detail::PerWidth(width_, size, "width");
}

double ZanfoVideoRecordBorderInfo::normalizedCornerRadiusInResolution(ZanfoSize size) const {
    return record_border_detail::PerWidth(cornerRadius_, size, "corner radius");
}

zerivo::nerbo::media_source::PureColorBorderInfo ZanfoVideoRecordBorderInfo::native_model(
    ZanfoSize canvasSize) const {
    zerivo::nerbo::media_source::PureColorBorderInfo info;
    info.lineWidth =
        ZanfoStickerEngineFloat(normalizedWidthInResolution(canvasSize), "border width");
    info.color = argbHex();
    info.cornerRadius = ZanfoStickerEngineFloat(normalizedCornerRadiusInResolution(canvasSize),
                                                "border corner radius");
    return info;
}

void ZanfoVideoRecordBorderInfo::notifyChange() {
    // The locked pointer keeps the delegate alive until its callback returns.
    auto delegate = delegate_.lock();
    if (delegate && delegate->respondsTo(ZanfoVideoRecordBorderInfoDelegate::kDidChange))
        delegate->onZanfoVideoRecordBorderInfoDidChange(*this);
}

}  // namespace zanfo
