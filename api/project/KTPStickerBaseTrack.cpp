/*
 * Carries one positioned sticker between its dictionary, the track's own fields and a live
 * ZanfoSticker. The fields hold placement as fractions of outputSize_, so filling a sticker
 * multiplies by that size, while reading one back takes the sticker's own normalized values.
 * Loading must know outputSize_ before it builds the actions. Loading and reading back both
 * replace the action list as a whole.
 */
#include "api/project/KTPStickerBaseTrack.h"

#include <cmath>

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kStickerBaseTrackTag = "KTPStickerBaseTrack";

// The single-precision value under the key; one that is not finite there (a string such as
// "1e999", a number beyond the single range) reads as 0 with a log line, so the file stays JSON.
double StickerFloat(const KTPDictionary& stored, const char* key) {
    const double value = stored.pemrik_floatValueForKey(key);
    if (std::isfinite(value)) return value;
    UMB_LOGW(kStickerBaseTrackTag, "\"%s\" is not a finite single-precision number: 0", key);
    return 0.0;
}

}  // namespace

std::shared_ptr<KTPDictionary> KTPStickerBaseTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPStickerTrack::saveToDictionary();
    dictionary->pemrik_setInt(apiVersion_, "ApiVersion");
    // Times are doubles in the track but are stored in single precision, so 0.1 comes back as
    // about 0.1000000015.
    dictionary->pemrik_setFloat(timelineIn_, "TimelineIn");
    dictionary->pemrik_setFloat(timelineOut_, "TimelineOut");
    dictionary->pemrik_setFloat(rotation_, "Rotation");
    dictionary->pemrik_setBool(mirror_, "Mirror");
    dictionary->pemrik_setFloat(centerX_, "X");
    dictionary->pemrik_setFloat(centerY_, "Y");
    dictionary->pemrik_setFloat(width_, "Width");
    dictionary->pemrik_setFloat(height_, "Height");
    dictionary->pemrik_setObject(KTPValue(KTPAction::saveActions(internalActions_)), "Actions");
    return dictionary;
}

// Assigns the fields below anew, so a second load keeps none of their earlier values; stickerId_
// and controller_ stay as they were.
void KTPStickerBaseTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPStickerTrack::loadFromDictionary(dictionary);
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    apiVersion_ = stored.pemrik_intValueForKey("ApiVersion");
    timelineIn_ = StickerFloat(stored, "TimelineIn");
    timelineOut_ = StickerFloat(stored, "TimelineOut");
    rotation_ = static_cast<float>(StickerFloat(stored, "Rotation"));
    mirror_ = stored.pemrik_boolValueForKey("Mirror");
    centerX_ = static_cast<float>(StickerFloat(stored, "X"));
    centerY_ = static_cast<float>(StickerFloat(stored, "Y"));
    width_ = static_cast<float>(StickerFloat(stored, "Width"));
    height_ = static_cast<float>(StickerFloat(stored, "Height"));
    // Has to come before actionsWithArray below, which is given this size. StickerTrackOfKind puts
    // both keys into the copy it loads from.
    outputSize_ = {StickerFloat(stored, "OutputWidth"), StickerFloat(stored, "OutputHeight")};
    std::shared_ptr<KTPArray> entries = stored.pemrik_arrayValueForKey("Actions");
    if (!entries) {
        // A missing or null "Actions" is an ordinary empty list and stays silent; only a value of
        // another kind is logged. Either way actionsWithArray gets a null array.
        const KTPValue* held = stored.pemrik_fetchDataForKey("Actions");
        if (held && !held->isNull())
            UMB_LOGW(kStickerBaseTrackTag, "\"Actions\" is not an array: none");
    }
    internalActions_ = KTPAction::actionsWithArray(entries.get(), outputSize_);
}

void KTPStickerBaseTrack::fillStickerBaseInfo(ZanfoSticker& sticker) {
    // With an id of 0 or less the sticker keeps the id it already has.
    if (stickerId_ > 0) sticker.refreshStickerId(stickerId_);
    sticker.setApiVersion(apiVersion_);
    const double w = outputSize_.width;
    const double h = outputSize_.height;
    sticker.setDisplaySize({w, h});
    // With an output of 1080 x 1920, width_ 0.5 and centerX_ 0.25 give a sticker 540 wide, centred
    // at x 270.
    sticker.setSize({w * width_, h * height_});
    sticker.setCenter({w * centerX_, h * centerY_});
    sticker.setRotation(rotation_);
    sticker.setIsMirror(mirror_);
    sticker.setStartTime(timelineIn_);
    // The track keeps an end and the sticker a length: 2.0 to 5.5 becomes 3.5. updateWithSticker
    // adds the start back.
    sticker.setDuration(timelineOut_ - timelineIn_);
    // Emptied first, so filling the same sticker twice does not add the animations twice.
    sticker.actions().clear();
    for (const std::shared_ptr<KTPAction>& action : internalActions_) {
        if (!action) continue;
        if (const std::shared_ptr<ZanfoAction>& native = action->nativeAction())
            sticker.addFrameAnimation(native);
    }
}

void KTPStickerBaseTrack::updateWithSticker(const std::shared_ptr<ZanfoSticker>& sticker) {
    if (!sticker) {
        UMB_LOGW(kStickerBaseTrackTag, "update with no sticker refused");
        return;
    }
    stickerId_ = sticker->stickerId();
    setTrackId(sticker->nodeId());
    apiVersion_ = sticker->apiVersion();
    outputSize_ = sticker->displaySize();
    // Both sides must be above 0 for the fractions to be taken. At 1080 x 0 the four old fractions
    // stay, although outputSize_ already holds the new size.
    if (outputSize_.width > 0.0 && outputSize_.height > 0.0) {
        width_ = static_cast<float>(sticker->normalizedSize().width);
        height_ = static_cast<float>(sticker->normalizedSize().height);
        centerX_ = static_cast<float>(sticker->normalizedCenter().x);
        centerY_ = static_cast<float>(sticker->normalizedCenter().y);
    } else {
        UMB_LOGW(kStickerBaseTrackTag,
                 "sticker %d has display size %g x %g: placement fractions kept",
                 sticker->stickerId(), outputSize_.width, outputSize_.height);
    }
    rotation_ = static_cast<float>(sticker->rotation());
    mirror_ = sticker->isMirror();
    timelineIn_ = sticker->startTime();
    timelineOut_ = sticker->startTime() + sticker->duration();
    internalActions_.clear();
    for (const std::shared_ptr<ZanfoAction>& native : sticker->actions()) {
        // A native action for which no KTPAction comes back is left out, so the list can be
        // shorter than the sticker's.
        if (std::shared_ptr<KTPAction> action = KTPAction::actionWithNativeAction(native))
            internalActions_.push_back(std::move(action));
    }
}

void KTPStickerBaseTrack::updateWithController(
    const std::shared_ptr<ZanfoRenderBaseController>& controller) {
    std::shared_ptr<ZanfoSticker> sticker =
        controller ? std::dynamic_pointer_cast<ZanfoSticker>(controller->model()) : nullptr;
    if (!sticker) {
        UMB_LOGW(kStickerBaseTrackTag, "update with a controller of no sticker refused");
        return;
    }
    // Reached only once the model has proved to be a sticker, so a refused controller does not
    // displace the one held before.
    controller_ = controller;
    // A virtual call: a subclass that overrides updateWithSticker gets its own fields updated here
    // too.
    updateWithSticker(sticker);
}

void KTPStickerBaseTrack::updateTrackId(int32_t trackId) {
    KTPStickerTrack::updateTrackId(trackId);
    for (const std::shared_ptr<KTPAction>& action : internalActions_) {
        if (!action) continue;
        if (const std::shared_ptr<ZanfoAction>& native = action->editorAction())
            native->setTargetID(trackId);
    }
}

}  // namespace zanfo
