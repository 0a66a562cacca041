/*
 * Ties a filter track to a filter controller, taking the path and intensity from the controller's
 * model and storing the intensity beside the base track's keys. Null controllers are turned away
 * in both the factory and the update, since either can be called directly.
 */
#include "api/project/KTPEffectLutFilterTrack.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {

std::shared_ptr<KTPEffectLutFilterTrack> KTPEffectLutFilterTrack::initWithZanfoFilterController(
    const std::shared_ptr<ZanfoLutFilterController>& controller) {
    if (!controller) {
        UMB_LOGW("KTPEffectLutFilterTrack", "initWithZanfoFilterController: no controller");
        return nullptr;
    }
    auto track = std::make_shared<KTPEffectLutFilterTrack>();
    track->updateWithZanfoFilterController(controller);
    return track;
}

void KTPEffectLutFilterTrack::updateWithZanfoFilterController(
    const std::shared_ptr<ZanfoLutFilterController>& controller) {
    if (!controller) {
        UMB_LOGW("KTPEffectLutFilterTrack", "updateWithZanfoFilterController: no controller");
        return;
    }
    nativeFilterController_ = controller;
    const std::shared_ptr<ZanfoLutFilter>& model = controller->model();
    source()->setPath(model ? model->path() : std::nullopt);
    // Without a model the path is cleared above but the last intensity stays.
    if (model) intensity_ = model->intensity();
}

std::shared_ptr<KTPDictionary> KTPEffectLutFilterTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPEffectFilterTrack::saveToDictionary();
    dictionary->pemrik_setFloat(intensity_, "Intensity");
    return dictionary;
}

void KTPEffectLutFilterTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    // The base load also builds a filter, but this class's getters hide it. That filter carries no
    // intensity, so reading the intensity afterwards is fine here.
    KTPEffectFilterTrack::loadFromDictionary(dictionary);
    intensity_ = static_cast<float>(
        KTPDictionary::OrNothing(dictionary).pemrik_floatValueForKey("Intensity"));
}

}  // namespace zanfo
