#pragma once
// A text-only paster of the older paster interface: the application draws the text into
// renderImage; the paster carries the text settings with the placement of ZanfoEffectPasterBase.
// A new subtitle has white text and stroke colours, the default font (kDefaultFontName), no text,
// and label and stroke off.
//
// The default font is fontconfig's default sans-serif face; names stored by older projects (a
// platform typeface) are kept as they are and resolved through fontconfig when drawn.
//
// Dictionary form (21 keys, "pasterType" 1): "uri" null, "text" and "fontName" (null when none),
// the packed colours "textColor", "textLabelColor" and "textStrokeColor" (ZanfoPasterDictionary.h),
// "isStroke", "outputSize" (text form), "mirror" (0 or 1, as held) and the members of
// ZanfoWritePasterCommon. initWithRestore reads text, font, colours, stroke, mirror, rotation,
// times, the geometry (the frame included) and the actions; a missing key or one of the wrong kind
// keeps the new subtitle's default (white colours, the default font), a null text or font reads as
// none. path, outputSize, hasTextLabel and renderImage stay unset.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/ZanfoEffectPasterBase.h"
#include "api/edit/objects/ZanfoTextImage.h"
#include "platform/PlatformColor.h"

namespace zanfo {

class ZanfoEffectSubtitle : public ZanfoEffectPasterBase {
  public:
    static constexpr const char* kDefaultFontName = "DejaVu Sans";
    static constexpr int kPasterType = 1;

    ZanfoEffectSubtitle();
    explicit ZanfoEffectSubtitle(Plain plain) : ZanfoEffectPasterBase(plain) {}

    // The package dictionary as ZanfoEffectPasterBase::initWithDict reads it, over a new subtitle.
    static std::shared_ptr<ZanfoEffectSubtitle> initWithDict(const KTPDictionary* dictionary);
    // A new subtitle (a new vid) from its dictionary form; no dictionary reads as empty.
    static std::shared_ptr<ZanfoEffectSubtitle> initWithRestore(const KTPDictionary* dictionary);
    std::shared_ptr<KTPDictionary> toDictionary() const;

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text) { text_ = std::move(text); }
    const std::optional<std::string>& fontName() const { return fontName_; }
    void setFontName(std::optional<std::string> name) { fontName_ = std::move(name); }
    const std::optional<platform::PlatformColor>& textColor() const { return textColor_; }
    void setTextColor(std::optional<platform::PlatformColor> c) { textColor_ = std::move(c); }
    const std::optional<platform::PlatformColor>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<platform::PlatformColor> c) { strokeColor_ = std::move(c); }
    bool isStroke() const { return isStroke_; }
    void setIsStroke(bool stroke) { isStroke_ = stroke; }
    const std::optional<platform::PlatformColor>& textLabelColor() const { return textLabelColor_; }
    void setTextLabelColor(std::optional<platform::PlatformColor> c) {
        textLabelColor_ = std::move(c);
    }
    bool hasTextLabel() const { return hasTextLabel_; }
    void setHasTextLabel(bool label) { hasTextLabel_ = label; }
    const std::shared_ptr<const ZanfoTextImage>& renderImage() const { return renderImage_; }
    void setRenderImage(std::shared_ptr<const ZanfoTextImage> image) {
        renderImage_ = std::move(image);
    }
    const std::shared_ptr<const ZanfoTextImage>& getRenderImage() const { return renderImage_; }

  private:
    std::optional<std::string> text_;
    std::optional<std::string> fontName_;
    std::optional<platform::PlatformColor> textColor_;
    std::optional<platform::PlatformColor> strokeColor_;
    bool isStroke_ = false;
    std::optional<platform::PlatformColor> textLabelColor_;
    bool hasTextLabel_ = false;
    std::shared_ptr<const ZanfoTextImage> renderImage_;
};

}  // namespace zanfo
