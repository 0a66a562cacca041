#pragma once
// The caption track of a bubble caption of the older paster interface (tag "bubble_caption",
// resource module 8), converted with ZanfoEffectCaption: the bubble package folder as a source
// (kind KTPSource::kTypeResource, made on first read) and the text box: its size as fractions of
// the output size, its centre as fractions of the bubble's own size.
//
// Dictionary form: the deprecated caption's keys, "Source" (always; loaded as "Font" is) and
// "TextWidth", "TextHeight", "TextCenterX", "TextCenterY" (single precision, 0 when missing).
//
// updateWithPaster takes, from a caption, the text box against its display size and size (a side
// of 0 or less keeps the previous fractions of that pair, with a log line), the package path,
// text, font name, colours, and the outline colour when stroked, else the fully transparent
// colour. fillEditorPaster sets the caption's text frame centred on the box, its path, text,
// colours and outline. toEditorPaster reads the package of the source's path
// (ZanfoEffectCaption::initWithFile) and fills it; nothing when the package does not read.
// allResources: the font and the package, both module 8.
//
// Not thread-safe: one thread at a time.

#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/project/KTPDeprecatedCaptionTrack.h"

namespace zanfo {

class KTPBubbleCaptionTrack : public KTPDeprecatedCaptionTrack {
  public:
    static constexpr const char* kType = "bubble_caption";

    std::string type() const override { return kType; }
    uint64_t resourceModule() const override {
        return KTPResourceModel::kResourceModuleBubbleCaption;
    }

    const std::shared_ptr<KTPSource>& source() const;
    void setSource(std::shared_ptr<KTPSource> source) { source_ = std::move(source); }
    float textWidth() const { return textWidth_; }
    void setTextWidth(float value) { textWidth_ = value; }
    float textHeight() const { return textHeight_; }
    void setTextHeight(float value) { textHeight_ = value; }
    float textCenterX() const { return textCenterX_; }
    void setTextCenterX(float value) { textCenterX_ = value; }
    float textCenterY() const { return textCenterY_; }
    void setTextCenterY(float value) { textCenterY_ = value; }
    ZanfoSize normalizedTextSize() const { return {textWidth_, textHeight_}; }
    ZanfoPoint normalizedTextCenter() const { return {textCenterX_, textCenterY_}; }

    // editorPasterModel as a caption, or nothing.
    std::shared_ptr<ZanfoEffectCaption> editorCaption();

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    std::vector<std::shared_ptr<KTPResourceModel>> allResources() override;

    void updateWithPaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster) override;
    void fillEditorPaster(ZanfoEffectPasterBase& paster) override;
    std::shared_ptr<ZanfoEffectPasterBase> toEditorPaster() override;

  private:
    mutable std::shared_ptr<KTPSource> source_;
    float textWidth_ = 0.0f;
    float textHeight_ = 0.0f;
    float textCenterX_ = 0.0f;
    float textCenterY_ = 0.0f;
};

}  // namespace zanfo
