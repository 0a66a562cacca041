#pragma once
// What main-track and picture-in-picture clips share: a piece (clipIn..clipOut, seconds) of a
// video, still image or animated GIF placed on the timeline (timelineIn..timelineOut), with its
// size, rotation, colour adjustments, flip, audio weights, effects and frame animations.
//
// Media type in memory: 0 video, 1 still image, 3 GIF; in the file "Type" 0, 1 and 2; the source
// takes the file's value as its kind. Any other value is a video.
//
// Dictionary form: "ClassType" (the kind's ClipClassType; never read), "Type", "Source", "In",
// "Out", "Duration", "TimelineIn", "TimelineOut" (single precision), "Width", "Height",
// "Rotation" (integers), the five colour values (single precision), "HorizontalFlip",
// "MixWeight" (as read: 50 for a negative value), "DenoiseWeight", "NodeKey" (left out when
// none), "Effects" and "Actions". Loading reads the transient "OutputWidth" and "OutputHeight"
// first, then the type, so the source takes its kind; a still image's clipDuration is
// timelineOut - timelineIn. "Effects" and "Actions" load element by element: an element that is
// no object is skipped alone with a warning, an object of a tag no factory knows is kept as read
// and written back in place.
//
// mediaId comes from KTPIDGenerator, is never saved and survives loading. Not thread-safe: one
// thread at a time. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoGeometry.h"
#include "api/project/KTPAction.h"
#include "api/project/KTPAudioEffect.h"
#include "api/project/KTPAudioFadeEffect.h"
#include "api/project/KTPDataProtocol.h"
#include "api/project/KTPEffect.h"
#include "api/project/KTPSource.h"
#include "api/project/ZanfoResourceModel.h"

namespace zanfo {

class KTPBaseVideoTrackClip : public KTPDataProtocol {
  public:
    enum ClipType : int64_t { kClipTypeVideo = 0, kClipTypeImage = 1, kClipTypeGif = 3 };

    // A fresh mediaId, a video, every other field 0 or none.
    KTPBaseVideoTrackClip();
    ~KTPBaseVideoTrackClip() override = default;

    // The tag written as "ClassType". The base has none: asking it is a programming error,
    // logged, and the tag is then left out.
    static std::optional<std::string> ClipClassType();
    virtual std::optional<std::string> clipClassType() const { return ClipClassType(); }

    // A new clip of the kind, then loadFromDictionary.
    template <typename T>
    static std::shared_ptr<T> initWithDictionary(const KTPDictionary* dictionary) {
        auto clip = std::make_shared<T>();
        clip->loadFromDictionary(dictionary);
        return clip;
    }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // 3 -> 2, 1 -> 1, anything else -> 0.
    static int64_t storeValueWithClipType(int64_t clipType);
    // 2 -> 3, 1 -> 1, anything else -> 0.
    static int64_t clipTypeWithStoreValue(int64_t storeValue);
    // The source kind of the type: its stored value.
    uint64_t sourceType() const { return static_cast<uint64_t>(storeValueWithClipType(type_)); }

    int32_t mediaId() const { return mediaId_; }
    void setMediaId(int32_t mediaId) { mediaId_ = mediaId; }
    // Sets mediaId and aims the blur backgrounds and running-display effects at it.
    virtual void updateMediaId(int32_t mediaId);

    ZanfoSize outputSize() const { return outputSize_; }
    void setOutputSize(ZanfoSize size) { outputSize_ = size; }
    int64_t type() const { return type_; }
    void setType(int64_t type) { type_ = type; }
    // The media file; made on first read with the kind sourceType.
    const std::shared_ptr<KTPSource>& source() const;
    void setSource(std::shared_ptr<KTPSource> source) { source_ = std::move(source); }
    // A new source of the kind sourceType holding the path.
    void updateSourceWithPath(std::optional<std::string> path);

    double clipIn() const { return clipIn_; }
    void setClipIn(double value) { clipIn_ = value; }
    double clipOut() const { return clipOut_; }
    void setClipOut(double value) { clipOut_ = value; }
    double clipDuration() const { return clipDuration_; }
    void setClipDuration(double value) { clipDuration_ = value; }
    double timelineIn() const { return timelineIn_; }
    void setTimelineIn(double value) { timelineIn_ = value; }
    double timelineOut() const { return timelineOut_; }
    void setTimelineOut(double value) { timelineOut_ = value; }
    // timelineOut - timelineIn.
    double duration() const { return timelineOut_ - timelineIn_; }

    int32_t clipWidth() const { return clipWidth_; }
    void setClipWidth(int32_t value) { clipWidth_ = value; }
    int32_t clipHeight() const { return clipHeight_; }
    void setClipHeight(int32_t value) { clipHeight_ = value; }
    ZanfoSize clipResolution() const {
        return {static_cast<double>(clipWidth_), static_cast<double>(clipHeight_)};
    }
    int32_t clipRotation() const { return clipRotation_; }
    void setClipRotation(int32_t value) { clipRotation_ = value; }

    float brightnessValue() const { return brightnessValue_; }
    void setBrightnessValue(float value) { brightnessValue_ = value; }
    float contrastValue() const { return contrastValue_; }
    void setContrastValue(float value) { contrastValue_ = value; }
    float vignetteValue() const { return vignetteValue_; }
    void setVignetteValue(float value) { vignetteValue_ = value; }
    float saturationValue() const { return saturationValue_; }
    void setSaturationValue(float value) { saturationValue_ = value; }
    float sharpnessValue() const { return sharpnessValue_; }
    void setSharpnessValue(float value) { sharpnessValue_ = value; }
    bool horizontalFlip() const { return horizontalFlip_; }
    void setHorizontalFlip(bool value) { horizontalFlip_ = value; }

    // The stored weight, or 50 while it is negative.
    int32_t mixWeight() const { return mixWeight_ < 0 ? 50 : mixWeight_; }
    void setMixWeight(int32_t value) { mixWeight_ = value; }
    int32_t denoiseWeight() const { return denoiseWeight_; }
    void setDenoiseWeight(int32_t value) { denoiseWeight_ = value; }
    const std::optional<std::string>& nodeKey() const { return nodeKey_; }
    void setNodeKey(std::optional<std::string> value) { nodeKey_ = std::move(value); }

    // The live lists, in order.
    std::vector<std::shared_ptr<KTPEffect>>& internalEffects() { return internalEffects_; }
    const std::vector<std::shared_ptr<KTPEffect>>& internalEffects() const {
        return internalEffects_;
    }
    void setInternalEffects(std::vector<std::shared_ptr<KTPEffect>> effects) {
        internalEffects_ = std::move(effects);
    }
    std::vector<std::shared_ptr<KTPEffect>>& effects() { return internalEffects_; }
    std::vector<std::shared_ptr<KTPAction>>& internalActions() { return internalActions_; }
    const std::vector<std::shared_ptr<KTPAction>>& internalActions() const {
        return internalActions_;
    }
    void setInternalActions(std::vector<std::shared_ptr<KTPAction>> actions) {
        internalActions_ = std::move(actions);
    }
    std::vector<std::shared_ptr<KTPAction>>& actions() { return internalActions_; }

    // The first voice effect, fade-in and fade-out of the effect list; nothing when there is none.
    std::shared_ptr<KTPAudioEffect> audioEffect() const;
    std::shared_ptr<KTPAudioFadeEffect> fadeInEffect() const;
    std::shared_ptr<KTPAudioFadeEffect> fadeOutEffect() const;

    // One resource of module 15 for each custom transition, the effect as its node.
    std::vector<std::shared_ptr<KTPResourceModel>> allResources() const;
    // Takes out the effect that is the resource's node (by identity): true, else false.
    bool removeNodeWithResource(const KTPResourceModel& resource);

    // "VideoTrackClip{ID=<mediaId>, S=<last component of the source path>}".
    std::string description() const;

  protected:
    // New records keeping the public voice effects, then the fade-in, then the fade-out (none
    // skipped).
    static std::vector<std::shared_ptr<KTPEffect>> audioEffectRecords(
        const std::vector<std::shared_ptr<ZanfoAudioEffect>>& audioEffects,
        const std::shared_ptr<ZanfoAudioFade>& fadeIn,
        const std::shared_ptr<ZanfoAudioFade>& fadeOut);

    // The action list rebuilt from public actions (those without a project kind skipped), then
    // the held actions kept as read, which no public object carries.
    std::vector<std::shared_ptr<KTPAction>> actionRecords(
        const std::vector<std::shared_ptr<ZanfoAction>>& actions) const;

  private:
    int32_t mediaId_;
    ZanfoSize outputSize_;
    int64_t type_ = kClipTypeVideo;
    mutable std::shared_ptr<KTPSource> source_;
    double clipIn_ = 0.0;
    double clipOut_ = 0.0;
    double clipDuration_ = 0.0;
    double timelineIn_ = 0.0;
    double timelineOut_ = 0.0;
    int32_t clipWidth_ = 0;
    int32_t clipHeight_ = 0;
    int32_t clipRotation_ = 0;
    float brightnessValue_ = 0.0f;
    float contrastValue_ = 0.0f;
    float vignetteValue_ = 0.0f;
    float saturationValue_ = 0.0f;
    float sharpnessValue_ = 0.0f;
    bool horizontalFlip_ = false;
    int32_t mixWeight_ = 0;
    int32_t denoiseWeight_ = 0;
    std::vector<std::shared_ptr<KTPEffect>> internalEffects_;
    std::vector<std::shared_ptr<KTPAction>> internalActions_;
    std::optional<std::string> nodeKey_;
};

}  // namespace zanfo
