#pragma once
// The sticker track of a styled caption (tag "caption", sticker kind 2): over the caption base's
// text, colours and font, the font size ratio, face type, scale, background corner radius (a
// fraction of the output width), outline, shadow, alignment, the bubble template folder
// ("Source") and the font effect template folder ("FontEffectSource"), both resource sources.
//
// Dictionary form: "FontSize", "Scale", "BackgroundCornerRadius" (single precision), "FaceType",
// "TextAlignment" (32-bit) always; "OutlineColor" with "OutlineWidth" only for a colour and a
// width above 0; "ShadowColor", "ShadowOffsetH", "ShadowOffsetV" only for a colour and an offset
// other than (0, 0); the sources when set. Colours are the sign-extended ARGB integer (opaque
// white -1); a missing or non-number colour reads as none. A "Source" entry of any kind replaces
// the source, by none when it names nothing; without the entry the source stays.
//
// Per-part animations are the scope-1 entries of the inherited actions; partActions wraps them
// and is rebuilt on every load and update. toSticker answers the bound controller's caption, else
// a new caption filled from the track (the corner radius against the output width; the font
// effect folder only when it exists). updateWithSticker takes a caption back: a display width of
// 0 or less keeps the previous corner radius (logged, the file never holds a NaN); a resource or
// font effect folder under which nothing exists gives no source.
//
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoCaptionStickerController.h"
#include "api/edit/objects/ZanfoOffset.h"
#include "api/project/KTPCaptionBaseTrack.h"
#include "api/project/KTPPartAction.h"
#include "api/project/KTPSource.h"
#include "platform/PlatformColor.h"

namespace zanfo {

class KTPCaptionTrack : public KTPCaptionBaseTrack {
  public:
    static constexpr const char* kType = "caption";
    static constexpr uint64_t kResourceModule = 9;

    std::string type() const override { return kType; }
    uint64_t resourceModule() const override { return kResourceModule; }

    const std::shared_ptr<KTPSource>& source() const { return source_; }
    void setSource(std::shared_ptr<KTPSource> source) { source_ = std::move(source); }
    double fontSize() const { return fontSize_; }
    void setFontSize(double value) { fontSize_ = value; }
    uint64_t faceType() const { return faceType_; }
    void setFaceType(uint64_t value) { faceType_ = value; }
    double scale() const { return scale_; }
    void setScale(double value) { scale_ = value; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double value) { cornerRadius_ = value; }
    const std::optional<platform::PlatformColor>& outlineColor() const { return outlineColor_; }
    void setOutlineColor(std::optional<platform::PlatformColor> c) { outlineColor_ = std::move(c); }
    double outlineWidth() const { return outlineWidth_; }
    void setOutlineWidth(double value) { outlineWidth_ = value; }
    const std::optional<platform::PlatformColor>& shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<platform::PlatformColor> c) { shadowColor_ = std::move(c); }
    ZanfoOffset shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(ZanfoOffset value) { shadowOffset_ = value; }
    const std::shared_ptr<KTPSource>& fontEffectSource() const { return fontEffectSource_; }
    void setFontEffectSource(std::shared_ptr<KTPSource> source) {
        fontEffectSource_ = std::move(source);
    }
    uint64_t textAlignment() const { return textAlignment_; }
    void setTextAlignment(uint64_t value) { textAlignment_ = value; }
    const std::vector<std::shared_ptr<KTPPartAction>>& partActions() const { return partActions_; }
    // The bound controller as a caption controller, or nothing.
    std::shared_ptr<ZanfoCaptionStickerController> captionStickerController() const;

    std::shared_ptr<ZanfoSticker> toSticker() override;
    void updateWithSticker(const std::shared_ptr<ZanfoSticker>& sticker) override;

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    // The font, then the bubble and font effect folders when set; module 9.
    std::vector<std::shared_ptr<KTPResourceModel>> allResources() override;

  private:
    std::shared_ptr<KTPSource> source_;
    double fontSize_ = 0.0;
    uint64_t faceType_ = 0;
    double scale_ = 0.0;
    double cornerRadius_ = 0.0;
    std::optional<platform::PlatformColor> outlineColor_;
    double outlineWidth_ = 0.0;
    std::optional<platform::PlatformColor> shadowColor_;
    ZanfoOffset shadowOffset_;
    std::shared_ptr<KTPSource> fontEffectSource_;
    uint64_t textAlignment_ = 0;
    std::vector<std::shared_ptr<KTPPartAction>> partActions_;
};

}  // namespace zanfo
