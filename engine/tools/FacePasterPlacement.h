#pragma once
// Placement of a face paster: the mapping of face-detector coordinates into displayed-video
// coordinates, and the paster's centre, size and rotation from two eyes and the mouth. Work on
// caller storage, allocate nothing, pure: any thread.

#include <cstdint>

#include "engine/tools/PasterConfig.h"

namespace zerivo {

// out = Translation(0, 1, 0) × RotationX(π) × Translation(T) × Scale(S) × M⁻¹, where the display
// matrix M applied row-major to (a, 1, 0) gives the displayed aspect r = |x / y|, and S, T stretch
// r to the target aspect t (centred by k, callers pass 0.5). Returns false and leaves `out`
// unchanged when M is singular or the displayed aspect is zero or not finite.
bool BuildDisplayMappingMatrix(const float m[16], float out[16], float source_aspect,
                               float target_aspect, float centring);

// Fills `out` with centre x, centre y, width, height and rotation (radians) of the paster from
// `points` = eye A (x, y), eye B (x, y), mouth D (x, y), using the config's fx, fy, fw, a, w and h.
// Returns false and writes nothing when fewer than 6 floats are given, the eyes coincide, a point
// is not finite, or the config's w is 0.
bool CalcFacePasterRect(float out[5], const PasterConfig& config, const float* points,
                        int32_t count);

}  // namespace zerivo
