/*
 * Builds a bubble caption from a package folder, a parsed package or its saved dictionary, and
 * writes that dictionary back. Package input flows from initWithFile to initWithDict, which lets a
 * temporary ZanfoEffectPaster read the pictures and timing and copies its results. In memory the
 * text box is measured in display units, while the saved box refers to a 640 display side.
 * textScale links the two, so the display size has to be in place before a box is saved or
 * restored.
 */
#include "api/edit/objects/ZanfoEffectCaption.h"

#include <algorithm>
#include <cmath>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoContainerPath.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoPasterDictionary.h"
#include "api/edit/objects/ZanfoRestoreValue.h"
#include "engine/core/log/UmbLog.h"
#include "engine/tools/PackageFile.h"

namespace zanfo {
namespace {

constexpr const char* kCaptionTag = "ZanfoEffectCaption";

// An absent string becomes a default-constructed KTPValue, so toDictionary can pass a string
// through the same call whether it is set or not.
KTPValue CaptionTextOrNull(const std::optional<std::string>& text) {
    return text ? KTPValue(*text) : KTPValue();
}

}  // namespace

// The Plain constructor leaves fontName_ unset instead; fontName() covers that case by answering
// the default.
ZanfoEffectCaption::ZanfoEffectCaption() : fontName_(ZanfoEffectSubtitle::kDefaultFontName) {}

std::shared_ptr<ZanfoEffectCaption> ZanfoEffectCaption::initWithFile(const std::string& folder) {
    const zerivo::detail::PackageFile file(folder, "config.json");
    if (file.status() != zerivo::detail::PackageFile::Status::kOk) {
        UMB_LOGW(kCaptionTag, "%s: config.json %s", folder.c_str(),
                 zerivo::detail::PackageFileStatusText(file.status()));
        return nullptr;
    }
    const std::optional<KTPValue> parsed = KTPJSONParse(file.text());
    std::shared_ptr<KTPDictionary> config = parsed ? parsed->dictionary() : nullptr;
    // Text that is not JSON and JSON whose top level is not an object both arrive here as a null
    // config, so one check refuses both.
    if (!config) {
        UMB_LOGW(kCaptionTag, "%s: config.json holds no JSON object", folder.c_str());
        return nullptr;
    }
    // Has to happen before initWithDict, which takes the folder from this key and refuses a
    // package without one.
    config->pemrik_setObject(KTPValue(folder), "path");
    std::shared_ptr<ZanfoEffectCaption> caption = initWithDict(config.get());
    if (!caption) return nullptr;
    // path, icon and name as a file-made effect has them.
    const auto named = ZanfoEffect::initWithFile(folder);
    // named is a throwaway base effect, used for its three strings and then dropped. Copying them
    // after initWithDict makes them win over whatever the dictionary set.
    caption->setPath(named->path());
    caption->setIcon(named->icon());
    caption->setName(named->name());
    return caption;
}

// The dictionary is read in two passes before the caption's own keys: once by the temporary
// paster, whose refusal also refuses the caption, and once by the base template, which creates the
// caption object.
std::shared_ptr<ZanfoEffectCaption> ZanfoEffectCaption::initWithDict(
    const KTPDictionary* dictionary) {
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    // Frames, sections, minDuration and the kernel picture follow the animated paster's reading,
    // pictures kept inside the folder.
    const std::shared_ptr<ZanfoEffectPaster> package = ZanfoEffectPaster::initWithDict(dictionary);
    if (!package) {
        UMB_LOGW(kCaptionTag, "caption package refused");
        return nullptr;
    }
    auto caption = ZanfoEffectPasterBase::initWithDict<ZanfoEffectCaption>(dictionary);
    caption->effectSubtitle_ = std::make_shared<ZanfoEffectSubtitle>();
    // The font named by the package is kept apart in captionFontName_; fontName_, the one
    // toDictionary writes, starts at the default.
    caption->fontName_ = ZanfoEffectSubtitle::kDefaultFontName;
    caption->captionFontName_ = d.pemrik_stringValueForKey("tFont");
    caption->captionFontId_ = d.pemrik_longLongValueForKey("fontId");
    caption->text_ = d.pemrik_stringValueForKey("pText");
    const double left = d.pemrik_floatValueForKey("tLeft");
    const double top = d.pemrik_floatValueForKey("tTop");
    const double width = d.pemrik_floatValueForKey("tWidth");
    const double height = d.pemrik_floatValueForKey("tHeight");
    const double du = d.pemrik_floatValueForKey("du");
    const double begin = d.pemrik_floatValueForKey("tBegin");
    const double end = d.pemrik_floatValueForKey("tEnd");
    caption->setWidth(d.pemrik_floatValueForKey("w"));
    caption->setHeight(d.pemrik_floatValueForKey("h"));
    caption->originDuration_ = du;
    caption->originTextDuration_ = end - begin;
    caption->originTextBeginTime_ = begin;
    // Channels are scaled from 0..255 to 0..1, so a tR of 51 becomes 0.2. Alpha is fixed at 1,
    // which makes the text opaque.
    caption->textColor_ = platform::PlatformColor::RGBA(
        d.pemrik_floatValueForKey("tR") / 255.0, d.pemrik_floatValueForKey("tG") / 255.0,
        d.pemrik_floatValueForKey("tB") / 255.0, 1.0);
    // The two margins are measured from opposite ends of the animation. With du 4, tBegin 1 and
    // tEnd 3.5 the text starts 1 second in and stops 0.5 seconds before the end, and
    // originTextDuration is 2.5.
    caption->textRelativeToBeginTime_ = begin;
    caption->textRelativeToEndTime_ = du - end;
    // The package gives the centre of the box, the frame needs its top left corner. A centre of
    // (100, 50) with size 80 by 20 gives the origin (60, 40).
    caption->setTextFrame({{left - width / 2.0, top - height / 2.0}, {width, height}});
    caption->kernelImage_ = package->kernelImage();
    caption->frameItems_ = package->frameItems();
    caption->timeItems_ = package->timeItems();
    caption->minDuration_ = package->minDuration();
    return caption;
}

// Borrows the paster's choice through a temporary object. The current picture is handed over
// first, so if the paster leaves its picture alone, the caption keeps the one it has.
void ZanfoEffectCaption::calculateKernelFrame(const KTPDictionary* dictionary) {
    ZanfoEffectPaster chooser;
    chooser.setPath(path());
    chooser.setKernelImage(kernelImage_);
    chooser.calculateKernelFrame(dictionary);
    kernelImage_ = chooser.kernelImage();
}

// A display of 320 by 480 gives 640 / 320 = 2. The test is written as a negated comparison so that
// a NaN side fails it too, and an infinite side is refused because it would give a scale of 0, by
// which convertTextSize would divide.
std::optional<double> ZanfoEffectCaption::textScale() const {
    const double side = std::min(displaySize().width, displaySize().height);
    if (!(side > 0.0) || !std::isfinite(side)) return std::nullopt;
    return kTextBoxReference / side;
}

ZanfoRect ZanfoEffectCaption::textToPasterBaseSize() const {
    const std::optional<double> s = textScale();
    if (!s) {
        UMB_LOGW(kCaptionTag, "caption %d: display %gx%g has no area; text box reads 0",
                 effectVid(), displaySize().width, displaySize().height);
        return {};
    }
    // The origin comes from textFrame_ but the size from textSize_, so a size set through
    // setTextSize is written even though the frame still holds the old one.
    return {{textFrame_.origin.x * *s, textFrame_.origin.y * *s},
            {textSize_.width * *s, textSize_.height * *s}};
}

// Divides whatever textFrame_ holds, so the result is meaningful only while the frame contains
// stored, 640-based numbers, as it does in initWithRestore just before the call.
ZanfoRect ZanfoEffectCaption::convertTextSize() const {
    const std::optional<double> s = textScale();
    if (!s) return {};
    return {{textFrame_.origin.x / *s, textFrame_.origin.y / *s},
            {textFrame_.size.width / *s, textFrame_.size.height / *s}};
}

std::string ZanfoEffectCaption::fontName() const {
    if (!fontName_ || fontName_->empty()) return ZanfoEffectSubtitle::kDefaultFontName;
    return *fontName_;
}

platform::PlatformColor ZanfoEffectCaption::textLabelColor() const {
    return textLabelColor_.value_or(platform::PlatformColor::RGBA(0.0, 0.0, 0.0, 0.0));
}

void ZanfoEffectCaption::setTextFrame(const ZanfoRect& frame) {
    textFrame_ = frame;
    textCenter_ = {frame.origin.x + frame.size.width / 2.0,
                   frame.origin.y + frame.size.height / 2.0};
    textSize_ = frame.size;
}

int32_t ZanfoEffectCaption::getEffectSubtitleId() const {
    return effectSubtitle_ ? effectSubtitle_->effectVid() : 0;
}

std::shared_ptr<ZanfoEffectCaption> ZanfoEffectCaption::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    auto caption = std::make_shared<ZanfoEffectCaption>();
    // The text layer is not part of the dictionary form, so a restored caption gets a new one.
    // Frames, sections, the kernel picture and minDuration are not reloaded from the package here
    // either.
    caption->effectSubtitle_ = std::make_shared<ZanfoEffectSubtitle>();
    caption->setPath(ZanfoCurrentContainerPath(d.pemrik_stringValueForKey("uri")));
    caption->text_ = ZanfoRestoreString(d, "text", caption->text_);
    caption->fontName_ = ZanfoRestoreString(d, "fontName", caption->fontName_);
    caption->setRotate(d.pemrik_floatValueForKey("rotation"));
    caption->setStartTime(d.pemrik_floatValueForKey("startTime"));
    caption->setEndTime(d.pemrik_floatValueForKey("endTime"));
    caption->textColor_ = ZanfoColorFromPacked(d, "textColor", caption->textColor_);
    caption->textStrokeColor_ =
        ZanfoColorFromPacked(d, "textStrokeColor", caption->textStrokeColor_);
    caption->textLabelColor_ = ZanfoColorFromPacked(d, "textLabelColor", caption->textLabelColor_);
    caption->setMirror(d.pemrik_boolValueForKey("mirror"));
    // The geometry is read before the text box because convertTextSize depends on the display
    // size. With a side of 0 it would return a zero box and the stored one would be lost.
    ZanfoReadPasterGeometry(d, false, true, *caption);
    const double textWidth = d.pemrik_doubleValueForKey("textWidth");
    const double textHeight = d.pemrik_doubleValueForKey("textHeight");
    // textFrame_ is written directly here, as a temporary holder for the stored numbers;
    // textCenter_ and textSize_ do not follow yet.
    caption->textFrame_ = {
        {d.pemrik_doubleValueForKey("textOffsetX"), d.pemrik_doubleValueForKey("textOffsetY")},
        {textWidth, textHeight}};
    // Replaces the stored numbers with display units and brings centre and size into line. On a
    // 320 by 480 display a stored width of 200 becomes 100.
    caption->setTextFrame(caption->convertTextSize());
    caption->textRelativeToBeginTime_ = d.pemrik_floatValueForKey("textRelativeToBeginTime");
    caption->textRelativeToEndTime_ = d.pemrik_floatValueForKey("textRelativeToEndTime");
    caption->originTextDuration_ = d.pemrik_floatValueForKey("originTextDuration");
    caption->originTextBeginTime_ = d.pemrik_floatValueForKey("originTextBeginTime");
    caption->originDuration_ = d.pemrik_floatValueForKey("originDuration");
    caption->convertFromJsonActions(d.pemrik_arrayValueForKey("actions").get());
    return caption;
}

std::shared_ptr<KTPDictionary> ZanfoEffectCaption::toDictionary() const {
    auto d = std::make_shared<KTPDictionary>();
    const std::optional<std::string> uri = path();
    d->pemrik_setObject(CaptionTextOrNull(uri), "uri");
    d->pemrik_setObject(CaptionTextOrNull(text_), "text");
    // Going through the getters writes an unset font or label colour as its default value. A
    // caption saved without a font therefore comes back holding the default font name.
    d->pemrik_setObject(KTPValue(fontName()), "fontName");
    d->pemrik_setObject(ZanfoPackedColor(textColor_), "textColor");
    d->pemrik_setObject(ZanfoPackedColor(textLabelColor()), "textLabelColor");
    d->pemrik_setObject(ZanfoPackedColor(textStrokeColor_), "textStrokeColor");
    ZanfoWritePasterCommon(*this, kPasterType, mirror(), *d);
    d->pemrik_setInt(1, "hasTextLabel");
    // Computed once for all four keys, so the size and offset share the same scale.
    const ZanfoRect box = textToPasterBaseSize();
    ZanfoSetFiniteDouble(*d, box.size.width, "textWidth");
    ZanfoSetFiniteDouble(*d, box.size.height, "textHeight");
    ZanfoSetFiniteDouble(*d, box.origin.x, "textOffsetX");
    ZanfoSetFiniteDouble(*d, box.origin.y, "textOffsetY");
    ZanfoSetFiniteDouble(*d, textRelativeToEndTime_, "textRelativeToEndTime");
    ZanfoSetFiniteDouble(*d, textRelativeToBeginTime_, "textRelativeToBeginTime");
    ZanfoSetFiniteDouble(*d, originTextDuration_, "originTextDuration");
    ZanfoSetFiniteDouble(*d, originTextBeginTime_, "originTextBeginTime");
    ZanfoSetFiniteDouble(*d, originDuration_, "originDuration");
    return d;
}

}  // namespace zanfo
