/*
 * Scans every second sample of a 16-bit block, starting at index 0, for its largest magnitude or
 * its two extremes, after checks that log and leave when a pointer is missing.
 */
#include "engine/audio/dsp/SamplePeaks.h"

#include <algorithm>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace sample_peaks {
namespace {
constexpr const char* kSource = "somebasic";
}  // namespace
}  // namespace sample_peaks

int16_t maxin(const int16_t* x, int n) {
    if (!x && n > 0) {
        AEM_LOG(sample_peaks::kSource, "maxin: no samples\n");
        return 0;
    }
    int16_t peak = 0;
    for (int i = 0; i < n; i += 2) {
        // The magnitude of INT16_MIN, 32768, does not fit int16_t, so it becomes 0; -32767 still
        // gives 32767.
        const int16_t v = x[i] == INT16_MIN ? 0 : static_cast<int16_t>(x[i] < 0 ? -x[i] : x[i]);
        peak = std::max(peak, v);
    }
    return peak;
}

void minmaxin(const int16_t* x, int n, int16_t* min, int16_t* max) {
    if (!min || !max || (!x && n > 0)) {
        AEM_LOG(sample_peaks::kSource, "minmaxin: null argument\n");
        return;
    }
    int16_t lo = INT16_MAX;
    int16_t hi = INT16_MIN;
    for (int i = 0; i < n; i += 2) {
        lo = std::min(lo, x[i]);
        hi = std::max(hi, x[i]);
    }
    *min = lo;
    *max = hi;
}

}  // namespace zanfo_aem
