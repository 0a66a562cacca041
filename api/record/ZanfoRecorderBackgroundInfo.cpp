/*
 * Keeps the application's background settings beside a native record derived from them. Each
 * setter ignores an equal value, stores the new one, updates the record and then notifies the
 * delegate, so a listener finds both in step.
 */
#include "api/record/ZanfoRecorderBackgroundInfo.h"

#include <utility>
#include <vector>

#include "api/record/ZanfoColorCategory.h"
#include "api/record/ZanfoImageCategory.h"
#include "api/record/ZanfoRecordAssert.h"

namespace zanfo {

ZanfoRecorderBackgroundInfo::ZanfoRecorderBackgroundInfo()
    : nativeModel_(std::make_shared<zerivo::nerbo::media_source::BackgroundInfo>()) {
    // Matches what setRenderMode writes for mode 0.
    nativeModel_->renderMode = 2;
}

void ZanfoRecorderBackgroundInfo::setColor(const std::optional<platform::PlatformColor>& color) {
    const uint32_t argb = zanfo_argbHex(color);
    // Colours are compared by packed ARGB value, so two that pack alike count as unchanged.
    if (argb == zanfo_argbHex(color_)) return;
    color_ = color;
    nativeModel_->hasColor = color_.has_value();
    nativeModel_->color = color_ ? argb : 0;
    notifyChange();
}

void ZanfoRecorderBackgroundInfo::setImage(const platform::RgbaImageRef& image) {
    if (image == image_) return;
    image_ = image;
    auto& record = *nativeModel_;
    // Emptied first, so a null image, or one that fails the layout check, leaves no old pixels or
    // sizes in the record.
    record.imagePixels.reset();
    record.imageWidth = record.imageHeight = record.imageStride = 0;
    if (image_) {
        const auto bitmap = zanfo_bitmapData(image_);
        const size_t rowBytes = bitmap ? bitmap->width() * 4 : 0;
        // Demands tightly packed rows: a 100 × 50 image needs 400 bytes a row and 20000 in all.
        if (ZANFO_RECORD_ASSERT(bitmap && bitmap->bytesPreRow() == rowBytes &&
                                    bitmap->dataSize() == rowBytes * bitmap->height(),
                                "internal default is 4 channels, 8888")) {
            // A fresh vector is allocated for each image, so anyone still holding the earlier
            // pixels is unaffected.
            record.imagePixels = std::make_shared<const std::vector<uint8_t>>(bitmap->bytes());
            record.imageWidth = static_cast<uint32_t>(bitmap->width());
            record.imageHeight = static_cast<uint32_t>(bitmap->height());
            record.imageStride = static_cast<uint32_t>(rowBytes);
        }
    }
    notifyChange();
}

void ZanfoRecorderBackgroundInfo::setRenderMode(uint64_t renderMode) {
    if (renderMode == renderMode_) return;
    renderMode_ = renderMode;
    // The native numbering runs the other way: 0, 1, 2 become 2, 1, 0. Larger modes also give 0,
    // as the unsigned subtraction would otherwise wrap.
    nativeModel_->renderMode = renderMode <= 2 ? static_cast<uint32_t>(2 - renderMode) : 0;
    notifyChange();
}

bool ZanfoRecorderBackgroundInfo::isEqual(const ZanfoRecorderBackgroundInfo& other) const {
    if (&other == this) return true;
    return image_ == other.image_ && renderMode_ == other.renderMode_ &&
           zanfo_argbHex(color_) == zanfo_argbHex(other.color_);
}

void ZanfoRecorderBackgroundInfo::notifyChange() {
    // The strong reference keeps the delegate alive for the length of the callback.
    auto delegate = delegate_.lock();
    if (delegate && delegate->respondsTo(ZanfoRecorderBackgroundInfoDelegate::kDidChange))
        delegate->onZanfoRecorderBackgroundInfoDidChange(*this);
}

}  // namespace zanfo
