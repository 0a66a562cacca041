/*
 * Moves a styled caption between three forms: the track's own fields, the dictionary of the
 * project file and the live ZanfoCaptionSticker. Loading fills the fields from a dictionary and
 * toSticker turns them into a sticker; updateWithSticker takes a sticker's values back, and
 * saveToDictionary writes the fields out. Saving, loading, updating and listing resources call the
 * caption base first and then handle the fields added here. partActions_ is derived: load and
 * update rebuild it, and saveToDictionary does not write it itself. While the bound controller has
 * a sticker as its model, toSticker hands that one out and does not read the fields.
 */
#include "api/project/KTPCaptionTrack.h"

#include <cmath>
#include <filesystem>

#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "engine/core/log/UmbLog.h"
#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace {

constexpr const char* kCaptionTrackTag = "KTPCaptionTrack";

void CaptionTrackSetColor(KTPDictionary& d, const std::optional<platform::PlatformColor>& color,
                          const char* key) {
    // No colour leaves the key out, which CaptionTrackColor reads back as no colour.
    if (color) d.pemrik_setLong(static_cast<int64_t>(pemrik_colorToDecimal(color)), key);
}

std::optional<platform::PlatformColor> CaptionTrackColor(const KTPDictionary& d, const char* key) {
    // Asking for a number first keeps a missing colour apart from a stored 0, which is transparent
    // black.
    if (!d.pemrik_fetchDataForKey(key, KTPValueClass::kNumber)) return std::nullopt;
    return pemrik_colorWithDecimal(static_cast<uint64_t>(d.pemrik_longValueForKey(key)));
}

// The single-precision value under the key; one that is not finite reads as 0 with a log line.
double CaptionTrackFloat(const KTPDictionary& d, const char* key) {
    const double value = d.pemrik_floatValueForKey(key);
    // A NaN or infinity let through here would spread into what is computed from the field, such
    // as the corner radius times the output width.
    if (std::isfinite(value)) return value;
    UMB_LOGW(kCaptionTrackTag, "\"%s\" is not a finite single-precision number: 0", key);
    return 0.0;
}

// With the entry present: a resource source loaded from it, or none when it names nothing.
void CaptionTrackLoadSource(const KTPDictionary& d, const char* key,
                            std::shared_ptr<KTPSource>& source) {
    // No value class is asked for, unlike in CaptionTrackColor, so an entry of the wrong kind gets
    // past this check and still replaces the old source.
    if (!d.pemrik_fetchDataForKey(key)) return;
    auto loaded = KTPSource::initWithType(KTPSource::kTypeResource);
    loaded->loadFromDictionary(d.pemrik_dictionaryValueForKey(key).get());
    source = loaded->isValid() ? loaded : nullptr;
}

// A resource source at the folder when something exists there, else none.
std::shared_ptr<KTPSource> CaptionTrackSourceAt(const std::string& path) {
    std::error_code error;
    // The error_code overload does not throw: a path that cannot be examined counts as absent and
    // gives no source.
    if (path.empty() || !std::filesystem::exists(path, error)) return nullptr;
    auto source = KTPSource::initWithType(KTPSource::kTypeResource);
    source->setPath(path);
    return source;
}

}  // namespace

std::shared_ptr<ZanfoCaptionStickerController> KTPCaptionTrack::captionStickerController() const {
    return std::dynamic_pointer_cast<ZanfoCaptionStickerController>(controller());
}

std::shared_ptr<KTPDictionary> KTPCaptionTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> d = KTPCaptionBaseTrack::saveToDictionary();
    d->pemrik_setFloat(fontSize_, "FontSize");
    d->pemrik_setInt(static_cast<int32_t>(faceType_), "FaceType");
    d->pemrik_setFloat(scale_, "Scale");
    d->pemrik_setFloat(cornerRadius_, "BackgroundCornerRadius");
    // Colour and width are stored as a pair or not at all. A red outline of width 0 writes neither
    // key, so it loads again as no colour with width 0.
    if (outlineColor_ && outlineWidth_ > 0.0) {
        CaptionTrackSetColor(*d, outlineColor_, "OutlineColor");
        d->pemrik_setFloat(outlineWidth_, "OutlineWidth");
    }
    // One axis other than 0 is enough: an offset of (3, 0) is stored with both offset keys.
    if (shadowColor_ && (shadowOffset_.horizontal != 0.0 || shadowOffset_.vertical != 0.0)) {
        CaptionTrackSetColor(*d, shadowColor_, "ShadowColor");
        d->pemrik_setFloat(shadowOffset_.horizontal, "ShadowOffsetH");
        d->pemrik_setFloat(shadowOffset_.vertical, "ShadowOffsetV");
    }
    if (source_) d->pemrik_setObject(KTPValue(source_->saveToDictionary()), "Source");
    if (fontEffectSource_)
        d->pemrik_setObject(KTPValue(fontEffectSource_->saveToDictionary()), "FontEffectSource");
    d->pemrik_setInt(static_cast<int32_t>(textAlignment_), "TextAlignment");
    return d;
}

void KTPCaptionTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    // The base has to load first, because the loop at the end reads internalActions().
    KTPCaptionBaseTrack::loadFromDictionary(dictionary);
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    fontSize_ = CaptionTrackFloat(d, "FontSize");
    // The 32-bit value is sign-extended before it becomes unsigned: a stored -1 gives a uint64_t
    // with all bits set, and the narrowing to int32_t on saving turns that into -1 again.
    faceType_ = static_cast<uint64_t>(static_cast<int64_t>(d.pemrik_intValueForKey("FaceType")));
    scale_ = CaptionTrackFloat(d, "Scale");
    cornerRadius_ = CaptionTrackFloat(d, "BackgroundCornerRadius");
    outlineColor_ = CaptionTrackColor(d, "OutlineColor");
    outlineWidth_ = CaptionTrackFloat(d, "OutlineWidth");
    shadowColor_ = CaptionTrackColor(d, "ShadowColor");
    shadowOffset_ = {CaptionTrackFloat(d, "ShadowOffsetH"), CaptionTrackFloat(d, "ShadowOffsetV")};
    textAlignment_ =
        static_cast<uint64_t>(static_cast<int64_t>(d.pemrik_intValueForKey("TextAlignment")));
    CaptionTrackLoadSource(d, "Source", source_);
    CaptionTrackLoadSource(d, "FontEffectSource", fontEffectSource_);
    // Without the clear, a second load into the same track would add its part actions after the
    // old ones.
    partActions_.clear();
    for (const std::shared_ptr<KTPAction>& action : internalActions()) {
        // Actions of another scope stay reachable through the inherited list only; null entries
        // are passed over because scope() is read through the pointer.
        if (!action || action->scope() != 1) continue;
        // The stored action is converted in steps: its native action, a ZanfoPartAction made from
        // that, and the project-side wrapper that partActions() gives out.
        partActions_.push_back(KTPPartAction::initWithNativePartAction(
            ZanfoPartAction::initWithAction(action->nativeAction())));
    }
}

std::shared_ptr<ZanfoSticker> KTPCaptionTrack::toSticker() {
    // A controller whose model is null or no ZanfoSticker does not end the call; a new caption is
    // then built from the fields.
    if (const std::shared_ptr<ZanfoRenderBaseController>& bound = controller()) {
        if (auto model = std::dynamic_pointer_cast<ZanfoSticker>(bound->model())) return model;
    }
    std::shared_ptr<ZanfoCaptionSticker> sticker = ZanfoCaptionSticker::init();
    // Without a source the path is explicitly set to none, whereas the font effect path below is
    // not touched unless its source is local.
    sticker->setResourePath(source_ ? source_->path() : std::nullopt);
    if (fontEffectSource_ && fontEffectSource_->isLocal())
        sticker->setFontEffectTemplatePath(fontEffectSource_->path());
    sticker->setText(text());
    sticker->setFontName(font()->sourceId());
    sticker->setFontSizeRadio(fontSize_);
    sticker->setFaceType(faceType_);
    fillStickerBaseInfo(*sticker);
    sticker->setScale(static_cast<float>(scale_));
    sticker->setColor(textColor());
    sticker->setBackgroundColor(textBgColor());
    // The field is a fraction of the output width and the sticker wants an absolute radius: 0.05
    // at an output width of 1080 gives 54.
    sticker->setCornerRadius(static_cast<float>(cornerRadius_ * outputSize().width));
    sticker->setOutlineColor(outlineColor_);
    sticker->setOutlineWidth(static_cast<float>(outlineWidth_));
    sticker->setShadowColor(shadowColor_);
    sticker->setShadowOffset(shadowOffset_);
    sticker->setTextAlignment(textAlignment_);
    for (const std::shared_ptr<KTPPartAction>& part : partActions_) {
        // Wrappers without a native action are left out, so the sticker's list can be shorter than
        // partActions_.
        if (part && part->nativePartAction())
            sticker->partActionList().push_back(part->nativePartAction());
    }
    return sticker;
}

void KTPCaptionTrack::updateWithSticker(const std::shared_ptr<ZanfoSticker>& sticker) {
    // The base update runs before the cast, so it also receives a sticker that is no caption; only
    // the caption fields below are then left as they were.
    KTPCaptionBaseTrack::updateWithSticker(sticker);
    auto caption = std::dynamic_pointer_cast<ZanfoCaptionSticker>(sticker);
    if (!caption) {
        // A null sticker returns without a log line; only one of the wrong kind is reported.
        if (sticker) UMB_LOGW(kCaptionTrackTag, "update with a sticker that is no caption");
        return;
    }
    setText(caption->text());
    font()->setSourceId(caption->fontName());
    fontSize_ = caption->fontSizeRadio();
    faceType_ = caption->faceType();
    scale_ = caption->scale();
    setTextColor(caption->color());
    setTextBgColor(caption->backgroundColor());
    const double displayWidth = caption->displaySize().width;
    // The comparison is also false for a NaN width, which therefore takes the branch that keeps
    // the old radius, as 0 and negative widths do.
    if (displayWidth > 0.0) {
        // Turns the absolute radius back into a fraction, here of the caption's display width: 27
        // at a width of 540 gives 0.05.
        cornerRadius_ = caption->cornerRadius() / displayWidth;
    } else {
        UMB_LOGW(kCaptionTrackTag, "caption %d has display width %g: corner radius kept",
                 caption->stickerId(), displayWidth);
    }
    outlineColor_ = caption->outlineColor();
    outlineWidth_ = caption->outlineWidth();
    shadowColor_ = caption->shadowColor();
    shadowOffset_ = caption->shadowOffset();
    textAlignment_ = caption->textAlignment();
    // Both sources are made anew from the sticker's paths, so a pointer taken from source()
    // earlier no longer refers to the track's source, even when the path is the same.
    source_ = CaptionTrackSourceAt(caption->resourePath());
    fontEffectSource_ = CaptionTrackSourceAt(caption->fontEffectTemplatePath());
    // The sticker's list replaces the wrappers completely, so parts removed from the sticker
    // disappear here too.
    partActions_.clear();
    for (const std::shared_ptr<ZanfoPartAction>& part : caption->partActionList())
        partActions_.push_back(KTPPartAction::initWithNativePartAction(part));
}

std::vector<std::shared_ptr<KTPResourceModel>> KTPCaptionTrack::allResources() {
    std::vector<std::shared_ptr<KTPResourceModel>> resources = KTPCaptionBaseTrack::allResources();
    // Only sources that are set reach resourceModelWithSource, so at most two entries follow those
    // of the base.
    if (source_) resources.push_back(resourceModelWithSource(source_));
    if (fontEffectSource_) resources.push_back(resourceModelWithSource(fontEffectSource_));
    return resources;
}

}  // namespace zanfo
