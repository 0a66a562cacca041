#include "api/edit/objects/ZanfoPipClip.h"

#include <algorithm>
#include <cmath>

#include "api/edit/objects/NumberText.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kPipClipTag = "ZanfoPipClip";

double PipSourceValue(const char* what, double value) {
    if (std::isfinite(value) && value >= 0.0) return value;
    UMB_LOGW(kPipClipTag, "source %s %g read as 0", what, value);
    return 0.0;
}

ZanfoPipClipSource PipCheckedSource(const ZanfoPipClipSource& source) {
    return {{PipSourceValue("width", source.resolution.width),
             PipSourceValue("height", source.resolution.height)},
            PipSourceValue("duration", source.duration)};
}

bool PipFinite(const char* what, double value) {
    if (std::isfinite(value)) return true;
    UMB_LOGW(kPipClipTag, "%s refused: not a finite value (%g)", what, value);
    return false;
}

}  // namespace

int32_t ZanfoPipClipPixelLength(double length) {
    return SaturateToInt32(length);
}

ZanfoPipClip::ZanfoPipClip()
    : ZanfoRenderModel(2, ZanfoAutoresizingAll),
      augmentation_(std::make_shared<ZanfoClipAugmentationInfo>()) {}

std::shared_ptr<ZanfoPipClip> ZanfoPipClip::initWithClipType(
    uint64_t type, const std::string& clipPath, const std::optional<ZanfoPipClipSource>& source) {
    auto clip = std::make_shared<ZanfoPipClip>();
    clip->mediaType_ = type;
    clip->setClipPath(clipPath, source);
    return clip;
}

void ZanfoPipClip::setClipPath(const std::string& clipPath,
                               const std::optional<ZanfoPipClipSource>& source) {
    if (clipPathSet_) {
        UMB_LOGE(kPipClipTag, "setClipPath: 只适合初始化时调用");
        return;
    }
    clipPathSet_ = true;
    clipPath_ = clipPath;
    if (!source) return;
    hasSource_ = true;
    takeSource(mediaType_, PipCheckedSource(*source));
    clipStartTime_ = 0.0;
    if (mediaType_ == kImage) {
        clipEndTime_ = kImageClipDuration;
        audio_.reset();
    } else {
        clipEndTime_ = clipOriginDuration_;
        if (!audio_) audio_ = std::make_shared<ZanfoClipAudioInfo>();
    }
}

bool ZanfoPipClip::replaceClipType(uint64_t type, const std::string& clipPath,
                                   const std::optional<ZanfoPipClipSource>& source) {
    if (!source) {
        UMB_LOGW(kPipClipTag, "replaceClipType: no file at \"%s\"", clipPath.c_str());
        return false;
    }
    const ZanfoPipClipSource checked = PipCheckedSource(*source);
    const double length = duration();
    if (type != kImage && checked.duration < length) {
        UMB_LOGW(kPipClipTag, "replaceClipType: \"%s\" lasts %g s, the clip %g s", clipPath.c_str(),
                 checked.duration, length);
        return false;
    }
    clipPath_ = clipPath;
    hasSource_ = true;
    takeSource(type, checked);
    clipStartTime_ = 0.0;
    if (type != kImage) clipEndTime_ = length;
    updateDisplaySize(displaySize());
    return true;
}

void ZanfoPipClip::takeSource(uint64_t type, const ZanfoPipClipSource& source) {
    mediaType_ = type;
    clipResolution_ = source.resolution;
    clipOriginDuration_ = type == kImage ? kImageOriginDuration : source.duration;
}

void ZanfoPipClip::updateStreamId(int32_t streamId) {
    streamId_ = streamId;
    for (const std::shared_ptr<ZanfoAction>& action : actions_) {
        action->setTargetID(streamId);
        action->setIsStream(true);
    }
}

int32_t ZanfoPipClip::addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    if (!action) {
        UMB_LOGW(kPipClipTag, "addFrameAnimation: no action");
        return -2;
    }
    if (std::find(actions_.begin(), actions_.end(), action) != actions_.end()) {
        UMB_LOGW(kPipClipTag, "addFrameAnimation: action already on the clip");
        return -1;
    }
    action->setTargetID(streamId_);
    action->setIsStream(true);
    actions_.push_back(action);
    return 0;
}

int32_t ZanfoPipClip::removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    const auto found = std::find(actions_.begin(), actions_.end(), action);
    if (!action || found == actions_.end()) return -1;
    actions_.erase(found);
    return 0;
}

void ZanfoPipClip::updateZPosition(int32_t zPosition) {
    if (zPosition == zPosition_) return;
    const int32_t old = zPosition_;
    zPosition_ = zPosition;
    notifyChangeType(ZanfoPipClipChangeTypeZPosition, int64_t{old}, int64_t{zPosition});
}

void ZanfoPipClip::setClipStartTime(double clipStartTime) {
    if (!PipFinite("clipStartTime", clipStartTime)) return;
    clipStartTime = std::min(clipStartTime, clipOriginDuration_);
    if (clipStartTime == clipStartTime_) return;
    const double old = clipStartTime_;
    clipStartTime_ = clipStartTime;
    notifyChangeType(ZanfoPipClipChangeTypeClipTime, old, clipStartTime);
}

void ZanfoPipClip::setClipEndTime(double clipEndTime) {
    if (!PipFinite("clipEndTime", clipEndTime)) return;
    clipEndTime = std::min(clipEndTime, clipOriginDuration_);
    if (clipEndTime == clipEndTime_) return;
    const double old = clipEndTime_;
    clipEndTime_ = clipEndTime;
    notifyChangeType(ZanfoPipClipChangeTypeClipTime, old, clipEndTime);
}

ZanfoSize ZanfoPipClip::originSize() const {
    const ZanfoSize r = clipResolution_;
    const ZanfoSize d = displaySize();
    if (!(r.width > 0.0 && r.height > 0.0 && d.width > 0.0 && d.height > 0.0)) return {};
    if (d.width / d.height > r.width / r.height) return {d.height * r.width / r.height, d.height};
    return {d.width, d.width * r.height / r.width};
}

void ZanfoPipClip::setScale(double scale) {
    if (!PipFinite("scale", scale) || scale == scale_) return;
    const double old = scale_;
    scale_ = scale;
    notifyChangeType(ZanfoPipClipChangeTypeScale, old, scale);
    const ZanfoSize origin = originSize();
    ZanfoRenderModel::setSize({origin.width * scale, origin.height * scale});
}

void ZanfoPipClip::setAlpha(double alpha) {
    if (!PipFinite("alpha", alpha) || alpha == alpha_) return;
    const double old = alpha_;
    alpha_ = alpha;
    notifyChangeType(ZanfoPipClipChangeTypeAlpha, old, alpha);
}

void ZanfoPipClip::setHorizontalFlip(bool horizontalFlip) {
    if (horizontalFlip == horizontalFlip_) return;
    horizontalFlip_ = horizontalFlip;
    notifyChangeType(ZanfoPipClipChangeTypeHorizontalFlip, !horizontalFlip, horizontalFlip);
}

void ZanfoPipClip::setBorder(const std::shared_ptr<const ZanfoPureColorBorderInfo>& border) {
    if (border ? border_ && border_->isEqual(*border) : !border_) return;
    std::shared_ptr<ZanfoPureColorBorderInfo> old = std::move(border_);
    border_ = border ? border->copy() : nullptr;
    if (border_) border_->setDisplaySize(displaySize());
    notifyChangeType(ZanfoPipClipChangeTypeBorder, std::shared_ptr<const void>(old),
                     std::shared_ptr<const void>(border_));
}

void ZanfoPipClip::cloneFrom(const ZanfoRenderModel& other) {
    if (&other == this) return;
    ZanfoRenderModel::cloneFrom(other);
    const auto* clip = dynamic_cast<const ZanfoPipClip*>(&other);
    if (!clip) return;
    streamId_ = clip->streamId_;
    zPosition_ = clip->zPosition_;
    scale_ = clip->scale_;
    alpha_ = clip->alpha_;
    clipStartTime_ = clip->clipStartTime_;
    clipEndTime_ = clip->clipEndTime_;
    horizontalFlip_ = clip->horizontalFlip_;
    setBorder(clip->border_);
    augmentation_->cloneFrom(clip->augmentation_);
    if (audio_) audio_->cloneFrom(clip->audio_);
    actions_ = clip->actions_;
}

std::shared_ptr<ZanfoRenderModel> ZanfoPipClip::copy() const {
    std::optional<ZanfoPipClipSource> source;
    if (hasSource_) source = ZanfoPipClipSource{clipResolution_, clipOriginDuration_};
    std::shared_ptr<ZanfoPipClip> clip = initWithClipType(mediaType_, clipPath_, source);
    clip->cloneFrom(*this);
    return clip;
}

void ZanfoPipClip::setSize(ZanfoSize size) {
    if (!PipFinite("size width", size.width) || !PipFinite("size height", size.height) ||
        size == this->size())
        return;
    const ZanfoSize origin = originSize();
    if (!(origin.width > 0.0 && origin.height > 0.0)) {
        ZanfoRenderModel::setSize(size);
        return;
    }
    setScale(std::min(size.width / origin.width, size.height / origin.height));
}

void ZanfoPipClip::setDisplaySize(ZanfoSize displaySize) {
    if (border_) border_->setDisplaySize(displaySize);
    ZanfoRenderModel::setDisplaySize(displaySize);
}

void ZanfoPipClip::updateDisplaySize(ZanfoSize oldDisplaySize) {
    const ZanfoSize origin = originSize();
    ZanfoRenderModel::setSize({origin.width * scale_, origin.height * scale_});
    // The size may stand while the display changes; its relative value must follow.
    updateNormalizedSize();
    const bool firstDisplay = !(oldDisplaySize.width > 0.0 && oldDisplaySize.height > 0.0) &&
                              hasDisplaySize() && normalizedCenter() == ZanfoPoint{};
    if (firstDisplay) {
        updateNormalizedCenter();
        return;
    }
    const ZanfoSize d = displaySize();
    ZanfoRenderModel::setCenter({normalizedCenter().x * d.width, normalizedCenter().y * d.height});
}

}  // namespace zanfo
