#pragma once
// A bubble caption of the older paster interface: a package draws the bubble and the
// application's text is drawn in a text box the package defines, shown for a stretch of the
// bubble's animation. Geometry, times and actions come from ZanfoEffectPasterBase.
//
// initWithFile reads the folder's "config.json" (through the package file checks of
// engine/tools/PackageFile.h) and then initWithDict with the folder as "path"; initWithDict reads
// a parsed package holding its folder as "path" (nothing, logged, without one): the base's
// geometry, "pText", "tFont", "fontId", the text box centred on ("tLeft", "tTop") of size
// ("tWidth", "tHeight"), the text times ("du", "tBegin", "tEnd"), the text colour ("tR", "tG",
// "tB", 0..255), the frames and sections (seconds) with minDuration and the kernel picture.
// Pictures must stay inside the folder: a package naming one outside, or an unreadable or
// non-object "config.json", gives nothing with a log line.
//
// Dictionary form (28 keys, "pasterType" 3): the text box is written multiplied by
// s = 640 / min(display width, display height) and divided by s when restored; a display with a
// side of 0 writes the box as 0 with a log line, never a non-finite number. fontName reads as the
// default font (ZanfoEffectSubtitle::kDefaultFontName) when none or empty; textLabelColor reads as
// the fully transparent colour when none was set. initWithRestore moves "uri" into the current
// container (ZanfoContainerPath.h); a missing key or one of the wrong kind keeps the default.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoEffectPasterBase.h"
#include "api/edit/objects/ZanfoEffectPasterFrameItem.h"
#include "api/edit/objects/ZanfoEffectPasterTimeItem.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "api/edit/objects/ZanfoTextImage.h"
#include "platform/PlatformColor.h"

namespace zanfo {

class ZanfoEffectCaption : public ZanfoEffectPasterBase {
  public:
    static constexpr int kPasterType = 3;
    // The display side the dictionary's text box refers to.
    static constexpr double kTextBoxReference = 640.0;

    ZanfoEffectCaption();
    explicit ZanfoEffectCaption(Plain plain) : ZanfoEffectPasterBase(plain) {}

    static std::shared_ptr<ZanfoEffectCaption> initWithFile(const std::string& folder);
    static std::shared_ptr<ZanfoEffectCaption> initWithDict(const KTPDictionary* dictionary);
    // A new caption (a new vid) from its dictionary form; no dictionary reads as empty.
    static std::shared_ptr<ZanfoEffectCaption> initWithRestore(const KTPDictionary* dictionary);
    std::shared_ptr<KTPDictionary> toDictionary() const;

    // kernelImage as the animated paster chooses it (ZanfoEffectPaster::calculateKernelFrame).
    void calculateKernelFrame(const KTPDictionary* dictionary);

    // The text box times s (x, y of its origin, its size), and textFrame divided by s; zero when
    // the display has a side of 0.
    ZanfoRect textToPasterBaseSize() const;
    ZanfoRect convertTextSize() const;

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text) { text_ = std::move(text); }
    // The default font when none or empty is held.
    std::string fontName() const;
    void setFontName(std::optional<std::string> name) { fontName_ = std::move(name); }
    const std::optional<std::string>& captionFontName() const { return captionFontName_; }
    void setCaptionFontName(std::optional<std::string> name) { captionFontName_ = std::move(name); }
    int64_t captionFontId() const { return captionFontId_; }
    void setCaptionFontId(int64_t id) { captionFontId_ = id; }
    const std::optional<platform::PlatformColor>& textColor() const { return textColor_; }
    void setTextColor(std::optional<platform::PlatformColor> c) { textColor_ = std::move(c); }
    const std::optional<platform::PlatformColor>& textStrokeColor() const {
        return textStrokeColor_;
    }
    void setTextStrokeColor(std::optional<platform::PlatformColor> c) {
        textStrokeColor_ = std::move(c);
    }
    bool textStroke() const { return textStroke_; }
    void setTextStroke(bool stroke) { textStroke_ = stroke; }
    // The fully transparent colour when none is held.
    platform::PlatformColor textLabelColor() const;
    void setTextLabelColor(std::optional<platform::PlatformColor> c) {
        textLabelColor_ = std::move(c);
    }
    const ZanfoRect& textFrame() const { return textFrame_; }
    // Stores the box; textCenter becomes its centre and textSize its size.
    void setTextFrame(const ZanfoRect& frame);
    const ZanfoPoint& textCenter() const { return textCenter_; }
    void setTextCenter(const ZanfoPoint& center) { textCenter_ = center; }
    const ZanfoSize& textSize() const { return textSize_; }
    void setTextSize(const ZanfoSize& size) { textSize_ = size; }
    double textRelativeToBeginTime() const { return textRelativeToBeginTime_; }
    void setTextRelativeToBeginTime(double seconds) { textRelativeToBeginTime_ = seconds; }
    double textRelativeToEndTime() const { return textRelativeToEndTime_; }
    void setTextRelativeToEndTime(double seconds) { textRelativeToEndTime_ = seconds; }
    double originDuration() const { return originDuration_; }
    void setOriginDuration(double seconds) { originDuration_ = seconds; }
    double originTextBeginTime() const { return originTextBeginTime_; }
    void setOriginTextBeginTime(double seconds) { originTextBeginTime_ = seconds; }
    double originTextDuration() const { return originTextDuration_; }
    void setOriginTextDuration(double seconds) { originTextDuration_ = seconds; }
    double minDuration() const override { return minDuration_; }
    // The path of the representative picture, or none.
    const std::optional<std::string>& kernelImage() const { return kernelImage_; }
    const std::vector<ZanfoEffectPasterFrameItem>& frameItems() const { return frameItems_; }
    void setFrameItems(std::vector<ZanfoEffectPasterFrameItem> items) {
        frameItems_ = std::move(items);
    }
    const std::vector<ZanfoEffectPasterTimeItem>& timeItems() const { return timeItems_; }
    void setTimeItems(std::vector<ZanfoEffectPasterTimeItem> items) {
        timeItems_ = std::move(items);
    }
    // The text layer, whose vid identifies the text view in the engine.
    const std::shared_ptr<ZanfoEffectSubtitle>& effectSubtitle() const { return effectSubtitle_; }
    void setEffectSubtitle(std::shared_ptr<ZanfoEffectSubtitle> subtitle) {
        effectSubtitle_ = std::move(subtitle);
    }
    // effectVid of effectSubtitle, 0 without one.
    int32_t getEffectSubtitleId() const;
    const std::shared_ptr<const ZanfoTextImage>& renderImage() const { return renderImage_; }
    void setRenderImage(std::shared_ptr<const ZanfoTextImage> image) {
        renderImage_ = std::move(image);
    }
    const std::shared_ptr<const ZanfoTextImage>& getRenderImage() const { return renderImage_; }

  private:
    // s, or nothing when the display has a side of 0 or less.
    std::optional<double> textScale() const;

    std::optional<std::string> text_;
    std::optional<std::string> fontName_;
    std::optional<std::string> captionFontName_;
    int64_t captionFontId_ = 0;
    std::optional<platform::PlatformColor> textColor_;
    std::optional<platform::PlatformColor> textStrokeColor_;
    bool textStroke_ = false;
    std::optional<platform::PlatformColor> textLabelColor_;
    ZanfoRect textFrame_;
    ZanfoPoint textCenter_;
    ZanfoSize textSize_;
    double textRelativeToBeginTime_ = 0.0;
    double textRelativeToEndTime_ = 0.0;
    double originDuration_ = 0.0;
    double originTextBeginTime_ = 0.0;
    double originTextDuration_ = 0.0;
    double minDuration_ = 0.0;
    std::optional<std::string> kernelImage_;
    std::vector<ZanfoEffectPasterFrameItem> frameItems_;
    std::vector<ZanfoEffectPasterTimeItem> timeItems_;
    std::shared_ptr<ZanfoEffectSubtitle> effectSubtitle_;
    std::shared_ptr<const ZanfoTextImage> renderImage_;
};

}  // namespace zanfo
