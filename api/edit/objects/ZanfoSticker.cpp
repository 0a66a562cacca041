/*
 * Holds a sticker's identity, kind, resource and frame animations, and brings model numbers into
 * the ranges the engine takes. The constructor draws the id from the shared generator and
 * cloneFrom leaves it alone, so the target of a clone stays a distinct sticker. Actions are
 * compared by pointer, not by content.
 */
#include "api/edit/objects/ZanfoSticker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "api/edit/objects/NumberText.h"
#include "api/edit/objects/ZanfoStickerIDGenerator.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {

int64_t ZanfoStickerMicroseconds(double seconds) {
    return SaturateToInt64(seconds * 1e6);
}

float ZanfoStickerEngineFloat(double value, const char* what) {
    // Checked before the conversion, which is undefined past the float range.
    if (std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max())
        return static_cast<float>(value);
    UMB_LOGE("ZanfoSticker", "%s is not a finite float (%g): 0 goes to the engine", what, value);
    return 0.0f;
}

ZanfoSticker::ZanfoSticker(uint64_t stickerType, std::string resourcePath)
    : ZanfoRenderModel(0, ZanfoAutoresizingAll),
      stickerId_(static_cast<int32_t>(ZanfoStickerIDGenerator::GenerateNextId())),
      stickerType_(stickerType),
      resourePath_(std::move(resourcePath)) {}

// Answers 0 when added, -2 for a null action and -1 when this same object is already listed. Two
// separate actions with equal values are both accepted.
int32_t ZanfoSticker::addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    if (!action) return -2;
    if (std::find(actions_.begin(), actions_.end(), action) != actions_.end()) return -1;
    actions_.push_back(action);
    return 0;
}

int32_t ZanfoSticker::removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    if (!action) return -2;
    auto found = std::find(actions_.begin(), actions_.end(), action);
    if (found == actions_.end()) return -1;
    // Erasing keeps the remaining actions in their order.
    actions_.erase(found);
    return 0;
}

void ZanfoSticker::cloneFrom(const ZanfoRenderModel& other) {
    if (&other == this) return;
    ZanfoRenderModel::cloneFrom(other);
    const auto* sticker = dynamic_cast<const ZanfoSticker*>(&other);
    if (!sticker) return;
    stickerType_ = sticker->stickerType_;
    originSize_ = sticker->originSize_;
    resourePath_ = sticker->resourePath_;
    nodeId_ = sticker->nodeId_;
    actions_ = sticker->actions_;
}

std::shared_ptr<KTPDictionary> ZanfoSticker::toDictionary() const {
    return std::make_shared<KTPDictionary>();
}

}  // namespace zanfo
