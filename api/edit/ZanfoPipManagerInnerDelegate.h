#pragma once
// What the picture-in-picture manager tells of the clips it placed (in the editor, the editor,
// which records them in the project): a clip added to a track, a change of a clip the engine
// took, a clip moved from one track to another, a clip removed from its track. Each is optional:
// the defaults do nothing. Called synchronously on the manager's thread, after the engine took the
// change.

#include <memory>

#include "api/edit/ZanfoPipTrackController.h"
#include "api/edit/objects/ZanfoPipClipController.h"

namespace zanfo {

class ZanfoPipManager;

class ZanfoPipManagerInnerDelegate {
  public:
    virtual ~ZanfoPipManagerInnerDelegate() = default;
    virtual void onZanfoPipManagerDidAddClipController(
        ZanfoPipManager& /*manager*/, const std::shared_ptr<ZanfoPipClipController>& /*clip*/,
        const std::shared_ptr<ZanfoPipTrackController>& /*track*/) {}
    virtual void onZanfoPipManagerDidUpdateClipController(
        ZanfoPipManager& /*manager*/, const std::shared_ptr<ZanfoPipClipController>& /*clip*/) {}
    virtual void onZanfoPipManagerDidMoveClipController(
        ZanfoPipManager& /*manager*/, const std::shared_ptr<ZanfoPipClipController>& /*clip*/,
        const std::shared_ptr<ZanfoPipTrackController>& /*fromTrack*/,
        const std::shared_ptr<ZanfoPipTrackController>& /*toTrack*/) {}
    virtual void onZanfoPipManagerDidRemoveClipController(
        ZanfoPipManager& /*manager*/, const std::shared_ptr<ZanfoPipClipController>& /*clip*/,
        const std::shared_ptr<ZanfoPipTrackController>& /*fromTrack*/) {}
};

}  // namespace zanfo
