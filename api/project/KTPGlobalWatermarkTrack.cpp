/*
 * Keeps a watermark in two forms, action records for the project file and an image effect for the
 * editor, and converts between them. Loading goes from dictionary to records and then to a new
 * image; an update from the editor goes from the image to records. Saving reads the base fields
 * and the records, not the held image.
 */
#include "api/project/KTPGlobalWatermarkTrack.h"

namespace zanfo {

std::shared_ptr<KTPDictionary> KTPGlobalWatermarkTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPGlobalTrack::saveToDictionary();
    dictionary->pemrik_setObject(KTPValue(KTPAction::saveActions(internalActions_)), "Actions");
    return dictionary;
}

void KTPGlobalWatermarkTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPGlobalTrack::loadFromDictionary(dictionary);
    const std::shared_ptr<KTPArray> actions =
        KTPDictionary::OrNothing(dictionary).pemrik_arrayValueForKey("Actions");
    internalActions_ = KTPAction::actionsWithArray(actions.get(), outputSize());
    // Comes last because the image is built from the placement and actions just loaded. The call
    // is virtual, so a subclass's override supplies the image here.
    editorWatermark_ = toEditorWartermark();
}

void KTPGlobalWatermarkTrack::updateTrackId(int32_t trackId) {
    KTPGlobalTrack::updateTrackId(trackId);
    for (const auto& action : internalActions_) {
        if (action) action->updateTargetId(trackId);
    }
}

void KTPGlobalWatermarkTrack::updateWithEditorWatermark(
    const std::shared_ptr<ZanfoEffectImage>& image) {
    // A refusal here leaves both the held image and the action list untouched.
    if (!takePlacementFromImage(image)) return;
    editorWatermark_ = image;
    const ZanfoEffectPasterBase::ActionList* publicActions = image->allActions();
    if (publicActions == nullptr) return;
    for (const auto& publicAction : *publicActions) {
        if (auto action = KTPAction::actionWithNativeAction(publicAction))
            internalActions_.push_back(std::move(action));
    }
}

std::shared_ptr<ZanfoEffectImage> KTPGlobalWatermarkTrack::toEditorWartermark() {
    std::shared_ptr<ZanfoEffectImage> image = makeImage();
    for (const auto& action : internalActions_) {
        if (!action) continue;
        // An action whose nativeAction is empty is left out of the image but stays in the list.
        if (const auto& native = action->nativeAction()) image->addAction(native);
    }
    return image;
}

}  // namespace zanfo
