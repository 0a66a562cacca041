/*
 * Keeps the settings of one clip and notes which groups of them have changed since the last reset.
 * The setters here go through assign, which raises one mask bit per group; the update questions
 * read those bits, some together with a flag inside the layout or augmentation structure. A caller
 * resets last, because the reset drops the record of what changed.
 */
#include "engine/model/Pip.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kPipTag = "native_pip";

// Stores `value` and sets `bit` when it differs from `field`.
template <typename T>
void assign(T& field, T value, uint32_t bit, uint32_t& mask) {
    // An equal value leaves the mask alone, so repeating a setter asks for no update. NaN never
    // equals itself, so a NaN float raises the bit on each call.
    if (field == value) return;
    field = value;
    mask |= 1u << bit;
}

}  // namespace

Pip::Pip() {
    UMB_LOG_AS(::umb_logger::kLevelDebug, ::umb_logger::kModuleFramework, "pip", kPipTag,
               "Pip::Pip");
}

// Copies come from the defaulted copy constructor, which logs nothing, so destructor lines can
// outnumber constructor lines.
Pip::~Pip() {
    UMB_LOG_AS(::umb_logger::kLevelDebug, ::umb_logger::kModuleFramework, "pip", kPipTag,
               "Pip::~Pip");
}

void Pip::setClipStartTime(int64_t us) {
    assign(clipStartTime_, us, kStreamBit, modifyMask_);
}
void Pip::setClipEndTime(int64_t us) {
    assign(clipEndTime_, us, kStreamBit, modifyMask_);
}
void Pip::setDuration(int64_t us) {
    assign(duration_, us, kStreamBit, modifyMask_);
}
void Pip::setTimeLineStartTime(int64_t us) {
    assign(timeLineStartTime_, us, kStreamBit, modifyMask_);
}
void Pip::setTimeLineEndTime(int64_t us) {
    assign(timeLineEndTime_, us, kStreamBit, modifyMask_);
}
void Pip::setCenterX(float v) {
    assign(layout_.centerX, v, kLayoutBit, modifyMask_);
}
void Pip::setCenterY(float v) {
    assign(layout_.centerY, v, kLayoutBit, modifyMask_);
}
void Pip::setWidth(float v) {
    assign(layout_.width, v, kLayoutBit, modifyMask_);
}
void Pip::setHeight(float v) {
    assign(layout_.height, v, kLayoutBit, modifyMask_);
}
// The index lives in the layout structure but has its own bit, so that needSortPips reacts to a
// new layer and not to a move or resize.
void Pip::setLayerIndex(int32_t index) {
    assign(layout_.layerIndex, index, kLayerBit, modifyMask_);
}
void Pip::setRotationRadian(float v) {
    assign(layout_.rotationRadian, v, kLayoutBit, modifyMask_);
}
void Pip::setScale(float v) {
    assign(layout_.scale, v, kLayoutBit, modifyMask_);
}
void Pip::setAlpha(float v) {
    assign(layout_.alpha, v, kLayoutBit, modifyMask_);
}
void Pip::setBrightnessValue(float v) {
    assign(augmentation_.brightness, v, kAugmentationBit, modifyMask_);
}
void Pip::setContrastValue(float v) {
    assign(augmentation_.contrast, v, kAugmentationBit, modifyMask_);
}
void Pip::setVignetteValue(float v) {
    assign(augmentation_.vignette, v, kAugmentationBit, modifyMask_);
}
void Pip::setSaturationValue(float v) {
    assign(augmentation_.saturation, v, kAugmentationBit, modifyMask_);
}
void Pip::setSharpnessValue(float v) {
    assign(augmentation_.sharpness, v, kAugmentationBit, modifyMask_);
}
void Pip::setBoarderColor(int32_t argb) {
    assign(borderColor_, argb, kBorderBit, modifyMask_);
}
void Pip::setBoarderRadius(float v) {
    assign(borderRadius_, v, kBorderBit, modifyMask_);
}
void Pip::setBoarderWidth(float v) {
    assign(borderWidth_, v, kBorderBit, modifyMask_);
}
void Pip::setHorizontalFlip(bool flip) {
    assign(horizontalFlip_, flip, kFlipBit, modifyMask_);
}
void Pip::setDenoiseWeight(float weight) {
    assign(denoiseWeight_, weight, kAudioBit, modifyMask_);
}

void Pip::setMixWeight(float weight) {
    // std::clamp hands NaN back unchanged, so without this test it would be stored and later reach
    // the integer cast in getPipMixWeightForArg.
    if (std::isnan(weight)) {
        UMB_LOG_AS(::umb_logger::kLevelWarning, ::umb_logger::kModuleFramework, "pip", kPipTag,
                   "setMixWeight ignored: weight is not a number");
        return;
    }
    assign(mixWeight_, std::clamp(weight, 0.0f, 1.0f), kAudioBit, modifyMask_);
}

// Fades have a bit of their own: needUpdateAudioFade looks at that bit alone, while
// needUpdateAudio also covers the weights and the effect.
void Pip::setAudioFadeIn(int32_t shape, int64_t durationUs) {
    assign(fadeIn_, AudioFade{shape, durationUs}, kFadeBit, modifyMask_);
}

void Pip::setAudioFadeOut(int32_t shape, int64_t durationUs) {
    assign(fadeOut_, AudioFade{shape, durationUs}, kFadeBit, modifyMask_);
}

void Pip::setAudioEffect(int32_t type, float weight) {
    assign(effect_, AudioEffect{type, weight}, kAudioBit, modifyMask_);
}

// A weight of 0.31 gives ceil(3.0999) = 4, so a small but audible weight is not rounded down to 0;
// weight 0 gives ceil(-0.0001), which is 0.
int32_t Pip::getPipMixWeightForArg() const {
    // The slack keeps weights such as 0.3f (slightly above 0.3 as a float) at 3, not 4.
    const double tenths = std::ceil(static_cast<double>(mixWeight_) * 10.0 - 1e-4);
    return static_cast<int32_t>(std::clamp(tenths, 0.0, 10.0));
}

void Pip::resetModifyFlag() {
    modifyMask_ = 0;
    // augmentationOn is left alone, so while it is true needUpdateLayout and
    // needUpdateAugmentation keep answering true after a reset.
    layout_.layoutPending = false;
}

bool Pip::needUpdateLayout() const {
    // The audio and fade bits are left out: a mask of 8 + 16 = 24 does not by itself ask for a
    // layout update. The flip bit has no question of its own and is answered here.
    constexpr uint32_t kBits = (1u << kLayoutBit) | (1u << kAugmentationBit) | (1u << kLayerBit) |
                               (1u << kStreamBit) | (1u << kBorderBit) | (1u << kFlipBit);
    return (modifyMask_ & kBits) != 0 || layout_.layoutPending || augmentation_.augmentationOn;
}

bool Pip::needUpdateAugmentation() const {
    return isModified(kAugmentationBit) || augmentation_.augmentationOn;
}

bool Pip::needUpdateAudio() const {
    return isModified(kAudioBit) || isModified(kFadeBit);
}
bool Pip::needUpdateAudioFade() const {
    return isModified(kFadeBit);
}
bool Pip::needSortPips() const {
    return isModified(kLayerBit);
}
bool Pip::needUpdateVideoStream() const {
    return isModified(kStreamBit);
}
bool Pip::needUpdateBoardColor() const {
    return isModified(kBorderBit);
}

}  // namespace zerivo::nerbo
