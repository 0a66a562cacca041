#pragma once
// The fixed curves of the residual-echo suppressors (129 bins): the square-root Hann window
// w[k] = sin(pi k / 256), the overdrive weight v[0] = 0, v[k] = 0.3 sqrt((k - 1) / 127) + 0.1,
// and the overdrive exponent c[k] = sqrt(k / 128) + 1 (v and c rounded to four decimals); the
// minimum overdrives and target suppressions by suppression level.
// Thread contract: built once on first use, read-only afterwards, from any thread.

#include <cstdint>

#include "engine/audio/processing/aec/AecSpectra.h"

namespace zanfo_apm {

struct AecSuppressorTables {
    float window[kAecBins];
    float weight[kAecBins];
    float overdrive[kAecBins];
};

const AecSuppressorTables& aec_suppressor_tables();

// Index 0, 1, 2: the normal filter, then the extended filter.
inline constexpr float kAecMinOverdrive[2][3] = {{1.0f, 2.0f, 5.0f}, {3.0f, 6.0f, 15.0f}};
inline constexpr float kAecTargetSuppression[3] = {-6.9f, -11.5f, -18.4f};

}  // namespace zanfo_apm
