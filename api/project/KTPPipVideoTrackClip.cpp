/*
 * Moves a picture-in-picture clip between its stored dictionary, the record's own fields and the
 * editor's public clip. An update copies the controller's clip into the fields and keeps the
 * controller; while that is held, toNativeClip answers the controller's clip and the fields play
 * no part. Without a controller it builds a clip from the fields and probes the source file for
 * its size and length. Centres are kept as fractions, so the output size must be set before a clip
 * is built.
 */
#include "api/project/KTPPipVideoTrackClip.h"

#include <filesystem>

#include "engine/core/log/UmbLog.h"
#include "engine/media/container/MediaAsset.h"
#include "platform/image/ImageSize.h"

namespace zanfo {
namespace {

constexpr const char* kPipRecordTag = "KTPPipVideoTrackClip";

// What the public clip needs of its file: a video's natural size and length, an image's size;
// nothing when no regular file is there.
std::optional<ZanfoPipClipSource> PipRecordSourceFacts(uint64_t mediaType,
                                                       const std::string& path) {
    // The error_code overload makes a failed lookup answer false instead of throwing, so an
    // unreachable path is handled like a missing file.
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
        UMB_LOGW(kPipRecordTag, "no file at \"%s\"", path.c_str());
        return std::nullopt;
    }
    if (mediaType == ZanfoPipClip::kImage) {
        platform::ImageSize size;
        if (!platform::ReadImageSize(path, &size))
            UMB_LOGW(kPipRecordTag, "no image size in \"%s\"", path.c_str());
        return ZanfoPipClipSource{
            {static_cast<double>(size.width), static_cast<double>(size.height)}, 0.0};
    }
    const zerivo::nerbo::MediaAsset asset(path);
    const zerivo::nerbo::MediaAssetSize size = asset.zanfoNaturalSize();
    return ZanfoPipClipSource{{static_cast<double>(size.width), static_cast<double>(size.height)},
                              asset.zanfoDuration()};
}

}  // namespace

// Without a controller or clip the update returns early, and the caller still gets a record, with
// its default fields.
std::shared_ptr<KTPPipVideoTrackClip> KTPPipVideoTrackClip::initWithPipClipController(
    const std::shared_ptr<ZanfoPipClipController>& controller) {
    auto record = std::make_shared<KTPPipVideoTrackClip>();
    record->updateWithPipClipController(controller);
    return record;
}

std::shared_ptr<KTPDictionary> KTPPipVideoTrackClip::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> d = KTPBaseVideoTrackClip::saveToDictionary();
    d->pemrik_setFloat(scale_, "Scale");
    d->pemrik_setFloat(alpha_, "Alpha");
    d->pemrik_setFloat(centerX_, "X");
    d->pemrik_setFloat(centerY_, "Y");
    d->pemrik_setFloat(outputRotation_, "OutputRotation");
    if (borderInfo_) d->pemrik_setObject(KTPValue(borderInfo_->saveToDictionary()), "Border");
    return d;
}

// The base reads its keys first, then this class its own. The controller, width_ and height_ are
// not touched.
void KTPPipVideoTrackClip::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPBaseVideoTrackClip::loadFromDictionary(dictionary);
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    scale_ = d.pemrik_floatValueForKey("Scale");
    alpha_ = d.pemrik_floatValueForKey("Alpha");
    centerX_ = d.pemrik_floatValueForKey("X");
    centerY_ = d.pemrik_floatValueForKey("Y");
    outputRotation_ = d.pemrik_floatValueForKey("OutputRotation");
    // Cleared first, so loading into a used record drops its old border when the dictionary has
    // none.
    borderInfo_.reset();
    if (std::shared_ptr<KTPDictionary> border = d.pemrik_dictionaryValueForKey("Border")) {
        borderInfo_ = KTPClipBorderInfo::initWithDictionary(border.get());
    } else if (d.pemrik_fetchDataForKey("Border")) {
        UMB_LOGW(kPipRecordTag, "\"Border\" is no object; the clip has no border");
    }
}

void KTPPipVideoTrackClip::updateWithPipClipController(
    const std::shared_ptr<ZanfoPipClipController>& controller) {
    const std::shared_ptr<ZanfoPipClip> clip = controller ? controller->clip() : nullptr;
    // Returning before the first setter leaves the record whole: its fields and any earlier
    // controller stay.
    if (!clip) {
        UMB_LOGW(kPipRecordTag, "updateWithPipClipController: no controller or no clip");
        return;
    }
    setMediaId(clip->streamId());
    editorClipController_ = controller;
    setType(clip->mediaType() == ZanfoPipClip::kImage ? kClipTypeImage : kClipTypeVideo);
    updateSourceWithPath(clip->clipPath());
    setClipWidth(ZanfoPipClipPixelLength(clip->clipResolution().width));
    setClipHeight(ZanfoPipClipPixelLength(clip->clipResolution().height));
    setClipDuration(clip->clipOriginDuration());
    setClipIn(clip->clipStartTime());
    setClipOut(clip->clipEndTime());
    setTimelineIn(clip->startTime());
    // The timeline end is derived: a start of 4 s and a duration of 2.5 s give 6.5 s.
    setTimelineOut(clip->startTime() + clip->duration());

    scale_ = clip->scale();
    alpha_ = clip->alpha();
    // The centre arrives as fractions of the output and is stored that way; toNativeClip
    // multiplies it back to pixels.
    centerX_ = clip->normalizedCenter().x;
    centerY_ = clip->normalizedCenter().y;
    width_ = clip->normalizedSize().width;
    height_ = clip->normalizedSize().height;
    outputRotation_ = clip->rotation();
    if (clip->border()) borderInfo_ = KTPClipBorderInfo::initWithBorderInfo(clip->border());

    const ZanfoClipAugmentationInfo& augmentation = *clip->augmentation();
    setBrightnessValue(augmentation.brightnessValue());
    setContrastValue(augmentation.contrastValue());
    setSaturationValue(augmentation.saturationValue());
    setSharpnessValue(augmentation.sharpnessValue());
    setVignetteValue(augmentation.vignetteValue());
    setHorizontalFlip(clip->horizontalFlip());

    // An image has no audio settings: its weights read 0.
    const std::shared_ptr<ZanfoClipAudioInfo>& audio = clip->audio();
    setMixWeight(audio ? audio->volume() : 0);
    setDenoiseWeight(audio ? audio->denoiseWeight() : 0);
    std::vector<std::shared_ptr<ZanfoAudioEffect>> voice;
    if (audio && audio->effect()) voice.push_back(audio->effect());
    std::vector<std::shared_ptr<KTPEffect>> effects =
        audio ? audioEffectRecords(voice, audio->fadeIn(), audio->fadeOut())
              : std::vector<std::shared_ptr<KTPEffect>>();
    // Effects the public clip does not carry stay, in their order.
    for (const std::shared_ptr<KTPEffect>& effect : internalEffects()) {
        // Held voice and fade records are dropped because the new list already starts with those
        // rebuilt from the clip; keeping them would pile up another set on each update. If the
        // record holds a voice effect and some other effect X, and the clip is an image, the
        // result is X alone.
        if (effect && !dynamic_cast<const KTPAudioEffect*>(effect.get()) &&
            !dynamic_cast<const KTPAudioFadeEffect*>(effect.get()))
            effects.push_back(effect);
    }
    // Replaced only now, as the loop above still reads the held list.
    setInternalEffects(std::move(effects));

    setInternalActions(actionRecords(clip->getAllActionList()));
}

std::shared_ptr<ZanfoPipClip> KTPPipVideoTrackClip::toNativeClip() {
    // Field changes made on the record since the update do not show in this clip; only the path
    // below reads them.
    if (editorClipController_) return editorClipController_->clip();

    const uint64_t mediaType =
        type() == kClipTypeImage ? ZanfoPipClip::kImage : ZanfoPipClip::kVideo;
    const std::string path = source()->path().value_or(std::string());
    std::shared_ptr<ZanfoPipClip> clip =
        ZanfoPipClip::initWithClipType(mediaType, path, PipRecordSourceFacts(mediaType, path));
    const ZanfoSize output = outputSize();
    if (!(output.width > 0.0 && output.height > 0.0))
        UMB_LOGW(kPipRecordTag, "toNativeClip: output size %gx%g; the centre is not placed",
                 output.width, output.height);
    clip->setDisplaySize(output);
    clip->setRotation(outputRotation_);
    clip->setAlpha(alpha_);
    clip->setScale(scale_);
    // Fractions become pixels: (0.25, 0.5) on a 1920x1080 output gives (480, 540). With an output
    // of 0x0 the centre comes out as (0, 0).
    clip->setCenter({centerX_ * output.width, centerY_ * output.height});
    clip->setStartTime(timelineIn());
    clip->updateStreamId(mediaId());
    clip->setClipStartTime(clipIn());
    clip->setClipEndTime(clipOut());
    clip->setBorder(borderInfo_ ? borderInfo_->toBorderInfo() : nullptr);

    ZanfoClipAugmentationInfo& augmentation = *clip->augmentation();
    augmentation.setBrightnessValue(brightnessValue());
    augmentation.setContrastValue(contrastValue());
    augmentation.setSaturationValue(saturationValue());
    augmentation.setSharpnessValue(sharpnessValue());
    augmentation.setVignetteValue(vignetteValue());
    clip->setHorizontalFlip(horizontalFlip());

    // A clip without audio settings skips this block. Otherwise a missing voice effect or fade is
    // passed on as null rather than left unset.
    if (const std::shared_ptr<ZanfoClipAudioInfo>& audio = clip->audio()) {
        audio->setVolume(mixWeight());
        audio->setDenoiseWeight(denoiseWeight());
        const std::shared_ptr<KTPAudioEffect> voice = audioEffect();
        audio->setEffect(voice ? voice->editorEffect() : nullptr);
        const std::shared_ptr<KTPAudioFadeEffect> fadeIn = fadeInEffect();
        audio->setFadeIn(fadeIn ? fadeIn->editorEffect() : nullptr);
        const std::shared_ptr<KTPAudioFadeEffect> fadeOut = fadeOutEffect();
        audio->setFadeOut(fadeOut ? fadeOut->editorEffect() : nullptr);
    }
    for (const std::shared_ptr<KTPAction>& action : internalActions()) {
        if (const std::shared_ptr<ZanfoAction>& native = action->nativeAction())
            clip->addFrameAnimation(native);
    }
    return clip;
}

ZanfoSize KTPPipVideoTrackClip::normalizedSize() {
    const std::shared_ptr<ZanfoPipClip> clip =
        editorClipController_ ? editorClipController_->clip() : nullptr;
    const ZanfoSize fallback = clip ? clip->normalizedSize() : ZanfoSize{};
    if (width_ <= 0.0) width_ = fallback.width;
    if (height_ <= 0.0) height_ = fallback.height;
    return {width_, height_};
}

}  // namespace zanfo
