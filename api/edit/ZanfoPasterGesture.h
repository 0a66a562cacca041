#pragma once
// One touch gesture on a paster view, as the platform's gesture recognisers report it: a pan of
// the overlay or of its text box (translation in points), a pinch of either (scale factor), a
// rotation (radians, added), a tap on the mirror or close handle, or the end of the edit. The
// tests and the application drive ZanfoPasterBaseView::handleGesture with these. Plain value.

#include "api/edit/objects/ZanfoGeometry.h"

namespace zanfo {

struct ZanfoPasterGesture {
    enum class Kind { kPan, kPinch, kRotate, kTextPan, kTextPinch, kMirror, kClose, kEndEdit };

    Kind kind = Kind::kPan;
    ZanfoPoint translation;  // kPan, kTextPan
    double scale = 1.0;      // kPinch, kTextPinch: above 0
    double angle = 0.0;      // kRotate

    static ZanfoPasterGesture Pan(double dx, double dy) { return {Kind::kPan, {dx, dy}, 1, 0}; }
    static ZanfoPasterGesture Pinch(double scale) { return {Kind::kPinch, {}, scale, 0}; }
    static ZanfoPasterGesture Rotate(double angle) { return {Kind::kRotate, {}, 1, angle}; }
    static ZanfoPasterGesture TextPan(double dx, double dy) {
        return {Kind::kTextPan, {dx, dy}, 1, 0};
    }
    static ZanfoPasterGesture TextPinch(double scale) { return {Kind::kTextPinch, {}, scale, 0}; }
    static ZanfoPasterGesture Of(Kind kind) { return {kind, {}, 1, 0}; }
};

}  // namespace zanfo
