#pragma once
// One line of the roll-caption track: text, range on the timeline in seconds (timelineOut is an
// end time), text and outline colours and the font, a KTPSource of kind kTypeFont whose sourceId
// is the font name (made on first read). It mirrors one ZanfoRollCaptionItemStyle: editorItem is
// the style given to updateWithItemStyle, or one built by toEditorItem on first read; it is kept
// as it is when the item's fields change later.
//
// Dictionary form: "Text" (only with a text; a non-string reads as none), "Font" (the font
// source's dictionary, always), "TimelineIn" and "TimelineOut" (single precision; a value that is
// not finite reads 0 with a log line), "TextColor" and "OutlineColor" (the colour's sign-extended
// 0xAARRGGBB value, left out without a colour; any value but a number reads as no colour, logged
// unless null). Loading sets every field, editorItem excepted.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr (a resource names the item).

#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/ZanfoRollCaptionItemStyle.h"
#include "api/project/KTPDataProtocol.h"
#include "api/project/KTPSource.h"
#include "platform/PlatformColor.h"

namespace zanfo {

class KTPRollCaptionItem : public KTPDataProtocol {
  public:
    static std::shared_ptr<KTPRollCaptionItem> initWithDictionary(const KTPDictionary* dictionary);

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // A new style: text and timelineIn, then the colours, font name (the font's sourceId) and
    // timelineOut as held, none included (so no text colour when the item has none).
    std::shared_ptr<ZanfoRollCaptionItemStyle> toEditorItem() const;
    // Keeps the style as editorItem and takes its fields (a time that is not finite as 0,
    // logged); the font's path and address stay. No style changes nothing (logged).
    void updateWithItemStyle(const std::shared_ptr<ZanfoRollCaptionItemStyle>& style);

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text) { text_ = std::move(text); }
    double timelineIn() const { return timelineIn_; }
    void setTimelineIn(double seconds) { timelineIn_ = seconds; }
    double timelineOut() const { return timelineOut_; }
    void setTimelineOut(double seconds) { timelineOut_ = seconds; }
    const std::optional<platform::PlatformColor>& textColor() const { return textColor_; }
    void setTextColor(std::optional<platform::PlatformColor> color) {
        textColor_ = std::move(color);
    }
    const std::optional<platform::PlatformColor>& outlineColor() const { return outlineColor_; }
    void setOutlineColor(std::optional<platform::PlatformColor> color) {
        outlineColor_ = std::move(color);
    }
    const std::shared_ptr<KTPSource>& font() const;
    void setFont(std::shared_ptr<KTPSource> font) { font_ = std::move(font); }
    const std::shared_ptr<ZanfoRollCaptionItemStyle>& editorItem() const;
    void setEditorItem(std::shared_ptr<ZanfoRollCaptionItemStyle> style) {
        editorItem_ = std::move(style);
    }

  private:
    std::optional<std::string> text_;
    double timelineIn_ = 0.0;
    double timelineOut_ = 0.0;
    std::optional<platform::PlatformColor> textColor_;
    std::optional<platform::PlatformColor> outlineColor_;
    mutable std::shared_ptr<KTPSource> font_;
    mutable std::shared_ptr<ZanfoRollCaptionItemStyle> editorItem_;
};

}  // namespace zanfo
