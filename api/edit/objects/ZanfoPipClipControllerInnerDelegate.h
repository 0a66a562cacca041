#pragma once
// What holds a picture-in-picture clip controller on a layer (in the editor, its track,
// ZanfoPipTrackController.h): told when the controller pushed its clip to its service (the model
// changed), and at once when the clip's start time or duration changed (the layer re-sorts, also
// during an edit). index() is the holder's place among the layers, which the controller answers as
// its trackIndex. Called synchronously on the controller's thread.

#include <cstdint>

namespace zanfo {

class ZanfoPipClipController;

class ZanfoPipClipControllerInnerDelegate {
  public:
    virtual ~ZanfoPipClipControllerInnerDelegate() = default;
    virtual void onZanfoPipClipControllerDidChangeModel(ZanfoPipClipController& controller) = 0;
    virtual void onZanfoPipClipControllerDidChangeTimeline(ZanfoPipClipController& controller) = 0;
    virtual int32_t index() const = 0;
};

}  // namespace zanfo
