#pragma once
// The controller of one caption sticker (ZanfoCaptionSticker.h): the caption's delegate, which
// pushes the caption to its service (held weakly) on every fine-grained change the caption reports
// while no edit is open, whatever its kind; merged reports lead to nothing more. The edit bracket
// is the base controller's: inside beginEdit ... endEdit the caption takes each change at once and
// the service gets one update at endEdit; cancelEdit puts the caption back as it was at beginEdit
// (each restored value pushed at once), then pushes once more. The caption stays shown during an
// edit.
//
// onUpdate: when the caption's text or font changed since the engine's last update, every action
// of the caption is aimed at its nodeId after the push. Frame animations go through the caption;
// a taken one is told to a ZanfoCaptionStickerService (proj_addAction / proj_deleteAction).
// addPartFrameAnimation sets scope 1 on the part action's action, adds it and appends the part
// action to partActionList whatever the add answered; removePartFrameAnimation undoes both. No
// part action changes nothing.
//
// Not thread-safe: main thread only. Held by std::shared_ptr.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoFrameAnimationProtocol.h"
#include "api/edit/objects/ZanfoIStickerRender.h"
#include "api/edit/objects/ZanfoPartAction.h"
#include "api/edit/objects/ZanfoRenderBaseController.h"

namespace zanfo {

// A sticker service that also records a caption's frame animations in the project.
class ZanfoCaptionStickerService : public ZanfoIStickerRender {
  public:
    virtual void proj_addAction(const std::shared_ptr<ZanfoAction>&) {}
    virtual void proj_deleteAction(const std::shared_ptr<ZanfoAction>&) {}
};

class ZanfoCaptionStickerController : public ZanfoRenderBaseController,
                                      public ZanfoFrameAnimationProtocol {
  public:
    // The controller, set as the caption's delegate; nothing (with a log line) without a caption.
    static std::shared_ptr<ZanfoCaptionStickerController> initWithModel(
        std::shared_ptr<ZanfoCaptionSticker> caption);

    // The model, as the caption it is.
    std::shared_ptr<ZanfoCaptionSticker> captionModel() const;

    std::shared_ptr<ZanfoIStickerRender> service() const { return service_.lock(); }
    void connect(const std::shared_ptr<ZanfoIStickerRender>& service) {
        service_ = service;
        ZanfoRenderBaseController::connect(service);
    }
    void disconnect() {
        service_.reset();
        ZanfoRenderBaseController::disconnect();
    }

    void onUpdate() override;
    using ZanfoRenderBaseController::onZanfoRenderModel;
    void onZanfoRenderModel(ZanfoRenderModel& model, uint64_t changeType,
                            const ZanfoRenderValue& from, const ZanfoRenderValue& to) override;

    int32_t addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) override;
    int32_t removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) override;
    void addPartFrameAnimation(const std::shared_ptr<ZanfoPartAction>& partAction);
    void removePartFrameAnimation(const std::shared_ptr<ZanfoPartAction>& partAction);
    void onAddAction(const std::shared_ptr<ZanfoAction>& action);
    void onRemoveAction(const std::shared_ptr<ZanfoAction>& action);

    explicit ZanfoCaptionStickerController(std::shared_ptr<ZanfoCaptionSticker> caption);

  private:
    std::weak_ptr<ZanfoIStickerRender> service_;
};

}  // namespace zanfo
