#pragma once
// What a paster view tells its controller while the application edits an overlay on screen: the
// new box, centre, rotation, text box, text centre and mirroring (screen points, radians), that
// the view was closed, and that the edit ended. The controller (ZanfoPasterController) turns each
// into a change of the overlay's effect.
//
// Thread contract: the main queue. The view holds its receiver weakly.

#include <memory>

#include "api/edit/objects/ZanfoGeometry.h"

namespace zanfo {

class ZanfoPasterBaseView;

class ZanfoPasterUIEventProtocol {
  public:
    virtual ~ZanfoPasterUIEventProtocol() = default;

    virtual void eventBoundsDidChanged(const ZanfoRect& bounds) = 0;
    virtual void eventCenterDidChanged(const ZanfoPoint& center) = 0;
    virtual void eventRotateDidChanged(double rotate) = 0;
    virtual void eventTextBoundsDidChanged(const ZanfoRect& bounds) = 0;
    virtual void eventTextCenterDidChanged(const ZanfoPoint& center) = 0;
    virtual void eventMirrorChanged(bool mirror) = 0;
    virtual void eventPasterViewClosed(const std::shared_ptr<ZanfoPasterBaseView>& view) = 0;
    virtual void eventEditDidEnd() = 0;
};

}  // namespace zanfo
