/*
 * Holds the state of a picture-in-picture clip and mirrors it into the engine's Pip record.
 * Setters check and store a value, then report it between beginChange and endChange;
 * notifyChangeTypes rewrites the record before the base class passes the change on. Edits made
 * directly on the border, augmentation or audio object enter the same path through
 * observeValueForKeyPath. The clip's size follows from its scale and the source's shape fitted
 * into the display. Methods that store fields without a report must call syncToNativePip
 * themselves.
 */
#include "api/edit/objects/ZanfoPipClip.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "api/edit/objects/NumberText.h"
#include "engine/core/log/UmbLog.h"
#include "engine/media/container/MediaAsset.h"
#include "engine/model/Pip.h"
#include "platform/image/ImageSize.h"

namespace zanfo {
namespace {

constexpr const char* kPipClipTag = "ZanfoPipClip";

// Keeps source sizes and durations finite and not negative, which the time limits and the fitting
// of the size build on. NaN, infinity and negative numbers are logged and become 0.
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

// Gate for the setters: on false they return before touching any state, so a refused value leaves
// the clip as it was and reports nothing.
bool PipFinite(const char* what, double value) {
    if (std::isfinite(value)) return true;
    UMB_LOGW(kPipClipTag, "%s refused: not a finite value (%g)", what, value);
    return false;
}

// A value for a single-precision field of the engine record: 0, logged, unless it is a finite
// single-precision number.
float PipRecordFloat(const char* what, double value) {
    // Tested before the cast because converting a double outside the range of float is undefined
    // in C++; 1e39 is therefore sent as 0.
    const bool fits =
        std::isfinite(value) && std::fabs(value) <= double(std::numeric_limits<float>::max());
    if (fits) return float(value);
    UMB_LOGW(kPipClipTag, "syncToNativePip: %s %g is no finite single-precision value; 0 sent",
             what, value);
    return 0.0f;
}

// Seconds as the record's microseconds, truncated toward zero and saturating.
int64_t PipRecordMicroseconds(const char* what, double seconds) {
    // NaN and infinity become 0, while a finite time too long for 64 bits saturates. As an
    // example, 2.0000019 s gives 2000001.
    if (std::isfinite(seconds)) return SaturateToInt64(seconds * 1'000'000.0);
    UMB_LOGW(kPipClipTag, "syncToNativePip: %s %g s is not finite; 0 sent", what, seconds);
    return 0;
}

// The three objects a clip hears: each reports its changes to the clip that owns it, until the
// clip lets go of it (owner cleared).
class ObservedAugmentation : public ZanfoClipAugmentationInfo {
  public:
    // A plain pointer that does not keep the clip alive. The clip sets it when it takes the object
    // on and clears it through StopHearing; while it is null, edits go unreported.
    ZanfoPipClip* owner = nullptr;

  protected:
    void didSetValueForKey(const std::string& key) override {
        // The clip recognises the object by this address. Another base class placed ahead of the
        // info class would shift the address held by the clip, and the comparison in
        // observeValueForKeyPath would fail.
        if (owner) owner->observeValueForKeyPath(key, this);
    }
};

class ObservedAudio : public ZanfoClipAudioInfo {
  public:
    ZanfoPipClip* owner = nullptr;

  protected:
    void didSetValueForKey(const std::string& key) override {
        if (owner) owner->observeValueForKeyPath(key, this);
    }
};

class ObservedBorder : public ZanfoPureColorBorderInfo {
  public:
    ZanfoPipClip* owner = nullptr;

  protected:
    void didChangeValueForKey(const std::string& key) override {
        if (owner) owner->observeValueForKeyPath(key, this);
    }
};

template <typename Observed, typename Info>
void StopHearing(const std::shared_ptr<Info>& info) {
    // The cast gives null for an empty pointer and for an object of another type, so callers need
    // no check of their own.
    if (auto* observed = dynamic_cast<Observed*>(info.get())) observed->owner = nullptr;
}

}  // namespace

// Gives no source only when the path is empty or names no regular file. A file that cannot be
// decoded is logged and still yields a source, so the clip is created anyway.
std::optional<ZanfoPipClipSource> ZanfoPipClipReadSource(uint64_t type, const std::string& path) {
    // The overload with an error code reports a failed lookup as false instead of throwing.
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
        UMB_LOGW(kPipClipTag, "no file at \"%s\"", path.c_str());
        return std::nullopt;
    }
    if (type == ZanfoPipClip::kImage) {
        platform::ImageSize size;
        if (!platform::ReadImageSize(path, &size))
            UMB_LOGW(kPipClipTag, "no image size in \"%s\"", path.c_str());
        return ZanfoPipClipSource{
            {static_cast<double>(size.width), static_cast<double>(size.height)}, 0.0};
    }
    const zerivo::nerbo::MediaAsset asset(path);
    if (!asset.isReadable())
        UMB_LOGW(kPipClipTag, "\"%s\" is no readable media file", path.c_str());
    else if (!asset.hasVideoTrack())
        UMB_LOGW(kPipClipTag, "\"%s\" has no video track", path.c_str());
    const zerivo::nerbo::MediaAssetSize size = asset.zanfoNaturalSize();
    return ZanfoPipClipSource{{static_cast<double>(size.width), static_cast<double>(size.height)},
                              asset.zanfoDuration()};
}

int32_t ZanfoPipClipPixelLength(double length) {
    return SaturateToInt32(length);
}

ZanfoPipClip::ZanfoPipClip()
    : ZanfoRenderModel(2, ZanfoAutoresizingAll),
      nativePip_(std::make_shared<zerivo::nerbo::Pip>()) {
    // syncToNativePip and cloneFrom dereference augmentation_ without a check, so it has to exist
    // from construction on.
    auto augmentation = std::make_shared<ObservedAugmentation>();
    augmentation->owner = this;
    augmentation_ = std::move(augmentation);
}

ZanfoPipClip::~ZanfoPipClip() {
    // The objects may outlive the clip in the caller's hands; they stop reporting here.
    setRenderParamDelegate({});
    StopHearing<ObservedBorder>(border_);
    StopHearing<ObservedAugmentation>(augmentation_);
    StopHearing<ObservedAudio>(audio_);
}

std::shared_ptr<ZanfoPipClip> ZanfoPipClip::initWithClipType(
    uint64_t type, const std::string& clipPath, const std::optional<ZanfoPipClipSource>& source) {
    auto clip = std::make_shared<ZanfoPipClip>();
    // setClipPath reads mediaType_ to choose the time range and the audio, so the type goes in
    // first.
    clip->mediaType_ = type;
    clip->setClipPath(clipPath, source);
    // setClipPath stores its values without a report, so the record is filled explicitly here.
    clip->syncToNativePip();
    return clip;
}

std::shared_ptr<ZanfoPipClip> ZanfoPipClip::initWithClipType(uint64_t type,
                                                             const std::string& clipPath) {
    return initWithClipType(type, clipPath, ZanfoPipClipReadSource(type, clipPath));
}

void ZanfoPipClip::setClipPath(const std::string& clipPath,
                               const std::optional<ZanfoPipClipSource>& source) {
    // The first call wins, even one that brings no source; later calls change nothing.
    // replaceClipType is the way to change the file afterwards.
    if (clipPathSet_) {
        UMB_LOGE(kPipClipTag, "setClipPath: 只适合初始化时调用");
        return;
    }
    clipPathSet_ = true;
    clipPath_ = clipPath;
    // Without a source the path is kept, but resolution, times and audio stay as they were, and
    // hasSource_ stays false so that copy() can reproduce this state.
    if (!source) return;
    hasSource_ = true;
    // Sets clipOriginDuration_, which the end time of a clip that is no image takes below.
    takeSource(mediaType_, PipCheckedSource(*source));
    clipStartTime_ = 0.0;
    if (mediaType_ == kImage) {
        clipEndTime_ = kImageClipDuration;
        // An image clip carries no audio object; syncToNativePip then writes zeros for the audio
        // fields.
        audio_.reset();
    } else {
        clipEndTime_ = clipOriginDuration_;
        if (!audio_) {
            auto audio = std::make_shared<ObservedAudio>();
            audio->owner = this;
            audio_ = std::move(audio);
        }
    }
}

// Swaps the file under an existing clip while keeping its scale and, for a timed source, its
// length. Both refusals come before the first assignment, so a false result leaves the clip
// unchanged.
bool ZanfoPipClip::replaceClipType(uint64_t type, const std::string& clipPath,
                                   const std::optional<ZanfoPipClipSource>& source) {
    if (!source) {
        UMB_LOGW(kPipClipTag, "replaceClipType: no file at \"%s\"", clipPath.c_str());
        return false;
    }
    const ZanfoPipClipSource checked = PipCheckedSource(*source);
    // Read before any field changes, because the new range has to receive the old length.
    const double length = duration();
    // A 5 s clip refuses a 3 s video; an 8 s video is accepted and used from 0 to 5 s. An image
    // has no length to run out of and skips the test.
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
    // The new resolution changes originSize, so the size is worked out again at the same scale.
    // Passing the current display size as the old one means that a clip already on a display is
    // not treated as being placed for the first time.
    updateDisplaySize(displaySize());
    // The path, type and times above were stored directly and would otherwise reach the record
    // only with a later change.
    syncToNativePip();
    return true;
}

void ZanfoPipClip::takeSource(uint64_t type, const ZanfoPipClipSource& source) {
    mediaType_ = type;
    clipResolution_ = source.resolution;
    // An image has no duration of its own, so the one in its source is ignored and a constant sets
    // the limit for the clip times.
    clipOriginDuration_ = type == kImage ? kImageOriginDuration : source.duration;
}

// Writes the id straight into the record without a change report, and retargets the actions so
// that they keep pointing at this clip's stream.
void ZanfoPipClip::updateStreamId(int32_t streamId) {
    streamId_ = streamId;
    nativePip_->setMediaId(streamId);
    for (const std::shared_ptr<ZanfoAction>& action : actions_) {
        action->setTargetID(streamId);
        action->setIsStream(true);
    }
}

// Returns 0 when added, -1 when this same object is already on the clip and -2 for null. The
// comparison is by pointer, so an equal copy is added as another action. Adding before the stream
// id is known works, since updateStreamId passes the id on later.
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

// Matches by pointer and returns -1 for null or an action not on the clip. The removed action
// keeps the target id and stream flag it was given.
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
    reportChange(ZanfoPipClipChangeTypeZPosition, int64_t{old}, int64_t{zPosition});
}

void ZanfoPipClip::setClipStartTime(double clipStartTime) {
    if (!PipFinite("clipStartTime", clipStartTime)) return;
    // Limited before the comparison, so asking for 12 s on a 10 s source that already starts at 10
    // s reports nothing.
    clipStartTime = std::min(clipStartTime, clipOriginDuration_);
    if (clipStartTime == clipStartTime_) return;
    const double old = clipStartTime_;
    clipStartTime_ = clipStartTime;
    reportChange(ZanfoPipClipChangeTypeClipTime, old, clipStartTime);
}

void ZanfoPipClip::setClipEndTime(double clipEndTime) {
    if (!PipFinite("clipEndTime", clipEndTime)) return;
    clipEndTime = std::min(clipEndTime, clipOriginDuration_);
    if (clipEndTime == clipEndTime_) return;
    const double old = clipEndTime_;
    clipEndTime_ = clipEndTime;
    // Uses the same change type as the start time, so a listener for that type hears both.
    reportChange(ZanfoPipClipChangeTypeClipTime, old, clipEndTime);
}

// The largest size with the source's shape that fits into the display, which is the clip's size at
// scale 1. A 1920 x 1080 source on a 720 x 1280 display is limited by the width and gives 720 x
// 405; a 400 x 400 source on 1000 x 500 is limited by the height and gives 500 x 500.
ZanfoSize ZanfoPipClip::originSize() const {
    const ZanfoSize r = clipResolution_;
    const ZanfoSize d = displaySize();
    // Written as a negated test so that NaN fails it too; past this line none of the divisions has
    // a zero divisor.
    if (!(r.width > 0.0 && r.height > 0.0 && d.width > 0.0 && d.height > 0.0)) return {};
    if (d.width / d.height > r.width / r.height) return {d.height * r.width / r.height, d.height};
    return {d.width, d.width * r.height / r.width};
}

// Stores the scale and derives the size from it, with both changes inside one beginChange and
// endChange pair.
void ZanfoPipClip::setScale(double scale) {
    if (!PipFinite("scale", scale) || scale == scale_) return;
    beginChange();
    const double old = scale_;
    scale_ = scale;
    notifyChangeType(ZanfoPipClipChangeTypeScale, old, scale);
    const ZanfoSize origin = originSize();
    // The base version is called on purpose: this class's setSize would turn the size back into a
    // scale, find it equal to scale_ and store nothing.
    ZanfoRenderModel::setSize({origin.width * scale, origin.height * scale});
    endChange(ZanfoPipClipChangeTypeScale);
}

void ZanfoPipClip::setAlpha(double alpha) {
    if (!PipFinite("alpha", alpha) || alpha == alpha_) return;
    const double old = alpha_;
    alpha_ = alpha;
    reportChange(ZanfoPipClipChangeTypeAlpha, old, alpha);
}

void ZanfoPipClip::setHorizontalFlip(bool horizontalFlip) {
    if (horizontalFlip == horizontalFlip_) return;
    horizontalFlip_ = horizontalFlip;
    reportChange(ZanfoPipClipChangeTypeHorizontalFlip, !horizontalFlip, horizontalFlip);
}

void ZanfoPipClip::setBorder(const std::shared_ptr<const ZanfoPureColorBorderInfo>& border) {
    // A given border is skipped when it equals the held one by value, and null is skipped when
    // none is held. Because values are compared, passing the clip's own border back changes
    // nothing.
    if (border ? border_ && border_->isEqual(*border) : !border_) return;
    std::shared_ptr<ZanfoPureColorBorderInfo> old = std::move(border_);
    // Detached before it is replaced, so later edits by someone still holding the old border no
    // longer reach this clip. The local pointer keeps it alive for the report.
    StopHearing<ObservedBorder>(old);
    border_.reset();
    if (border) {
        // Heard only once it holds the given values and the clip's display size.
        auto copy = std::make_shared<ObservedBorder>();
        copy->cloneFrom(*border);
        copy->setDisplaySize(displaySize());
        copy->owner = this;
        border_ = std::move(copy);
    }
    reportChange(ZanfoPipClipChangeTypeBorder, std::shared_ptr<const void>(old),
                 std::shared_ptr<const void>(border_));
}

// Takes over the settings of another model but not its source: path, media type, resolution and
// original duration stay this clip's own. The outer change pair encloses the reports made by the
// nested calls.
void ZanfoPipClip::cloneFrom(const ZanfoRenderModel& other) {
    if (&other == this) return;
    beginChange();
    ZanfoRenderModel::cloneFrom(other);
    // Cast after the base part is copied, so a model of another kind still passes on what the base
    // class knows.
    const auto* clip = dynamic_cast<const ZanfoPipClip*>(&other);
    if (!clip) {
        endChange(0);
        return;
    }
    streamId_ = clip->streamId_;
    zPosition_ = clip->zPosition_;
    scale_ = clip->scale_;
    alpha_ = clip->alpha_;
    clipStartTime_ = clip->clipStartTime_;
    clipEndTime_ = clip->clipEndTime_;
    horizontalFlip_ = clip->horizontalFlip_;
    setBorder(clip->border_);
    // Values are copied into the existing object, which keeps its owner and stays valid for
    // callers that hold it.
    augmentation_->cloneFrom(clip->augmentation_);
    // An image clip has no audio object and takes over no audio settings, even from a clip that
    // has them.
    if (audio_) audio_->cloneFrom(clip->audio_);
    // Copies the list, not the actions: both clips then hold the same action objects.
    actions_ = clip->actions_;
    endChange(0);
    // The values stored without a report reach the record even when nothing else changed.
    syncToNativePip();
}

std::shared_ptr<ZanfoRenderModel> ZanfoPipClip::copy() const {
    std::optional<ZanfoPipClipSource> source;
    // Rebuilt from the stored facts, so copying does not read the file again. A clip without a
    // source is copied as one without a source.
    if (hasSource_) source = ZanfoPipClipSource{clipResolution_, clipOriginDuration_};
    std::shared_ptr<ZanfoPipClip> clip = initWithClipType(mediaType_, clipPath_, source);
    clip->cloneFrom(*this);
    return clip;
}

// A size is a request to fit: it becomes one scale for both axes, so the source's shape is kept.
// With an origin of 720 x 405, asking for 360 x 405 gives min(0.5, 1) = 0.5 and a final size of
// 360 x 202.5.
void ZanfoPipClip::setSize(ZanfoSize size) {
    if (!PipFinite("size width", size.width) || !PipFinite("size height", size.height) ||
        size == this->size())
        return;
    const ZanfoSize origin = originSize();
    // Without a resolution or a display there is nothing to scale against, so the size is stored
    // as given and scale_ stays unchanged.
    if (!(origin.width > 0.0 && origin.height > 0.0)) {
        ZanfoRenderModel::setSize(size);
        return;
    }
    setScale(std::min(size.width / origin.width, size.height / origin.height));
}

void ZanfoPipClip::setDisplaySize(ZanfoSize displaySize) {
    // The border's changes and the geometry's make one report.
    beginChange();
    if (border_) border_->setDisplaySize(displaySize);
    ZanfoRenderModel::setDisplaySize(displaySize);
    endChange(0);
}

// Refits the clip after its display or source changed: the scale stays, and size and centre
// follow. A relative centre of (0.5, 0.5) on a 1080 x 1920 display gives (540, 960).
void ZanfoPipClip::updateDisplaySize(ZanfoSize oldDisplaySize) {
    const ZanfoSize origin = originSize();
    ZanfoRenderModel::setSize({origin.width * scale_, origin.height * scale_});
    // The size may stand while the display changes; its relative value must follow.
    updateNormalizedSize();
    // A clip positioned before it had a display has an absolute centre but a relative one of (0,
    // 0). Here the relative centre is derived from the absolute one; the other direction would
    // move the clip to the origin. A relative centre that is already set skips this case.
    const bool firstDisplay = !(oldDisplaySize.width > 0.0 && oldDisplaySize.height > 0.0) &&
                              hasDisplaySize() && normalizedCenter() == ZanfoPoint{};
    if (firstDisplay) {
        updateNormalizedCenter();
        return;
    }
    const ZanfoSize d = displaySize();
    ZanfoRenderModel::setCenter({normalizedCenter().x * d.width, normalizedCenter().y * d.height});
}

// The shared path for setters that change one value. The field must already hold the new value,
// because the record is written from the fields.
void ZanfoPipClip::reportChange(uint64_t changeType, const ZanfoRenderValue& from,
                                const ZanfoRenderValue& to) {
    beginChange();
    notifyChangeType(changeType, from, to);
    endChange(changeType);
}

// The record is brought up to date first, so it already holds the new values when the base class
// passes the change on.
void ZanfoPipClip::notifyChangeTypes(uint64_t changeTypes) {
    syncToNativePip();
    ZanfoRenderModel::notifyChangeTypes(changeTypes);
}

void ZanfoPipClip::observeValueForKeyPath(const std::string& keyPath, const void* object) {
    uint64_t changeType = 0;
    std::shared_ptr<const void> value;
    // The null test matters because border_ and audio_ may be empty, and a null object would then
    // match them.
    if (object && object == border_.get()) {
        changeType = ZanfoPipClipChangeTypeBorder;
        value = border_;
    } else if (object && object == augmentation_.get()) {
        changeType = ZanfoPipClipChangeTypeAugmentation;
        value = augmentation_;
    } else if (object && object == audio_.get()) {
        changeType = ZanfoPipClipChangeTypeAudio;
        value = audio_;
    } else {
        UMB_LOGD(kPipClipTag, "observeValueForKeyPath: %s of an object the clip does not hold",
                 keyPath.c_str());
        return;
    }
    // The object was edited in place and its former values are gone, so the same pointer stands
    // for both old and new.
    reportChange(changeType, value, value);
}

// Rewrites the record from the clip's fields as a whole, so callers need not know which part
// changed. Values the record cannot hold are replaced on the way, while the clip's own fields stay
// as they are.
void ZanfoPipClip::syncToNativePip() {
    zerivo::nerbo::Pip& pip = *nativePip_;
    pip.setMediaId(streamId_);
    pip.setFilePath(clipPath_);
    pip.setClipStartTime(PipRecordMicroseconds("clipStartTime", clipStartTime_));
    pip.setClipEndTime(PipRecordMicroseconds("clipEndTime", clipEndTime_));
    pip.setDuration(PipRecordMicroseconds("clipDuration", clipDuration()));
    pip.setTimeLineStartTime(PipRecordMicroseconds("startTime", startTime()));
    pip.setTimeLineEndTime(PipRecordMicroseconds("end time", startTime() + duration()));
    pip.setVideoWidth(ZanfoPipClipPixelLength(clipResolution_.width));
    pip.setVideoHeight(ZanfoPipClipPixelLength(clipResolution_.height));
    // The centre is sent relative to the display, not in points, and so depends on the relative
    // centre being current.
    pip.setCenterX(PipRecordFloat("centre x", normalizedCenter().x));
    pip.setCenterY(PipRecordFloat("centre y", normalizedCenter().y));
    pip.setRotationRadian(PipRecordFloat("rotation", rotation()));
    pip.setScale(PipRecordFloat("scale", scale_));
    pip.setAlpha(PipRecordFloat("alpha", alpha_));
    pip.setLayerIndex(zPosition_);
    pip.setHorizontalFlip(horizontalFlip_);
    const ZanfoClipAugmentationInfo& augmentation = *augmentation_;
    pip.setBrightnessValue(PipRecordFloat("brightness", augmentation.brightnessValue()));
    pip.setContrastValue(PipRecordFloat("contrast", augmentation.contrastValue()));
    pip.setVignetteValue(PipRecordFloat("vignette", augmentation.vignetteValue()));
    pip.setSaturationValue(PipRecordFloat("saturation", augmentation.saturationValue()));
    pip.setSharpnessValue(PipRecordFloat("sharpness", augmentation.sharpnessValue()));
    // The record takes the colour's bits as a signed number: 0xFF000000 becomes -16777216. Without
    // a border, colour, width and radius are written as 0, which clears an earlier border.
    pip.setBoarderColor(border_ ? static_cast<int32_t>(border_->colorARGBHex()) : 0);
    pip.setBoarderWidth(border_ ? PipRecordFloat("border width", border_->normalizedWidth()) : 0);
    pip.setBoarderRadius(
        border_ ? PipRecordFloat("border radius", border_->normalizedCornerRadius()) : 0);

    // The audio fields are zeroed explicitly, because the record is reused and would otherwise
    // keep the mix, fades and effect of an earlier sync.
    if (mediaType_ != kVideo || !audio_) {
        pip.setMixWeight(0.0f);
        pip.setDenoiseWeight(0.0f);
        pip.setAudioFadeIn(0, 0);
        pip.setAudioFadeOut(0, 0);
        pip.setAudioEffect(0, 0.0f);
        return;
    }
    const ZanfoClipAudioInfo& audio = *audio_;
    // Volume and weights are percentages here and fractions in the record, so 50 becomes 0.5.
    pip.setMixWeight(float(audio.volume()) / 100.0f);
    pip.setDenoiseWeight(float(audio.denoiseWeight()) / 100.0f);
    const auto fade = [](const std::shared_ptr<ZanfoAudioFade>& f, bool in) {
        if (!f) return std::pair<int32_t, int64_t>{0, 0};
        const int32_t base = in ? 0 : 1;
        // Packs shape and direction into one number, even for fade-in and odd for fade-out: shape
        // 0 gives 0 or 1, shape 1 gives 2 or 3. A shape above 1 falls back to the number of shape
        // 0.
        const int32_t kind = f->shape() <= 1 ? int32_t(f->shape()) * 2 + base : base;
        return std::pair<int32_t, int64_t>{
            kind, PipRecordMicroseconds(in ? "fade-in" : "fade-out", double(f->duration()))};
    };
    const auto [inKind, inDuration] = fade(audio.fadeIn(), true);
    pip.setAudioFadeIn(inKind, inDuration);
    const auto [outKind, outDuration] = fade(audio.fadeOut(), false);
    pip.setAudioFadeOut(outKind, outDuration);
    if (const std::shared_ptr<ZanfoAudioEffect>& effect = audio.effect()) {
        pip.setAudioEffect(SaturateToInt32(effect->type()), float(effect->weight()) / 100.0f);
    } else {
        // Clears the effect of an earlier sync once the clip no longer has one.
        pip.setAudioEffect(0, 0.0f);
    }
}

}  // namespace zanfo
