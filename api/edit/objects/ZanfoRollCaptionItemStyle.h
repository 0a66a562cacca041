#pragma once
// One roll-caption line of the editor: its text, its range on the timeline in seconds (an end of 0
// runs to the end of the edit), text and outline colours and a font name. Data only: the
// roll-caption composer lays it out and renders it.
//
// initWithText: the text and start, white text, no outline, end 0, font kDefaultFontName. A plain
// object (default construction) has no text, times 0, no colours and no font.
//
// Dictionary form (the older project file), every value a string, in this order: "text",
// "startTime" and "endTime" ("%f"), "textColor" and "strokeColor" (the colour's sign-extended
// 0xAARRGGBB value as unsigned decimal, "%lu"; no colour gives "0"), "fontName" ("(null)" for no
// name). Without a text the dictionary is empty. itemWithDict starts from a plain object, takes a
// key only when its value is a string, and gives kDefaultFontName when no name was read. Times
// parse as single-precision numbers from their leading numeric text (past the single range: the
// largest finite one); colours as strtoul with base 0 ("0x" hexadecimal, a leading "0" octal, a
// sign negates, overflow gives all ones), unpacked from the low 32 bits. A time that is not finite
// reads and writes as 0, with a log line. Numbers are written in the C locale's form whatever the
// process locale.
//
// Fonts: the stored name is kept as data. fontFile resolves it through fontconfig, the default
// name, an empty one and none taking the default sans-serif face.
//
// Not thread-safe. Held by std::shared_ptr: a project record keeps the very object it was given.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/KTPDictionary.h"
#include "platform/PlatformColor.h"

namespace zanfo {

class ZanfoRollCaptionItemStyle {
  public:
    static constexpr const char* kDefaultFontName = "Helvetica";

    ZanfoRollCaptionItemStyle() = default;

    static std::shared_ptr<ZanfoRollCaptionItemStyle> initWithText(std::optional<std::string> text,
                                                                   double startTime);
    // No dictionary reads as an empty one.
    static std::shared_ptr<ZanfoRollCaptionItemStyle> itemWithDict(const KTPDictionary* dictionary);
    std::shared_ptr<KTPDictionary> toDictionary() const;

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text) { text_ = std::move(text); }
    double startTime() const { return startTime_; }
    void setStartTime(double startTime) { startTime_ = startTime; }
    double endTime() const { return endTime_; }
    void setEndTime(double endTime) { endTime_ = endTime; }
    const std::optional<platform::PlatformColor>& textColor() const { return textColor_; }
    void setTextColor(std::optional<platform::PlatformColor> color) {
        textColor_ = std::move(color);
    }
    const std::optional<platform::PlatformColor>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<platform::PlatformColor> color) {
        strokeColor_ = std::move(color);
    }
    const std::optional<std::string>& fontName() const { return fontName_; }
    void setFontName(std::optional<std::string> fontName) { fontName_ = std::move(fontName); }

    // A stroke colour whose alpha packs above 0: a restored "0" (transparent) draws no outline.
    bool hasOutline() const;

    // The family to ask fontconfig for: "sans-serif" for none, empty or kDefaultFontName.
    static std::string FontFamilyForName(const std::optional<std::string>& fontName);
    // The font file fontconfig picks for fontName (empty when no font is installed).
    std::string fontFile() const;

  private:
    std::optional<std::string> text_;
    double startTime_ = 0.0;
    double endTime_ = 0.0;
    std::optional<platform::PlatformColor> textColor_;
    std::optional<platform::PlatformColor> strokeColor_;
    std::optional<std::string> fontName_;
};

}  // namespace zanfo
