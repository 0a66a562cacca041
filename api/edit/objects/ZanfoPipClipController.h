#pragma once
// The controller of one picture-in-picture clip, made by the editor's picture-in-picture manager;
// callers compare controllers by identity.
//
// Its service (ZanfoIPipClipRender.h, held weakly; in the editor the manager) places the clip in
// the engine; its inner delegate (ZanfoPipClipControllerInnerDelegate.h, held weakly; the clip's
// track) and its track are set by the track that holds it.
//
// Updates: a merged change report whose bits meet rotation, start time, duration, normalised size
// or centre, or any of the clip's own bits (kEngineChangeMask, 0x7f9b4) pushes the clip
// (onUpdate) unless an edit is open; the edit bracket is the base controller's, so an edit reaches
// the engine once, at endEdit or cancelEdit. onUpdate asks the service to update the clip and, only
// when it answered 0, tells the inner delegate that the model changed (so a change the engine
// refused is not recorded; logged). A fine-grained report of the start time or duration tells the
// inner delegate at once that the timeline changed, also during an edit.
//
// Frame animations: addFrameAnimation has the clip take the action (aimed at its stream), then
// hands it to the service's frame animations (ZanfoFrameAnimationProtocol; -1 when the service
// keeps none); a refused action is taken off the clip again, so nothing is half-added.
// removeFrameAnimation likewise, putting the action back when the service refuses to remove it.
//
// Not thread-safe. Held by std::shared_ptr.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoFrameAnimationProtocol.h"
#include "api/edit/objects/ZanfoIPipClipRender.h"
#include "api/edit/objects/ZanfoPipClip.h"
#include "api/edit/objects/ZanfoPipClipControllerInnerDelegate.h"
#include "api/edit/objects/ZanfoRenderBaseController.h"

namespace zanfo {

class ZanfoPipTrackController;

class ZanfoPipClipController : public ZanfoRenderBaseController,
                               public ZanfoFrameAnimationProtocol {
  public:
    // Rotation, start time, duration, normalised size and centre, and every clip bit.
    static constexpr uint64_t kEngineChangeMask = 0x7f9b4;

    explicit ZanfoPipClipController(std::shared_ptr<ZanfoPipClip> clip);

    // A controller of the clip; nothing (with a log line) without a clip.
    static std::shared_ptr<ZanfoPipClipController> initWithClip(std::shared_ptr<ZanfoPipClip> clip);

    // The model, as the clip it is.
    std::shared_ptr<ZanfoPipClip> clip() const;

    std::shared_ptr<ZanfoIPipClipRender> service() const { return service_.lock(); }
    void connect(const std::shared_ptr<ZanfoIPipClipRender>& service);
    void disconnect();

    // The track that holds the controller, or none; set by the track.
    std::shared_ptr<ZanfoPipTrackController> track() const { return track_.lock(); }
    void setTrack(std::weak_ptr<ZanfoPipTrackController> track) { track_ = std::move(track); }
    std::shared_ptr<ZanfoPipClipControllerInnerDelegate> clipInnerDelegate() const {
        return clipInnerDelegate_.lock();
    }
    void setClipInnerDelegate(std::weak_ptr<ZanfoPipClipControllerInnerDelegate> delegate) {
        clipInnerDelegate_ = std::move(delegate);
    }
    // The place of the controller's track among the tracks; 0 without a track.
    int32_t trackIndex() const;

    void onUpdate() override;
    void onUpdateTypes(uint64_t changeTypes) override;
    using ZanfoRenderBaseController::onZanfoRenderModel;
    void onZanfoRenderModel(ZanfoRenderModel& model, uint64_t changeType,
                            const ZanfoRenderValue& from, const ZanfoRenderValue& to) override;

    int32_t addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) override;
    int32_t removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) override;
    // Hands every action the clip holds to the service, in list order (results logged only).
    void notifyAllActions();

  private:
    // The service's answer for the action, or -1 when the service keeps no frame animations.
    int32_t onAddAnimation(const std::shared_ptr<ZanfoAction>& action);
    int32_t onRemoveAnimation(const std::shared_ptr<ZanfoAction>& action);

    std::weak_ptr<ZanfoIPipClipRender> service_;
    std::weak_ptr<ZanfoPipTrackController> track_;
    std::weak_ptr<ZanfoPipClipControllerInnerDelegate> clipInnerDelegate_;
};

}  // namespace zanfo
