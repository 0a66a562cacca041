/*
 * Converts a clip's border between its saved dictionary and ZanfoPureColorBorderInfo. Both
 * factories start from a fresh object without colour and with zero sizes, then pass it to
 * loadFromDictionary or updateWithInfo, each of which replaces all three fields. saveToDictionary
 * and toBorderInfo go the other way and build a new object on each call.
 */
#include "api/project/KTPClipBorderInfo.h"

#include "engine/core/log/UmbLog.h"
#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace {

constexpr const char* kClipBorderTag = "KTPClipBorderInfo";

}  // namespace

std::shared_ptr<KTPClipBorderInfo> KTPClipBorderInfo::initWithDictionary(
    const KTPDictionary* dictionary) {
    auto border = std::make_shared<KTPClipBorderInfo>();
    border->loadFromDictionary(dictionary);
    return border;
}

std::shared_ptr<KTPClipBorderInfo> KTPClipBorderInfo::initWithBorderInfo(
    const std::shared_ptr<const ZanfoPureColorBorderInfo>& info) {
    auto border = std::make_shared<KTPClipBorderInfo>();
    if (info) border->updateWithInfo(*info);
    return border;
}

std::shared_ptr<KTPDictionary> KTPClipBorderInfo::saveToDictionary() const {
    auto d = std::make_shared<KTPDictionary>();
    // Absence of the key is the only mark for no colour, since 0 is itself a colour, transparent
    // black.
    if (color_) d->pemrik_setLong(static_cast<int64_t>(pemrik_colorToDecimal(color_)), "Color");
    d->pemrik_setFloat(normalizedWidth_, "Width");
    d->pemrik_setFloat(normalizedCornerRadius_, "CornerRadius");
    return d;
}

void KTPClipBorderInfo::loadFromDictionary(const KTPDictionary* dictionary) {
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    // The reset keeps a border that is loaded again from holding on to its old colour when the key
    // is missing or no number.
    color_.reset();
    if (d.pemrik_fetchDataForKey("Color", KTPValueClass::kNumber)) {
        // The low 32 bits hold the colour: -16777216 is 0xFF000000 sign-extended, opaque black.
        color_ = pemrik_colorWithDecimal(static_cast<uint64_t>(d.pemrik_longValueForKey("Color")));
    } else if (d.pemrik_fetchDataForKey("Color")) {
        UMB_LOGW(kClipBorderTag, "\"Color\" is no number; the border has no colour");
    }
    normalizedWidth_ = d.pemrik_floatValueForKey("Width");
    normalizedCornerRadius_ = d.pemrik_floatValueForKey("CornerRadius");
}

void KTPClipBorderInfo::updateWithInfo(const ZanfoPureColorBorderInfo& info) {
    color_ = info.color();
    normalizedWidth_ = info.normalizedWidth();
    normalizedCornerRadius_ = info.normalizedCornerRadius();
}

std::shared_ptr<ZanfoPureColorBorderInfo> KTPClipBorderInfo::toBorderInfo() const {
    auto info = std::make_shared<ZanfoPureColorBorderInfo>();
    info->setColor(color_);
    info->setNormalizedWidth(normalizedWidth_);
    info->setNormalizedCornerRadius(normalizedCornerRadius_);
    return info;
}

}  // namespace zanfo
