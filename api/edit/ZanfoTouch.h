#pragma once
// Synthetic touches, in place of the platform's touch objects and events, for the views that
// follow a finger (the paint canvas): a touch is an object whose location (in the receiving
// view's points) changes as the finger moves, so the same touch object is handed on at each
// phase; an event lists every touch on the screen at that moment. A responder takes the four
// phases; each defaults to doing nothing.
//
// Not thread-safe: touches are made and handed on on the main queue. Held by std::shared_ptr.

#include <memory>
#include <vector>

#include "api/edit/objects/ZanfoGeometry.h"

namespace zanfo {

class ZanfoTouch {
  public:
    explicit ZanfoTouch(ZanfoPoint location) : location_(location) {}
    // The location in the receiving view's points.
    ZanfoPoint locationInView() const { return location_; }
    void setLocation(ZanfoPoint location) { location_ = location; }

  private:
    ZanfoPoint location_;
};

using ZanfoTouchSet = std::vector<std::shared_ptr<ZanfoTouch>>;

struct ZanfoTouchEvent {
    // Every touch on the screen, the ones of this phase included.
    ZanfoTouchSet allTouches;
};

class ZanfoTouchResponder {
  public:
    virtual ~ZanfoTouchResponder() = default;
    virtual void touchesBegan(const ZanfoTouchSet& /*touches*/, const ZanfoTouchEvent& /*event*/) {}
    virtual void touchesMoved(const ZanfoTouchSet& /*touches*/, const ZanfoTouchEvent& /*event*/) {}
    virtual void touchesEnded(const ZanfoTouchSet& /*touches*/, const ZanfoTouchEvent& /*event*/) {}
    virtual void touchesCancelled(const ZanfoTouchSet& /*touches*/,
                                  const ZanfoTouchEvent& /*event*/) {}
};

}  // namespace zanfo
