/*
 * Turns a recorder layout into the engine's layout record and keeps the stacking order that the
 * render model beneath it lacks. Edits arrive through setters that store first and then notify the
 * delegate. Cloning goes through the same setter, so a copied z-position is reported like an
 * edited one. native_model reads the current state on each call and caches nothing.
 */
#include "api/record/ZanfoVideoRecordLayoutParam.h"

#include <cmath>
#include <limits>

#include "api/edit/objects/ZanfoSticker.h"

namespace zanfo {
namespace record_layout_detail {

// A display side as the engine's unsigned 32-bit pixels: truncated, negative as 0, saturating.
uint32_t TruncatedSide(double side) {
    // Written as a negated comparison so that NaN also gives 0.
    if (!(side > 0.0)) return 0;
    // Catches infinity as well; converting a double outside the target range to an integer is
    // undefined behaviour in C++. A side of 719.9 passes both tests and becomes 719.
    if (side >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(side);
}

}  // namespace record_layout_detail

uint32_t ZanfoVideoRecordEngineRenderMode(uint64_t publicRenderMode) {
    switch (publicRenderMode) {
        case 1:
            return 1;
        case 2:
            return 0;
        default:
            return 2;
    }
}

ZanfoVideoRecordLayoutParam::ZanfoVideoRecordLayoutParam(uint64_t renderMode)
    : ZanfoRenderModel(renderMode, ZanfoAutoresizingAll) {}

std::shared_ptr<ZanfoVideoRecordLayoutParam> ZanfoVideoRecordLayoutParam::initWithRenderMode(
    uint64_t renderMode) {
    return std::make_shared<ZanfoVideoRecordLayoutParam>(renderMode);
}

void ZanfoVideoRecordLayoutParam::setZPosition(int32_t zPosition) {
    if (zPosition == zPosition_) return;
    const int32_t old = zPosition_;
    // Stored before the report, so a delegate that reads zPosition() during the callback gets the
    // new value.
    zPosition_ = zPosition;
    // The size bit travels with int64 values here, not a ZanfoSize, so a receiver must check the
    // value's type before reading it as a size.
    notifyChangeType(ZanfoVideoRecordLayoutChangeTypeZPosition | ZanfoRenderModelChangeTypeSize,
                     int64_t{old}, int64_t{zPosition});
}

void ZanfoVideoRecordLayoutParam::cloneFrom(const ZanfoRenderModel& other) {
    if (&other == this) return;
    ZanfoRenderModel::cloneFrom(other);
    // A plain render model has no z-position; the current one then stays.
    if (const auto* layout = dynamic_cast<const ZanfoVideoRecordLayoutParam*>(&other))
        setZPosition(layout->zPosition());
}

std::shared_ptr<ZanfoVideoRecordLayoutParam> ZanfoVideoRecordLayoutParam::copyWithZone() const {
    auto layout = std::make_shared<ZanfoVideoRecordLayoutParam>();
    layout->cloneFrom(*this);
    return layout;
}

zerivo::nerbo::media_source::VideoLayoutInfo ZanfoVideoRecordLayoutParam::native_model() const {
    zerivo::nerbo::media_source::VideoLayoutInfo info;
    info.size = {ZanfoStickerEngineFloat(normalizedSize().width, "layout normalized width"),
                 ZanfoStickerEngineFloat(normalizedSize().height, "layout normalized height")};
    info.center = {ZanfoStickerEngineFloat(normalizedCenter().x, "layout normalized centre x"),
                   ZanfoStickerEngineFloat(normalizedCenter().y, "layout normalized centre y")};
    info.zPosition = zPosition_;
    info.renderMode = ZanfoVideoRecordEngineRenderMode(renderMode());
    info.displayWidth = record_layout_detail::TruncatedSide(displaySize().width);
    info.displayHeight = record_layout_detail::TruncatedSide(displaySize().height);
    return info;
}

}  // namespace zanfo
