/*
 * Builds subtitles from stored dictionaries and writes them back. The constructor sets the
 * defaults, and initWithRestore overwrites them key by key on a fresh object, so whatever the
 * dictionary lacks keeps what the constructor gave. initWithDict leaves the reading to the paster
 * base class instead. A key added to toDictionary comes back only if initWithRestore reads it too.
 */
#include "api/edit/objects/ZanfoEffectSubtitle.h"

#include "api/edit/objects/ZanfoPasterDictionary.h"
#include "api/edit/objects/ZanfoRestoreValue.h"

namespace zanfo {
namespace {

// An unset text is written as an explicit null, so the key stays in the dictionary; an empty but
// set string stays a string.
KTPValue SubtitleTextOrNull(const std::optional<std::string>& text) {
    return text ? KTPValue(*text) : KTPValue();
}

}  // namespace

// The label colour and text stay unset here. The Plain constructor in the header skips these
// defaults and leaves font and colours unset too.
ZanfoEffectSubtitle::ZanfoEffectSubtitle()
    : fontName_(kDefaultFontName),
      textColor_(platform::PlatformColor::RGBA(1.0, 1.0, 1.0, 1.0)),
      strokeColor_(platform::PlatformColor::RGBA(1.0, 1.0, 1.0, 1.0)) {}

std::shared_ptr<ZanfoEffectSubtitle> ZanfoEffectSubtitle::initWithDict(
    const KTPDictionary* dictionary) {
    return ZanfoEffectPasterBase::initWithDict<ZanfoEffectSubtitle>(dictionary);
}

std::shared_ptr<ZanfoEffectSubtitle> ZanfoEffectSubtitle::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    auto subtitle = std::make_shared<ZanfoEffectSubtitle>();
    // The current member is passed as the fallback, so the defaults live only in the constructor.
    subtitle->text_ = ZanfoRestoreString(d, "text", subtitle->text_);
    subtitle->fontName_ = ZanfoRestoreString(d, "fontName", subtitle->fontName_);
    subtitle->setRotate(d.pemrik_floatValueForKey("rotation"));
    subtitle->setStartTime(d.pemrik_floatValueForKey("startTime"));
    subtitle->setEndTime(d.pemrik_floatValueForKey("endTime"));
    subtitle->textColor_ = ZanfoColorFromPacked(d, "textColor", subtitle->textColor_);
    subtitle->textLabelColor_ =
        ZanfoColorFromPacked(d, "textLabelColor", subtitle->textLabelColor_);
    subtitle->strokeColor_ = ZanfoColorFromPacked(d, "textStrokeColor", subtitle->strokeColor_);
    subtitle->isStroke_ = d.pemrik_boolValueForKey("isStroke");
    // Read as a number to match toDictionary, which writes 0 or 1; any non-zero value counts as
    // mirrored.
    subtitle->setMirror(d.pemrik_longLongValueForKey("mirror") != 0);
    ZanfoReadPasterGeometry(d, false, true, *subtitle);
    subtitle->convertFromJsonActions(d.pemrik_arrayValueForKey("actions").get());
    return subtitle;
}

std::shared_ptr<KTPDictionary> ZanfoEffectSubtitle::toDictionary() const {
    auto d = std::make_shared<KTPDictionary>();
    d->pemrik_setObject(KTPValue(), "uri");
    d->pemrik_setObject(SubtitleTextOrNull(text_), "text");
    d->pemrik_setObject(SubtitleTextOrNull(fontName_), "fontName");
    d->pemrik_setObject(ZanfoPackedColor(textColor_), "textColor");
    d->pemrik_setObject(ZanfoPackedColor(textLabelColor_), "textLabelColor");
    d->pemrik_setObject(ZanfoPackedColor(strokeColor_), "textStrokeColor");
    d->pemrik_setBool(isStroke_, "isStroke");
    d->pemrik_setObject(KTPValue(ZanfoSizeText(outputSize())), "outputSize");
    // Comes before the integer write below, so that write is the last one to "mirror".
    ZanfoWritePasterCommon(*this, kPasterType, mirror(), *d);
    // An integer, as older files hold it.
    d->pemrik_setInt(mirror() ? 1 : 0, "mirror");
    return d;
}

}  // namespace zanfo
