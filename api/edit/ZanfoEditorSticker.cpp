// The editor's stickers: its sticker manager and sticker render, the render requests it answers
// for the manager's controllers (with their records and the stickers' frame animations), and the
// manager's reports it records.

#include <algorithm>
#include <memory>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoGifSticker.h"
#include "api/edit/objects/ZanfoImageSticker.h"

namespace zanfo {
namespace {

// Whether the sticker's kind names its class, as the sticker render requires.
bool EditorStickerKindMatches(const ZanfoSticker& sticker) {
    switch (sticker.stickerType()) {
        case ZanfoSticker::kCaption:
            return dynamic_cast<const ZanfoCaptionSticker*>(&sticker) != nullptr;
        case ZanfoSticker::kGif:
            return dynamic_cast<const ZanfoGifSticker*>(&sticker) != nullptr;
        case ZanfoSticker::kImage:
            return dynamic_cast<const ZanfoImageSticker*>(&sticker) != nullptr;
        default:
            return false;
    }
}

// A sticker whose actions the editor starts on its view: an image or animated one (a caption
// hands its animations to the engine with its native caption).
bool EditorStickerHasViewActions(const ZanfoSticker& sticker) {
    return dynamic_cast<const ZanfoCaptionSticker*>(&sticker) == nullptr;
}

// The request of a sticker operation: no sticker is -2; without an engine a sticker the render
// would refuse is -1 and any other 0; with one, the render's answer.
template <typename Request>
int32_t EditorStickerRequest(const char* operation, const std::shared_ptr<ZanfoSticker>& sticker,
                             const std::shared_ptr<ZanfoStickerRender>& render, int64_t handle,
                             Request request) {
    if (!sticker) {
        ZANFO_EDITOR_LOGE("%s: no sticker", operation);
        return -2;
    }
    if (render && handle != 0) return request(*render);
    if (!EditorStickerKindMatches(*sticker)) {
        ZANFO_EDITOR_LOGE("%s: sticker %d of kind %llu is not of its kind's class", operation,
                          sticker->stickerId(),
                          static_cast<unsigned long long>(sticker->stickerType()));
        return -1;
    }
    return 0;
}

// Aims the action at the sticker's view as a new animation of this native editor: the engine
// gives it a fresh id (one it carries from an earlier view or another edit may name another
// animation here).
void EditorStickerPlaceAction(ZanfoAction& action, const ZanfoSticker& sticker, int64_t handle) {
    action.setTargetID(sticker.nodeId());
    action.setIsStream(false);
    action.setActionID(0);
    action.setPlacingEditor(handle);
}

// Starts the actions of an image or animated sticker on its current view; what the engine
// refuses stays listed on the sticker (and in its track) and is logged.
void EditorStickerStartActions(ZanfoEditor& editor, const ZanfoSticker& sticker) {
    const int64_t handle = editor.editorHandle();
    if (handle == 0 || !EditorStickerHasViewActions(sticker) || sticker.nodeId() < 1) return;
    for (const std::shared_ptr<ZanfoAction>& action : sticker.actions()) {
        if (!action) continue;
        EditorStickerPlaceAction(*action, sticker, handle);
        const int32_t result = editor.impl_addFrameAnimation(action);
        if (result != 0) {
            ZANFO_EDITOR_LOGW("sticker %d: its action %d did not start on view %d (%d)",
                              sticker.stickerId(), action->actionID(), sticker.nodeId(), result);
        }
    }
}

}  // namespace

std::shared_ptr<ZanfoStickerManager> ZanfoEditor::getStickerManager() {
    if (!stickerManager_) {
        stickerManager_ = ZanfoStickerManager::init();
        stickerManager_->setDelegate(weak_from_this());
        stickerManager_->setPasterRender(weak_from_this());
        stickerManager_->setDisplaySize(curDisplaySize_);
    }
    return stickerManager_;
}

void ZanfoEditor::releaseStickerManager() {
    if (!stickerManager_) return;
    stickerManager_->setDelegate({});
    stickerManager_->setPasterRender({});
    // Listed controllers hold the editor as their service: their later changes go nowhere.
    for (const std::shared_ptr<ZanfoRenderBaseController>& controller :
         stickerManager_->pasterList()) {
        if (auto sticker = std::dynamic_pointer_cast<ZanfoStickerController>(controller)) {
            sticker->disconnect();
        } else if (auto caption =
                       std::dynamic_pointer_cast<ZanfoCaptionStickerController>(controller)) {
            caption->disconnect();
        }
    }
    stickerManager_.reset();
}

void ZanfoEditor::setupStickerRender() {
    setupPasterRender();
    if (!stickerRender_) stickerRender_ = ZanfoStickerRender::initWithEditHandle(editorHandle());
}

void ZanfoEditor::destoryStickerRender() {
    destoryPasterRender();
    if (!stickerRender_) return;
    stickerRender_->destory();
    stickerRender_.reset();
}

int32_t ZanfoEditor::addSticker(const std::shared_ptr<ZanfoSticker>& sticker) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Sticker) addSticker:]");
    const int32_t result = EditorStickerRequest(
        "addSticker", sticker, stickerRender_, editorHandle(),
        [&sticker](ZanfoStickerRender& render) { return render.addSticker(sticker); });
    if (result < 0) return result;
    EditorStickerStartActions(*this, *sticker);
    if (projectManager_ && projectManager_->findStickerWithId(sticker->stickerId()))
        proj_updateSticker(sticker);
    return result;
}

int32_t ZanfoEditor::removeSticker(const std::shared_ptr<ZanfoSticker>& sticker) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Sticker) removeSticker:]");
    const int32_t result = EditorStickerRequest(
        "removeSticker", sticker, stickerRender_, editorHandle(),
        [&sticker](ZanfoStickerRender& render) { return render.removeSticker(sticker); });
    if (result < 0) return result;
    // A sticker the manager removes has lost its track already; one an edit bracket takes off
    // keeps it, without a view.
    if (projectManager_ && projectManager_->findStickerWithId(sticker->stickerId()))
        proj_updateSticker(sticker);
    return result;
}

int32_t ZanfoEditor::updateSticker(const std::shared_ptr<ZanfoSticker>& sticker) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Sticker) updateSticker:]");
    const int32_t shownNode = sticker ? sticker->nodeId() : 0;
    const int32_t result = EditorStickerRequest(
        "updateSticker", sticker, stickerRender_, editorHandle(),
        [&sticker](ZanfoStickerRender& render) { return render.updateSticker(sticker); });
    if (result < 0) return result;
    // An image or animated sticker is shown again by a new view: its animations go with it.
    if (sticker->nodeId() != shownNode) EditorStickerStartActions(*this, *sticker);
    if (projectManager_ && projectManager_->findStickerWithId(sticker->stickerId()))
        proj_updateSticker(sticker);
    return result;
}

void ZanfoEditor::onZanfoStickerManagerDidAddStickerController(
    ZanfoStickerManager&, const std::shared_ptr<ZanfoRenderBaseController>& controller) {
    proj_addStickerWithController(controller);
}

void ZanfoEditor::onZanfoStickerManagerWillRemoveStickerController(
    ZanfoStickerManager&, const std::shared_ptr<ZanfoRenderBaseController>& controller) {
    const auto sticker =
        controller ? std::dynamic_pointer_cast<ZanfoSticker>(controller->model()) : nullptr;
    if (!sticker) {
        ZANFO_EDITOR_LOGE("sticker removal: %s; nothing recorded",
                          controller ? "the controller drives no sticker" : "no controller");
        return;
    }
    proj_removeSticker(sticker->stickerId());
}

bool ZanfoEditor::claimStickerAction(const std::shared_ptr<ZanfoAction>& action) {
    const int64_t handle = editorHandle();
    if (!action || handle == 0 || !stickerManager_) return false;
    if (action->placingEditor() != 0) return action->placingEditor() == handle;
    for (const std::shared_ptr<ZanfoRenderBaseController>& controller :
         stickerManager_->pasterList()) {
        const auto sticker = std::dynamic_pointer_cast<ZanfoSticker>(controller->model());
        if (!sticker || !EditorStickerHasViewActions(*sticker) || sticker->nodeId() < 1 ||
            action->targetID() != sticker->nodeId() || action->isStream()) {
            continue;
        }
        const auto& actions = sticker->actions();
        if (std::find(actions.begin(), actions.end(), action) == actions.end()) continue;
        EditorStickerPlaceAction(*action, *sticker, handle);
        return true;
    }
    return false;
}

}  // namespace zanfo
