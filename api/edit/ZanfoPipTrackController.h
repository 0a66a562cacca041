#pragma once
// One picture-in-picture layer of the editor: its clips share one layer (zPosition) and stand in
// the order of their start times, earliest first (ties keep the order they came in); index is the
// track's place in its manager's list (-1 until a manager places it).
//
// insertClipController makes the track the controller's track and inner delegate, lists it (once),
// gives its clip the track's layer and the start time, then sorts the list; removeClipController
// clears both and unlists it. A clip controller's timeline change re-sorts the list at once; a
// model change it pushed to the engine goes on to the inner delegate (the manager) with the
// controller. startTime / endTime: the first clip's start and the latest clip end (0 when empty).
//
// Thread contract: the thread that edits (the main queue); no locks. Ownership: held by
// std::shared_ptr (init, initWithZPosition) by its manager; it holds its clip controllers strongly
// and its inner delegate weakly.

#include <cstdint>
#include <memory>
#include <vector>

#include "api/edit/ZanfoPipTrackControllerInnerDelegate.h"
#include "api/edit/objects/ZanfoPipClipController.h"
#include "api/edit/objects/ZanfoPipClipControllerInnerDelegate.h"

namespace zanfo {

class ZanfoPipTrackController : public ZanfoPipClipControllerInnerDelegate,
                                public std::enable_shared_from_this<ZanfoPipTrackController> {
    struct PrivateTag {};

  public:
    // An empty track of layer 0.
    static std::shared_ptr<ZanfoPipTrackController> init() { return initWithZPosition(0); }
    static std::shared_ptr<ZanfoPipTrackController> initWithZPosition(int32_t zPosition) {
        return std::make_shared<ZanfoPipTrackController>(PrivateTag{}, zPosition);
    }
    ZanfoPipTrackController(PrivateTag, int32_t zPosition) : zPosition_(zPosition) {}
    ZanfoPipTrackController(const ZanfoPipTrackController&) = delete;
    ZanfoPipTrackController& operator=(const ZanfoPipTrackController&) = delete;

    int32_t index() const override { return index_; }
    void setIndex(int32_t index) { index_ = index; }
    int32_t zPosition() const { return zPosition_; }
    std::shared_ptr<ZanfoPipTrackControllerInnerDelegate> innerDelegate() const {
        return innerDelegate_.lock();
    }
    void setInnerDelegate(std::weak_ptr<ZanfoPipTrackControllerInnerDelegate> delegate) {
        innerDelegate_ = std::move(delegate);
    }

    // A copy of the list.
    std::vector<std::shared_ptr<ZanfoPipClipController>> clipControllers() const { return clips_; }
    double startTime() const;
    double endTime() const;

    // false (logged) for no controller.
    bool insertClipController(const std::shared_ptr<ZanfoPipClipController>& controller,
                              double startTime);
    // false for no controller or one the track does not hold.
    bool removeClipController(const std::shared_ptr<ZanfoPipClipController>& controller);
    // The controller's place in the list, by identity; -1 when not listed.
    int32_t findClipController(const ZanfoPipClipController* controller) const;
    void resortClips();

    void onZanfoPipClipControllerDidChangeModel(ZanfoPipClipController& controller) override;
    void onZanfoPipClipControllerDidChangeTimeline(ZanfoPipClipController& controller) override;

  private:
    int32_t index_ = -1;
    const int32_t zPosition_;
    std::weak_ptr<ZanfoPipTrackControllerInnerDelegate> innerDelegate_;
    std::vector<std::shared_ptr<ZanfoPipClipController>> clips_;
};

}  // namespace zanfo
