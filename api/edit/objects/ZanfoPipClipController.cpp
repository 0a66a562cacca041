/*
 * Joins one picture-in-picture clip to the render service that draws it and to the holder that
 * keeps track of it. Model changes reach the service as whole-clip updates, and the holder hears
 * of one only after the service accepted it; timeline changes go to the holder directly. Frame
 * animations are changed in the clip first and then in the service, and the clip's change is
 * undone when the service refuses, so both keep the same set of actions.
 */
#include "api/edit/objects/ZanfoPipClipController.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kPipControllerTag = "ZanfoPipClipController";

}  // namespace

ZanfoPipClipController::ZanfoPipClipController(std::shared_ptr<ZanfoPipClip> clip)
    : ZanfoRenderBaseController(std::move(clip)) {}

std::shared_ptr<ZanfoPipClipController> ZanfoPipClipController::initWithClip(
    std::shared_ptr<ZanfoPipClip> clip) {
    if (!clip) {
        UMB_LOGW(kPipControllerTag, "initWithClip: no clip");
        return nullptr;
    }
    return std::make_shared<ZanfoPipClipController>(std::move(clip));
}

std::shared_ptr<ZanfoPipClip> ZanfoPipClipController::clip() const {
    // The constructor admits only a clip.
    return std::static_pointer_cast<ZanfoPipClip>(model());
}

void ZanfoPipClipController::connect(const std::shared_ptr<ZanfoIPipClipRender>& service) {
    service_ = service;
    ZanfoRenderBaseController::connect(service);
}

void ZanfoPipClipController::disconnect() {
    service_.reset();
    ZanfoRenderBaseController::disconnect();
}

// 0 is also the answer without a live track or holder, so it does not prove that the clip sits at
// index 0.
int32_t ZanfoPipClipController::trackIndex() const {
    if (track_.expired()) return 0;
    const std::shared_ptr<ZanfoPipClipControllerInnerDelegate> holder = clipInnerDelegate();
    return holder ? holder->index() : 0;
}

void ZanfoPipClipController::onUpdate() {
    const std::shared_ptr<ZanfoIPipClipRender> render = service();
    if (!render) return;
    const std::shared_ptr<ZanfoPipClip> model = clip();
    // Any nonzero result ends the update here, before the holder is told, so the holder does not
    // take up a state the engine turned down.
    if (const int32_t result = render->updatePipClip(model); result != 0) {
        UMB_LOGW(kPipControllerTag, "stream %d: the update was refused (%d); not recorded",
                 model->streamId(), result);
        return;
    }
    if (const auto holder = clipInnerDelegate())
        holder->onZanfoPipClipControllerDidChangeModel(*this);
}

void ZanfoPipClipController::onUpdateTypes(uint64_t changeTypes) {
    // Nothing is sent during editing, nor for a report with no bit in kEngineChangeMask; one
    // matching bit in a merged report is enough to send the clip.
    if (isInEditing() || !(changeTypes & kEngineChangeMask)) return;
    onUpdate();
}

void ZanfoPipClipController::onZanfoRenderModel(ZanfoRenderModel&, uint64_t changeType,
                                                const ZanfoRenderValue&, const ZanfoRenderValue&) {
    // Compared for equality, not as a mask: a value combining both bits would be dropped here.
    if (changeType != ZanfoRenderModelChangeTypeStartTime &&
        changeType != ZanfoRenderModelChangeTypeDuration)
        return;
    if (const auto holder = clipInnerDelegate())
        holder->onZanfoPipClipControllerDidChangeTimeline(*this);
}

int32_t ZanfoPipClipController::addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    const std::shared_ptr<ZanfoPipClip> model = clip();
    // The clip goes first because it aims the action at its stream and rejects a duplicate (-1) or
    // a null action (-2); those codes return before the service is asked.
    if (const int32_t taken = model->addFrameAnimation(action); taken != 0) return taken;
    const int32_t result = onAddAnimation(action);
    if (result != 0) {
        UMB_LOGW(kPipControllerTag, "addFrameAnimation: refused (%d); the clip lets it go", result);
        model->removeFrameAnimation(action);
    }
    return result;
}

int32_t ZanfoPipClipController::removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    const std::shared_ptr<ZanfoPipClip> model = clip();
    if (const int32_t taken = model->removeFrameAnimation(action); taken != 0) return taken;
    const int32_t result = onRemoveAnimation(action);
    if (result != 0) {
        UMB_LOGW(kPipControllerTag, "removeFrameAnimation: refused (%d); the clip keeps it",
                 result);
        model->addFrameAnimation(action);
    }
    return result;
}

void ZanfoPipClipController::notifyAllActions() {
    // The list is a copy, so it stays valid through the loop even if a call changes the clip's own
    // list.
    for (const std::shared_ptr<ZanfoAction>& action : clip()->getAllActionList()) {
        if (const int32_t result = onAddAnimation(action); result != 0)
            UMB_LOGW(kPipControllerTag, "notifyAllActions: an action was refused (%d)", result);
    }
}

int32_t ZanfoPipClipController::onAddAnimation(const std::shared_ptr<ZanfoAction>& action) {
    // The cast gives null both without a service and for one lacking the animation protocol; the
    // resulting -1 makes addFrameAnimation take the action out of the clip again.
    const auto animations = std::dynamic_pointer_cast<ZanfoFrameAnimationProtocol>(service());
    return animations ? animations->addFrameAnimation(action) : -1;
}

int32_t ZanfoPipClipController::onRemoveAnimation(const std::shared_ptr<ZanfoAction>& action) {
    const auto animations = std::dynamic_pointer_cast<ZanfoFrameAnimationProtocol>(service());
    return animations ? animations->removeFrameAnimation(action) : -1;
}

}  // namespace zanfo
