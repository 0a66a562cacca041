#pragma once
// Pip: the engine-side record of one picture-in-picture clip of the editor: its media, its place
// on the timeline, its layout, picture augmentation, border and audio mix. Setters that change a
// value set a bit of the modify mask; the editor asks the update questions, applies what they
// name and then calls resetModifyFlag. Floats compare exactly; the mix weight is clamped to 0..1
// before it is compared. A new record has no bit set, but layout pending and augmentation on.
// Thread contract: not locked. The public layer fills a record before handing it to the editor,
// which reads and resets it on its own thread; writing while the editor reads is not allowed.

#include <cstdint>
#include <string>

#include "engine/tools/AudioEffect.h"
#include "engine/tools/AudioFade.h"

namespace zerivo::nerbo {

struct LayoutParams {
    float centerX = 0.5f;
    float centerY = 0.5f;
    int32_t layerIndex = 0;
    float width = 0.0f;
    float height = 0.0f;
    float rotationRadian = 0.0f;
    float scale = 1.0f;
    float alpha = 1.0f;
    bool layoutPending = true;
};

struct Augmentation {
    float brightness = 0.5f;
    float contrast = 0.25f;
    float vignette = 0.0f;
    float saturation = 0.5f;
    float sharpness = 0.0f;
    bool augmentationOn = true;
};

class Pip {
  public:
    // Bit numbers of the modify mask (isModified / setModifyFlag take these).
    static constexpr uint32_t kLayoutBit = 1;        // 2
    static constexpr uint32_t kAugmentationBit = 2;  // 4
    static constexpr uint32_t kAudioBit = 3;         // 8
    static constexpr uint32_t kFadeBit = 4;          // 16
    static constexpr uint32_t kLayerBit = 5;         // 32
    static constexpr uint32_t kStreamBit = 6;        // 64
    static constexpr uint32_t kBorderBit = 7;        // 128
    static constexpr uint32_t kFlipBit = 8;          // 256

    Pip();
    ~Pip();
    Pip(const Pip&) = default;
    Pip& operator=(const Pip&) = default;

    int32_t getMediaId() const { return mediaId_; }
    const std::string& getFilePath() const { return filePath_; }
    int64_t getClipStartTime() const { return clipStartTime_; }
    int64_t getClipEndTime() const { return clipEndTime_; }
    int64_t getDuration() const { return duration_; }
    int64_t getTimeLineStartTime() const { return timeLineStartTime_; }
    int64_t getTimeLineEndTime() const { return timeLineEndTime_; }
    int32_t getVideoWidth() const { return videoWidth_; }
    int32_t getVideoHeight() const { return videoHeight_; }
    const AudioFade& getAudioFadeIn() const { return fadeIn_; }
    const AudioFade& getAudioFadeOut() const { return fadeOut_; }
    const AudioEffect& getAudioEffect() const { return effect_; }
    float getMixWeight() const { return mixWeight_; }
    float getDenoiseWeight() const { return denoiseWeight_; }
    const LayoutParams& getLayoutParams() const { return layout_; }
    const Augmentation& getAugmentation() const { return augmentation_; }
    float getCenterX() const { return layout_.centerX; }
    float getCenterY() const { return layout_.centerY; }
    float getWidth() const { return layout_.width; }
    float getHeight() const { return layout_.height; }
    int32_t getLayerIndex() const { return layout_.layerIndex; }
    float getRotationRadian() const { return layout_.rotationRadian; }
    float getScale() const { return layout_.scale; }
    float getAlpha() const { return layout_.alpha; }
    float getBrightnessValue() const { return augmentation_.brightness; }
    float getContrastValue() const { return augmentation_.contrast; }
    float getVignetteValue() const { return augmentation_.vignette; }
    float getSaturationValue() const { return augmentation_.saturation; }
    float getSharpnessValue() const { return augmentation_.sharpness; }
    int32_t getBoarderColor() const { return borderColor_; }
    float getBoarderRadius() const { return borderRadius_; }
    float getBoarderWidth() const { return borderWidth_; }
    bool getHorizontalFlip() const { return horizontalFlip_; }

    // No modify bit.
    void setMediaId(int32_t id) { mediaId_ = id; }
    void setFilePath(std::string path) { filePath_ = std::move(path); }
    void setVideoWidth(int32_t width) { videoWidth_ = width; }
    void setVideoHeight(int32_t height) { videoHeight_ = height; }
    // Whole structures, bools included.
    void setLayoutParams(const LayoutParams& params) { layout_ = params; }
    void setAugmentation(const Augmentation& augmentation) { augmentation_ = augmentation; }

    void setClipStartTime(int64_t us);
    void setClipEndTime(int64_t us);
    void setDuration(int64_t us);
    void setTimeLineStartTime(int64_t us);
    void setTimeLineEndTime(int64_t us);
    void setCenterX(float v);
    void setCenterY(float v);
    void setWidth(float v);
    void setHeight(float v);
    void setLayerIndex(int32_t index);
    void setRotationRadian(float v);
    void setScale(float v);
    void setAlpha(float v);
    void setBrightnessValue(float v);
    void setContrastValue(float v);
    void setVignetteValue(float v);
    void setSaturationValue(float v);
    void setSharpnessValue(float v);
    void setBoarderColor(int32_t argb);
    void setBoarderRadius(float v);
    void setBoarderWidth(float v);
    void setHorizontalFlip(bool flip);
    // Clamped to 0..1, then compared; a NaN weight is refused (logged, nothing changes).
    void setMixWeight(float weight);
    void setDenoiseWeight(float weight);
    void setAudioFadeIn(int32_t shape, int64_t durationUs);
    void setAudioFadeOut(int32_t shape, int64_t durationUs);
    void setAudioEffect(int32_t type, float weight);

    // The audio mixer's volume argument: ceiling of mix weight x 10, 0 to 10.
    int32_t getPipMixWeightForArg() const;

    void setModifyFlag(uint32_t bit) { modifyMask_ |= 1u << (bit % 32); }
    bool isModified(uint32_t bit) const { return (modifyMask_ & (1u << (bit % 32))) != 0; }
    uint32_t getModifyMask() const { return modifyMask_; }
    // Clears the mask and layout pending; augmentation on keeps its value.
    void resetModifyFlag();

    bool needUpdateLayout() const;
    bool needUpdateAugmentation() const;
    bool needUpdateAudio() const;
    bool needUpdateAudioFade() const;
    bool needSortPips() const;
    bool needUpdateVideoStream() const;
    bool needUpdateBoardColor() const;

  private:
    int32_t mediaId_ = 0;
    std::string filePath_;
    int64_t clipStartTime_ = 0;
    int64_t clipEndTime_ = 0;
    int64_t duration_ = 0;
    int64_t timeLineStartTime_ = 0;
    int64_t timeLineEndTime_ = 0;
    int32_t videoWidth_ = 0;
    int32_t videoHeight_ = 0;
    AudioFade fadeIn_;
    AudioFade fadeOut_;
    AudioEffect effect_;
    float mixWeight_ = 1.0f;
    float denoiseWeight_ = 0.0f;
    LayoutParams layout_;
    Augmentation augmentation_;
    int32_t borderColor_ = 0;
    float borderRadius_ = 0.0f;
    float borderWidth_ = 0.0f;
    bool horizontalFlip_ = false;
    uint32_t modifyMask_ = 0;
};

}  // namespace zerivo::nerbo
