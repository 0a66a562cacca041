#pragma once
// What a picture-in-picture track tells its owner (in the editor, the picture-in-picture manager):
// a clip on the track pushed a change of its model to the engine. Called synchronously on the
// track's thread.

#include <memory>

namespace zanfo {

class ZanfoPipClipController;
class ZanfoPipTrackController;

class ZanfoPipTrackControllerInnerDelegate {
  public:
    virtual ~ZanfoPipTrackControllerInnerDelegate() = default;
    virtual void onZanfoPipTrackControllerDidChangeClip(
        ZanfoPipTrackController& track, const std::shared_ptr<ZanfoPipClipController>& clip) = 0;
};

}  // namespace zanfo
