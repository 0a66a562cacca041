#pragma once
// Turns of a 2-D vector by a whole number of quarter turns, with an aspect factor f that moves
// a component between two axes of different scale. The angle (radians) is reduced modulo 2 pi
// (keeping its sign) and matches a quarter-turn value within 1e-5; any other angle leaves the
// vector as it is. Pure functions, any thread.
//
//   angle -pi/2 or 3pi/2:  (-y f, x / f)    mirrored: (y f, -x / f)
//   angle pi/2 or -3pi/2:  (y f, -x / f)    mirrored: (-y f, x / f)
//   angle pi or -pi:       (-x, -y)         mirrored: the same

#include "renderer/rhi/Vector.h"

namespace tolm {

Vec2 RotateQuarterTurn(const Vec2& vector, float angle, float factor);
Vec2 RotateQuarterTurnMirrored(const Vec2& vector, float angle, float factor);

}  // namespace tolm
