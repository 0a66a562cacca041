#pragma once
// Whether the effect stages take their vector paths (x86-64 with AVX and AVX2): true unless the
// processor lacks them or the environment variable ZANFO_EFFECT_LANES is "0". Every vector path
// gives its scalar path's results bit for bit; the variable lets tests compare the two. Read per
// call (one environment look-up): callers ask once per block or transform. Thread-safe.

namespace zanfo_aem {

bool EffectLanes();

}  // namespace zanfo_aem
