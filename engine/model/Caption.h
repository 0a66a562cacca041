#pragma once
// Caption: the engine-side model of one caption: a styled text, optionally dressed by a bubble
// template (an animated paster folder with a text box) and a font effect template (text colour,
// two outlines, fill texture). Effective colour and outlines are merged from three caption states:
// the user's (kind 0), the bubble template's (kind 1) and the font effect template's (kind 2).
// A modify mask records what the user set, so templates never override it; a font effect
// template wins over the bubble template. A dirty mask tells the editor what to redo: bit 1 or 8
// rebuild, bit 6 relayout, bit 9 resend frame animations; the editor clears it with
// resetDirtyFlag.
// Geometry: position and size are fractions of the view; template units are a 640-unit square
// scaled to the view's shorter side. Times in microseconds.
// Thread contract: no lock; written by the public layer and read by the editor, one at a time.

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "engine/model/CaptionState.h"
#include "engine/model/Color.h"
#include "engine/model/FontStyle.h"
#include "engine/model/FrameAnimationParam.h"
#include "engine/model/Outline.h"
#include "engine/model/TesqoTextDelegate.h"
#include "engine/model/TextBitmapData.h"
#include "engine/tools/PasterConfig.h"
#include "renderer/rhi/Vector.h"

namespace zerivo::nerbo {

class Caption {
  public:
    // Results of the template operations.
    static constexpr int kTemplateMissing = -20011014;
    static constexpr int kTemplateUnreadable = -20011015;

    // Dirty bits.
    static constexpr int kDirtyFontStyle = 1;
    static constexpr int kDirtyOutline = 4;
    static constexpr int kDirtyAlignment = 6;
    static constexpr int kDirtyText = 8;
    static constexpr int kDirtyFrameAnimation = 9;
    // Modify bits.
    static constexpr int kModifiedFontStyle = 1;
    static constexpr int kModifiedColor = 3;
    static constexpr int kModifiedOutlineWidth = 4;
    static constexpr int kModifiedDuration = 5;
    static constexpr int kModifiedFontEffect = 7;
    static constexpr int kModifiedText = 8;

    Caption();
    ~Caption();
    Caption(const Caption&) = delete;
    Caption& operator=(const Caption&) = delete;

    // Plain accessors.
    int32_t getId() const { return id_; }
    void setId(int32_t id) { id_ = id; }
    int64_t getStartTime() const { return startTime_; }
    void setStartTime(int64_t t) { startTime_ = t; }
    float getRotate() const { return rotate_; }
    void setRotate(float r) { rotate_ = r; }
    float getScale() const { return scale_; }
    void setScale(float s) { scale_ = s; }
    tolm::Vec2 getPosition() const { return position_; }
    void setPosition(float x, float y) { position_ = {x, y}; }
    tolm::Vec2 getSize() const { return size_; }
    void setSize(float w, float h) { size_ = {w, h}; }
    Color getBackgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const Color& c) { backgroundColor_ = c; }
    Color getBackgroundBorderColor() const { return backgroundBorderColor_; }
    void setBackgroundBorderColor(const Color& c) { backgroundBorderColor_ = c; }
    float getBackgroundCornerRadius() const { return backgroundCornerRadius_; }
    void setBackgroundCornerRadius(float r) { backgroundCornerRadius_ = r; }
    float getBackgroundBorderWidth() const { return backgroundBorderWidth_; }
    void setBackgroundBorderWidth(float w) { backgroundBorderWidth_ = w; }
    Color getShadowColor() const { return shadowColor_; }
    void setShadowColor(const Color& c) { shadowColor_ = c; }
    tolm::Vec2 getShadowOffset() const { return shadowOffset_; }
    void setShadowOffset(float x, float y) { shadowOffset_ = {x, y}; }
    const std::string& getBubbleEffectTemplatePath() const { return bubbleEffectTemplatePath_; }
    const std::string& getFontEffectTemplatePath() const { return fontEffectTemplatePath_; }
    std::shared_ptr<TesqoTextDelegate> getTextGeneratorDelegate() const { return delegate_; }
    void setTextGeneratorDelegate(std::shared_ptr<TesqoTextDelegate> d) {
        delegate_ = std::move(d);
    }

    // Getters only.
    int64_t getDuration() const { return duration_; }
    const std::string& getText() const { return text_; }
    Color getColor() const { return color_; }
    const FontStyle& getFontStyle() const { return fontStyle_; }
    tolm::Vec2 getBackgroundPadding() const { return backgroundPadding_; }
    tolm::Vec2 getTextPosition() const { return textPosition_; }
    tolm::Vec2 getTextSize() const { return textSize_; }
    float getTextRotate() const { return textRotate_; }
    int64_t getTextStartTime() const { return textStartTime_; }
    int64_t getTextDuration() const { return textDuration_; }
    tolm::Vec2 getTextLimitSize() const { return textLimitSize_; }
    int32_t getTextAlignment() const { return textAlignment_; }
    const Outline& getOutline1() const { return outline1_; }
    const Outline& getOutline2() const { return outline2_; }
    Color getOutlineColor() const { return outline1_.color[0]; }
    // ceil(width 0 of the inner outline * 128), in public units.
    int32_t getOutlineWidth() const;
    const std::string& getFontTexturePath() const { return fontTexturePath_; }
    std::shared_ptr<PasterConfig> getBubbleEffect() const { return bubbleEffect_; }
    const std::list<FrameAnimationParam>& getFrameAnimationList() const { return frameAnimations_; }
    std::shared_ptr<TextBitmapData> getTextBitmapData() const { return textBitmapData_; }

    // Setters with flags.
    void setText(const std::string& text);                     // dirty 8, modify 8
    void setDuration(int64_t duration);                        // modify 5
    void setColor(const Color& color);                         // modify 3
    void setFontStyle(const FontStyle& style);                 // dirty 1, modify 1
    void setOutlineWidth(float width);                         // w/128 clamped to 0..0.5; dirty 4
    void setOutlineColor(const Color& color);                  // colour 0 of the inner outline
    void setTextAlignment(int32_t alignment);                  // dirty 6
    int setBubbleEffectTemplatePath(const std::string& path);  // then applyBubbleEffectTemplate
    int setFontEffectTemplatePath(const std::string& path);    // then applyFontEffectTemplate

    // Masks; n in 0..30, others are ignored (false).
    void setDirtyFlag(int n);
    bool isDirty(int n) const;
    void resetDirtyFlag() { dirtyFlag_ = 0; }
    void setModifyFlag(int n);
    void resetModifyFlag(int n);
    bool isModified(int n) const;
    bool needRebuild() const { return (dirtyFlag_ & 0x102u) != 0; }
    bool needRelayout() const { return isDirty(kDirtyAlignment); }

    // Frame animations, identified by their keyframe action's id.
    void addFrameAnimation(const FrameAnimationParam& param);
    void removeFrameAnimation(const FrameAnimationParam& param);
    void removeFrameAnimation(int32_t id);
    void clearFrameAnimation();

    // Layout support (see the class comment for units).
    void prepareTextGeneratorData(float viewWidth, float viewHeight);
    void setTextBitmapData(std::shared_ptr<TextBitmapData> bitmap, float scale);
    // A bitmap, template or view without a positive size keeps the previous size and text size.
    void prepareRenderData(float viewWidth, float viewHeight);

    // Template operations: 0, kTemplateMissing or kTemplateUnreadable (with an error line).
    int applyBubbleEffectTemplate();
    int applyFontEffectTemplate();
    void applyCaptionState(const std::shared_ptr<CaptionState>& state);
    // Only the kind of `state` is read.
    void discardCaptionState(const std::shared_ptr<CaptionState>& state);

    // "id=..&startTime=..&duration=..&rotate=..&scale=..&text=..&position=(x,y)
    //  &fontSylte=(fontPath:..,fontSize:..,typeface:..)\n"
    std::string toString() const;

  private:
    // Colour and inner outline from the user or the bubble state, by the modify bits.
    void MergeBubbleColorAndOutline(const CaptionState& bubble);

    int32_t id_ = 0;
    int64_t startTime_ = 0;
    int64_t duration_ = 0;
    float rotate_ = 0;
    float scale_ = 1;
    tolm::Vec2 position_{-1, -1};
    tolm::Vec2 size_{0, 0};
    tolm::Vec2 textPosition_{0.5f, 0.5f};
    tolm::Vec2 textSize_{1, 1};
    tolm::Vec2 textLimitSize_{0, 0};
    tolm::Vec2 textBitmapSize_{0, 0};
    float textRotate_ = 0;
    int64_t textStartTime_ = 0;
    int64_t textDuration_ = 0;
    int32_t textAlignment_ = 1;
    std::string text_;
    Color color_{0, 0, 0, 1};
    FontStyle fontStyle_;
    Color backgroundColor_{0, 0, 0, 0};
    tolm::Vec2 backgroundPadding_{0, 0};
    Color backgroundBorderColor_{0, 0, 0, 0};
    float backgroundCornerRadius_ = 0;
    float backgroundBorderWidth_ = 0;
    Outline outline1_;
    Outline outline2_;
    Color shadowColor_{1, 1, 1, 1};
    tolm::Vec2 shadowOffset_{0, 0};
    std::string bubbleEffectTemplatePath_;
    std::string fontEffectTemplatePath_;
    std::string fontTexturePath_;
    std::shared_ptr<PasterConfig> bubbleEffect_;
    std::list<FrameAnimationParam> frameAnimations_;
    std::shared_ptr<CaptionState> baseState_;
    std::shared_ptr<CaptionState> fontEffectState_;
    std::shared_ptr<CaptionState> bubbleState_;
    std::shared_ptr<CaptionState> currentState_;
    uint64_t dirtyFlag_ = 0;
    uint64_t modifyFlag_ = 0;
    std::shared_ptr<TextBitmapData> textBitmapData_;
    std::shared_ptr<TesqoTextDelegate> delegate_;
};

}  // namespace zerivo::nerbo
