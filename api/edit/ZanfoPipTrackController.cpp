/*
 * Holds the clips of one layer in start-time order and passes on what their controllers report.
 * Inserting first links the controller to the track, so a later change of its clip comes back
 * here: a timeline change re-sorts the list, a model change travels on to the track's inner
 * delegate. Removal cuts both links before the controller leaves the list.
 */
#include "api/edit/ZanfoPipTrackController.h"

#include <algorithm>

#include "api/edit/ZanfoEditorLog.h"

namespace zanfo {

double ZanfoPipTrackController::startTime() const {
    return clips_.empty() ? 0.0 : clips_.front()->clip()->startTime();
}

double ZanfoPipTrackController::endTime() const {
    // The list is ordered by start, so the last clip need not end last: with clips over 0 to 10 s
    // and 2 to 5 s the answer is 10.
    double end = 0.0;
    for (const auto& controller : clips_) {
        const std::shared_ptr<ZanfoPipClip> clip = controller->clip();
        end = std::max(end, clip->startTime() + clip->duration());
    }
    return end;
}

bool ZanfoPipTrackController::insertClipController(
    const std::shared_ptr<ZanfoPipClipController>& controller, double startTime) {
    if (!controller) {
        ZANFO_EDITOR_LOGW("insertClipController: no clip controller");
        return false;
    }
    controller->setTrack(weak_from_this());
    controller->setClipInnerDelegate(weak_from_this());
    // Listed before its clip changes, so that the reports those changes cause find it here.
    if (findClipController(controller.get()) < 0) clips_.push_back(controller);
    const std::shared_ptr<ZanfoPipClip> clip = controller->clip();
    clip->updateZPosition(zPosition_);
    clip->setStartTime(startTime);
    // Sorting here keeps the order right whether or not setStartTime reported a timeline change.
    resortClips();
    return true;
}

bool ZanfoPipTrackController::removeClipController(
    const std::shared_ptr<ZanfoPipClipController>& controller) {
    // Null is never listed, since insertClipController refuses it, so the lookup may run before
    // the null test.
    const int32_t place = findClipController(controller.get());
    if (!controller || place < 0) return false;
    controller->setTrack({});
    controller->setClipInnerDelegate({});
    clips_.erase(clips_.begin() + place);
    return true;
}

int32_t ZanfoPipTrackController::findClipController(
    const ZanfoPipClipController* controller) const {
    for (size_t i = 0; i < clips_.size(); ++i) {
        if (clips_[i].get() == controller) return static_cast<int32_t>(i);
    }
    return -1;
}

void ZanfoPipTrackController::resortClips() {
    std::stable_sort(clips_.begin(), clips_.end(), [](const auto& a, const auto& b) {
        return a->clip()->startTime() < b->clip()->startTime();
    });
}

void ZanfoPipTrackController::onZanfoPipClipControllerDidChangeModel(
    ZanfoPipClipController& controller) {
    const int32_t place = findClipController(&controller);
    if (place < 0) {
        ZANFO_EDITOR_LOGW("a clip controller the track does not hold reported a change");
        return;
    }
    // The list may change inside the call.
    const std::shared_ptr<ZanfoPipClipController> held = clips_[size_t(place)];
    if (const std::shared_ptr<ZanfoPipTrackControllerInnerDelegate> owner = innerDelegate())
        owner->onZanfoPipTrackControllerDidChangeClip(*this, held);
}

// Stays within the track: the inner delegate is not told.
void ZanfoPipTrackController::onZanfoPipClipControllerDidChangeTimeline(ZanfoPipClipController&) {
    resortClips();
}

}  // namespace zanfo
