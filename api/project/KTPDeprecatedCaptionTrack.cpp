/*
 * Moves caption tracks between three forms: the stored dictionary, the track's own fields and the
 * paster object an editor works with. Placement is held as fractions of an output size, so
 * updateWithPaster divides the paster's sizes by its display size and fillEditorPaster multiplies
 * them back. The held paster comes from an update, from the setter or from the first read of
 * editorPasterModel, which goes through the virtual toEditorPaster.
 */
#include "api/project/KTPDeprecatedCaptionTrack.h"

#include <cmath>

#include "api/project/KTPBubbleCaptionTrack.h"
#include "api/project/KTPSubtitleTrack.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kDeprecatedCaptionTag = "KTPDeprecatedCaptionTrack";

bool DeprecatedCaptionFinite(float value) {
    return std::isfinite(value);
}

}  // namespace

std::shared_ptr<KTPStickerTrack> KTPDeprecatedCaptionTrack::trackWithTag(
    const std::string& tag, const KTPDictionary* dictionary) {
    if (tag == KTPSubtitleTrack::kType)
        return KTPTrack::initWithDictionary<KTPSubtitleTrack>(dictionary);
    if (tag == KTPBubbleCaptionTrack::kType)
        return KTPTrack::initWithDictionary<KTPBubbleCaptionTrack>(dictionary);
    return nullptr;
}

std::shared_ptr<KTPDictionary> KTPDeprecatedCaptionTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPCaptionBaseTrack::saveToDictionary();
    SetColorForKey(*dictionary, strokeColor_, "OutlineColor");
    return dictionary;
}

void KTPDeprecatedCaptionTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPCaptionBaseTrack::loadFromDictionary(dictionary);
    // Assigned without testing for the key, so loading a dictionary that has no outline clears one
    // set earlier.
    strokeColor_ = ColorForKey(KTPDictionary::OrNothing(dictionary), "OutlineColor");
}

const std::shared_ptr<ZanfoEffectPasterBase>& KTPDeprecatedCaptionTrack::editorPasterModel() {
    // When toEditorPaster answers nothing, nothing is kept, and the next read calls it again.
    if (!editorPasterModel_) editorPasterModel_ = toEditorPaster();
    return editorPasterModel_;
}

std::shared_ptr<ZanfoEffectPasterBase> KTPDeprecatedCaptionTrack::toEditorPaster() {
    UMB_LOGE("KTPStickerTrack", "子类必须实现");
    return nullptr;
}

void KTPDeprecatedCaptionTrack::updateWithPaster(
    const std::shared_ptr<ZanfoEffectPasterBase>& paster) {
    if (!paster) {
        UMB_LOGW(kDeprecatedCaptionTag, "update with no paster refused");
        return;
    }
    // The paster is held before its display size is checked, so even one with an unusable display
    // becomes the model and still gives its ids, rotation, mirror, times and actions.
    editorPasterModel_ = paster;
    setStickerId(paster->originVid());
    setTrackId(paster->getNodeID());
    const ZanfoSize display = paster->displaySize();
    // A size of 540 on a display 1080 wide gives 0.5. The division may run before the check
    // because a floating-point division by zero gives infinity or NaN, which the condition below
    // rejects.
    const float width = static_cast<float>(paster->size().width / display.width);
    const float height = static_cast<float>(paster->size().height / display.height);
    const float centerX = static_cast<float>(paster->position().x / display.width);
    const float centerY = static_cast<float>(paster->position().y / display.height);
    // Output size and fractions are replaced together or not at all, since a fraction means
    // nothing without the size it was taken against. A NaN side fails the comparison with 0 too.
    if (display.width > 0.0 && display.height > 0.0 && DeprecatedCaptionFinite(width) &&
        DeprecatedCaptionFinite(height) && DeprecatedCaptionFinite(centerX) &&
        DeprecatedCaptionFinite(centerY)) {
        setOutputSize(display);
        setWidth(width);
        setHeight(height);
        setCenterX(centerX);
        setCenterY(centerY);
    } else {
        UMB_LOGW(kDeprecatedCaptionTag,
                 "paster %d has display size %g x %g: output size and fractions kept",
                 paster->originVid(), display.width, display.height);
    }
    setRotation(static_cast<float>(paster->rotate()));
    setMirror(paster->mirror());
    setTimelineIn(paster->startTime());
    setTimelineOut(paster->endTime());
    // Cleared first so that repeated updates don't pile up actions; a paster without a list leaves
    // the track with none.
    internalActions().clear();
    if (const ZanfoEffectPasterBase::ActionList* list = paster->allActions()) {
        for (const std::shared_ptr<ZanfoAction>& native : *list) {
            if (std::shared_ptr<KTPAction> action = KTPAction::actionWithNativeAction(native))
                internalActions().push_back(std::move(action));
        }
    }
}

void KTPDeprecatedCaptionTrack::fillEditorPaster(ZanfoEffectPasterBase& paster) {
    const double w = outputSize().width;
    const double h = outputSize().height;
    // With an output size of 1080 x 1920, width 0.5 and centerX 0.25 become a size of 540 and a
    // position of 270.
    paster.setDisplaySize({w, h});
    paster.setSize({w * width(), h * height()});
    paster.setPosition({w * centerX(), h * centerY()});
    paster.setRotate(rotation());
    paster.setMirror(mirror());
    paster.setStartTime(timelineIn());
    paster.setEndTime(timelineOut());
    paster.actions().clear();
    for (const std::shared_ptr<KTPAction>& action : internalActions()) {
        if (!action) continue;
        // Records without a public action are passed over, so the paster's list gets no null
        // entries from here.
        if (const std::shared_ptr<ZanfoAction>& native = action->editorAction())
            paster.actions().push_back(native);
    }
}

}  // namespace zanfo
