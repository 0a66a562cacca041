#pragma once
// The public record of one piece of media on a timeline: a video, a still image, an animated GIF
// or a part of an audio recording, with its in-point, length, colour settings, audio settings,
// frame animations and the transition at its start. A reflective model (ZanfoJSONModel.h).
//
// Media facts are read when the source is assigned or replaced: a video's duration and display
// size from the file as an asset (MediaAsset.h), a GIF's duration from the media information
// parser (microseconds, kept in single precision), an image's size from its file header. A path
// with no regular file behind it sets totalDuration to 0 and keeps the sizes.
//
// limitDuration keeps startTime + duration within totalDuration whenever totalDuration > 0.
// A path read from a dictionary inside an earlier installation's container is moved into the
// current one (ZanfoSDKPath.h) and its media read again. Actions are ZanfoAction objects; only
// the kinds "move", "scale", "rotate", "rotateTo", "rotateBy" and "rotateRepeat" are read back.
// The transition is a public transition (ZanfoTransitionEffect.h) of the class its "type" names;
// a clip stored without one reads back without one, a type outside 0..5 reads as the fade, and a
// custom transition's package path is moved into the current container as src is.
//
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/KTPDictionary.h"
#include "api/edit/objects/ZanfoAction.h"
#include "api/edit/objects/ZanfoActionProtocol.h"
#include "api/edit/objects/ZanfoAudioEffect.h"
#include "api/edit/objects/ZanfoAudioFade.h"
#include "api/edit/objects/ZanfoJSONModel.h"
#include "api/edit/objects/ZanfoTransitionEffect.h"

namespace zanfo {

class ZanfoClip : public ZanfoJSONModel, public ZanfoActionProtocol {
  public:
    enum MediaType : int64_t { kVideo = 0, kImage = 1, kAudioPart = 2, kGif = 3 };

    ZanfoClip() = default;
    static std::shared_ptr<ZanfoClip> initWithVideoPath(const std::string& path,
                                                        double animDuration);
    static std::shared_ptr<ZanfoClip> initWithVideoPath(const std::string& path, double startTime,
                                                        double duration, double animDuration);
    static std::shared_ptr<ZanfoClip> initWithImagePath(const std::string& path, double duration,
                                                        double animDuration);
    static std::shared_ptr<ZanfoClip> initWithGifPath(const std::string& path);
    static std::shared_ptr<ZanfoClip> initWithGifPath(const std::string& path, double startTime,
                                                      double duration);

    double totalDuration() const { return totalDuration_; }
    void setTotalDuration(double value) { totalDuration_ = value; }
    int64_t mediaType() const { return mediaType_; }
    void setMediaType(int64_t value) { mediaType_ = value; }
    int32_t mediaHeight() const { return mediaHeight_; }
    void setMediaHeight(int32_t value) { mediaHeight_ = value; }
    int32_t mediaWidth() const { return mediaWidth_; }
    void setMediaWidth(int32_t value) { mediaWidth_ = value; }
    std::optional<std::string> src() const { return src_; }
    // Stores the path and reads its media facts, unless it equals the current path.
    void setSrc(std::optional<std::string> src);
    double startTime() const { return startTime_; }
    void setStartTime(double value);  // a new value runs limitDuration
    double fadeDuration() const { return fadeDuration_; }
    void setFadeDuration(double value) { fadeDuration_ = value; }
    int32_t displayMode() const { return displayMode_; }
    void setDisplayMode(int32_t value) { displayMode_ = value; }
    int32_t rotation() const { return rotation_; }
    void setRotation(int32_t value) { rotation_ = value; }
    float brightnessValue() const { return brightnessValue_; }
    void setBrightnessValue(float value) { brightnessValue_ = value; }
    float contrastValue() const { return contrastValue_; }
    void setContrastValue(float value) { contrastValue_ = value; }
    float saturationValue() const { return saturationValue_; }
    void setSaturationValue(float value) { saturationValue_ = value; }
    float sharpnessValue() const { return sharpnessValue_; }
    void setSharpnessValue(float value) { sharpnessValue_ = value; }
    float vignetteValue() const { return vignetteValue_; }
    void setVignetteValue(float value) { vignetteValue_ = value; }
    bool horizontalFlip() const { return horizontalFlip_; }
    void setHorizontalFlip(bool value) { horizontalFlip_ = value; }
    double duration() const { return duration_; }
    void setDuration(double value);  // a new value runs limitDuration
    int32_t streamId() const { return streamId_; }
    void setStreamId(int32_t value) { streamId_ = value; }
    const std::shared_ptr<ZanfoTransitionEffect>& transitionEffect() const {
        return transitionEffect_;
    }
    void setTransitionEffect(std::shared_ptr<ZanfoTransitionEffect> value) {
        transitionEffect_ = std::move(value);
    }
    std::vector<std::shared_ptr<ZanfoAudioEffect>>& audioEffects() { return audioEffects_; }
    const std::shared_ptr<ZanfoAudioFade>& fadeIn() const { return fadeIn_; }
    void setFadeIn(std::shared_ptr<ZanfoAudioFade> value) { fadeIn_ = std::move(value); }
    const std::shared_ptr<ZanfoAudioFade>& fadeOut() const { return fadeOut_; }
    void setFadeOut(std::shared_ptr<ZanfoAudioFade> value) { fadeOut_ = std::move(value); }
    // The stored weight, or 50 when it is negative.
    int64_t audioMixWeight() const { return audioMixWeight_ < 0 ? 50 : audioMixWeight_; }
    void setAudioMixWeight(int64_t value) { audioMixWeight_ = value; }
    int64_t denoiseWeight() const { return denoiseWeight_; }
    void setDenoiseWeight(int64_t value) { denoiseWeight_ = value; }
    double audioRecordStartTime() const { return audioRecordStartTime_; }
    void setAudioRecordStartTime(double value) { audioRecordStartTime_ = value; }

    // The frame animations, in order.
    std::vector<std::shared_ptr<ZanfoAction>>& actions() { return actions_; }
    const std::vector<std::shared_ptr<ZanfoAction>>& allActions() const { return actions_; }
    // Appends unless that object is listed already; no action is ignored.
    void addAction(const std::shared_ptr<ZanfoAction>& action);
    void removeAction(const std::shared_ptr<ZanfoAction>& action);
    // Aims the action at this clip's stream, adds it and posts kNotificationAddAction with it
    // (ZanfoActionNotifications.h); the editor observes that and starts the animation.
    void runAction(const std::shared_ptr<ZanfoAction>& action);
    // Removes the action and posts kNotificationRemoveAction with it.
    void stopAction(const std::shared_ptr<ZanfoAction>& action);
    int32_t getNodeID() const override { return streamId_; }
    bool isVideoStream() const override { return true; }
    // Each action's toDictionary, in order.
    std::shared_ptr<KTPArray> convertActions() const;
    // Appends each entry of a kind listed above, restored by its initWithRestore; others are
    // skipped.
    void convertFromJsonActions(const KTPArray& entries);

    // If totalDuration > 0: duration = min(duration, totalDuration - startTime); below 0 gives
    // duration 0 and startTime = totalDuration.
    void limitDuration();
    // Swaps the media for the file at path as type 0, 1 or 3, keeping duration; false (no change)
    // when no file is there, the type is another, or the new media is shorter than
    // max(0, startTime) + duration.
    bool replacePath(const std::string& path, int64_t type, double startTime);

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    bool customInit(const KTPDictionary* dictionary) override;
    std::shared_ptr<KTPDictionary> customToDictionary(
        std::shared_ptr<KTPDictionary> dictionary) const override;

  private:
    double totalDuration_ = 0.0;
    std::vector<std::shared_ptr<ZanfoAction>> actions_;
    int64_t mediaType_ = kVideo;
    int32_t mediaHeight_ = 0;
    int32_t mediaWidth_ = 0;
    std::optional<std::string> src_;
    double startTime_ = 0.0;
    double fadeDuration_ = 0.0;
    int32_t displayMode_ = 0;
    int32_t rotation_ = 0;
    float brightnessValue_ = 0.5f;
    float contrastValue_ = 0.25f;
    float saturationValue_ = 0.5f;
    float sharpnessValue_ = 0.0f;
    float vignetteValue_ = 0.0f;
    bool horizontalFlip_ = false;
    double duration_ = 0.0;
    int32_t streamId_ = 0;
    std::shared_ptr<ZanfoTransitionEffect> transitionEffect_;
    std::vector<std::shared_ptr<ZanfoAudioEffect>> audioEffects_;
    std::shared_ptr<ZanfoAudioFade> fadeIn_;
    std::shared_ptr<ZanfoAudioFade> fadeOut_;
    int64_t audioMixWeight_ = 100;
    int64_t denoiseWeight_ = 0;
    double audioRecordStartTime_ = 0.0;
};

}  // namespace zanfo
