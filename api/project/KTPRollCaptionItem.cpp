/*
 * Converts one roll-caption line between its stored dictionary, its fields and the editor's style
 * object. Loading and updating both write the fields, and toEditorItem reads them to build a
 * style. The font and the editor style are created on first read from const getters, which is why
 * a const call can change what the item holds.
 */
#include "api/project/KTPRollCaptionItem.h"

#include <cmath>

#include "engine/core/log/UmbLog.h"
#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace {

constexpr const char* kRollCaptionItemTag = "KTPRollCaptionItem";

// No colour writes no key, which loads back as no colour. The value is stored signed: opaque
// white, 0xFFFFFFFF sign-extended, is written as -1.
void RollCaptionSetColor(KTPDictionary& dictionary,
                         const std::optional<platform::PlatformColor>& color, const char* key) {
    if (color) dictionary.pemrik_setLong(static_cast<int64_t>(pemrik_colorToDecimal(color)), key);
}

std::optional<platform::PlatformColor> RollCaptionColor(const KTPDictionary& stored,
                                                        const char* key) {
    // Asking for the number class first keeps a value of another type from being read as a colour.
    // The untyped fetch below then tells a wrong type, which is logged, from an absent key or
    // null, which is not.
    if (stored.pemrik_fetchDataForKey(key, KTPValueClass::kNumber))
        return pemrik_colorWithDecimal(static_cast<uint64_t>(stored.pemrik_longValueForKey(key)));
    const KTPValue* held = stored.pemrik_fetchDataForKey(key);
    if (held && !held->isNull())
        UMB_LOGW(kRollCaptionItemTag, "\"%s\" is no number: no colour", key);
    return std::nullopt;
}

double RollCaptionSeconds(const KTPDictionary& stored, const char* key) {
    const double value = stored.pemrik_floatValueForKey(key);
    if (std::isfinite(value)) return value;
    UMB_LOGW(kRollCaptionItemTag, "\"%s\" is not a finite single-precision number: 0", key);
    return 0.0;
}

// A style's time as the record holds it: one that is not finite becomes 0, logged, so that no NaN
// reaches a file.
double RollCaptionStyleSeconds(double seconds, const char* what) {
    if (std::isfinite(seconds)) return seconds;
    UMB_LOGW(kRollCaptionItemTag, "item style's %s is not finite: 0", what);
    return 0.0;
}

}  // namespace

std::shared_ptr<KTPRollCaptionItem> KTPRollCaptionItem::initWithDictionary(
    const KTPDictionary* dictionary) {
    auto item = std::make_shared<KTPRollCaptionItem>();
    item->loadFromDictionary(dictionary);
    return item;
}

// Goes through font_ on each call, so after setFont(nullptr) the next read makes a new font source
// and callers here need no null check.
const std::shared_ptr<KTPSource>& KTPRollCaptionItem::font() const {
    if (!font_) font_ = KTPSource::initWithType(KTPSource::kTypeFont);
    return font_;
}

// The built style is cached, so later field changes do not reach it; setEditorItem(nullptr) makes
// the next read build a new one.
const std::shared_ptr<ZanfoRollCaptionItemStyle>& KTPRollCaptionItem::editorItem() const {
    if (!editorItem_) editorItem_ = toEditorItem();
    return editorItem_;
}

std::shared_ptr<KTPDictionary> KTPRollCaptionItem::saveToDictionary() const {
    auto dictionary = std::make_shared<KTPDictionary>();
    if (text_) dictionary->pemrik_setObject(KTPValue(*text_), "Text");
    dictionary->pemrik_setObject(KTPValue(font()->saveToDictionary()), "Font");
    dictionary->pemrik_setFloat(timelineIn_, "TimelineIn");
    dictionary->pemrik_setFloat(timelineOut_, "TimelineOut");
    RollCaptionSetColor(*dictionary, textColor_, "TextColor");
    RollCaptionSetColor(*dictionary, outlineColor_, "OutlineColor");
    return dictionary;
}

void KTPRollCaptionItem::loadFromDictionary(const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    text_ = stored.pemrik_stringValueForKey("Text");
    // Loads into the held font source instead of replacing it, so whoever else shares that source
    // through setFont or font() sees the change.
    font()->loadFromDictionary(stored.pemrik_dictionaryValueForKey("Font").get());
    timelineIn_ = RollCaptionSeconds(stored, "TimelineIn");
    timelineOut_ = RollCaptionSeconds(stored, "TimelineOut");
    textColor_ = RollCaptionColor(stored, "TextColor");
    outlineColor_ = RollCaptionColor(stored, "OutlineColor");
}

std::shared_ptr<ZanfoRollCaptionItemStyle> KTPRollCaptionItem::toEditorItem() const {
    std::shared_ptr<ZanfoRollCaptionItemStyle> style =
        ZanfoRollCaptionItemStyle::initWithText(text_, timelineIn_);
    style->setTextColor(textColor_);
    style->setStrokeColor(outlineColor_);
    style->setFontName(font()->sourceId());
    style->setEndTime(timelineOut_);
    return style;
}

void KTPRollCaptionItem::updateWithItemStyle(
    const std::shared_ptr<ZanfoRollCaptionItemStyle>& style) {
    if (!style) {
        UMB_LOGW(kRollCaptionItemTag, "no item style: the item is unchanged");
        return;
    }
    // The style object itself is kept, not a copy. If its start time is NaN, editorItem still
    // carries the NaN while timelineIn_ holds 0.
    editorItem_ = style;
    text_ = style->text();
    timelineIn_ = RollCaptionStyleSeconds(style->startTime(), "startTime");
    timelineOut_ = RollCaptionStyleSeconds(style->endTime(), "endTime");
    textColor_ = style->textColor();
    outlineColor_ = style->strokeColor();
    font()->setSourceId(style->fontName());
}

}  // namespace zanfo
