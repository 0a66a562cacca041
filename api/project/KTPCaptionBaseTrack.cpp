/*
 * Holds what caption tracks share on top of a sticker track: text, two colours, a font source and
 * a node key, with their saving and loading. Derived tracks build on this by calling the base
 * methods first, and supply resourceModule, which resourceModelWithSource stamps on the records it
 * makes. The font is reached through font(), which creates it when needed.
 */
#include "api/project/KTPCaptionBaseTrack.h"

#include "engine/core/log/UmbLog.h"
#include "platform/text/Utf8.h"
#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace {

constexpr const char* kCaptionBaseTrackTag = "KTPCaptionBaseTrack";
constexpr size_t kCaptionBaseShownUnits = 4;
// The cut starts two units above the shown length: "abcde" stays whole, while "abcdef" becomes
// "abcd...".
constexpr size_t kCaptionBaseCutFrom = 6;

}  // namespace

const std::shared_ptr<KTPSource>& KTPCaptionBaseTrack::font() const {
    if (!font_) font_ = KTPSource::initWithType(KTPSource::kTypeFont);
    return font_;
}

void KTPCaptionBaseTrack::SetColorForKey(KTPDictionary& dictionary,
                                         const std::optional<platform::PlatformColor>& color,
                                         std::string_view key) {
    if (!color) return;
    // Opaque black, 0xFF000000, is stored as -16777216.
    dictionary.pemrik_setLong(static_cast<int64_t>(pemrik_colorToDecimal(color)), key);
}

std::optional<platform::PlatformColor> KTPCaptionBaseTrack::ColorForKey(
    const KTPDictionary& dictionary, std::string_view key) {
    const KTPValue* value = dictionary.pemrik_fetchDataForKey(key, KTPValueClass::kNumber);
    if (value == nullptr) return std::nullopt;
    return pemrik_colorWithDecimal(value->uint64Value());
}

std::shared_ptr<KTPDictionary> KTPCaptionBaseTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPStickerBaseTrack::saveToDictionary();
    // A track without text is saved with an empty string, so after a reload text() holds "" and no
    // longer nothing.
    dictionary->pemrik_setObject(KTPValue(text_.value_or(std::string())), "Text");
    dictionary->pemrik_setObject(KTPValue(font()->saveToDictionary()), "Font");
    if (nodeKey_) dictionary->pemrik_setObject(KTPValue(*nodeKey_), "NodeKey");
    SetColorForKey(*dictionary, textColor_, "TextColor");
    SetColorForKey(*dictionary, textBgColor_, "TextBgColor");
    return dictionary;
}

void KTPCaptionBaseTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPStickerBaseTrack::loadFromDictionary(dictionary);
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    text_ = stored.pemrik_stringValueForKey("Text").value_or(std::string());
    std::shared_ptr<KTPDictionary> fontEntry = stored.pemrik_dictionaryValueForKey("Font");
    if (!fontEntry && stored.pemrik_fetchDataForKey("Font"))
        UMB_LOGW(kCaptionBaseTrackTag, "\"Font\" is not an object: an empty font");
    // The font object is loaded in place and keeps its identity; a null entry gives the empty
    // font.
    font()->loadFromDictionary(fontEntry.get());
    nodeKey_ = stored.pemrik_stringValueForKey("NodeKey");
    textColor_ = ColorForKey(stored, "TextColor");
    textBgColor_ = ColorForKey(stored, "TextBgColor");
}

std::shared_ptr<KTPResourceModel> KTPCaptionBaseTrack::resourceModelWithSource(
    std::shared_ptr<KTPSource> source) {
    // weak_from_this().lock() gives a null owner when no shared_ptr holds the track, where
    // shared_from_this() would throw.
    return std::make_shared<KTPResourceModel>(resourceModule(), weak_from_this().lock(),
                                              std::move(source));
}

std::vector<std::shared_ptr<KTPResourceModel>> KTPCaptionBaseTrack::allResources() {
    return {resourceModelWithSource(font())};
}

std::string KTPCaptionBaseTrack::description() const {
    const std::string text = text_.value_or(std::string());
    std::u16string units;
    std::vector<uint32_t> byteOfUnit;
    std::string shown = text;
    if (platform::text::Utf8ToUtf16(text, units, byteOfUnit)) {
        // byteOfUnit turns a unit index into a byte offset. Six letters of two bytes each are 6
        // units, and the fourth ends at byte 8, so 8 bytes are kept.
        if (units.size() >= kCaptionBaseCutFrom)
            shown = text.substr(0, byteOfUnit[kCaptionBaseShownUnits]) + "...";
    } else if (text.size() >= kCaptionBaseCutFrom) {
        // Text that does not convert to UTF-16 is measured and cut in bytes, so a description
        // still comes out.
        shown = text.substr(0, kCaptionBaseShownUnits) + "...";
    }
    return "CaptionTrack{T=" + shown + "}";
}

}  // namespace zanfo
