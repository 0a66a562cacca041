// The editor's picture-in-picture clips: its picture-in-picture manager, the manager's reports it
// records, and the two recording twins that place and move a clip's record.

#include <memory>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/ZanfoEditorRecordSupport.h"

namespace zanfo {
namespace {

// Whether the project holds a clip record of the controller.
bool EditorPipRecorded(const KTPManager& manager,
                       const std::shared_ptr<ZanfoPipClipController>& controller) {
    bool found = false;
    manager.runWithPipClip(controller, [&found](const auto&, const auto&) { found = true; });
    return found;
}

}  // namespace

std::shared_ptr<ZanfoPipManager> ZanfoEditor::getPipManager() {
    if (!pipManager_) {
        pipManager_ = ZanfoPipManager::initWithEditor(shared_from_this());
        pipManager_->setInnerDelegate(weak_from_this());
    }
    return pipManager_;
}

void ZanfoEditor::releasePipManager() {
    if (!pipManager_) return;
    pipManager_->destory();
    pipManager_->setInnerDelegate({});
    // Placed controllers hold the manager as their service: their later changes go nowhere.
    for (const std::shared_ptr<ZanfoPipTrackController>& track : pipManager_->trackControllers()) {
        for (const std::shared_ptr<ZanfoPipClipController>& controller : track->clipControllers())
            controller->disconnect();
    }
    pipManager_.reset();
}

void ZanfoEditor::onZanfoPipManagerDidAddClipController(
    ZanfoPipManager&, const std::shared_ptr<ZanfoPipClipController>& clip,
    const std::shared_ptr<ZanfoPipTrackController>&) {
    proj_addPipClip(clip);
}

void ZanfoEditor::onZanfoPipManagerDidUpdateClipController(
    ZanfoPipManager&, const std::shared_ptr<ZanfoPipClipController>& clip) {
    proj_updatePipClip(clip);
}

void ZanfoEditor::onZanfoPipManagerDidMoveClipController(
    ZanfoPipManager&, const std::shared_ptr<ZanfoPipClipController>& clip,
    const std::shared_ptr<ZanfoPipTrackController>&,
    const std::shared_ptr<ZanfoPipTrackController>&) {
    proj_movePipClip(clip);
}

void ZanfoEditor::onZanfoPipManagerDidRemoveClipController(
    ZanfoPipManager&, const std::shared_ptr<ZanfoPipClipController>& clip,
    const std::shared_ptr<ZanfoPipTrackController>&) {
    proj_removePipClip(clip);
}

void ZanfoEditor::proj_addPipClip(const std::shared_ptr<ZanfoPipClipController>& controller) {
    KTPManager* manager =
        detail::RecordingManagerFor(*this, __func__, controller, "clip controller");
    if (!manager) return;
    if (EditorPipRecorded(*manager, controller)) {
        RECORD_REFUSED("the project holds the controller's clip already; nothing recorded");
        return;
    }
    if (editorHandle() == 0 || controller->clip()->getAllActionList().empty()) {
        manager->insertPipClip(controller, controller->trackIndex());
        return;
    }
    // With an engine the clip's actions follow this report (the manager's notifyAllActions), each
    // recorded then with the id the engine gives it: taken now with the ids they had before,
    // each would be recorded twice.
    RecordBatch batch(*this);
    manager->insertPipClip(controller, controller->trackIndex());
    manager->runWithPipClip(controller,
                            [](const auto&, const auto& clip) { clip->internalActions().clear(); });
}

void ZanfoEditor::proj_movePipClip(const std::shared_ptr<ZanfoPipClipController>& controller) {
    KTPManager* manager =
        detail::RecordingManagerFor(*this, __func__, controller, "clip controller");
    if (!manager) return;
    // A move inserts a record afresh: one the project never held is not made by it.
    if (!EditorPipRecorded(*manager, controller)) {
        RECORD_REFUSED("the project holds no clip of the controller; nothing recorded");
        return;
    }
    manager->movePipClip(controller, controller->trackIndex());
}

}  // namespace zanfo
