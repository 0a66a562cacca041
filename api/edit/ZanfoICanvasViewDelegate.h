#pragma once
// What the paint canvas tells while the user draws: a live stroke began, and one ended, each with
// its point in the canvas's points. Both optional: the defaults do nothing. Called synchronously
// on the main queue, from the canvas's touch handling.

#include "api/edit/objects/ZanfoGeometry.h"

namespace zanfo {

class ZanfoICanvasViewDelegate {
  public:
    virtual ~ZanfoICanvasViewDelegate() = default;
    virtual void startDrawingWithCurrentPoint(ZanfoPoint /*point*/) {}
    virtual void endDrawingWithCurrentPoint(ZanfoPoint /*point*/) {}
};

}  // namespace zanfo
