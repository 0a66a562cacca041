/*
 * Keeps a bubble caption's package and text box in step with the project dictionary and the
 * editor's caption object. The box is held as fractions, so updateWithPaster divides by the
 * caption's sizes and fillEditorPaster multiplies by them again. toEditorPaster first creates the
 * caption from the package, then fills it. Each override that saves, loads, updates or fills runs
 * the base class first and adds the bubble's own part afterwards.
 */
#include "api/project/KTPBubbleCaptionTrack.h"

#include <cmath>

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kBubbleCaptionTag = "KTPBubbleCaptionTrack";

// The single-precision value under the key; one that is not finite reads as 0 with a log line.
float BubbleCaptionFloat(const KTPDictionary& stored, const char* key) {
    const double value = stored.pemrik_floatValueForKey(key);
    if (std::isfinite(value)) return static_cast<float>(value);
    UMB_LOGW(kBubbleCaptionTag, "\"%s\" is not a finite single-precision number: 0", key);
    return 0.0f;
}

// a / over.width and b / over.height, narrowed; false (nothing written) when a side of `over` is 0
// or less or a fraction is not finite.
bool BubbleCaptionFractions(double a, double b, const ZanfoSize& over, float& x, float& y) {
    // Written as a negated "greater than" so that a NaN side is refused too; "<= 0.0" would let it
    // through.
    if (!(over.width > 0.0) || !(over.height > 0.0)) return false;
    const auto fx = static_cast<float>(a / over.width);
    const auto fy = static_cast<float>(b / over.height);
    if (!std::isfinite(fx) || !std::isfinite(fy)) return false;
    // Both results are checked before either is written, so a pair never mixes a new fraction with
    // an old one. A 200 x 50 text over 800 x 500 gives 0.25 and 0.1.
    x = fx;
    y = fy;
    return true;
}

}  // namespace

const std::shared_ptr<KTPSource>& KTPBubbleCaptionTrack::source() const {
    // The member is mutable so that const callers such as saveToDictionary can create the source
    // too; use source() rather than source_, which may still be null.
    if (!source_) source_ = KTPSource::initWithType(KTPSource::kTypeResource);
    return source_;
}

std::shared_ptr<ZanfoEffectCaption> KTPBubbleCaptionTrack::editorCaption() {
    return std::dynamic_pointer_cast<ZanfoEffectCaption>(editorPasterModel());
}

std::shared_ptr<KTPDictionary> KTPBubbleCaptionTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPDeprecatedCaptionTrack::saveToDictionary();
    dictionary->pemrik_setObject(KTPValue(source()->saveToDictionary()), "Source");
    dictionary->pemrik_setFloat(textWidth_, "TextWidth");
    dictionary->pemrik_setFloat(textHeight_, "TextHeight");
    dictionary->pemrik_setFloat(textCenterX_, "TextCenterX");
    dictionary->pemrik_setFloat(textCenterY_, "TextCenterY");
    return dictionary;
}

void KTPBubbleCaptionTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPDeprecatedCaptionTrack::loadFromDictionary(dictionary);
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    std::shared_ptr<KTPDictionary> entry = stored.pemrik_dictionaryValueForKey("Source");
    // A missing key passes silently; the warning is for a value that is present but has the wrong
    // kind. Both cases go on with a null entry.
    if (!entry && stored.pemrik_fetchDataForKey("Source"))
        UMB_LOGW(kBubbleCaptionTag, "\"Source\" is not an object: an empty package");
    // Loads into the existing source object instead of replacing it, so anyone already holding
    // that pointer sees the loaded values.
    source()->loadFromDictionary(entry.get());
    textWidth_ = BubbleCaptionFloat(stored, "TextWidth");
    textHeight_ = BubbleCaptionFloat(stored, "TextHeight");
    textCenterX_ = BubbleCaptionFloat(stored, "TextCenterX");
    textCenterY_ = BubbleCaptionFloat(stored, "TextCenterY");
}

std::vector<std::shared_ptr<KTPResourceModel>> KTPBubbleCaptionTrack::allResources() {
    std::vector<std::shared_ptr<KTPResourceModel>> resources =
        KTPDeprecatedCaptionTrack::allResources();
    resources.push_back(resourceModelWithSource(source()));
    return resources;
}

void KTPBubbleCaptionTrack::updateWithPaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster) {
    KTPDeprecatedCaptionTrack::updateWithPaster(paster);
    const auto caption = std::dynamic_pointer_cast<ZanfoEffectCaption>(paster);
    // The base class has already taken its part of the paster here; for a paster that is no
    // caption, the bubble's own fields stay as they were.
    if (!caption) return;
    if (!BubbleCaptionFractions(caption->textSize().width, caption->textSize().height,
                                caption->displaySize(), textWidth_, textHeight_)) {
        UMB_LOGW(kBubbleCaptionTag, "caption %d: display %g x %g: text size fractions kept",
                 caption->originVid(), caption->displaySize().width, caption->displaySize().height);
    }
    // The centre is checked apart from the size, so one pair can be refreshed while the other
    // keeps its old fractions. The path, text and colours below are taken in either case.
    if (!BubbleCaptionFractions(caption->textCenter().x, caption->textCenter().y, caption->size(),
                                textCenterX_, textCenterY_)) {
        UMB_LOGW(kBubbleCaptionTag, "caption %d: size %g x %g: text centre fractions kept",
                 caption->originVid(), caption->size().width, caption->size().height);
    }
    source()->setPath(caption->path());
    setText(caption->text());
    font()->setSourceId(caption->fontName());
    setTextColor(caption->textColor());
    setTextBgColor(caption->textLabelColor());
    setStrokeColor(caption->textStroke() ? caption->textStrokeColor() : ClearColor());
}

void KTPBubbleCaptionTrack::fillEditorPaster(ZanfoEffectPasterBase& paster) {
    KTPDeprecatedCaptionTrack::fillEditorPaster(paster);
    auto* caption = dynamic_cast<ZanfoEffectCaption*>(&paster);
    if (caption == nullptr) return;
    // The sizes are read after the base class has filled the paster. With a width fraction of 0.25
    // and a display width of 800, w is 200; with a centre fraction of 0.5 and a bubble width of
    // 300, cx is 150, so the frame starts at x = 150 - 100 = 50.
    const double w = textWidth_ * caption->displaySize().width;
    const double h = textHeight_ * caption->displaySize().height;
    const double cx = textCenterX_ * caption->size().width;
    const double cy = textCenterY_ * caption->size().height;
    caption->setTextFrame({{cx - w / 2.0, cy - h / 2.0}, {w, h}});
    caption->setPath(source()->path());
    caption->setText(text());
    // Without a font id the name is not set, and the caption keeps the one it already has.
    if (font()->sourceId()) caption->setFontName(font()->sourceId());
    caption->setTextColor(textColor());
    caption->setTextLabelColor(textBgColor());
    if (strokeColor()) {
        caption->setTextStroke(true);
        caption->setTextStrokeColor(strokeColor());
    } else {
        caption->setTextStrokeColor(ClearColor());
    }
}

std::shared_ptr<ZanfoEffectPasterBase> KTPBubbleCaptionTrack::toEditorPaster() {
    std::shared_ptr<ZanfoEffectCaption> caption =
        ZanfoEffectCaption::initWithFile(source()->path().value_or(std::string()));
    if (!caption) {
        UMB_LOGW(kBubbleCaptionTag, "bubble package of track %d does not read: no caption",
                 trackId());
        return nullptr;
    }
    // Filling comes after the package has been read, so the track's values replace those the
    // caption started with. The call is virtual, so a derived track's own filling applies here as
    // well.
    fillEditorPaster(*caption);
    return caption;
}

}  // namespace zanfo
