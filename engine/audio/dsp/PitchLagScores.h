#pragma once
// The lag scores of the pitch estimator: for every lag 20..147 the normalised cross-correlation
// of the current 160-sample frame with the frame that lag earlier, exactly as NCCF gives it
// (single-precision sums in sample order, root and division in double; NaN where the energy
// is 0). The wide kernels keep each lag's own order of additions, so every kernel gives the same
// bits. `current` must have kPitchLagMax samples before it. No allocation; no state.

#include <cstdint>

#include "engine/audio/dsp/PitchEstimation.h"

namespace zanfo_aem {

inline constexpr int kPitchLagCount = kPitchLagMax - kPitchLagMin + 1;

enum class PitchLanes { kPlain, kAvx2, kAvx512 };

// Whether this processor runs the kernel.
bool PitchLanesSupported(PitchLanes lanes);
// The widest kernel this processor runs.
PitchLanes PitchLanesBest();
// scores[lag - kPitchLagMin] for every lag; a kernel the processor lacks runs the plain one.
void PitchLagScores(const int16_t* current, float* scores, PitchLanes lanes);

}  // namespace zanfo_aem
