/*
 * Holds a border's pixel sizes with their relative twins and keeps them in step through the
 * display width. A pixel setter divides its value into the relative one; a relative setter stores
 * its value and then goes through the pixel setter, so clamping and the change notice sit in one
 * place. setDisplaySize decides which side leads when the display becomes known or changes.
 */
#include "api/edit/objects/ZanfoPureColorBorderInfo.h"

#include <cmath>

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kBorderTag = "ZanfoPureColorBorderInfo";

uint32_t BorderColorByte(double component) {
    const double scaled = component * 255.0;
    if (!(scaled > 0.0)) return 0;  // NaN too
    // The top is clamped before the cast, because converting a double beyond the range of uint32_t
    // is undefined. The fraction is cut, not rounded: 0.5 gives 127.5 and so 127.
    return scaled >= 255.0 ? 255u : static_cast<uint32_t>(scaled);
}

uint32_t BorderColorARGB(const std::optional<platform::PlatformColor>& color) {
    if (!color) return 0;
    const std::vector<double>& c = color->components();
    // These defaults stand when the count is neither four nor two. Components {1.0, 0.5} give
    // white 255 and alpha 127, hence 0x7FFFFFFF.
    uint32_t red = 255, green = 255, blue = 255, alpha = 255;
    if (c.size() == 4) {
        red = BorderColorByte(c[0]);
        green = BorderColorByte(c[1]);
        blue = BorderColorByte(c[2]);
        alpha = BorderColorByte(c[3]);
    } else if (c.size() == 2) {
        red = green = blue = BorderColorByte(c[0]);
        alpha = BorderColorByte(c[1]);
    }
    return alpha << 24 | red << 16 | green << 8 | blue;
}

bool BorderFinite(const char* what, double value) {
    if (std::isfinite(value)) return true;
    UMB_LOGW(kBorderTag, "%s refused: not a finite value (%g)", what, value);
    return false;
}

}  // namespace

const std::vector<std::string>& ZanfoPureColorBorderInfo::AllPropertyList() {
    static const std::vector<std::string> kList{"color", "width", "cornerRadius"};
    return kList;
}

void ZanfoPureColorBorderInfo::setColor(const std::optional<platform::PlatformColor>& color) {
    const uint32_t value = BorderColorARGB(color);
    // Colours that fall on the same four bytes count as equal, so the held colour stays and no
    // notice goes out.
    if (value == colorARGBHex_) return;
    colorARGBHex_ = value;
    color_ = color;
    didChangeValueForKey("color");
}

void ZanfoPureColorBorderInfo::setWidth(double width) {
    if (!BorderFinite("width", width)) return;
    // Clamped before the comparison, so a negative value on a border of width 0 is no change.
    if (width < 0.0) width = 0.0;
    if (width == width_) return;
    width_ = width;
    if (hasDisplaySize()) normalizedWidth_ = width / displaySizeFactor();
    didChangeValueForKey("width");
}

void ZanfoPureColorBorderInfo::setCornerRadius(double cornerRadius) {
    if (!BorderFinite("cornerRadius", cornerRadius)) return;
    if (cornerRadius < 0.0) cornerRadius = 0.0;
    if (cornerRadius == cornerRadius_) return;
    cornerRadius_ = cornerRadius;
    if (hasDisplaySize()) normalizedCornerRadius_ = cornerRadius / displaySizeFactor();
    didChangeValueForKey("cornerRadius");
}

void ZanfoPureColorBorderInfo::setNormalizedWidth(double normalizedWidth) {
    if (!BorderFinite("normalizedWidth", normalizedWidth) || normalizedWidth == normalizedWidth_)
        return;
    normalizedWidth_ = normalizedWidth;
    // setWidth divides back into the relative value: 0.05 on a display 400 wide gives 20 pixels,
    // and 20 / 400 is 0.05 again.
    if (hasDisplaySize()) setWidth(displaySizeFactor() * normalizedWidth);
}

void ZanfoPureColorBorderInfo::setNormalizedCornerRadius(double normalizedCornerRadius) {
    if (!BorderFinite("normalizedCornerRadius", normalizedCornerRadius) ||
        normalizedCornerRadius == normalizedCornerRadius_)
        return;
    normalizedCornerRadius_ = normalizedCornerRadius;
    if (hasDisplaySize()) setCornerRadius(displaySizeFactor() * normalizedCornerRadius);
}

void ZanfoPureColorBorderInfo::setDisplaySize(ZanfoSize displaySize) {
    // A NaN side fails the comparisons too.
    if (!(displaySize.width > 0.0 && displaySize.height > 0.0) ||
        !std::isfinite(displaySize.width) || !std::isfinite(displaySize.height) ||
        displaySize == displaySize_)
        return;
    const bool hadDisplaySize = hasDisplaySize();
    displaySize_ = displaySize;
    const double factor = displaySizeFactor();
    if (hadDisplaySize) {
        // The relative value leads: 0.05 was 20 pixels on a width of 400 and becomes 40 on a width
        // of 800. displaySize_ must already hold the new size, since the setters divide by it.
        setWidth(normalizedWidth_ * factor);
        setCornerRadius(normalizedCornerRadius_ * factor);
        return;
    }
    if (width_ > 0.0)
        normalizedWidth_ = width_ / factor;
    else
        setWidth(normalizedWidth_ * factor);
    if (cornerRadius_ > 0.0)
        normalizedCornerRadius_ = cornerRadius_ / factor;
    else
        setCornerRadius(normalizedCornerRadius_ * factor);
}

bool ZanfoPureColorBorderInfo::isEqual(const ZanfoPureColorBorderInfo& other) const {
    return colorARGBHex_ == other.colorARGBHex_ && width_ == other.width_ &&
           cornerRadius_ == other.cornerRadius_;
}

void ZanfoPureColorBorderInfo::cloneFrom(const ZanfoPureColorBorderInfo& other) {
    if (&other == this) return;
    setColor(other.color_);
    // Assigned directly, because the setters would derive the relative values afresh;
    // didChangeValueForKey is therefore not called for width or cornerRadius here.
    displaySize_ = other.displaySize_;
    width_ = other.width_;
    cornerRadius_ = other.cornerRadius_;
    normalizedWidth_ = other.normalizedWidth_;
    normalizedCornerRadius_ = other.normalizedCornerRadius_;
}

std::shared_ptr<ZanfoPureColorBorderInfo> ZanfoPureColorBorderInfo::copy() const {
    auto border = std::make_shared<ZanfoPureColorBorderInfo>();
    border->cloneFrom(*this);
    return border;
}

void ZanfoPureColorBorderInfo::didChangeValueForKey(const std::string&) {}

}  // namespace zanfo
